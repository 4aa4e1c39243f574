#include "imaging/uFMXTGA.h"

#include "imaging/ImagingCommon.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace vorn {

namespace {

constexpr int HeaderSize = 18;
constexpr int FooterSize = 26;
constexpr int ExtensionSize = 495;
constexpr char Signature[] = "TRUEVISION-XFILE.";  // followed by one zero byte in the file

// A text field of the extension area: up to the first zero, at most `size` bytes.
QByteArray TextField(const uint8_t* p, int size)
{
    const void* zero = std::memchr(p, 0, static_cast<size_t>(size));
    const int len = zero ? static_cast<int>(static_cast<const uint8_t*>(zero) - p) : size;
    return QByteArray(reinterpret_cast<const char*>(p), len);
}

void ReadExtensionArea(const uint8_t* ext, TTGAParamsVals& params)
{
    params.TGA_Author = TextField(ext + 2, 41);
    const int month = GetLE16(ext + 367), day = GetLE16(ext + 369), year = GetLE16(ext + 371);
    const int hour = GetLE16(ext + 373), minute = GetLE16(ext + 375), second = GetLE16(ext + 377);
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1 && year <= 2499 && hour < 24 &&
        minute < 60 && second < 60) {
        // 30 February and the like stay at the default.
        const QDate date(year, month, day);
        if (date.isValid())
            params.TGA_Date = QDateTime(date, QTime(hour, minute, second), Qt::UTC);
    }
    params.TGA_ImageName = TextField(ext + 379, 41);
    params.TGA_Background = MakeRGB(ext[471], ext[472], ext[473]);
    const int aspectNum = GetLE16(ext + 474), aspectDen = GetLE16(ext + 476);
    if (aspectNum != 0 && aspectDen != 0)
        params.TGA_AspectRatio = static_cast<double>(aspectNum) / aspectDen;
    const int gammaNum = GetLE16(ext + 478), gammaDen = GetLE16(ext + 480);
    if (gammaNum != 0 && gammaDen != 0)
        params.TGA_Gamma = static_cast<double>(gammaNum) / gammaDen;
}

// Raw rows: straight from the stream into the bitmap row (32-bit) or widened (24-bit, alpha 255).
bool DecodeRawRow(TStreamReader& in, uint8_t* row, int width, int bytesPerPixel,
                  std::vector<uint8_t>& scratch)
{
    if (bytesPerPixel == 4)
        return in.Read(row, int64_t{width} * 4);
    scratch.resize(static_cast<size_t>(width) * 3);
    if (!in.Read(scratch.data(), int64_t{width} * 3))
        return false;
    Expand24To32(scratch.data(), scratch.data() + scratch.size(), row, static_cast<size_t>(width));
    return true;
}

// Run-length data, read in chunks of whole packets on the calling thread and decoded into the picture
// on any thread: a chunk's packets give the pixels first .. end-1 in file order (a packet may cross
// rows, so pixel k is column k mod width of stored row k div width).
class TRleDecoder {
public:
    TRleDecoder(TStreamReader& in, QImage& image, int bytesPerPixel, bool topDown)
        : FIn(in), FBits(image.bits()), FPitch(image.bytesPerLine()), FWidth(image.width()),
          FHeight(image.height()), FBytesPerPixel(bytesPerPixel), FTopDown(topDown),
          FTotal(int64_t{FWidth} * FHeight)
    {
    }

    // False when the data ends before the last pixel.
    bool Run()
    {
        if (FTotal == 0)
            return true;
        // Threads pay off once there are a few chunks to share; a small file gets a buffer of its
        // size (never below one whole packet, so every chunk makes progress).
        const int64_t remaining = FIn.Remaining();
        const int64_t chunk = std::max<int64_t>(TGAReadChunkBytes().load(std::memory_order_relaxed), MaxPacket);
        const bool parallel = remaining >= 4 * chunk;
        FCapacity = std::min<int64_t>(chunk, remaining + MaxPacket);
        const int buffers = parallel ? static_cast<int>(FChunks.size()) : 1;
        for (int k = 0; k < buffers; ++k)
            FChunks[k].bytes.assign(static_cast<size_t>(FCapacity + Slack), 0);
        RunPipeline(
            buffers, parallel, [this](int slot) { return Fill(FChunks[slot]); },
            [this](int slot) { Decode(FChunks[slot]); });
        return !FTruncated && FNext == FTotal;
    }

private:
    // Beyond a chunk's bytes, so widening may load a whole vector at a packet's last pixel.
    static constexpr int64_t Slack = 16;
    static constexpr int MaxPacket = 1 + 128 * 4;

