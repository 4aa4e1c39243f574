#include "imaging/uFMXPSD.h"

#include "imaging/ImagingCommon.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

constexpr int HeaderSize = 26;
constexpr int MaxSide = 30000;  // the largest picture a version-1 PSD file may hold

enum : uint16_t { ModeBitmap = 0, ModeGrayscale = 1, ModeRGB = 3 };

bool ReadExact(QIODevice& in, void* dst, qint64 n) { return in.read(static_cast<char*>(dst), n) == n; }

bool SkipExact(QIODevice& in, qint64 n)
{
    if (n < 0 || n > in.size() - in.pos())
        return false;
    return in.seek(in.pos() + n);
}

// Decodes PackBits packets from src into a row of rowLen bytes.  Packets running past the row are cut
// at its end; header -128 is a no-op, as the published convention has it; bytes the packets do not
// reach are 0.
void UnpackBits(const uint8_t* src, size_t srcLen, uint8_t* row, size_t rowLen)
{
    size_t in = 0, out = 0;
    while (in < srcLen && out < rowLen) {
        const int h = static_cast<int8_t>(src[in++]);
        if (h >= 0) {
            const size_t n = std::min<size_t>(static_cast<size_t>(h) + 1, srcLen - in);
            const size_t m = std::min(n, rowLen - out);
            std::memcpy(row + out, src + in, m);
            in += n;
            out += m;
        } else if (h != -128) {
            if (in >= srcLen)
                break;
            const uint8_t v = src[in++];
            const size_t m = std::min<size_t>(static_cast<size_t>(1 - h), rowLen - out);
            std::memset(row + out, v, m);
            out += m;
        }
    }
    if (out < rowLen)
        std::memset(row + out, 0, rowLen - out);
}

// Byte of a B, G, R, A pixel that a channel number fills; -1 when the channel is not read.
int TargetByte(uint16_t id, uint16_t colorMode)
{
    if (colorMode == ModeGrayscale) {
        if (id == 0)
            return 0;  // grey: blue, green and red
        return id == 1 ? 3 : -1;
    }
    switch (id) {
    case 0: return 2;
    case 1: return 1;
    case 2: return 0;
    case 3:
    case 0xFFFF: return 3;
    default: return -1;
    }
}

}  // namespace

void TPSDFile::FreeLayers()
{
    for (int i = 0; i < LayerCount && i < static_cast<int>(Layer.size()); ++i) {
        Layer[i].Channel.clear();
        Layer[i].Bitmap = QImage();
    }
    Layer.clear();
    LayerCount = 0;
}

