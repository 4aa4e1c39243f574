/*
 * Tests the TGA reader and writer by building files byte by byte and reading them from in-memory
 * QBuffer streams or temporary files. Built files are a header, an optional ID, pixel packets and
 * an optional extension area with footer. The tests check written layouts byte for byte,
 * run-length row encoding, descriptor row orders, packets crossing rows and read pieces,
 * extension-area parsing, and refusal that leaves the caller's bitmap unchanged. One test changes
 * the global thread count and read chunk size and restores both on scope exit; two compare against
 * fixture files and external readers when present.
 */
#include "imaging/uFMXTGA.h"

#include "imaging/ImagingCommon.h"

#include "ImagingTestUtil.h"
#include "support/TestFiles.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDate>

#include <cstring>
#include <random>

namespace vorn {
namespace {

using namespace vorn::test;

// An 18-byte header followed by the given pixel data, optionally with an image ID.
QByteArray TgaFile(int type, int depth, int width, int height, int descriptor, const QByteArray& pixels,
                   const QByteArray& id = {})
{
    // Header bytes: ID length, colour-map type 0, image type, then five zero colour-map bytes; the
    // x and y origins, width, height, depth and descriptor follow, for 18 bytes in all.
    QByteArray f = Bytes({int(id.size()), 0, type, 0, 0, 0, 0, 0});
    AppendLE16(f, 0);
    AppendLE16(f, 0);
    AppendLE16(f, width);
    AppendLE16(f, height);
    f.append(char(depth));
    f.append(char(descriptor));
    // The ID sits between the header and the pixels, as the ID-length byte promises.
    return f + id + pixels;
}

// A 495-byte extension area and the footer pointing at it, for a file of `before` bytes.
QByteArray ExtensionAndFooter(qsizetype before, const QByteArray& author, int month, int day, int year,
                              int hour, int minute, int second, int aspectNum, int aspectDen, int gammaNum,
                              int gammaDen)
{
    // The first two bytes hold the area's own size, 495 little-endian; the author field is 41
    // bytes from offset 2.
    QByteArray ext(495, '\0');
    uint8_t* e = reinterpret_cast<uint8_t*>(ext.data());
    e[0] = 0xEF;
    e[1] = 0x01;
    // A 41-byte author fills the field with no terminating zero, which one case relies on.
    std::memcpy(e + 2, author.constData(), size_t(std::min<qsizetype>(author.size(), 41)));
    // Writes a 16-bit value low byte first.
    auto put16 = [e](int off, int v) {
        e[off] = uint8_t(v);
        e[off + 1] = uint8_t(v >> 8);
    };
    // Date and time as six 16-bit fields from offset 367, followed by a three-byte job name at
    // 379.
    put16(367, month);
    put16(369, day);
    put16(371, year);
    put16(373, hour);
    put16(375, minute);
    put16(377, second);
    std::memcpy(e + 379, "job", 3);
    // Key colour: a zero byte, then red, green and blue; aspect and gamma numerator/denominator
    // pairs follow from 474.
    e[470] = 0;
    e[471] = 10;  // red
    e[472] = 20;  // green
    e[473] = 30;  // blue
    put16(474, aspectNum);
    put16(476, aspectDen);
    put16(478, gammaNum);
    put16(480, gammaDen);
    QByteArray footer;
    // The extension offset is the length of what precedes it, so it points at the area's first
    // byte; the footer is 8 + 17 + 1 = 26 bytes.
    AppendLE32(footer, uint32_t(before));
    AppendLE32(footer, 0);
    footer.append("TRUEVISION-XFILE.", 17);
    footer.append('\0');
    return ext + footer;
}

// Reads from a copy, because QBuffer needs a non-const array; returns the reader's accept or
// refuse result.
bool ReadBytes(const QByteArray& bytes, QImage& bmp, TTGAParamsVals& params)
{
    QByteArray copy = bytes;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    return TGAReadStream(buf, bmp, params);
}

QByteArray WriteBytes(const QImage& bmp, TTGAParamsVals& params)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    TGAWriteStream(buf, bmp, params);
    return out;
}

// Fills the picture row by row from values, which must hold at least w * h entries.
QImage Pixels(int w, int h, std::initializer_list<QRgb> values)
{
    QImage img(w, h, QImage::Format_ARGB32);
    auto it = values.begin();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, *it++);
    return img;
}

