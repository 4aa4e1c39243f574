#pragma once
// TMWBitmap: the program's 32-bit bitmap with loading and saving chosen by file extension, loading
// from the program's resources, resampling, and the two attributes that travel with TGA files.
//
// TMWBitmap *is* a QImage (public base): it can be drawn, shown or handed to any Qt call that takes a
// QImage, and assigning a QImage to it keeps Author and hasAlpha.  Every operation of this class
// leaves the pixels in QImage::Format_ARGB32 (bytes B, G, R, A in memory, not premultiplied).  It
// adds no virtual functions; do not delete it through a QImage pointer (QImage has no virtual
// destructor, and nothing here needs one).

#include "imaging/uFMXProc.h"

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

    // Loads the file chosen by GetImageFileKind, then rotates by Rotate degrees (clockwise) unless
    // it is 0 - also when nothing was loaded.  JPEG, PNG and BMP go through Qt's codecs; PSD and
    // TGA through our readers, whose rejected files leave the bitmap as it was (a TGA file still
    // sets Author); other extensions read nothing.  Throws EFileError when the file cannot be opened
    // or a codec cannot decode it.
    void LoadFromFileEx(const QString& AFileName, float Rotate);

    // Saves in the format chosen by GetImageFileKind; AQuarity (0..100, negative for the codec's
    // default) is the JPEG/PNG/BMP encoders' quality setting and ignored by PSD and TGA (TGA takes
    // Author and hasAlpha, PSD drops alpha).  Other extensions write nothing.  The file is replaced as
    // a whole; throws EFileError (the old file then stays) or EVornError for a size the format
    // cannot hold.
    void SaveToFileEx(const QString& AFileName, int AQuarity);

    // Resamples in place: exactly ResampleBitmap(*this, AWidth, AHeight, ResampleFilter).
    void Resample(int AWidth, int AHeight, TResampleFilter ResampleFilter);

    // Turns the picture by Angle degrees clockwise; the bitmap takes the rotated size.  Right angles
    // move pixels exactly; other angles interpolate and leave the corners transparent.  An empty
    // bitmap or a non-finite angle changes nothing.
    void Rotate(double Angle);

    // Written into a TGA file's extension area on save; replaced by a TGA file's author text on load
    // (the empty text when the file has none, also when its pixels are rejected).
    QString Author;
    // TGA output form: true writes 32-bit raw pixels with alpha, false 24-bit run-length pixels.
    bool hasAlpha;
};

}  // namespace vorn
