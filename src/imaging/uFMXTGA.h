#pragma once
// TGA reading and writing: true-colour images of 24 or 32 bits, raw (type 2) or run-length encoded
// (type 10), between files or streams and 32-bit bitmaps (QImage::Format_ARGB32, bytes B, G, R, A),
// with the descriptive fields of the extension area.
//
// Reading takes untrusted bytes.  A file that is not a true-colour 24/32-bit image, whose pixel data
// ends early, or that claims more pixels than its bytes could hold is "not accepted": the bitmap is
// left exactly as it was and nothing is raised.  Colour-map data a true-colour file may carry is
// skipped; a footer whose extension-area offset is 0 or points outside the file counts as no
// extension area.  Descriptor bit 5 or bit 4 puts the first stored row at the top, otherwise at the
// bottom; bit 4 also mirrors every row.
//
// Writing produces: header, image ID, rows from top to bottom, extension area, footer.  32-bit output
// is always raw with alpha; 24-bit output is run-length encoded when TGA_Compressed is set.  A bitmap
// wider or higher than 65535 pixels cannot be stored and throws EVornError.

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>

class QIODevice;

namespace vorn {

struct TRGB {
    uint8_t b = 0;
    uint8_t g = 0;
    uint8_t r = 0;
};

TRGB MakeRGB(uint8_t r, uint8_t g, uint8_t b);
bool SameRGB(const TRGB& x, const TRGB& y);
// Writes Count pixels of row Row (Stride pixels per row) of the bitmap starting at Data as the bytes
// Colours[3i], Colours[3i+1], Colours[3i+2], Alphas[i].
void StoreRGBARow(const uint8_t* Colours, const uint8_t* Alphas, uint8_t* Data, int Row, int Stride,
                  int Count);

// What a read found and what a write is told.  A new object is all zero, false or empty; the date
// then is date-time 0 (30 December 1899, 00:00:00).  Dates carry no time zone (Qt::UTC is used only as
// "no zone").  The byte strings are the file's bytes as they stand.
struct TTGAParamsVals {
    int Width = 0;
    int Height = 0;
    int OriginalWidth = 0;
    int OriginalHeight = 0;
    int BitsPerSample = 0;
    int SamplesPerPixel = 0;
    bool AlphaUsed = false;       // write: 32-bit with alpha, else 24-bit; a read leaves it alone
    bool TGA_Compressed = false;  // read: the file was type 10; write: run-length 24-bit output
    QByteArray TGA_Descriptor;    // the image ID field (a read keeps its terminating zero)
    QByteArray TGA_Author;
    QDateTime TGA_Date = QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    QByteArray TGA_ImageName;
    TRGB TGA_Background;
    double TGA_AspectRatio = 0.0;
    double TGA_Gamma = 0.0;

    // Empties the descriptor, author and job name; the other fields stay.
    void ResetInfo();
};

// Run-length data is read in pieces of this many bytes (at least one whole packet); from four pieces
// on, they are decoded on other threads while the next is read.  Tests and fuzzing make it small so
// that small files take that path too; the pixels never depend on it.
std::atomic<int64_t>& TGAReadChunkBytes();

// Reads the image starting at the stream's position (the position at which the stream is left is
// unspecified).  Fills Params from the extension area even when the pixels are not accepted.
// Returns true when the bitmap was replaced by the file's image.
bool TGAReadStream(QIODevice& Stream, QImage& Bitmap, TTGAParamsVals& Params);

// Writes the bitmap at the stream's position; the footer's extension offset is the stream position
// where the extension area starts.  Throws EFileError when the stream refuses bytes.
void TGAWriteStream(QIODevice& Stream, const QImage& Bitmap, TTGAParamsVals& Params);

// Loads a TGA file into Bitmap; Author receives the file's author text (empty when it has none, also
// when the pixels are not accepted).  Throws EFileError when the file cannot be opened or read.
// Returns true when the bitmap was replaced.
bool TGALoadFromFile(const QString& FileName, QImage& Bitmap, QString& Author);

// Saves Bitmap as TGA: 32-bit raw with alpha when AlphaUsed, else 24-bit run-length encoded.  The
// author text is stored in at most 40 bytes (UTF-8, cut at a character boundary).  The file is
// replaced as a whole; throws EFileError (then the old file is untouched).
void TGASaveToFile(const QString& FileName, const QImage& Bitmap, const QString& Author, bool AlphaUsed);

// Run-length encodes one row of 24-bit pixels (3 bytes each) into out; returns the encoded length.
// out must hold at least Count * 4 bytes.  Packets never cross the row.
int TGAEncodeRow24(const uint8_t* Pixels, int Count, uint8_t* out);

}  // namespace vorn