// Each packet header has the top bit set for a run and holds the pixel count minus one in the low
// 7 bits. For example, 200 equal pixels become a run of 128 (0xFF) and a run of 72 (0xC7). Two
// equal pixels already form a run, and differing pixels are grouped into raw packets.
TEST(Tga, RowRunLengthEncodings)
{
    struct Case {
        const char* what;
        std::vector<int> pixels;  // one byte value per pixel, repeated in B, G, R
        QByteArray expected;
    };
    auto px = [](int v) { return Bytes({v, v, v}); };
    std::vector<int> differ130, differ128, equal200(200, 9);
    for (int i = 0; i < 130; ++i)
        differ130.push_back(i);
    for (int i = 0; i < 128; ++i)
        differ128.push_back(i);
    QByteArray raw127 = Bytes({0x7E}), raw3 = Bytes({0x02}), raw128 = Bytes({0x7F});
    for (int i = 0; i < 127; ++i)
        raw127 += px(i);
    for (int i = 127; i < 130; ++i)
        raw3 += px(i);
    for (int i = 0; i < 128; ++i)
        raw128 += px(i);
    const Case cases[] = {
        {"200 equal", equal200, Bytes({0xFF}) + px(9) + Bytes({0xC7}) + px(9)},
        {"A B B", {1, 2, 2}, Bytes({0x00}) + px(1) + Bytes({0x81}) + px(2)},
        {"single", {5}, Bytes({0x00}) + px(5)},
        {"130 differ", differ130, raw127 + raw3},
        {"128 differ", differ128, raw128},
        {"A B C C C D",
         {1, 2, 3, 3, 3, 4},
         Bytes({0x01}) + px(1) + px(2) + Bytes({0x82}) + px(3) + Bytes({0x00}) + px(4)},
        {"A A", {7, 7}, Bytes({0x81}) + px(7)},
        {"A B", {7, 8}, Bytes({0x01}) + px(7) + px(8)},
    };
    for (const Case& c : cases) {
        QByteArray row;
        for (int v : c.pixels)
            row += px(v);
        // Four bytes per pixel leave room for the worst case; only the n bytes the encoder reports
        // are compared.
        QByteArray out(int(c.pixels.size()) * 4, '\0');
        const int n = TGAEncodeRow24(reinterpret_cast<const uint8_t*>(row.constData()), int(c.pixels.size()),
                                     reinterpret_cast<uint8_t*>(out.data()));
        EXPECT_EQ(out.left(n).toHex(' ').toStdString(), c.expected.toHex(' ').toStdString()) << c.what;
    }
}

