#include "imaging/uFMXPSD.h"

#include "imaging/ImagingCommon.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"

#include <QBuffer>
#include <QFile>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

constexpr int HeaderSize = 26;
constexpr int MaxSide = 30000;  // the largest picture a version-1 PSD file may hold
// The largest white picture given for image data of an unknown compression (256 MB of pixels).
constexpr int64_t MaxWhitePixels = int64_t{1} << 26;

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

// Byte of a B, G, R, A pixel that a channel number fills; -1 when the channel is not read.  In
// Grayscale, 0 stands for grey (blue, green and red): channels 0 to 2 are grey and 3 is alpha, except
// that in a file of exactly two channels the second is its alpha, as grey-with-alpha files are made.
int TargetByte(uint16_t id, uint16_t colorMode, int64_t channels)
{
    if (colorMode == ModeGrayscale) {
        switch (id) {
        case 0:
        case 2: return 0;
        case 1: return channels == 2 ? 3 : 0;
        case 3:
        case 0xFFFF: return 3;
        default: return -1;
        }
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

// One row of blue, green, red and alpha planes (no alpha plane: opaque) into B, G, R, A pixels;
// sixteen pixels per step with SSE2 where the target has it.
void Interleave(const uint8_t* b, const uint8_t* g, const uint8_t* r, const uint8_t* a, uint32_t* out,
                int64_t width)
{
    int64_t x = 0;
#if defined(__SSE2__)
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    for (; x + 16 <= width; x += 16) {
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
        const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
        const __m128i va = a ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)) : opaque;
        const __m128i bgLo = _mm_unpacklo_epi8(vb, vg), bgHi = _mm_unpackhi_epi8(vb, vg);
        const __m128i raLo = _mm_unpacklo_epi8(vr, va), raHi = _mm_unpackhi_epi8(vr, va);
        __m128i* o = reinterpret_cast<__m128i*>(out + x);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(bgLo, raLo));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLo, raLo));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHi, raHi));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHi, raHi));
    }
