/*
 * Tests the PSD reader and writer: PSDReadStream on in-memory bytes, PSDPackBits, PSDSaveToFile
 * and PSDLoadFromFile, plus TPSDFile's layer cleanup. Synthetic files are built from a TPsdSpec by
 * PsdHead, followed by RawData or RleData, and read through ReadBytes so each field can be bent on
 * its own. The cases pin down byte-exact output and how channel counts and colour modes map to
 * ARGB32. They also cover how sections are skipped, which sizes are refused and that every refusal
 * leaves the target image unchanged. Files from ImageMagick, and files read by Pillow or
 * ImageMagick, must agree pixel for pixel.
 */
#include "imaging/uFMXPSD.h"

#include "ImagingTestUtil.h"
#include "support/TestFiles.h"

#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <QBuffer>

namespace vorn {
namespace {

using namespace vorn::test;

// Defaults describe a valid 1 x 1 RGB file: version 1, three channels, depth 8, mode 3. Mode uses
// the PSD colour-mode numbers seen in the cases below: 0 bitmap and 1 grayscale are read, while 2,
// 4, 7, 8 and 9 are refused.
struct TPsdSpec {
    int version = 1;
    int channels = 3;
    int height = 1;
    int width = 1;
    int depth = 8;
    int mode = 3;
    QByteArray colourModeData;
    QByteArray resources;
    QByteArray layerSection;
    bool layerSectionRaw = false;  // layerSection already carries its own length field
};

// Header and the three length-prefixed sections; the image data follows.
QByteArray PsdHead(const TPsdSpec& s)
{
    // The fixed 26-byte header is all big-endian: signature, version, six reserved zero bytes,
    // channel count, height before width, depth and mode.
    QByteArray f("8BPS");
    AppendBE16(f, s.version);
    f += QByteArray(6, '\0');
    AppendBE16(f, s.channels);
    AppendBE32(f, uint32_t(s.height));
    AppendBE32(f, uint32_t(s.width));
    AppendBE16(f, s.depth);
    AppendBE16(f, s.mode);
    AppendBE32(f, uint32_t(s.colourModeData.size()));
    f += s.colourModeData;
    AppendBE32(f, uint32_t(s.resources.size()));
    f += s.resources;
    // In raw mode the caller writes the length field itself, so a test can state a length that
    // disagrees with the bytes that follow.
    if (s.layerSectionRaw) {
        f += s.layerSection;
    } else {
        AppendBE32(f, uint32_t(s.layerSection.size()));
        f += s.layerSection;
    }
    return f;
}

// Raw image data: compression 0 and the rows as given.
QByteArray RawData(const QByteArray& rows)
{
    // Rows are planar: every row of channel 0 comes first, then every row of channel 1, and so on.
    // For a 2 x 1 four-channel file, 1 2 3 4 5 6 7 8 therefore reads as red 1 2, green 3 4, blue 5
    // 6 and alpha 7 8.
    QByteArray d;
    AppendBE16(d, 0);
    return d + rows;
}

// PackBits image data: compression 1, the row table and the encoded rows.
QByteArray RleData(const std::vector<QByteArray>& rows)
{
    // The table holds one big-endian byte count per encoded row, in the same channel-major order
    // as the rows appended after it.
    QByteArray d;
    AppendBE16(d, 1);
    for (const QByteArray& r : rows)
        AppendBE16(d, int(r.size()));
    for (const QByteArray& r : rows)
        d += r;
    return d;
}

bool ReadBytes(const QByteArray& bytes, QImage& bmp)
{
    // QBuffer needs a non-const array, hence the copy; reading from memory keeps these cases off
    // the file system.
    QByteArray copy = bytes;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    return PSDReadStream(buf, bmp);
}

QByteArray PackBits(const QByteArray& row)
{
    // The worst case is all literals, which costs one header byte per 128 data bytes. For 200
    // bytes the 203-byte buffer covers the 202 needed, and the returned count trims the rest.
    QByteArray out(row.size() + row.size() / 128 + 2, '\0');
    const int n = PSDPackBits(reinterpret_cast<const uint8_t*>(row.constData()), int(row.size()),
                              reinterpret_cast<uint8_t*>(out.data()));
    return out.left(n);
}

// Returns the bytes from, from + 1, and so on as char; with the counts used below, no two
// neighbours are equal.
QByteArray Sequence(int from, int count)
{
    QByteArray a;
    for (int i = 0; i < count; ++i)
        a.append(char(from + i));
    return a;
}

TEST(Psd, PackBitsEncodings)
{
    const QByteArray differ200 = Sequence(0, 200), differ130 = Sequence(0, 130);
    struct Case {
        const char* what;
        QByteArray row, expected;
    };
    // A header n from 0 to 127 is followed by n + 1 literal bytes, while 0x81 to 0xFF means 257 -
    // n copies of the next byte: 0xF7 gives 10 and 0x81 gives 128. Runs of four or more become
    // repeat packets and shorter runs stay literal, so 5 5 5 7 is one literal of four. Both packet
    // kinds stop at 128 bytes, so 130 equal bytes become a run of 128 plus a two-byte literal.
    const Case cases[] = {
        {"10 equal", QByteArray(10, 'x'), Bytes({0xF7, 'x'})},
        {"130 equal", QByteArray(130, 'y'), Bytes({0x81, 'y', 0x01, 'y', 'y'})},
        {"1 2 3", Bytes({1, 2, 3}), Bytes({0x02, 1, 2, 3})},
        {"5 5 5 7", Bytes({5, 5, 5, 7}), Bytes({0x03, 5, 5, 5, 7})},
        {"200 differ", differ200, Bytes({0x7F}) + differ200.left(128) + Bytes({0x47}) + differ200.mid(128)},
        {"4 equal then 130 differ", QByteArray(4, char(0xEE)) + differ130,
         Bytes({0xFD, 0xEE, 0x7F}) + differ130.left(128) + Bytes({0x01}) + differ130.mid(128)},
        {"empty", QByteArray(), QByteArray()},
        {"single", Bytes({9}), Bytes({0x00, 9})},
        {"128 equal", QByteArray(128, 'z'), Bytes({0x81, 'z'})},
        {"literal then run", Bytes({1, 2, 3, 3, 3, 3}), Bytes({0x01, 1, 2, 0xFD, 3})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackBits(c.row).toHex(' ').toStdString(), c.expected.toHex(' ').toStdString()) << c.what;
}

TEST(Psd, WrittenFileLayout)
{
    // Alpha varies per pixel, but the expected file holds only three channels, so the writer
    // leaves it out.
    QImage bmp(3, 2, QImage::Format_ARGB32);
    const QRgb px[2][3] = {{0x10FF0000, 0x2000FF00, 0x300000FF}, {0x40010203, 0x50010203, 0x60010203}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            bmp.setPixel(x, y, px[y][x]);
    TTempDir dir;
    const QString path = dir.Path("layout.psd");
    EXPECT_TRUE(PSDSaveToFile(path, bmp));
    const QByteArray f = ReadAll(path);

    QByteArray expected("8BPS");
    // Version 1, six reserved zeros, 3 channels, height 2, width 3, depth 8, mode 3.
    expected += Bytes({0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 3, 0, 8, 0, 3});
    expected += Bytes({0, 0, 0, 0});   // colour mode data
    expected += Bytes({0, 0, 0, 28});  // image resources
    // One resource block: signature, id 0x03ED, an empty padded name and length 16. For each axis
    // the body holds 0x012C (300) in the upper half of a 16.16 value, followed by two words of 1.
    // In total 4 + 2 + 2 + 4 + 16 = 28 bytes.
    expected += QByteArray("8BIM") + Bytes({0x03, 0xED, 0, 0, 0,    0,    0, 16, 0x01, 0x2C, 0, 0,
                                            0,    1,    0, 1, 0x01, 0x2C, 0, 0,  0,    1,    0, 1});
    // Length 6, followed by six zero bytes.
    expected += Bytes({0, 0, 0, 6, 0, 0, 0, 0, 0, 0});  // layer and mask section
    expected += Bytes({0, 1});                          // PackBits
    // Rows: red (255 0 0), (1 1 1); green (0 255 0), (2 2 2); blue (0 0 255), (3 3 3).
    // Runs of three stay literals.
    expected += Bytes({0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4});
    // Each row is a single literal packet, header 0x02 plus three bytes, which is why every
    // row-table entry above is 4.
    expected += Bytes(
        {0x02, 255, 0, 0, 0x02, 1, 1, 1, 0x02, 0, 255, 0, 0x02, 2, 2, 2, 0x02, 0, 0, 255, 0x02, 3, 3, 3});
    EXPECT_EQ(f.toHex(' ').toStdString(), expected.toHex(' ').toStdString());
    // 26 + 4 + 4 + 28 + 4 + 6 + 2 + 12 + 24 = 110 bytes.
    EXPECT_EQ(f.size(), 26 + 4 + 4 + 28 + 4 + 6 + 2 + 2 * 6 + 24);
}

TEST(Psd, SavedFilesReadBackOpaque)
{
    TTempDir dir;
    // Widths of 300 and 613 push rows past the 128-byte packet limit, and the taller sizes
    // lengthen the row table. Alpha is not stored, hence the OR with 0xFF000000 in the comparison.
    for (QSize size : {QSize(1, 1), QSize(37, 11), QSize(300, 3), QSize(2, 130), QSize(613, 333)}) {
        const QImage src = MakeTestPicture(size.width(), size.height(), 11);
        const QString path = dir.Path("rt.psd");
        PSDSaveToFile(path, src);
        // A 5 x 5 start makes a load that changed nothing fail the size assertion.
        QImage back(5, 5, QImage::Format_ARGB32);
        ASSERT_TRUE(PSDLoadFromFile(path, back));
        ASSERT_EQ(back.size(), src.size());
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x)
                ASSERT_EQ(back.pixel(x, y), src.pixel(x, y) | 0xFF000000u) << x << "," << y;
    }
    // Any size the format holds; an empty bitmap gives an empty file image.
    const QString empty = dir.Path("empty.psd");
    // A null QImage still produces a file, and reading it back reports success with a null image.
    PSDSaveToFile(empty, QImage());
    QImage back = MakeTestPicture(2, 2, 1);
    EXPECT_TRUE(PSDLoadFromFile(empty, back));
    EXPECT_TRUE(back.isNull());
}

TEST(Psd, ChannelAndModeRules)
{
    struct Case {
        const char* what;
        QByteArray file;
        std::vector<QRgb> expected;  // a 2 x 1 picture
    };
    TPsdSpec rgb4;
    rgb4.channels = 4;
    rgb4.width = 2;
    TPsdSpec rgb3 = rgb4;
    rgb3.channels = 3;
    TPsdSpec rgb5 = rgb4;
    rgb5.channels = 5;
    TPsdSpec rgb2 = rgb4;
    rgb2.channels = 2;
    TPsdSpec gray1 = rgb4;
    gray1.mode = 1;
    gray1.channels = 1;
    TPsdSpec gray2 = gray1;
    gray2.channels = 2;
    TPsdSpec gray3 = gray1;
    gray3.channels = 3;
    TPsdSpec gray5 = gray1;
    gray5.channels = 5;
    TPsdSpec bits = rgb4;
    bits.mode = 0;
    bits.depth = 1;
    bits.channels = 1;
    bits.width = 10;
    TPsdSpec bits8 = bits;
    bits8.depth = 8;
    bits8.width = 2;
    // Missing colour channels read as 255 and channels past alpha are ignored. Bitmap mode reads
    // set bits as black, at depth 1 and also at depth 8. Compression values other than 0 and 1
    // give an all-white picture whatever follows. In the PackBits edge case, 0x80 is skipped and
    // the literal of four keeps only 1 2. 0xF0 repeats 5 past the row and is cut to two, and the
    // blue row ends after 6, so its second byte is 0.
    const Case cases[] = {
        {"RGB, 4 channels",
         PsdHead(rgb4) + RawData(Bytes({1, 2, 3, 4, 5, 6, 7, 8})),
         {qRgba(1, 3, 5, 7), qRgba(2, 4, 6, 8)}},
        {"RGB, 3 channels",
         PsdHead(rgb3) + RawData(Bytes({1, 2, 3, 4, 5, 6})),
         {qRgba(1, 3, 5, 255), qRgba(2, 4, 6, 255)}},
        {"RGB, 5 channels (fifth ignored)",
         PsdHead(rgb5) + RawData(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 9})),
         {qRgba(1, 3, 5, 7), qRgba(2, 4, 6, 8)}},
        {"RGB, 2 channels (blue stays white)",
         PsdHead(rgb2) + RawData(Bytes({1, 2, 3, 4})),
         {qRgba(1, 3, 255, 255), qRgba(2, 4, 255, 255)}},
        {"RGB PackBits",
         PsdHead(rgb4) +
             RleData({Bytes({0xFF, 9}), Bytes({0x01, 1, 2}), Bytes({0x00, 3, 0x00, 4}), Bytes({0xFF, 0x80})}),
         {qRgba(9, 1, 3, 0x80), qRgba(9, 2, 4, 0x80)}},
        {"Grayscale",
         PsdHead(gray1) + RawData(Bytes({10, 200})),
         {qRgba(10, 10, 10, 255), qRgba(200, 200, 200, 255)}},
        {"Grayscale with alpha",
         PsdHead(gray2) + RawData(Bytes({10, 200, 7, 8})),
         {qRgba(10, 10, 10, 7), qRgba(200, 200, 200, 8)}},
        // With more than two channels, 1 and 2 are grey again (each overwrites the one before) and
        // 3 is alpha; a fifth channel is not read.
        {"Grayscale, three channels: the last grey wins",
         PsdHead(gray3) + RawData(Bytes({10, 200, 7, 8, 1, 2})),
         {qRgba(1, 1, 1, 255), qRgba(2, 2, 2, 255)}},
        {"Grayscale, five channels: 3 is alpha",
         PsdHead(gray5) + RawData(Bytes({10, 200, 7, 8, 1, 2, 60, 70, 9, 9})),
         {qRgba(1, 1, 1, 60), qRgba(2, 2, 2, 70)}},
        {"Bitmap mode",
         PsdHead(bits) + RawData(Bytes({0xA0, 0x40})),
         {qRgba(0, 0, 0, 255), qRgba(255, 255, 255, 255)}},
        {"Bitmap mode, depth 8 rows",
         PsdHead(bits8) + RawData(Bytes({0x40, 0xFF})),
         {qRgba(255, 255, 255, 255), qRgba(0, 0, 0, 255)}},
        {"compression 2: white", PsdHead(rgb4) + Bytes({0, 2, 1, 2, 3}), {0xFFFFFFFF, 0xFFFFFFFF}},
        {"compression 7, nothing after it: white", PsdHead(rgb4) + Bytes({0, 7}), {0xFFFFFFFF, 0xFFFFFFFF}},
        // Packets past the row's end are cut; -128 is skipped; a short row ends in zeros.
        {"PackBits edge packets",
         PsdHead(rgb3) + RleData({Bytes({0x80, 0x03, 1, 2, 3, 4}), Bytes({0xF0, 5}), Bytes({0x00, 6})}),
         {qRgba(1, 5, 6, 255), qRgba(2, 5, 0, 255)}},
    };
    for (const Case& c : cases) {
        QImage bmp;
        ASSERT_TRUE(ReadBytes(c.file, bmp)) << c.what;
        ASSERT_EQ(bmp.height(), 1) << c.what;
        // The loop stops at the shorter of the two, so the 10-pixel bitmap row is checked here
        // only for its first two pixels.
        for (size_t x = 0; x < c.expected.size() && x < size_t(bmp.width()); ++x)
            EXPECT_EQ(bmp.pixel(int(x), 0), c.expected[x]) << c.what << " pixel " << x;
        if (QByteArray(c.what) == "Bitmap mode") {
            // bits 1 0 1 0 0 0 0 0 | 0 1: pixel 2 black, pixel 9 black, the rest white.
            EXPECT_EQ(bmp.pixel(2, 0), qRgba(0, 0, 0, 255));
            EXPECT_EQ(bmp.pixel(3, 0), qRgba(255, 255, 255, 255));
            EXPECT_EQ(bmp.pixel(9, 0), qRgba(0, 0, 0, 255));
            EXPECT_EQ(bmp.pixel(8, 0), qRgba(255, 255, 255, 255));
        }
    }
}

TEST(Psd, SectionsAreSkippedByTheirLengths)
{
    // An odd 7-byte resource section and a 12-byte layer section are skipped by their lengths
    // alone; the single pixel after them must still decode as 1 2 3.
    TPsdSpec s;
    s.width = 1;
    s.channels = 3;
    s.resources = QByteArray(7, 'r');
    // A layer section of ImageMagick's shape: layer-information length, count and more.
    s.layerSection = Bytes({0, 0, 0, 4, 0, 1, 0, 0, 9, 9, 9, 9});
    QImage bmp;
    ASSERT_TRUE(ReadBytes(PsdHead(s) + RawData(Bytes({1, 2, 3})), bmp));
    EXPECT_EQ(bmp.pixel(0, 0), qRgba(1, 2, 3, 255));
    // A layer section length of 1 to 5 is followed by nothing of the section: the image data starts
    // right after the length.
    for (int n = 1; n <= 5; ++n) {
        // Raw mode lets the length claim n bytes while the compression word and the rows follow at
        // once.
        s.layerSection = Bytes({0, 0, 0, uint8_t(n)}) + RawData(Bytes({4, 5, 6}));
        s.layerSectionRaw = true;
        ASSERT_TRUE(ReadBytes(PsdHead(s), bmp)) << n;
        EXPECT_EQ(bmp.pixel(0, 0), qRgba(4, 5, 6, 255)) << n;
    }
}

TEST(Psd, UnknownCompressionGivesAWhitePictureOfTheFileSize)
{
    // Nothing is read after the compression, so the data may be short; only the plain size limit
    // refuses a picture.
    struct Case {
        int width, height, compression;
        bool accepted;
    };
    // A side may be at most 30000, and width times height must stay within 2^26 = 67,108,864. 8193
    // x 8192 = 67,117,056 and 30000 x 2237 = 67,110,000 both exceed it.
    const Case cases[] = {
        {300, 200, 2, true},
        {1, 30000, 0xFFFF, true},
        {30001, 1, 2, false},
        {8193, 8192, 2, false},  // past 2^26 pixels
        {30000, 2237, 2, false},
    };
    for (const Case& c : cases) {
        TPsdSpec s;
        s.width = c.width;
        s.height = c.height;
        QByteArray file = PsdHead(s);
        AppendBE16(file, c.compression);
        // A seeded target picture lets a refusal be checked for leaving it exactly as it was.
        QImage bmp = MakeTestPicture(3, 2, 5);
        EXPECT_EQ(ReadBytes(file, bmp), c.accepted) << c.width << " x " << c.height;
        if (!c.accepted) {
            EXPECT_EQ(bmp, MakeTestPicture(3, 2, 5));
            continue;
        }
        ASSERT_EQ(bmp.size(), QSize(c.width, c.height));
        EXPECT_EQ(bmp.pixel(0, 0), 0xFFFFFFFFu);
        EXPECT_EQ(bmp.pixel(c.width - 1, c.height - 1), 0xFFFFFFFFu);
    }
}

TEST(Psd, RejectedFilesLeaveBitmapAlone)
{
    // Applies one change to a valid 2 x 1 spec and sizes the raw rows to its channel count, so
    // only that change can cause the refusal.
    auto with = [](auto change) {
        TPsdSpec s;
        s.width = 2;
        change(s);
        return PsdHead(s) + RawData(QByteArray(2 * s.channels, '\x33'));
    };
    struct Case {
        const char* what;
        QByteArray file;
    };
    QByteArray badSig = with([](TPsdSpec&) {});
    // Breaks only the first signature byte.
    badSig[0] = '9';
    // Refused here are a wrong signature, version 2, depths 16 and 32, and modes 2, 4, 7, 8 and 9.
    // So are any colour mode data and depth 1 outside bitmap mode. Data that ends inside the
    // header, a section, the row table or the rows is refused too. The same goes for sizes past
    // the limits, even when a white fill would need no pixel data.
    const Case cases[] = {
        {"signature", badSig},
        {"version 2", with([](TPsdSpec& s) { s.version = 2; })},
        {"depth 16", with([](TPsdSpec& s) { s.depth = 16; })},
        {"depth 32", with([](TPsdSpec& s) { s.depth = 32; })},
        {"indexed", with([](TPsdSpec& s) { s.mode = 2; })},
        {"CMYK", with([](TPsdSpec& s) { s.mode = 4; })},
        {"multichannel", with([](TPsdSpec& s) { s.mode = 7; })},
        {"duotone", with([](TPsdSpec& s) { s.mode = 8; })},
        {"Lab", with([](TPsdSpec& s) { s.mode = 9; })},
        {"colour mode data", with([](TPsdSpec& s) { s.colourModeData = "abc"; })},
        {"RGB depth 1", with([](TPsdSpec& s) { s.depth = 1; })},
        {"Grayscale depth 1", with([](TPsdSpec& s) {
             s.depth = 1;
             s.mode = 1;
             s.channels = 1;
         })},
        {"short header", QByteArray("8BPS\0\1", 6)},
        {"resources past the end", with([](TPsdSpec& s) { s.resources = QByteArray(3, 'x'); }).left(40)},
        {"raw rows end early", with([](TPsdSpec&) {}).chopped(1)},
        {"row table ends early", PsdHead(TPsdSpec{}) + Bytes({0, 1, 0, 1, 0})},
        {"PackBits rows end early",
         PsdHead(TPsdSpec{}) + RleData({Bytes({0, 1}), Bytes({0, 2}), Bytes({0, 3})}).chopped(1)},
        {"2^31 x 2^31 in 40 bytes", with([](TPsdSpec& s) {
                                        s.width = 0x7FFFFFFF;
                                        s.height = 0x7FFFFFFF;
                                    }).left(40)},
        {"width past int", with([](TPsdSpec& s) { s.width = int(0x80000000u); })},
        {"huge white picture", with([](TPsdSpec& s) {
                                   s.width = 100000;
                                   s.height = 100000;
                               }).left(42) +
                                   Bytes({0, 2})},
    };
    // Every case starts from the same picture, and equality after the refusal shows it was not
    // partly written.
    const QImage before = MakeTestPicture(3, 2, 5);
    for (const Case& c : cases) {
        QImage bmp = before;
        EXPECT_FALSE(ReadBytes(c.file, bmp)) << c.what;
        EXPECT_EQ(bmp, before) << c.what;
    }
}

TEST(Psd, FileErrorsAndLimits)
{
    TTempDir dir;
    QImage bmp;
    // A missing file makes PSDLoadFromFile throw EFileError rather than return false; saving into
    // a directory that does not exist does the same.
    EXPECT_THROW(PSDLoadFromFile(dir.Path("missing.psd"), bmp), EFileError);
    EXPECT_THROW(PSDSaveToFile(dir.Path("no/dir/x.psd"), MakeTestPicture(2, 2, 1)), EFileError);
    // 1 x 30001 exceeds the 30000-row limit, and the writer reports this as EVornError rather than
    // as a file error.
    QImage tall(1, 30001, QImage::Format_ARGB32);
    EXPECT_THROW(PSDSaveToFile(dir.Path("tall.psd"), tall), EVornError);
    // FreeLayers must reset LayerCount to 0 and empty Layer, even for a layer holding channels and
    // a bitmap.
    TPSDFile psd;
    psd.LayerCount = 1;
    psd.Layer.resize(1);
    psd.Layer[0].Channel.resize(3);
    psd.Layer[0].Bitmap = MakeTestPicture(2, 2, 1);
    psd.FreeLayers();
    EXPECT_EQ(psd.LayerCount, 0);
    EXPECT_TRUE(psd.Layer.empty());
}

// Files written by ImageMagick, merged image after its layer section, read pixel-exact.
TEST(Psd, ReadsFilesFromImageMagick)
{
    // The reference picture with its alpha forced to 255 is what the fixtures without alpha should
    // give.
    const QImage ref = FixtureReference();
    QImage opaque = ref;
    for (int y = 0; y < ref.height(); ++y)
        for (int x = 0; x < ref.width(); ++x)
            opaque.setPixel(x, y, ref.pixel(x, y) | 0xFF000000u);
    for (const char* name :
         {"psd_im_rgba_raw.psd", "psd_im_rgba_rle.psd", "psd_im_rgb_raw.psd", "psd_im_rgb_rle.psd"}) {
        QImage bmp;
        QByteArray file = Fixture(QString::fromLatin1(name));
        ASSERT_FALSE(file.isEmpty()) << name;
        ASSERT_TRUE(ReadBytes(file, bmp)) << name;
        // Only names containing rgba keep alpha; the rest are compared with the opaque copy.
        EXPECT_EQ(bmp, QByteArray(name).contains("rgba") ? ref : opaque) << name;
    }
    // Grey levels as ImageMagick computes them (its own PGM of the same picture).
    const QByteArray pgm = Fixture(QStringLiteral("ref_gray.pgm"));
    QImage grey;
    // Grey levels come from a PGM that ImageMagick wrote from the same picture, so the check
    // follows the tool's own conversion; qGray of a grey pixel returns its level.
    ASSERT_TRUE(grey.loadFromData(pgm, "PGM"));
    for (const char* name : {"psd_im_gray_rle.psd", "psd_im_graya_rle.psd"}) {
        QImage bmp;
        ASSERT_TRUE(ReadBytes(Fixture(QString::fromLatin1(name)), bmp)) << name;
        ASSERT_EQ(bmp.size(), ref.size());
        const bool alpha = QByteArray(name).contains("graya");
        for (int y = 0; y < ref.height(); ++y)
            for (int x = 0; x < ref.width(); ++x) {
                const int g = qGray(grey.pixel(x, y));
                // The graya fixture takes its alpha from the reference, and the gray one is
                // opaque.
                const int a = alpha ? qAlpha(ref.pixel(x, y)) : 255;
                ASSERT_EQ(bmp.pixel(x, y), qRgba(g, g, g, a)) << name << " " << x << "," << y;
            }
    }
}

TEST(Psd, OurFilesReadByOtherTools)
{
    // Each installed tool is tried; the test is skipped only when both are missing.
    const bool pillow = HavePillow(), magick = HaveImageMagick();
    if (!pillow && !magick)
        GTEST_SKIP() << "neither Pillow (/usr/bin/python3) nor ImageMagick is installed";
    // 131 columns cross the 128-byte packet limit, so the tools must handle split packets. Alpha
    // is not saved, so the expected picture is opaque.
    const QImage src = MakeTestPicture(131, 7, 8);
    QImage expected = src;
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            expected.setPixel(x, y, src.pixel(x, y) | 0xFF000000u);
    TTempDir dir;
    const QString path = dir.Path("ours.psd");
    PSDSaveToFile(path, src);
    QImage seen;
    if (pillow) {
        ASSERT_TRUE(PillowRead(path, seen));
        EXPECT_EQ(seen, expected) << "Pillow";
    }
    if (magick) {
        ASSERT_TRUE(ImageMagickRead(path, seen));
        EXPECT_EQ(seen, expected) << "ImageMagick";
    }
}

}  // namespace
}  // namespace vorn