// 32-bit output is always raw type 2, and the writer clears the compression request in params.
// Header: ID length 1, width and height 2, depth 32, and descriptor 0x28 (top-left origin plus 8
// alpha bits). Pixels follow in B, G, R, A order.
TEST(Tga, WrittenFileLayout32Bit)
{
    const QImage bmp = Pixels(2, 2, {0x80102030, 0xFF405060, 0x00708090, 0x01A0B0C0});
    TTGAParamsVals params;
    params.AlphaUsed = true;
    params.TGA_Compressed = true;  // ignored: 32-bit output is raw
    params.TGA_Author = "Ann";
    const QByteArray f = WriteBytes(bmp, params);
    EXPECT_FALSE(params.TGA_Compressed);
    // Header, one ID byte, 2 x 2 x 4 pixel bytes, extension and footer.
    ASSERT_EQ(f.size(), 18 + 1 + 16 + 495 + 26);
    EXPECT_EQ(f.left(18).toHex(' ').toStdString(),
              Bytes({1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28}).toHex(' ').toStdString());
    EXPECT_EQ(f.at(18), '\0');
    EXPECT_EQ(f.mid(19, 16).toHex(' ').toStdString(), Bytes({0x30, 0x20, 0x10, 0x80, 0x60, 0x50, 0x40, 0xFF,
                                                             0x90, 0x80, 0x70, 0x00, 0xC0, 0xB0, 0xA0, 0x01})
                                                          .toHex(' ')
                                                          .toStdString());
    const QByteArray ext = f.mid(35, 495);
    const auto* e = reinterpret_cast<const uint8_t*>(ext.constData());
    EXPECT_EQ(e[0] | (e[1] << 8), 495);
    EXPECT_EQ(ext.mid(2, 41), QByteArray("Ann") + QByteArray(38, '\0'));
    // 324 bytes of author comments stay zero.
    EXPECT_EQ(ext.mid(43, 324), QByteArray(324, '\0'));
    // Date-time 0: 30 December 1899, 00:00:00 (month, day, year, hour, minute, second).
    EXPECT_EQ(ext.mid(367, 12).toHex(' ').toStdString(),
              Bytes({12, 0, 30, 0, 0x6B, 0x07, 0, 0, 0, 0, 0, 0}).toHex(' ').toStdString());
    EXPECT_EQ(ext.mid(379, 91), QByteArray(91, '\0'));
    // Key colour 0, r, g, b; aspect and gamma 0/10000; three offsets and the attributes byte zero.
    EXPECT_EQ(ext.mid(470).toHex(' ').toStdString(),
              Bytes({0, 0, 0, 0, 0, 0, 0x10, 0x27, 0, 0, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
                  .toHex(' ')
                  .toStdString());
    QByteArray footer;
    // The footer offset 35 = 18 + 1 + 16 points right after the pixels.
    AppendLE32(footer, 35);
    AppendLE32(footer, 0);
    footer += QByteArray("TRUEVISION-XFILE.") + QByteArray(1, '\0');
    EXPECT_EQ(f.right(26).toHex(' ').toStdString(), footer.toHex(' ').toStdString());
}

// Compressed 24-bit output uses type 10 with descriptor 0x20, no alpha bits. Colours are compared
// without alpha, so the first row's three pixels with different alphas make one run. The image
// name is cut to 40 bytes plus a terminator, and aspect and gamma are stored as truncated
// fractions of 10000.
TEST(Tga, WrittenFileLayout24BitRunLengthAndFields)
{
    const QImage bmp = Pixels(3, 2, {0xFF010203, 0x00010203, 0x7F010203, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00});
    TTGAParamsVals params;
    params.AlphaUsed = false;
    params.TGA_Compressed = true;
    params.TGA_Descriptor = "id";
    params.TGA_ImageName = "a job name that is longer than forty bytes for sure";
    params.TGA_Date = QDateTime(QDate(2024, 2, 29), QTime(13, 45, 59), Qt::UTC);
    params.TGA_Background = MakeRGB(1, 2, 3);
    params.TGA_AspectRatio = 1.23456;
    params.TGA_Gamma = 2.2;
    const QByteArray f = WriteBytes(bmp, params);
    EXPECT_EQ(f.left(18).toHex(' ').toStdString(),
              Bytes({3, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0x20}).toHex(' ').toStdString());
    // The descriptor is written as the image ID with its terminating zero, so the ID length is 3.
    EXPECT_EQ(f.mid(18, 3), QByteArray("id") + QByteArray(1, '\0'));
    // Rows top first; colour compared without alpha, so the first row is one run of 3.
    EXPECT_EQ(f.mid(21, 12).toHex(' ').toStdString(),
              Bytes({0x82, 3, 2, 1, 0x00, 0xFF, 0, 0, 0x81, 0, 0xFF, 0}).toHex(' ').toStdString());
    const QByteArray ext = f.mid(33, 495);
    EXPECT_EQ(ext.mid(367, 12).toHex(' ').toStdString(),
              Bytes({2, 0, 29, 0, 0xE8, 0x07, 13, 0, 45, 0, 59, 0}).toHex(' ').toStdString());
    EXPECT_EQ(ext.mid(379, 41), QByteArray("a job name that is longer than forty byt") + QByteArray(1, '\0'));
    // Trunc(1.23456 * 10000) = 12345, Trunc(2.2 * 10000) = 22000.
    EXPECT_EQ(ext.mid(470, 12).toHex(' ').toStdString(),
              Bytes({0, 1, 2, 3, 0x39, 0x30, 0x10, 0x27, 0xF0, 0x55, 0x10, 0x27}).toHex(' ').toStdString());
    const auto* foot = reinterpret_cast<const uint8_t*>(f.constData()) + f.size() - 26;
    // The extension starts at 33 = 18 + 3 + 12.
    EXPECT_EQ(foot[0] | (foot[1] << 8), 33);
}

// The alpha flag chooses 32-bit raw (type 2, 0x28) or 24-bit run-length (type 10, 0x20). A 24-bit
// read gives opaque pixels. The author round-trips as UTF-8, and the unset date reads back as
// date-time zero.
TEST(Tga, SavedFilesReadBack)
{
    const QImage src = MakeTestPicture(37, 11, 3);
    TTempDir dir;
    for (bool alpha : {false, true}) {
        const QString path = dir.Path(alpha ? "a.tga" : "b.tga");
        TGASaveToFile(path, src, QStringLiteral("Zoë Writer"), alpha);
        const QByteArray file = ReadAll(path);
        EXPECT_EQ(uint8_t(file.at(2)), alpha ? 2 : 10);
        EXPECT_EQ(uint8_t(file.at(16)), alpha ? 32 : 24);
        EXPECT_EQ(uint8_t(file.at(17)), alpha ? 0x28 : 0x20);

        // A 1 x 1 start shows the reader replaces the bitmap's size.
        QImage bmp(1, 1, QImage::Format_ARGB32);
        TTGAParamsVals params;
        ASSERT_TRUE(ReadBytes(file, bmp, params));
        ASSERT_EQ(bmp.size(), src.size());
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x) {
                const QRgb want = alpha ? src.pixel(x, y) : (src.pixel(x, y) | 0xFF000000u);
                ASSERT_EQ(bmp.pixel(x, y), want) << alpha << " " << x << "," << y;
            }
        EXPECT_EQ(params.TGA_Compressed, !alpha);
        // The writer's empty descriptor is read back as its single zero byte.
        EXPECT_EQ(params.TGA_Descriptor, QByteArray(1, '\0'));
        EXPECT_EQ(params.TGA_Author, QStringLiteral("Zoë Writer").toUtf8());
        EXPECT_EQ(params.TGA_ImageName, QByteArray());
        // Saved numerators are 0, so the defaults stay.
        EXPECT_EQ(params.TGA_AspectRatio, 1.0);
        EXPECT_EQ(params.TGA_Gamma, 2.2);
        EXPECT_EQ(params.TGA_Date, QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC));
        EXPECT_EQ(params.Width, 37);
        EXPECT_EQ(params.OriginalHeight, 11);
        EXPECT_EQ(params.BitsPerSample, 8);
        EXPECT_EQ(params.SamplesPerPixel, alpha ? 4 : 3);

        QString author;
        QImage viaFile;
        EXPECT_TRUE(TGALoadFromFile(path, viaFile, author));
        EXPECT_EQ(author, QStringLiteral("Zoë Writer"));
        EXPECT_EQ(viaFile, bmp);
    }
}

