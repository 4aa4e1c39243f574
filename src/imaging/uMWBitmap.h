#pragma once
// TMWBitmap: the program's 32-bit bitmap with loading and saving chosen by file extension, loading
// from the program's resources, resampling, and the two attributes that travel with TGA files.
//
// TMWBitmap *is* a QImage (public base): it can be drawn, shown or handed to any Qt call that takes a
// QImage, and assigning a QImage to it keeps Author and hasAlpha.  Every operation of this class
// leaves the pixels in QImage::Format_ARGB32 (bytes B, G, R, A in memory, not premultiplied).  It
// adds no virtual functions; do not delete it through a QImage pointer (QImage has no virtual
// destructor, and nothing here needs one).

#include <QImage>
#include <QString>

namespace vorn {

enum class TImageFileKind { ikCodec, ikPSD, ikTGA, ikOther };

// The kind by the file name's extension (text from the last '.' of the name part, A-Z lower-cased):
// ".jpg", ".jpeg", ".png", ".bmp" go to Qt's codecs, ".psd" and ".tga" to our readers and writers,
// anything else (no extension included) to nothing.
TImageFileKind GetImageFileKind(const QString& FileName);

class TMWBitmap : public QImage {
public:
    // AWidth x AHeight pixels of transparent black (0 x 0 or a negative size gives an empty bitmap).
    TMWBitmap(int AWidth = 0, int AHeight = 0);
    TMWBitmap(const TMWBitmap&) = default;
    TMWBitmap& operator=(const TMWBitmap&) = default;
    // Takes the picture (converted to Format_ARGB32); Author and hasAlpha stay as they are.
    TMWBitmap& operator=(const QImage& image);

    // Loads the picture stored as the program resource ":/ResName" (any format Qt decodes from the
    // content).  False on any failure, and then the bitmap is unchanged; never throws.
    bool LoadFromResource(const QString& ResName);

    // Written into a TGA file's extension area on save; replaced by a TGA file's author text on load
    // (the empty text when the file has none, also when its pixels are rejected).
    QString Author;
    // TGA output form: true writes 32-bit raw pixels with alpha, false 24-bit run-length pixels.
    bool hasAlpha;
};

}  // namespace vorn