#endif
    for (; x < width; ++x)
        out[x] = uint32_t{b[x]} | (uint32_t{g[x]} << 8) | (uint32_t{r[x]} << 16) |
                 (a ? uint32_t{a[x]} << 24 : 0xFF000000u);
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
    if (width > INT32_MAX || height > INT32_MAX)
        return false;
    const int64_t rowBytes = (width * Depth + 7) / 8;
    // The section runs to the end of the file; it is held in memory (the bytes exist, so their count
    // is no claim of the file's) and decoded from there.
    TStreamReader in(Stream);
    const int64_t available = in.Remaining();
    if (available < 2)
        return false;
    const TLargeBuffer buffer(static_cast<size_t>(available));
    if (!in.Read(buffer.Data(), available))
        return false;
    const uint8_t* data = buffer.Data();
    const size_t dataSize = buffer.Size();
    const uint16_t compression = GetBE16(data);
    const int64_t remaining = available - 2;
    const int64_t channels = Layer.Channels;

    // Channels are read by number; those that are not read (numbers 4 and up) all come last, and
    // their data is neither needed nor checked.
    std::vector<int> target(static_cast<size_t>(channels));
    int64_t readChannels = 0;
    for (int64_t k = 0; k < channels; ++k) {
        target[k] = TargetByte(k < static_cast<int64_t>(Layer.Channel.size()) ? Layer.Channel[k].ID : 0xFFFE,
                               ColorMode, channels);
        if (target[k] >= 0)
            readChannels = k + 1;
    }
    const bool known = compression == 0 || compression == 1;
    if (width == 0 || height == 0 || !known) {
        // No pixel data is read, so the file's size says nothing about the picture's: a plain limit
        // keeps a few bytes from asking for gigabytes of white.
        if (width > MaxSide || height > MaxSide || width * height > MaxWhitePixels)
            return false;
        QImage white = NewArgbBitmap(width, height);
        white.fill(0xFFFFFFFF);
        Layer.Bitmap = white;
        return true;
    }
    // A PackBits packet of 2 bytes gives at most 128; nothing in the file can describe more, so a
    // larger claim is refused before the bitmap is allocated.
    if (rowBytes * height > std::max<int64_t>(remaining, 1) * 64)
        return false;
    // Where each row of the read channels starts, and its byte count; that data must be all there.
    if (compression == 0 && rowBytes * height * readChannels > remaining)
        return false;
    if (compression == 1 && channels * height * 2 > remaining)
        return false;
    const size_t rows = static_cast<size_t>(readChannels * height);
    std::vector<size_t> offset(rows);
    std::vector<uint16_t> count(rows);
    size_t pos = 2 + (compression == 1 ? static_cast<size_t>(channels * height) * 2 : 0);
    for (size_t i = 0; i < rows; ++i) {
        count[i] = compression == 1 ? GetBE16(&data[2 + 2 * i]) : static_cast<uint16_t>(0);
        offset[i] = pos;
        pos += compression == 1 ? count[i] : static_cast<size_t>(rowBytes);
        if (pos > dataSize)
            return false;
    }

    // Every row is filled below, white first unless all of blue, green and red come from channels.
    QImage bitmap = NewArgbBitmap(width, height, false);
    const bool planarRGB = ColorMode == ModeRGB && readChannels >= 3 && target[0] == 2 && target[1] == 1 &&
                           target[2] == 0 && (readChannels == 3 || target[3] == 3);
    uint8_t* const bits = bitmap.bits();
    const qsizetype pitch = bitmap.bytesPerLine();
    // Rows are independent once their places in the file are known: they are shared among threads,
    // each with its own row buffers.
    RunSplit(static_cast<int>(height), [&](int firstRow, int rowCount) {
        std::vector<uint8_t> rowBuffers(static_cast<size_t>(rowBytes) * 4);
        auto channelRow = [&](int64_t k, int64_t y, uint8_t* buffer) -> const uint8_t* {
            const size_t i = static_cast<size_t>(k * height + y);
            if (compression == 0)
                return data + offset[i];
            UnpackBits(data + offset[i], count[i], buffer, static_cast<size_t>(rowBytes));
            return buffer;
        };
        for (int64_t y = firstRow; y < firstRow + rowCount; ++y) {
            uint32_t* out = reinterpret_cast<uint32_t*>(bits + y * pitch);
            if (planarRGB) {
                const uint8_t* r = channelRow(0, y, rowBuffers.data());
                const uint8_t* g = channelRow(1, y, rowBuffers.data() + rowBytes);
                const uint8_t* b = channelRow(2, y, rowBuffers.data() + 2 * rowBytes);
                const uint8_t* a = readChannels == 4 ? channelRow(3, y, rowBuffers.data() + 3 * rowBytes) : nullptr;
                Interleave(b, g, r, a, out, width);
                continue;
            }
            std::fill(out, out + width, 0xFFFFFFFFu);
            for (int64_t k = 0; k < readChannels; ++k) {
                if (target[k] < 0)
                    continue;
                const uint8_t* src = channelRow(k, y, rowBuffers.data());
                uint8_t* p = reinterpret_cast<uint8_t*>(out);
                if (ColorMode == ModeBitmap) {
                    for (int64_t x = 0; x < width; ++x, p += 4) {
                        const bool set = (src[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
                        p[0] = p[1] = p[2] = set ? 0 : 255;
                    }
                } else if (ColorMode == ModeGrayscale && target[k] != 3) {
                    for (int64_t x = 0; x < width; ++x, p += 4)
                        p[0] = p[1] = p[2] = src[static_cast<size_t>(x)];
                } else {
                    p += target[k];
                    for (int64_t x = 0; x < width; ++x, p += 4)
                        *p = src[static_cast<size_t>(x)];
                }
            }
        }
    });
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
    if (std::memcmp(header, "8BPS", 4) != 0 || GetBE16(header + 4) != 1 ||
        (psd.Depth != 8 && psd.Depth != 1) ||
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
    // Image resources: skipped whole by their length.
    if (!ReadExact(Stream, len, 4) || !SkipExact(Stream, GetBE32(len)))
        return false;
    // Layer and mask section: its layer-information length and layer count (6 bytes) and the rest
    // are skipped; a length below 6 has no room for them, and nothing after the length is skipped.
    if (!ReadExact(Stream, len, 4))
        return false;
    if (GetBE32(len) >= 6 && !SkipExact(Stream, GetBE32(len)))
        return false;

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