// The author field keeps at most 40 UTF-8 bytes and drops a multi-byte letter whole when it would
// cross the limit. 38 ASCII bytes plus a two-byte letter fit exactly. The stale start value shows
// the loader always overwrites the author.
TEST(Tga, AuthorIsCutToFortyBytes)
{
    TTempDir dir;
    const QImage src = MakeTestPicture(2, 2, 1);
    struct Case {
        QString author;
        QString expected;
    };
    const Case cases[] = {
        {QString(50, QLatin1Char('x')), QString(40, QLatin1Char('x'))},
        // 39 ASCII bytes and a two-byte letter: the letter does not fit and is dropped whole.
        {QString(39, QLatin1Char('y')) + QStringLiteral("é"), QString(39, QLatin1Char('y'))},
        {QString(38, QLatin1Char('y')) + QStringLiteral("é"),
         QString(38, QLatin1Char('y')) + QStringLiteral("é")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        const QString path = dir.Path("author.tga");
        TGASaveToFile(path, src, c.author, true);
        QImage bmp;
        QString author = QStringLiteral("stale");
        ASSERT_TRUE(TGALoadFromFile(path, bmp, author));
        EXPECT_EQ(author, c.expected);
    }
}

// Each descriptor case is read both as raw data and as run-length data. Blue reads the stored
// byte, since every pixel repeats one value.
TEST(Tga, RowOrders)
{
    // 2 x 2, stored rows: first (1, 2), second (3, 4).
    const QByteArray pixels = Bytes({1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
    struct Case {
        int descriptor;
        int topLeft, topRight, bottomLeft, bottomRight;
    };
    const Case cases[] = {
        {0x00, 3, 4, 1, 2},                      // bottom-left origin: first stored row at the bottom
        {0x20, 1, 2, 3, 4},                      // top-left
        {0x10, 2, 1, 4, 3},                      // top, each row mirrored
        {0x30, 2, 1, 4, 3}, {0x08, 3, 4, 1, 2},  // alpha bits ignored
        {0xC0, 3, 4, 1, 2},                      // bits 6 and 7 ignored
    };
    for (const Case& c : cases) {
        for (int type : {2, 10}) {
            QByteArray data = pixels;
            // Header 0x01 opens a raw packet of two pixels, one packet per row.
            if (type == 10)  // the same pixels as raw packets, one per row
                data = Bytes({1, 1, 1, 1, 2, 2, 2, 1, 3, 3, 3, 4, 4, 4});
            QImage bmp;
            TTGAParamsVals params;
            ASSERT_TRUE(ReadBytes(TgaFile(type, 24, 2, 2, c.descriptor, data), bmp, params));
            EXPECT_EQ(qBlue(bmp.pixel(0, 0)), c.topLeft) << c.descriptor << " " << type;
            EXPECT_EQ(qBlue(bmp.pixel(1, 0)), c.topRight) << c.descriptor;
            EXPECT_EQ(qBlue(bmp.pixel(0, 1)), c.bottomLeft) << c.descriptor;
            EXPECT_EQ(qBlue(bmp.pixel(1, 1)), c.bottomRight) << c.descriptor;
            // 24-bit pixels read back opaque.
            EXPECT_EQ(qAlpha(bmp.pixel(1, 1)), 255);
        }
    }
}

TEST(Tga, RunLengthPacketsCrossRows)
{
    // Width 4: raw 2 (a, b), then a run of 5 that covers 2 pixels of row 0 and 3 of row 1, then a raw
    // packet of 3 that gives 1 pixel to row 1 and 2 to row 2, then a run of 2 (32-bit with alpha).
    const QByteArray data = Bytes({0x01, 1, 1, 1, 10, 2, 2, 2, 20,  //
                                   0x84, 5, 6, 7, 50,               //
                                   0x02, 8, 8, 8, 80, 9, 9, 9, 90, 11, 11, 11, 110, 0x81, 12, 12, 12, 120});
    QImage bmp;
    TTGAParamsVals params;
    ASSERT_TRUE(ReadBytes(TgaFile(10, 32, 4, 3, 0x28, data), bmp, params));
    // Run bytes 5, 6, 7, 50 are B, G, R, A, hence red 7 and blue 5.
    const QRgb run = qRgba(7, 6, 5, 50);
    const QRgb expected[3][4] = {
        {qRgba(1, 1, 1, 10), qRgba(2, 2, 2, 20), run, run},
        {run, run, run, qRgba(8, 8, 8, 80)},
        {qRgba(9, 9, 9, 90), qRgba(11, 11, 11, 110), qRgba(12, 12, 12, 120), qRgba(12, 12, 12, 120)},
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(bmp.pixel(x, y), expected[y][x]) << x << "," << y;
    // Type 10 sets the compression flag, and depth 32 gives four samples.
    EXPECT_TRUE(params.TGA_Compressed);
    EXPECT_EQ(params.SamplesPerPixel, 4);
}

// Run-length data read in small pieces on several threads gives exactly the picture (or the
// refusal) of one piece on one thread: random packets crossing rows and pieces, every row order,
// cut files and files with bytes after the pixels.
TEST(Tga, SmallPiecesOnManyThreadsGiveTheSamePicture)
{
    // Captures the global thread count and read chunk size; the destructor restores them even when
    // an ASSERT leaves the test early.
    struct TRestore {
        int threads = ImagingThreads().load();
        int64_t chunk = TGAReadChunkBytes().load();
        ~TRestore()
        {
            ImagingThreads() = threads;
            TGAReadChunkBytes() = chunk;
        }
    } restore;
    std::mt19937 rng(77);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (int round = 0; round < 60; ++round) {
        const int depth = pick(2) ? 32 : 24;
        const int w = 1 + pick(300), h = 1 + pick(40);
        // 32-bit files declare 8 alpha bits; bits 4 and 5 take all four combinations, covering
        // every row order.
        const int descriptor = (depth == 32 ? 8 : 0) | (pick(4) << 4);
        QByteArray data;
        const int64_t total = int64_t{w} * h;
        for (int64_t k = 0; k < total;) {
            // Mostly long packets, as real files have, and now and then a short one; the last one
            // ends with the picture except in every fourth file, where it claims more.
            int n = pick(4) ? 1 + pick(128) : 1 + pick(3);
            // In rounds 3 mod 4 the last packet may claim pixels past the picture's end, and such
            // files must still be accepted.
            if (round % 4 != 3)
                n = int(std::min<int64_t>(n, total - k));
            const bool run = pick(3) == 0;
            data.append(char((run ? 0x80 : 0) | (n - 1)));
            // A run carries one pixel value, and a raw packet carries n.
            for (int b = 0; b < (run ? 1 : n) * depth / 8; ++b)
                data.append(char(rng()));
            k += n;
        }
        QByteArray file = TgaFile(10, depth, w, h, descriptor, data);
        if (round % 4 == 1)
            file.chop(1 + pick(int(data.size())));  // cut inside the pixel data
        else if (round % 4 == 2)
            file += QByteArray(1 + pick(700), 'x');

        // The sentinel shows a refused read leaves the bitmap exactly as it was.
        const QImage untouched = Pixels(1, 1, {0x12345678u});
        // The reference result comes from one thread with the default chunk size.
        ImagingThreads() = 1;
        TGAReadChunkBytes() = restore.chunk;
        QImage expected = untouched;
        TTGAParamsVals params;
        const bool accepted = ReadBytes(file, expected, params);
        ASSERT_EQ(accepted, round % 4 != 1) << round;
        // One-byte chunks split every packet header from its data, so every packet crosses pieces.
        for (int64_t chunk : {1, 600, 4096}) {
            ImagingThreads() = 4;
            TGAReadChunkBytes() = chunk;
            QImage bmp = untouched;
            ASSERT_EQ(ReadBytes(file, bmp, params), accepted) << round << " " << chunk;
            ASSERT_EQ(bmp, expected) << round << " " << chunk;
        }
    }
}

TEST(Tga, RejectedFilesLeaveBitmapAlone)
{
    const QImage before = MakeTestPicture(3, 2, 9);
    // These headers claim 65535 x 65535 pixels but carry only 22 bytes of pixel data; both must be
    // refused.
    QByteArray bigHeader = TgaFile(2, 32, 65535, 65535, 0x20, QByteArray(22, '\x7F'));
    QByteArray bigRle = TgaFile(10, 24, 65535, 65535, 0x20, QByteArray(22, '\xFF'));
    struct Case {
        const char* what;
        QByteArray file;
    };
    const QByteArray px = QByteArray(2 * 2 * 4, '\x40');
    // Types 1, 3, 9 and 11 (colour-mapped and grey, raw and run-length) and depths 8, 15 and 16
    // are refused, as are files too short for the claimed data.
    const Case cases[] = {
        {"type 1", TgaFile(1, 24, 2, 2, 0x20, px)},
        {"type 3", TgaFile(3, 24, 2, 2, 0x20, px)},
        {"type 9", TgaFile(9, 24, 2, 2, 0x20, px)},
        {"type 11", TgaFile(11, 24, 2, 2, 0x20, px)},
        {"depth 8", TgaFile(2, 8, 2, 2, 0x20, px)},
        {"depth 15", TgaFile(2, 15, 2, 2, 0x20, px)},
        {"depth 16", TgaFile(2, 16, 2, 2, 0x20, px)},
        {"empty", QByteArray()},
        {"short header", QByteArray(10, '\0')},
        {"raw ends early", TgaFile(2, 32, 2, 2, 0x20, px.left(15))},
        {"rle ends early", TgaFile(10, 24, 4, 1, 0x20, Bytes({0x03, 1, 1, 1, 2, 2, 2}))},
        {"rle run without value", TgaFile(10, 24, 4, 1, 0x20, Bytes({0x83, 1}))},
        {"id longer than file", Bytes({200, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0x20, 1, 2, 3})},
        {"40 bytes claiming 65535 x 65535 raw", bigHeader},
        {"40 bytes claiming 65535 x 65535 rle", bigRle},
    };
    for (const Case& c : cases) {
        QImage bmp = before;
        TTGAParamsVals params;
        EXPECT_FALSE(ReadBytes(c.file, bmp, params)) << c.what;
        EXPECT_EQ(bmp, before) << c.what;
    }
    // Confirms the case name: 18 header bytes plus 22 data bytes.
    EXPECT_EQ(bigHeader.size(), 40);
}

TEST(Tga, ExtensionAreaAndFooterRules)
{
    // One 24-bit pixel stored as B, G, R = 1, 2, 3 reads as 0xFF030201.
    const QByteArray img = TgaFile(2, 24, 1, 1, 0x20, Bytes({1, 2, 3}));
    // Expected date whenever no valid date is read: today at midnight UTC.
    const QDateTime today(QDate::currentDate(), QTime(0, 0), Qt::UTC);
    struct Case {
        const char* what;
        QByteArray file;
        QByteArray author;
        QDateTime date;
        double aspect, gamma;
        bool background;
    };
    const QByteArray author41(41, 'a');
    QByteArray zeroOffset = img + ExtensionAndFooter(img.size(), "x", 1, 2, 2000, 3, 4, 5, 1, 2, 1, 2);
    // Zeroes the footer's extension offset, which must count as no extension area.
    std::memset(zeroOffset.data() + zeroOffset.size() - 26, 0, 4);
    QByteArray farOffset = img + ExtensionAndFooter(img.size(), "x", 1, 2, 2000, 3, 4, 5, 1, 2, 1, 2);
    // Sets the third byte of the little-endian offset, moving it far past the end of the file.
    farOffset[farOffset.size() - 24] = '\x7F';
    // Cases show a zero numerator or denominator keeps the defaults 1.0 and 2.2, and an impossible
    // date (30 February, year 2500, second 60) falls back to today. The author, image name and key
    // colour are read regardless, and 3/2 and 22/10 give 1.5 and 2.2.
    const Case cases[] = {
        {"no footer", img, "", today, 1.0, 2.2, false},
        {"full", img + ExtensionAndFooter(img.size(), "Bob", 7, 14, 2021, 23, 59, 58, 3, 2, 22, 10), "Bob",
         QDateTime(QDate(2021, 7, 14), QTime(23, 59, 58), Qt::UTC), 1.5, 2.2, true},
        {"41-byte author without zero",
         img + ExtensionAndFooter(img.size(), author41, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0), author41,
         QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC), 1.0, 2.2, true},
        {"30 February", img + ExtensionAndFooter(img.size(), "c", 2, 30, 2020, 0, 0, 0, 1, 0, 0, 1), "c",
         today, 1.0, 2.2, true},
        {"year 2500", img + ExtensionAndFooter(img.size(), "d", 1, 1, 2500, 0, 0, 0, 0, 0, 0, 0), "d", today,
         1.0, 2.2, true},
        {"second 60", img + ExtensionAndFooter(img.size(), "e", 1, 1, 2000, 0, 0, 60, 0, 0, 0, 0), "e", today,
         1.0, 2.2, true},
        {"offset 0 means none", zeroOffset, "", today, 1.0, 2.2, false},
        {"offset past the end", farOffset, "", today, 1.0, 2.2, false},
    };
    for (const Case& c : cases) {
        QImage bmp;
        TTGAParamsVals params;
        // Stale strings show the reader clears these fields when the file has no extension area.
        params.TGA_Author = "stale";
        params.TGA_ImageName = "stale";
        ASSERT_TRUE(ReadBytes(c.file, bmp, params)) << c.what;
        EXPECT_EQ(bmp.pixel(0, 0), 0xFF030201u) << c.what;
        EXPECT_EQ(params.TGA_Author, c.author) << c.what;
        EXPECT_EQ(params.TGA_ImageName, c.background ? QByteArray("job") : QByteArray()) << c.what;
        EXPECT_EQ(params.TGA_Date, c.date) << c.what;
        EXPECT_DOUBLE_EQ(params.TGA_AspectRatio, c.aspect) << c.what;
        EXPECT_DOUBLE_EQ(params.TGA_Gamma, c.gamma) << c.what;
        const TRGB key = params.TGA_Background;
        EXPECT_TRUE(SameRGB(key, c.background ? MakeRGB(10, 20, 30) : MakeRGB(0, 0, 0))) << c.what;
    }
    // A rejected image still hands back what its extension area says.
    const QByteArray grey = TgaFile(3, 8, 1, 1, 0x20, Bytes({1}));
    const QByteArray rejected =
        grey + ExtensionAndFooter(grey.size(), "Grey Author", 1, 1, 2000, 0, 0, 0, 0, 0, 0, 0);
    TTempDir dir;
    QImage bmp = MakeTestPicture(2, 2, 1);
    const QImage before = bmp;
    QString author;
    EXPECT_FALSE(TGALoadFromFile(dir.Write("grey.tga", rejected), bmp, author));
    EXPECT_EQ(author, QStringLiteral("Grey Author"));
    EXPECT_EQ(bmp, before);
}

// Header: no ID, colour-map type 1, type 2, first entry 0, two entries of 24 bits; the 6 map bytes
// must be skipped before the pixel.
TEST(Tga, ColourMapDataIsSkipped)
{
    // Colour map type 1 in a true-colour file: 2 entries of 24 bits between the ID and the pixels.
    QByteArray f = Bytes({0, 1, 2, 0, 0, 2, 0, 24});
    AppendLE16(f, 0);
    AppendLE16(f, 0);
    AppendLE16(f, 1);
    AppendLE16(f, 1);
    // Depth 24 and descriptor 0x20, then the two map entries, then the one pixel as B, G, R.
    f += Bytes({24, 0x20, 9, 9, 9, 8, 8, 8, 1, 2, 3});
    QImage bmp;
    TTGAParamsVals params;
    ASSERT_TRUE(ReadBytes(f, bmp, params));
    EXPECT_EQ(bmp.pixel(0, 0), 0xFF030201u);
}

TEST(Tga, FileErrorsAndLimits)
{
    TTempDir dir;
    QImage bmp;
    QString author;
    EXPECT_THROW(TGALoadFromFile(dir.Path("missing.tga"), bmp, author), EFileError);
    EXPECT_THROW(TGASaveToFile(dir.Path("no/such/dir/x.tga"), MakeTestPicture(2, 2, 1), "a", true),
                 EFileError);
    // 70000 does not fit the header's 16-bit width field, so saving throws.
    QImage tooWide(70000, 1, QImage::Format_ARGB32);
    EXPECT_THROW(TGASaveToFile(dir.Path("wide.tga"), tooWide, "a", true), EVornError);
    // An empty bitmap is a valid 0 x 0 file and reads back empty.
    const QString empty = dir.Path("empty.tga");
    TGASaveToFile(empty, QImage(), "a", false);
    QImage back = MakeTestPicture(2, 2, 1);
    // Reading the 0 x 0 file accepts it and replaces the 2 x 2 picture with a null image.
    EXPECT_TRUE(TGALoadFromFile(empty, back, author));
    EXPECT_TRUE(back.isNull());
}

TEST(Tga, HelpersStoreRowsAndCompareColours)
{
    QImage img(3, 2, QImage::Format_ARGB32);
    img.fill(0);
    const uint8_t colours[] = {1, 2, 3, 4, 5, 6};
    const uint8_t alphas[] = {7, 8};
    // Two pixels are written at the start of row 1, taking colours as B, G, R from consecutive
    // bytes and alpha from its own array; everything else stays zero.
    StoreRGBARow(colours, alphas, img.bits(), 1, img.bytesPerLine() / 4, 2);
    EXPECT_EQ(img.pixel(0, 1), qRgba(3, 2, 1, 7));
    EXPECT_EQ(img.pixel(1, 1), qRgba(6, 5, 4, 8));
    EXPECT_EQ(img.pixel(2, 1), 0u);
    EXPECT_EQ(img.pixel(0, 0), 0u);
    const TRGB c = MakeRGB(1, 2, 3);
    EXPECT_EQ(c.r, 1);
    EXPECT_EQ(c.b, 3);
    EXPECT_TRUE(SameRGB(c, MakeRGB(1, 2, 3)));
    EXPECT_FALSE(SameRGB(c, MakeRGB(1, 2, 4)));
    TTGAParamsVals p;
    p.TGA_Descriptor = "d";
    p.TGA_Author = "a";
    p.TGA_ImageName = "n";
    p.Width = 5;
    // Clears the three text fields while leaving the size fields alone.
    p.ResetInfo();
    EXPECT_TRUE(p.TGA_Descriptor.isEmpty() && p.TGA_Author.isEmpty() && p.TGA_ImageName.isEmpty());
    EXPECT_EQ(p.Width, 5);
}

// Files written by Pillow, read pixel-exact (Pillow is the reference for orientation).
TEST(Tga, ReadsFilesFromPillow)
{
    // 24-bit fixtures are compared with an opaque copy of the reference; fixtures without a footer
    // must read the same.
    const QImage ref = FixtureReference();
    QImage opaque = ref;
    for (int y = 0; y < opaque.height(); ++y)
        for (int x = 0; x < opaque.width(); ++x)
            opaque.setPixel(x, y, ref.pixel(x, y) | 0xFF000000u);
    const char* names[] = {"pil_rgba_raw_tl.tga",         "pil_rgba_raw_bl.tga",
                           "pil_rgba_rle_tl.tga",         "pil_rgba_rle_bl.tga",
                           "pil_rgb_raw_tl.tga",          "pil_rgb_raw_bl.tga",
                           "pil_rgb_rle_tl.tga",          "pil_rgb_rle_bl.tga",
                           "pil_rgb_rle_bl_nofooter.tga", "pil_rgba_raw_tl_nofooter.tga"};
    for (const char* name : names) {
        const QByteArray file = Fixture(QString::fromLatin1(name));
        ASSERT_FALSE(file.isEmpty()) << name;
        QImage bmp;
        TTGAParamsVals params;
        ASSERT_TRUE(ReadBytes(file, bmp, params)) << name;
        const bool alpha = QByteArray(name).contains("rgba");
        EXPECT_EQ(bmp, alpha ? ref : opaque) << name;
        // The compression flag follows the file type, and files without an extension area give an
        // empty author.
        EXPECT_EQ(params.TGA_Compressed, QByteArray(name).contains("rle")) << name;
        EXPECT_EQ(params.TGA_Author, QByteArray()) << name;
    }
}

// Our files as Pillow and ImageMagick see them.
TEST(Tga, OurFilesReadByOtherTools)
{
    const bool pillow = HavePillow(), magick = HaveImageMagick();
    // Skipped unless at least one external reader is installed; each present reader must see the
    // source picture, forced opaque for the 24-bit file.
    if (!pillow && !magick)
        GTEST_SKIP() << "neither Pillow (/usr/bin/python3) nor ImageMagick is installed";
    const QImage src = MakeTestPicture(29, 13, 4);
    TTempDir dir;
    for (bool alpha : {true, false}) {
        const QString path = dir.Path(alpha ? "ours32.tga" : "ours24.tga");
        TGASaveToFile(path, src, "tools", alpha);
        QImage expected = src;
        if (!alpha)
            for (int y = 0; y < src.height(); ++y)
                for (int x = 0; x < src.width(); ++x)
                    expected.setPixel(x, y, src.pixel(x, y) | 0xFF000000u);
        QImage seen;
        if (pillow) {
            ASSERT_TRUE(PillowRead(path, seen)) << alpha;
            EXPECT_EQ(seen, expected) << "Pillow, alpha " << alpha;
        }
        if (magick) {
            ASSERT_TRUE(ImageMagickRead(path, seen)) << alpha;
            EXPECT_EQ(seen, expected) << "ImageMagick, alpha " << alpha;
        }
    }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

using namespace vorn::test;

// Files much larger than the reader's 64 KiB window, so packets and rows straddle its refills.
TEST(Tga, LargeFilesCrossTheReadWindow)
{
    // Packets are runs only when all n pixels are equal, otherwise raw, and the last packet is cut
    // to the pixels left.
    const QImage src = MakeTestPicture(701, 257, 21);
    // 32-bit run-length data made here: raw packets of 1..128 pixels and runs, crossing rows.
    QByteArray data;
    std::mt19937 rng(5);
    const int total = src.width() * src.height();
    int i = 0;
    while (i < total) {
        const int n = std::min(total - i, 1 + int(rng() % 128));
        auto pixel = [&](int k) {
            const QRgb v = src.pixel(k % src.width(), k / src.width());
            return Bytes({qBlue(v), qGreen(v), qRed(v), qAlpha(v)});
        };
        bool same = true;
        for (int k = 1; k < n && same; ++k)
            same = src.pixel((i + k) % src.width(), (i + k) / src.width()) ==
                   src.pixel(i % src.width(), i / src.width());
        if (same && n > 1) {
            data += Bytes({0x80 | (n - 1)}) + pixel(i);
        } else {
            data += Bytes({n - 1});
            for (int k = 0; k < n; ++k)
                data += pixel(i + k);
        }
        i += n;
    }
    // A header with no ID, type 10, zero colour map and origins; width, height, depth 32 and
    // descriptor 0x28 follow.
    QByteArray file = Bytes({0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    AppendLE16(file, src.width());
    AppendLE16(file, src.height());
    file += Bytes({32, 0x28});
    file += data;
    // Over four 64 KiB windows, so the reader refills several times mid-packet.
    ASSERT_GT(file.size(), 4 * 65536);
    QByteArray copy = file;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    QImage bmp;
    TTGAParamsVals params;
    ASSERT_TRUE(TGAReadStream(buf, bmp, params));
    EXPECT_EQ(bmp, src);

    // The same picture through our 24-bit writer, and 32-bit raw bottom-up (row by row).
    TTempDir dir;
    const QString path = dir.Path("large.tga");
    TGASaveToFile(path, src, "x", false);
    QImage back;
    QString author;
    ASSERT_TRUE(TGALoadFromFile(path, back, author));
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            ASSERT_EQ(back.pixel(x, y), src.pixel(x, y) | 0xFF000000u) << x << "," << y;
    // Reuses the header as raw type 2 with descriptor 0x08, which has alpha bits and a bottom-left
    // origin. Rows are appended from the last one up, so reading must flip them back to the
    // source.
    QByteArray bottomUp = file.left(18);
    bottomUp[2] = 2;
    bottomUp[17] = 0x08;
    for (int y = src.height() - 1; y >= 0; --y)
        bottomUp.append(reinterpret_cast<const char*>(src.constScanLine(y)), src.width() * 4);
    ASSERT_TRUE(TGALoadFromFile(dir.Write("bu.tga", bottomUp), back, author));
    EXPECT_EQ(back, src);
}

}  // namespace
}  // namespace vorn
