// The PSD reader on arbitrary bytes: no crash, no read or write outside a buffer, no allocation
// beyond what the bytes could encode, and an accepted picture survives a write and a second read.

#include "imaging/uFMXPSD.h"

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
    if (!PSDReadStream(in, image)) {
        if (image != before)
            std::abort();
        return 0;
    }
    // One bit per pixel and 128 bytes per 2-byte packet: at most 512 pixels per byte of the file.  A
    // compression the reader does not know reads no pixels and gives a white picture of the header's
    // size, held to 2^26 pixels.
    const int64_t pixels = static_cast<int64_t>(image.width()) * image.height();
    if (pixels > static_cast<int64_t>(size) * 512 + 4096 && pixels > (int64_t{1} << 26))
        std::abort();
    if (image.width() > 30000 || image.height() > 30000 || int64_t{image.width()} * image.height() > 1 << 20)
        return 0;
    QByteArray out;
    QBuffer w(&out);
    w.open(QIODevice::WriteOnly);
    PSDWriteStream(w, image);
    w.close();
    QBuffer r(&out);
    r.open(QIODevice::ReadOnly);
    QImage again;
    if (!PSDReadStream(r, again))
        std::abort();
    if (again.size() != image.size())
        std::abort();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (again.pixel(x, y) != (image.pixel(x, y) | 0xFF000000u))
                std::abort();
    return 0;
}