    struct TChunk {
        std::vector<uint8_t> bytes;
        size_t size = 0;  // whole packets (the last one possibly cut where the picture ends)
        int64_t first = 0;
        int64_t end = 0;
    };

    // Reads the next chunk: the part packet left over from the last one, then new bytes; keeps the
    // packets that are all there and leaves the rest for the next chunk.
    bool Fill(TChunk& chunk)
    {
        if (FNext == FTotal || FTruncated)
            return false;
        uint8_t* buf = chunk.bytes.data();
        std::memcpy(buf, FCarry, FCarried);
        const int64_t want = FCapacity - static_cast<int64_t>(FCarried);
        const int64_t got = FIn.ReadUpTo(buf + FCarried, want);
        const size_t filled = FCarried + static_cast<size_t>(got);
        const int bpp = FBytesPerPixel;
        size_t pos = 0;
        int64_t next = FNext;
        while (next < FTotal && pos < filled) {
            const uint8_t h = buf[pos];
            const int64_t n = std::min<int64_t>((h & 0x7F) + 1, FTotal - next);
            // A run needs its one value; raw pixels are needed only up to the picture's last one.
            const size_t need = 1 + static_cast<size_t>((h & 0x80) ? bpp : n * bpp);
            if (pos + need > filled)
                break;
            pos += need;
            next += n;
        }
        chunk.size = pos;
        chunk.first = FNext;
        chunk.end = next;
        FNext = next;
        FCarried = 0;
        if (next < FTotal) {
            if (got < want) {
                FTruncated = true;  // the stream ended inside a packet or before it
                return false;
            }
            FCarried = filled - pos;
            std::memcpy(FCarry, buf + pos, FCarried);
        }
        return true;
    }

    void Decode(const TChunk& chunk) const
    {
        const int bpp = FBytesPerPixel;
        const uint8_t* s = chunk.bytes.data();
        const uint8_t* const readable = s + chunk.bytes.size();
        int64_t k = chunk.first;
        int64_t row = k / FWidth;
        int x = static_cast<int>(k % FWidth);
        auto rowStart = [&] { return FBits + (FTopDown ? row : FHeight - 1 - row) * FPitch; };
        uint8_t* out = rowStart() + 4 * static_cast<size_t>(x);
        int64_t n = 0;  // pixels of the current packet still to write
        // Moves past `part` pixels written on the current row, on to the next row at its end.
        auto advance = [&](int part) {
            n -= part;
            x += part;
            out += 4 * static_cast<size_t>(part);
            if (x == FWidth) {
                x = 0;
                ++row;
                if (row < FHeight)
                    out = rowStart();
            }
        };
        while (k < chunk.end) {
            const uint8_t h = *s++;
            n = std::min<int64_t>((h & 0x7F) + 1, chunk.end - k);
            k += n;
            if (h & 0x80) {
                uint32_t value;
                if (bpp == 4) {
                    std::memcpy(&value, s, 4);
                } else {
                    const uint8_t v[4] = {s[0], s[1], s[2], 255};
                    std::memcpy(&value, v, 4);
                }
                s += bpp;
                while (n > 0) {
                    const int part = static_cast<int>(std::min<int64_t>(n, FWidth - x));
                    for (int i = 0; i < part; ++i)
                        std::memcpy(out + 4 * i, &value, 4);
                    advance(part);
                }
            } else {
                while (n > 0) {
                    const int part = static_cast<int>(std::min<int64_t>(n, FWidth - x));
                    if (bpp == 4)
                        std::memcpy(out, s, 4 * static_cast<size_t>(part));
                    else
                        Expand24To32(s, readable, out, static_cast<size_t>(part));
                    s += static_cast<size_t>(part) * bpp;
                    advance(part);
                }
            }
        }
    }