bool PSDReadImageData(QIODevice& Stream, TPSDLayer& Layer, uint16_t ColorMode, uint16_t Depth)
{
    if (Depth != 8 && !(Depth == 1 && ColorMode == ModeBitmap))
        return false;
    const int64_t width = Layer.Width, height = Layer.Height;
    const int64_t rowBytes = (width * Depth + 7) / 8;
    TStreamReader in(Stream);
    uint8_t comp[2];
    if (!in.Read(comp, 2))
        return false;
    const uint16_t compression = GetBE16(comp);
    const int64_t channels = Layer.Channels;
    // A PackBits packet of 2 bytes gives at most 128; nothing in the file can describe more, so a
    // larger claim is refused before the bitmap is allocated.
    const int64_t remaining = in.Remaining();
    if (rowBytes * height > std::max<int64_t>(remaining, 1) * 64)
        return false;
    const int64_t rowCount = channels * height;
    if (compression == 1 && rowCount * 2 > remaining)
        return false;

    QImage bitmap = NewArgbBitmap(width, height);
    bitmap.fill(0xFFFFFFFF);
    Layer.Bitmap = bitmap;
    if (bitmap.isNull() || (compression != 0 && compression != 1))
        return true;

    // Byte counts of the rows; raw rows all have rowBytes.
    std::vector<uint16_t> table;
    if (compression == 1) {
        std::vector<uint8_t> raw(static_cast<size_t>(rowCount) * 2);
        if (!in.Read(raw.data(), static_cast<int64_t>(raw.size())))
            return false;
        table.resize(static_cast<size_t>(rowCount));
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = GetBE16(&raw[2 * i]);
    }

    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    std::vector<uint8_t> packed;
    size_t counter = 0;
    uint8_t* bits = bitmap.bits();
    const qsizetype pitch = bitmap.bytesPerLine();
    for (int64_t k = 0; k < channels; ++k) {
        const uint16_t id = k < static_cast<int64_t>(Layer.Channel.size()) ? Layer.Channel[k].ID : 0xFFFE;
        const int target = TargetByte(id, ColorMode);
        if (target < 0) {
            // Not read: with numbered channels these all come after the read ones.
            counter += static_cast<size_t>(height);
            continue;
        }
        for (int64_t y = 0; y < height; ++y) {
            const uint16_t count = compression == 1 ? table[counter] : 0;
            ++counter;
            if (compression == 0) {
                if (!in.Read(row.data(), rowBytes))
                    return false;
            } else {
                packed.resize(count);
                if (!in.Read(packed.data(), count))
                    return false;
                UnpackBits(packed.data(), packed.size(), row.data(), row.size());
            }
            uint8_t* p = bits + y * pitch;
            if (ColorMode == ModeBitmap) {
                for (int64_t x = 0; x < width; ++x, p += 4) {
                    const bool set = (row[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
                    p[0] = p[1] = p[2] = set ? 0 : 255;
                }
            } else if (ColorMode == ModeGrayscale && target != 3) {
                for (int64_t x = 0; x < width; ++x, p += 4)
                    p[0] = p[1] = p[2] = row[static_cast<size_t>(x)];
            } else {
                p += target;
                for (int64_t x = 0; x < width; ++x, p += 4)
                    *p = row[static_cast<size_t>(x)];
            }
        }
    }
    Layer.Bitmap = bitmap;
    return true;
}

bool PSDReadStream(QIODevice& Stream, QImage& Bitmap)
{
    uint8_t header[HeaderSize];
    if (!ReadExact(Stream, header, HeaderSize))
        return false;
    TPSDFile psd;
    psd.Channels = GetBE16(header + 12);
    const uint32_t height = GetBE32(header + 14);
    const uint32_t width = GetBE32(header + 18);
    psd.Depth = GetBE16(header + 22);
    psd.ColorMode = GetBE16(header + 24);
    if (std::memcmp(header, "8BPS", 4) != 0 || GetBE16(header + 4) != 1 || (psd.Depth != 8 && psd.Depth != 1) ||
        (psd.ColorMode != ModeBitmap && psd.ColorMode != ModeGrayscale && psd.ColorMode != ModeRGB))
        return false;
    if (psd.Depth == 1 && psd.ColorMode != ModeBitmap)
        return false;
    if (width > INT32_MAX || height > INT32_MAX)
        return false;
    psd.Width = static_cast<int>(width);
    psd.Height = static_cast<int>(height);

    uint8_t len[4];
    if (!ReadExact(Stream, len, 4) || GetBE32(len) != 0)
        return false;
    // Image resources, then the layer and mask section: both skipped whole by their lengths.
    for (int section = 0; section < 2; ++section) {
        if (!ReadExact(Stream, len, 4) || !SkipExact(Stream, GetBE32(len)))
            return false;
    }

    psd.LayerCount = 1;
    psd.Layer.resize(1);
    TPSDLayer& layer = psd.Layer[0];
    layer.Name = "Layer0";
    layer.Width = width;
    layer.Height = height;
    layer.Opacity = 255;
    layer.Channels = psd.Channels;
    layer.Channel.resize(psd.Channels);
    for (uint16_t i = 0; i < psd.Channels; ++i)
        layer.Channel[i].ID = i;
    const bool result = PSDReadImageData(Stream, layer, psd.ColorMode, psd.Depth);
    if (result)
        Bitmap = layer.Bitmap;
    psd.FreeLayers();
    return result;
}

bool PSDLoadFromFile(const QString& FileName, QImage& Bitmap)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open \"%1\": %2").arg(FileName, file.errorString()));
    return PSDReadStream(file, Bitmap);
}

int PSDPackBits(const uint8_t* Row, int Len, uint8_t* out)
{
    int pos = 0, literal = 0, o = 0;
    auto flush = [&](int end) {
        const int m = end - literal;
        if (m <= 0)
            return;
        out[o++] = static_cast<uint8_t>(m - 1);
        std::memcpy(out + o, Row + literal, static_cast<size_t>(m));
        o += m;
    };
    while (pos < Len) {
        int n = 1;
        while (pos + n < Len && n < 128 && Row[pos + n] == Row[pos])
            ++n;
        if (n >= 4) {
            flush(pos);
            out[o++] = static_cast<uint8_t>(1 - n);
            out[o++] = Row[pos];
            pos += n;
            literal = pos;
        } else if (pos - literal == 128) {
            flush(pos);
            literal = pos;
        } else {
            ++pos;
        }
    }
    flush(pos);
    return o;
}

