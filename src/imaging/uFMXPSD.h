#pragma once
// PSD reading and writing: the merged (flattened) image of a PSD file into a 32-bit bitmap
// (QImage::Format_ARGB32, bytes B, G, R, A), and a bitmap as a flat 8-bit RGB PSD file with PackBits
// rows.  The file's own layers are skipped, never decoded.
//
// Accepted on reading: signature "8BPS", version 1, empty colour-mode data, and Bitmap mode (depth 1
// or 8), Grayscale or RGB (depth 8).  Grayscale and RGB files that declare depth 1 are not accepted
// (their rows hold bits where one byte per pixel is expected).  Channels go, by number, to red (0),
// green (1), blue (2) and alpha (3) in RGB; in Grayscale channel 0 is the grey and channel 1 the alpha,
// as Grayscale-with-transparency files store them; further channels are ignored.  Pixels no channel
// fills stay opaque white.  A file that fails these checks, whose data ends early or that claims
// more pixels than its bytes could encode is not accepted: the bitmap is left exactly as it was.
// Compression values other than 0 (raw) and 1 (PackBits) give an opaque white picture of the
// file's size.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class QIODevice;

namespace vorn {

using TPSDChar4 = std::array<char, 4>;

struct TPSDChannel {
    uint16_t ID = 0;  // 0, 1, 2 colour channels, 3 or 0xFFFF alpha
    uint32_t LG = 0;  // length of the channel's data
};

struct TPSDLayer {
    QByteArray Name;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Top = 0;
    uint32_t Left = 0;
    uint16_t Channels = 0;
    std::vector<TPSDChannel> Channel;
    TPSDChar4 BlendMode{};
    uint8_t Opacity = 0;
    QImage Bitmap;  // the layer's pixels
};

struct TPSDFile {
    uint16_t ColorMode = 0;
    uint16_t Depth = 0;
    uint16_t Channels = 0;
    int Width = 0;
    int Height = 0;
    uint16_t LayerCount = 0;
    std::vector<TPSDLayer> Layer;

    // Empties every layer's channels and pixels, then the layer list.
    void FreeLayers();
};

// Reads the merged image of the PSD file into Bitmap.  False when the file is not accepted (the bitmap
// is then unchanged).  Throws EFileError when the file cannot be opened.
bool PSDLoadFromFile(const QString& FileName, QImage& Bitmap);
// The same from a stream positioned at the file's first byte.
bool PSDReadStream(QIODevice& Stream, QImage& Bitmap);

// Writes Bitmap as 8-bit RGB with PackBits rows; alpha is not stored.  The file is replaced as a
// whole; throws EFileError (the old file is then untouched), or EVornError for a bitmap larger than
// the format's 30000 x 30000 pixels.  Returns true.
bool PSDSaveToFile(const QString& FileName, const QImage& Bitmap);
void PSDWriteStream(QIODevice& Stream, const QImage& Bitmap);

// Reads the image-data section (compression, row table, rows) at the stream's position into
// Layer.Bitmap, which is made at the layer's size; channel k goes where Layer.Channel[k].ID says.
// False when the data ends early.
bool PSDReadImageData(QIODevice& Stream, TPSDLayer& Layer, uint16_t ColorMode, uint16_t Depth);

// PackBits encoding of one row of Len bytes; returns the encoded length.  out must hold at least
// Len + (Len + 127) / 128 bytes.
int PSDPackBits(const uint8_t* Row, int Len, uint8_t* out);

}  // namespace vorn
