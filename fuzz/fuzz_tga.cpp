// The TGA reader on arbitrary bytes: no crash, no read or write outside a buffer, no allocation
// beyond what the bytes could encode, the same answer when run-length data is read in small pieces
// decoded on several threads, and an accepted picture survives a write and a second read.

#include "imaging/ImagingCommon.h"
#include "imaging/uFMXTGA.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vorn;
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(0x12345678);
    const QImage before = image;
    TTGAParamsVals params;
    ImagingThreads() = 1;
    TGAReadChunkBytes() = 256 << 10;
    const bool accepted = TGAReadStream(in, image, params);

    // Pieces of 513 bytes (one longest packet) and up, set by the input's last byte.
    QBuffer inPieces(&bytes);
    inPieces.open(QIODevice::ReadOnly);
    QImage pieces = before;
    TTGAParamsVals piecesParams;
    ImagingThreads() = 3;
    TGAReadChunkBytes() = 513 + (size > 0 ? data[size - 1] * 4 : 0);
    if (TGAReadStream(inPieces, pieces, piecesParams) != accepted || pieces != image)
        std::abort();
    ImagingThreads() = 1;

    if (!accepted) {
        if (image != before)
            std::abort();
        return 0;
    }
    // A run packet of 1 + 3 bytes gives at most 128 pixels.
    if (static_cast<int64_t>(image.width()) * image.height() > static_cast<int64_t>(size) * 32 + 128)
        std::abort();
    if (image.width() > 65535 || image.height() > 65535 || int64_t{image.width()} * image.height() > 1 << 20)
        return 0;
    for (bool alpha : {true, false}) {
        QByteArray out;
        QBuffer w(&out);
        w.open(QIODevice::WriteOnly);
        TTGAParamsVals wp = params;
        wp.AlphaUsed = alpha;
        wp.TGA_Compressed = !alpha;
        TGAWriteStream(w, image, wp);
        w.close();
        QBuffer r(&out);
        r.open(QIODevice::ReadOnly);
        QImage again;
        TTGAParamsVals rp;
        if (!TGAReadStream(r, again, rp))
            std::abort();
        QImage expected = image;
        if (!alpha && !expected.isNull())
            for (int y = 0; y < expected.height(); ++y) {
                auto* p = reinterpret_cast<uint32_t*>(expected.scanLine(y));
                for (int x = 0; x < expected.width(); ++x)
                    p[x] |= 0xFF000000u;
            }
        if (again != expected)
            std::abort();
    }
    return 0;
}