    TStreamReader& FIn;
    uint8_t* const FBits;  // taken on the calling thread: workers never touch the QImage itself
    const qsizetype FPitch;
    const int FWidth;
    const int FHeight;
    const int FBytesPerPixel;
    const bool FTopDown;
    const int64_t FTotal;
    std::array<TChunk, 4> FChunks;
    // Reading state (the calling thread only).
    int64_t FCapacity = 0;  // bytes of a chunk
    int64_t FNext = 0;  // the first pixel no chunk read so far gives
    bool FTruncated = false;
    uint8_t FCarry[MaxPacket];
    size_t FCarried = 0;
};

void ReverseRow(uint8_t* row, int width)
{
    uint32_t* p = reinterpret_cast<uint32_t*>(row);
    std::reverse(p, p + width);
}

uint16_t Fixed16(double value)
{
    // Out-of-range and NaN values cannot be stored in 16 bits; they are clamped rather than wrapped.
    const double scaled = std::trunc(value * 10000.0);
    if (!(scaled > 0.0))
        return 0;
    return scaled >= 65535.0 ? 65535 : static_cast<uint16_t>(scaled);
}

void PutText(uint8_t* field, const QByteArray& text, int maxBytes)
{
    std::memcpy(field, text.constData(), static_cast<size_t>(std::min<qsizetype>(text.size(), maxBytes)));
}

}  // namespace

std::atomic<int64_t>& TGAReadChunkBytes()
{
    static std::atomic<int64_t> bytes{256 << 10};
    return bytes;
}

TRGB MakeRGB(uint8_t r, uint8_t g, uint8_t b)
{
    TRGB c;
    c.r = r;
    c.g = g;
    c.b = b;
    return c;
}

bool SameRGB(const TRGB& x, const TRGB& y) { return x.b == y.b && x.g == y.g && x.r == y.r; }

void StoreRGBARow(const uint8_t* Colours, const uint8_t* Alphas, uint8_t* Data, int Row, int Stride,
                  int Count)
{
    uint8_t* p = Data + (static_cast<size_t>(Row) * Stride) * 4;
    for (int i = 0; i < Count; ++i, p += 4) {
        p[0] = Colours[3 * i];
        p[1] = Colours[3 * i + 1];
        p[2] = Colours[3 * i + 2];
        p[3] = Alphas[i];
    }
}

void TTGAParamsVals::ResetInfo()
{
    TGA_Descriptor.clear();
    TGA_Author.clear();
    TGA_ImageName.clear();
}