void PSDWriteStream(QIODevice& Stream, const QImage& Bitmap)
{
    const QImage image = AsArgb(Bitmap);
    const int width = image.width(), height = image.height();
    if (width > MaxSide || height > MaxSide)
        throw EVornError(QStringLiteral("A PSD file holds at most %1 x %1 pixels, not %2 x %3")
                             .arg(MaxSide)
                             .arg(width)
                             .arg(height));
    const QString what = QStringLiteral("the PSD data");
    QByteArray head(HeaderSize + 4, '\0');
    uint8_t* h = reinterpret_cast<uint8_t*>(head.data());
    std::memcpy(h, "8BPS", 4);
    PutBE16(h + 4, 1);
    PutBE16(h + 12, 3);
    PutBE32(h + 14, static_cast<uint32_t>(height));
    PutBE32(h + 18, static_cast<uint32_t>(width));
    PutBE16(h + 22, 8);
    PutBE16(h + 24, ModeRGB);
    // colour mode data length 0 (already zero)
    WriteAll(Stream, head.constData(), head.size(), what);

    // Image resources: one resolution block (300 per inch), kept at even positions.
    const int64_t lengthPos = Stream.pos();
    const uint8_t lengthPlaceholder[4] = {0, 0, 0, 0};
    WriteAll(Stream, lengthPlaceholder, 4, what);
    const uint8_t zero = 0;
    if (Stream.pos() % 2 != 0)
        WriteAll(Stream, &zero, 1, what);
    uint8_t block[28] = {};
    std::memcpy(block, "8BIM", 4);
    PutBE16(block + 4, 1005);
    PutBE16(block + 6, 0);
    PutBE32(block + 8, 16);
    PutBE32(block + 12, 0x012C0000);
    PutBE16(block + 16, 1);
    PutBE16(block + 18, 1);
    PutBE32(block + 20, 0x012C0000);
    PutBE16(block + 24, 1);
    PutBE16(block + 26, 1);
    WriteAll(Stream, block, sizeof(block), what);
    if (Stream.pos() % 2 != 0)
        WriteAll(Stream, &zero, 1, what);
    const int64_t afterResources = Stream.pos();
    uint8_t sectionLength[4];
    PutBE32(sectionLength, static_cast<uint32_t>(afterResources - lengthPos - 4));
    if (!Stream.seek(lengthPos))
        throw EFileError(QStringLiteral("Cannot write %1: %2").arg(what, Stream.errorString()));
    WriteAll(Stream, sectionLength, 4, what);
    if (!Stream.seek(afterResources))
        throw EFileError(QStringLiteral("Cannot write %1: %2").arg(what, Stream.errorString()));

    // Layer and mask section: length 6, an empty layer count and mask length; then compression 1.
    const uint8_t layers[12] = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 1};
    WriteAll(Stream, layers, sizeof(layers), what);

    // Rows are encoded first so the byte-count table can precede them in one sequential write.
    const size_t rows = static_cast<size_t>(height) * 3;
    std::vector<uint8_t> table(rows * 2);
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(width) * rows / 2 + 64);
    std::vector<uint8_t> channel(static_cast<size_t>(width));
    std::vector<uint8_t> packed(static_cast<size_t>(width) + static_cast<size_t>(width + 127) / 128 + 1);
    const int sourceByte[3] = {2, 1, 0};  // red, green, blue
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = image.constScanLine(y) + sourceByte[c];
            for (int x = 0; x < width; ++x)
                channel[static_cast<size_t>(x)] = s[4 * x];
            const int n = PSDPackBits(channel.data(), width, packed.data());
            PutBE16(&table[(static_cast<size_t>(c) * height + y) * 2], static_cast<uint16_t>(n));
            data.insert(data.end(), packed.begin(), packed.begin() + n);
        }
    }
    WriteAll(Stream, table.data(), static_cast<int64_t>(table.size()), what);
    WriteAll(Stream, data.data(), static_cast<int64_t>(data.size()), what);
}

bool PSDSaveToFile(const QString& FileName, const QImage& Bitmap)
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        PSDWriteStream(buffer, Bitmap);
    }
    WriteFileAtomically(FileName, bytes);
    return true;
}

}  // namespace vorn
