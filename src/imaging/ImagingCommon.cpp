#include "imaging/ImagingCommon.h"

#include "platform/Errors.h"

#include <algorithm>
#include <limits>

namespace vorn {

QImage NewArgbBitmap(int64_t width, int64_t height)
{
    if (width == 0 || height == 0)
        return QImage();
    // QImage addresses rows with an int stride; checking here keeps the message ours and the
    // multiplication below from overflowing.
    constexpr int64_t maxSide = std::numeric_limits<int>::max() / 4;
    if (width < 0 || height < 0 || width > maxSide || height > maxSide)
        throw EVornError(QStringLiteral("Cannot make a bitmap of %1 x %2 pixels").arg(width).arg(height));
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    if (image.isNull())
        throw EVornError(
            QStringLiteral("Not enough memory for a bitmap of %1 x %2 pixels").arg(width).arg(height));
    image.fill(0);
    return image;
}

QImage AsArgb(const QImage& image)
{
    if (image.isNull() || image.format() == QImage::Format_ARGB32)
        return image;
    QImage converted = image.convertToFormat(QImage::Format_ARGB32);
    if (converted.isNull())
        throw EVornError(QStringLiteral("Not enough memory to convert a bitmap of %1 x %2 pixels")
                             .arg(image.width())
                             .arg(image.height()));
    return converted;
}

void MakeArgb(QImage& image)
{
    if (!image.isNull() && image.format() != QImage::Format_ARGB32)
        image = AsArgb(image);
}

}  // namespace vorn

#include <QIODevice>

#include <cstring>

namespace vorn {

namespace {
constexpr int64_t ReaderBufferSize = 1 << 16;
}

TStreamReader::TStreamReader(QIODevice& device)
    : FDevice(device), FSize(device.size()), FDevicePos(device.pos()),
      FBuffer(new uint8_t[ReaderBufferSize]), FNext(FBuffer.get()), FEnd(FBuffer.get())
{
}

int64_t TStreamReader::Remaining() const { return FSize > Pos() ? FSize - Pos() : 0; }

bool TStreamReader::Fill()
{
    const qint64 n = FDevice.read(reinterpret_cast<char*>(FBuffer.get()), ReaderBufferSize);
    if (n <= 0)
        return false;
    FDevicePos += n;
    FNext = FBuffer.get();
    FEnd = FNext + n;
    return true;
}

bool TStreamReader::ReadByte(uint8_t& value)
{
    if (FNext == FEnd && !Fill())
        return false;
    value = *FNext++;
    return true;
}

bool TStreamReader::Read(void* dst, int64_t n)
{
    if (n < 0)
        return false;
    uint8_t* out = static_cast<uint8_t*>(dst);
    const int64_t buffered = FEnd - FNext;
    const int64_t first = std::min(buffered, n);
    if (first > 0) {
        std::memcpy(out, FNext, static_cast<size_t>(first));
        FNext += first;
        out += first;
        n -= first;
    }
    // Large requests go straight from the device into the destination.
    while (n >= ReaderBufferSize) {
        const qint64 got = FDevice.read(reinterpret_cast<char*>(out), n);
        if (got <= 0)
            return false;
        FDevicePos += got;
        out += got;
        n -= got;
    }
    while (n > 0) {
        if (!Fill())
            return false;
        const int64_t part = std::min<int64_t>(FEnd - FNext, n);
        std::memcpy(out, FNext, static_cast<size_t>(part));
        FNext += part;
        out += part;
        n -= part;
    }
    return true;
}

bool TStreamReader::Skip(int64_t n)
{
    if (n < 0)
        return false;
    const int64_t buffered = FEnd - FNext;
    if (n <= buffered) {
        FNext += n;
        return true;
    }
    n -= buffered;
    FNext = FEnd = FBuffer.get();
    if (n > FSize - FDevicePos)
        return false;
    if (!FDevice.seek(FDevicePos + n))
        return false;
    FDevicePos += n;
    return true;
}

void WriteAll(QIODevice& device, const void* data, int64_t size, const QString& what)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const qint64 n = device.write(p, size);
        if (n <= 0)
            throw EFileError(QStringLiteral("Cannot write %1: %2").arg(what, device.errorString()));
        p += n;
        size -= n;
    }
}

}  // namespace vorn