bool TGAReadStream(QIODevice& Stream, QImage& Bitmap, TTGAParamsVals& Params)
{
    const int64_t start = Stream.pos();
    const int64_t size = Stream.size();

    Params.TGA_Author.clear();
    Params.TGA_ImageName.clear();
    Params.TGA_Date = QDateTime(QDate::currentDate(), QTime(0, 0), Qt::UTC);
    Params.TGA_Background = TRGB();
    Params.TGA_AspectRatio = 1.0;
    Params.TGA_Gamma = 2.2;

    uint8_t footer[FooterSize];
    if (size - start >= FooterSize && Stream.seek(size - FooterSize) &&
        Stream.read(reinterpret_cast<char*>(footer), FooterSize) == FooterSize &&
        TextField(footer + 8, 18) == QByteArray(Signature)) {
        const int64_t offset = GetLE32(footer);
        uint8_t ext[ExtensionSize];
        if (offset != 0 && start + offset + ExtensionSize <= size && Stream.seek(start + offset) &&
            Stream.read(reinterpret_cast<char*>(ext), ExtensionSize) == ExtensionSize)
            ReadExtensionArea(ext, Params);
    }

    if (!Stream.seek(start))
        return false;
    TStreamReader in(Stream);
    uint8_t header[HeaderSize];
    if (!in.Read(header, HeaderSize))
        return false;
    const int imageType = header[2];
    const int depth = header[16];
    if ((imageType != 2 && imageType != 10) || (depth != 24 && depth != 32))
        return false;

    QByteArray id(header[0], '\0');
    if (!in.Read(id.data(), id.size()))
        return false;
    Params.TGA_Descriptor = id;
    Params.TGA_Compressed = imageType == 10;
    const int width = GetLE16(header + 12);
    const int height = GetLE16(header + 14);
    Params.Width = Params.OriginalWidth = width;
    Params.Height = Params.OriginalHeight = height;
    Params.BitsPerSample = 8;
    Params.SamplesPerPixel = depth / 8;

    // Colour-map data may sit between the ID and the pixels even in a true-colour file.
    if (header[1] == 1) {
        const int64_t entries = GetLE16(header + 5);
        const int64_t entryBytes = (header[7] + 7) / 8;
        if (!in.Skip(entries * entryBytes))
            return false;
    }

    // Never allocate more than the remaining bytes could describe: raw pixels take bytesPerPixel
    // each, a run packet of 1 + bytesPerPixel bytes gives at most 128.
    const int bytesPerPixel = depth / 8;
    const int64_t pixels = int64_t{width} * height;
    const int64_t remaining = in.Remaining();
    const int64_t limit = Params.TGA_Compressed ? (remaining + bytesPerPixel) / (1 + bytesPerPixel) * 128
                                                : remaining / bytesPerPixel;
    if (pixels > limit)
        return false;

    // Every pixel is written before the picture is handed out.
    QImage image = NewArgbBitmap(width, height, false);
    const bool topDown = (header[17] & 0x30) != 0;
    const bool mirrored = (header[17] & 0x10) != 0;
    if (!Params.TGA_Compressed && bytesPerPixel == 4 && topDown && !mirrored && !image.isNull() &&
        image.bytesPerLine() == int64_t{width} * 4) {
        // The file's rows are the bitmap's bytes: one read straight into the picture.
        if (!in.Read(image.bits(), image.sizeInBytes()))
            return false;
        Bitmap = image;
        return true;
    }
    if (Params.TGA_Compressed) {
        TRleDecoder decoder(in, image, bytesPerPixel, topDown);
        if (!decoder.Run())
            return false;
        if (mirrored)
            for (int y = 0; y < height; ++y)
                ReverseRow(image.scanLine(y), width);
        Bitmap = image;
        return true;
    }
    std::vector<uint8_t> scratch;
    for (int i = 0; i < height; ++i) {
        uint8_t* row = image.scanLine(topDown ? i : height - 1 - i);
        if (!DecodeRawRow(in, row, width, bytesPerPixel, scratch))
            return false;
        if (mirrored)
            ReverseRow(row, width);
    }
    Bitmap = image;
    return true;
}

int TGAEncodeRow24(const uint8_t* Pixels, int Count, uint8_t* out)
{
    auto same = [Pixels](int a, int b) { return std::memcmp(Pixels + 3 * a, Pixels + 3 * b, 3) == 0; };
    uint8_t* o = out;
    int pos = 0;
    const int last = Count - 1;
    while (pos < Count) {
        int run = 1;
        while (pos + run < Count && run < 128 && same(pos, pos + run))
            ++run;
        if (run >= 2) {
            *o++ = static_cast<uint8_t>(0x80 + run - 1);
            std::memcpy(o, Pixels + 3 * pos, 3);
            o += 3;
            pos += run;
            continue;
        }
        int k = pos, n = 0;
        while (k < last && n < 127 && !same(k, k + 1)) {
            ++k;
            ++n;
        }
        if (k == last)
            ++n;
        *o++ = static_cast<uint8_t>(n - 1);
        std::memcpy(o, Pixels + 3 * pos, static_cast<size_t>(n) * 3);
        o += 3 * n;
        pos += n;
    }
    return static_cast<int>(o - out);
}

void TGAWriteStream(QIODevice& Stream, const QImage& Bitmap, TTGAParamsVals& Params)
{
    const QImage image = AsArgb(Bitmap);
    const int width = image.width(), height = image.height();
    if (width > 65535 || height > 65535)
        throw EVornError(QStringLiteral("A TGA file holds at most 65535 x 65535 pixels, not %1 x %2")
                             .arg(width)
                             .arg(height));
    const bool alpha = Params.AlphaUsed;
    if (alpha)
        Params.TGA_Compressed = false;
    const bool rle = Params.TGA_Compressed;
    const QString what = QStringLiteral("the TGA data");

    const QByteArray id = Params.TGA_Descriptor.left(254);
    uint8_t header[HeaderSize] = {};
    header[0] = static_cast<uint8_t>(id.size() + 1);
    header[2] = rle ? 10 : 2;
    PutLE16(header + 12, static_cast<uint16_t>(width));
    PutLE16(header + 14, static_cast<uint16_t>(height));
    header[16] = alpha ? 32 : 24;
    header[17] = alpha ? 0x28 : 0x20;
    WriteAll(Stream, header, HeaderSize, what);
    WriteAll(Stream, id.constData(), id.size(), what);
    const uint8_t zero = 0;
    WriteAll(Stream, &zero, 1, what);

    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    std::vector<uint8_t> encoded(static_cast<size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = image.constScanLine(y);
        if (alpha) {
            WriteAll(Stream, s, int64_t{width} * 4, what);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            row[3 * x] = s[4 * x];
            row[3 * x + 1] = s[4 * x + 1];
            row[3 * x + 2] = s[4 * x + 2];
        }
        if (rle) {
            const int n = TGAEncodeRow24(row.data(), width, encoded.data());
            WriteAll(Stream, encoded.data(), n, what);
        } else {
            WriteAll(Stream, row.data(), int64_t{width} * 3, what);
        }
    }

    const int64_t extensionPos = Stream.pos();
    uint8_t ext[ExtensionSize] = {};
    PutLE16(ext, ExtensionSize);
    PutText(ext + 2, Params.TGA_Author, 40);
    const QDate date = Params.TGA_Date.date();
    const QTime time = Params.TGA_Date.time();
    if (date.isValid()) {
        PutLE16(ext + 367, static_cast<uint16_t>(date.month()));
        PutLE16(ext + 369, static_cast<uint16_t>(date.day()));
        PutLE16(ext + 371, static_cast<uint16_t>(date.year()));
    }
    if (time.isValid()) {
        PutLE16(ext + 373, static_cast<uint16_t>(time.hour()));
        PutLE16(ext + 375, static_cast<uint16_t>(time.minute()));
        PutLE16(ext + 377, static_cast<uint16_t>(time.second()));
    }
    PutText(ext + 379, Params.TGA_ImageName, 40);
    ext[470] = 0;
    ext[471] = Params.TGA_Background.r;
    ext[472] = Params.TGA_Background.g;
    ext[473] = Params.TGA_Background.b;
    PutLE16(ext + 474, Fixed16(Params.TGA_AspectRatio));
    PutLE16(ext + 476, 10000);
    PutLE16(ext + 478, Fixed16(Params.TGA_Gamma));
    PutLE16(ext + 480, 10000);
    WriteAll(Stream, ext, ExtensionSize, what);

    uint8_t footer[FooterSize] = {};
    PutLE32(footer, static_cast<uint32_t>(extensionPos));
    std::memcpy(footer + 8, Signature, sizeof(Signature));  // the text and its zero byte
    WriteAll(Stream, footer, FooterSize, what);
}

bool TGALoadFromFile(const QString& FileName, QImage& Bitmap, QString& Author)
{
    TTGAParamsVals params;
    params.ResetInfo();
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open \"%1\": %2").arg(FileName, file.errorString()));
    const bool loaded = TGAReadStream(file, Bitmap, params);
    // Text that is not UTF-8 (older files from other systems) is taken as Latin-1 rather than lost.
    const QByteArray& raw = params.TGA_Author;
    const QString utf8 = QString::fromUtf8(raw);
    Author = utf8.toUtf8() == raw ? utf8 : QString::fromLatin1(raw);
    return loaded;
}

void TGASaveToFile(const QString& FileName, const QImage& Bitmap, const QString& Author, bool AlphaUsed)
{
    TTGAParamsVals params;
    params.ResetInfo();
    params.TGA_Compressed = !AlphaUsed;
    // At most 40 bytes, without cutting a character in two (no UTF-8 continuation byte at the cut).
    QByteArray author = Author.toUtf8();
    if (author.size() > 40) {
        qsizetype cut = 40;
        while (cut > 0 && (static_cast<uint8_t>(author[cut]) & 0xC0) == 0x80)
            --cut;
        author.truncate(cut);
    }
    params.TGA_Author = author;
    params.AlphaUsed = AlphaUsed;
    QByteArray data;
    {
        const QImage image = AsArgb(Bitmap);
        data.reserve(static_cast<qsizetype>(image.width()) * image.height() * (AlphaUsed ? 4 : 3) + 1024);
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        TGAWriteStream(buffer, image, params);
    }
    WriteFileAtomically(FileName, data);
}

}  // namespace vorn
