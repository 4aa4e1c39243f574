/*
 * Checks TMWBitmap, a QImage that also carries Author and hasAlpha. The tests cover construction,
 * resource loading, extension lookup through GetImageFileKind, saving and loading files with
 * rotation, error reporting, JPEG quality and resampling. The second group of tests writes into a
 * TTempDir and builds content with Picture. It compares results with Opaque copies wherever a
 * format drops alpha. The same cases run through PNG, BMP, JPEG, PSD and TGA, chosen by extension,
 * and other extensions are expected to do nothing without throwing.
 */
#include "imaging/uMWBitmap.h"

#include "ImagingTestUtil.h"
#include "platform/Errors.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QFile>

#include <limits>

namespace vorn {
namespace {

TEST(MWBitmap, CreateGivesClearedArgbAndDefaults)
{
    // A fresh bitmap is zero-filled ARGB32, so both corners read 0 (transparent black), and the
    // constructor sets the default author and hasAlpha = true.
    TMWBitmap bmp(512, 256);
    EXPECT_EQ(bmp.width(), 512);
    EXPECT_EQ(bmp.height(), 256);
    EXPECT_EQ(bmp.format(), QImage::Format_ARGB32);
    EXPECT_EQ(bmp.pixel(0, 0), 0u);
    EXPECT_EQ(bmp.pixel(511, 255), 0u);
    EXPECT_EQ(bmp.Author, QStringLiteral("MORIVA WORKS"));
    EXPECT_TRUE(bmp.hasAlpha);

    // Zero or negative sizes give a null image, yet the default author is still set.
    for (auto [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}, {-3, 4}}) {
        TMWBitmap empty(w, h);
        EXPECT_TRUE(empty.isNull()) << w << "x" << h;
        EXPECT_EQ(empty.Author, QStringLiteral("MORIVA WORKS"));
    }
}

TEST(MWBitmap, LoadFromResourceTakesSizeAndExactPixels)
{
    TMWBitmap bmp(512, 256);
    // The resource replaces both size and pixels: the 512 x 256 bitmap becomes the stored 3 x 2
    // picture.
    ASSERT_TRUE(bmp.LoadFromResource(QStringLiteral("IMGTEST")));
    ASSERT_EQ(bmp.size(), QSize(3, 2));
    EXPECT_EQ(bmp.format(), QImage::Format_ARGB32);
    // Row-major values, read as pixel(i % 3, i / 3). Alphas such as 0x80, 0x28 and 0x00 come back
    // with their colour intact, even on the fully transparent blue pixel.
    const QRgb expected[6] = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0x280A141E, 0xFFC86432, 0x04010203};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bmp.pixel(i % 3, i / 3), expected[i]) << "pixel " << i;
    // Memory order of a pixel is B, G, R, A.
    const uchar* row = bmp.constScanLine(1);
    // Pixel (1, 1) is 0xFFC86432, so the four bytes at offset 4 are 0x32 = 50, 0x64 = 100, 0xC8 =
    // 200 and 0xFF = 255.
    EXPECT_EQ(row[4 * 1 + 0], 50);
    EXPECT_EQ(row[4 * 1 + 1], 100);
    EXPECT_EQ(row[4 * 1 + 2], 200);
    EXPECT_EQ(row[4 * 1 + 3], 255);
    EXPECT_EQ(bmp.Author, QStringLiteral("MORIVA WORKS"));
}

TEST(MWBitmap, LoadFromResourceFailuresLeaveBitmapAndReturnFalse)
{
    // Each of these names, whether unknown, unusable, empty or path-like, must return false and
    // leave the 4 x 3 bitmap and its marked pixel untouched.
    for (const char* name : {"NOSUCHRESOURCE", "IMGJUNK", "", "../IMGTEST"}) {
        TMWBitmap bmp(4, 3);
        bmp.setPixel(1, 1, 0x12345678);
        EXPECT_FALSE(bmp.LoadFromResource(QString::fromLatin1(name))) << name;
        EXPECT_EQ(bmp.size(), QSize(4, 3)) << name;
        EXPECT_EQ(bmp.pixel(1, 1), 0x12345678u) << name;
    }
}

TEST(MWBitmap, UsableAsQImageAndAssignmentKeepsAttributes)
{
    TMWBitmap bmp(2, 2);
    bmp.Author = QStringLiteral("someone");
    bmp.hasAlpha = false;
    QImage rgb(5, 1, QImage::Format_RGB888);
    rgb.fill(QColor(1, 2, 3));
    // Assigning a QImage converts it to ARGB32, so QColor(1, 2, 3) in RGB888 becomes opaque
    // 0xFF010203. Only the pixels are replaced: the Author and hasAlpha set before it survive.
    bmp = rgb;
    EXPECT_EQ(bmp.format(), QImage::Format_ARGB32);
    EXPECT_EQ(bmp.pixel(4, 0), 0xFF010203u);
    EXPECT_EQ(bmp.Author, QStringLiteral("someone"));
    EXPECT_FALSE(bmp.hasAlpha);
    // Binding to const QImage& shows the bitmap passes wherever a QImage is taken.
    const QImage& asImage = bmp;
    EXPECT_EQ(asImage.width(), 5);
}

TEST(MWBitmap, ImageFileKindByExtension)
{
    struct Case {
        const char* name;
        TImageFileKind kind;
    };
    // Only the last suffix counts, and it is matched without regard to case. A trailing ".bak" or
    // space, or a ".tga" in the directory part, gives ikOther, while a bare ".tga" still counts.
    // jpg, jpeg, png and bmp all map to ikCodec.
    const Case cases[] = {
        {"a.jpg", TImageFileKind::ikCodec},  {"a.JPG", TImageFileKind::ikCodec},
        {"a.Jpeg", TImageFileKind::ikCodec}, {"dir/a.PNG", TImageFileKind::ikCodec},
        {"a.bmp", TImageFileKind::ikCodec},  {"a.PSD", TImageFileKind::ikPSD},
        {"a.Tga", TImageFileKind::ikTGA},    {"a.tga.bak", TImageFileKind::ikOther},
        {"a.gif", TImageFileKind::ikOther},  {"a.txt", TImageFileKind::ikOther},
        {"noext", TImageFileKind::ikOther},  {"dir.tga/noext", TImageFileKind::ikOther},
        {"", TImageFileKind::ikOther},       {".tga", TImageFileKind::ikTGA},
        {"a.tga ", TImageFileKind::ikOther}, {"a.jp", TImageFileKind::ikOther},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetImageFileKind(QString::fromUtf8(c.name)), c.kind) << c.name;
    // Only A-Z are folded: the Kelvin sign or a dotted capital I is not a Latin letter here.
    EXPECT_EQ(GetImageFileKind(QString::fromUtf8("a.PS\u0044")), TImageFileKind::ikPSD);
    EXPECT_EQ(GetImageFileKind(QString::fromUtf8("a.bmp\u0130")), TImageFileKind::ikOther);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

using test::MakeTestPicture;
using test::ReadAll;
using test::TTempDir;

// Starting from 0 x 0 and assigning keeps the constructor's default attributes while taking the
// seeded test content.
TMWBitmap Picture(int w, int h, unsigned seed)
{
    TMWBitmap bmp(0, 0);
    bmp = MakeTestPicture(w, h, seed);
    return bmp;
}

// Takes a copy and ORs 0xFF000000 into every pixel, which gives the expected result for formats
// that store no alpha.
QImage Opaque(QImage img)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, img.pixel(x, y) | 0xFF000000u);
    return img;
}

TEST(MWBitmap, SaveAndLoadByExtension)
{
    TTempDir dir;
    const TMWBitmap src = Picture(9, 5, 1);
    struct Case {
        const char* name;
        QByteArray magic;  // first bytes of the file
        bool exact;        // pixels come back unchanged (alpha included)
        bool opaque;       // they come back with alpha 255
    };
    // Only PNG and TGA must round-trip exactly. BMP and JPEG are checked for size and format
    // alone, and PSD loses alpha, so it is compared with Opaque(src). TGA keeps alpha here because
    // Picture leaves hasAlpha at its default of true.
    const Case cases[] = {
        {"a.PNG", QByteArray("\x89PNG", 4), true, false},
        {"b.png", QByteArray("\x89PNG", 4), true, false},
        {"c.bmp", QByteArray("BM"), false, false},
        {"d.JPG", QByteArray("\xFF\xD8", 2), false, false},
        {"e.Jpeg", QByteArray("\xFF\xD8", 2), false, false},
        {"f.PSD", QByteArray("8BPS"), false, true},
        {"g.Tga", QByteArray(1, '\x01'), true, false},  // ID length 1: the terminating zero
    };
    for (const Case& c : cases) {
        const QString path = dir.Path(QString::fromLatin1(c.name));
        TMWBitmap out = src;
        out.SaveToFileEx(path, 90);
        const QByteArray file = ReadAll(path);
        ASSERT_TRUE(file.startsWith(c.magic)) << c.name;
        // Starting at 1 x 1 makes the size check meaningful: a load that did nothing would leave 1
        // x 1.
        TMWBitmap back(1, 1);
        back.LoadFromFileEx(path, 0);
        EXPECT_EQ(back.size(), src.size()) << c.name;
        EXPECT_EQ(back.format(), QImage::Format_ARGB32) << c.name;
        if (c.exact) {
            EXPECT_EQ(back, src) << c.name;
        }
        if (c.opaque) {
            EXPECT_EQ(back, Opaque(src)) << c.name;
        }
    }
    // Other extensions: nothing written, nothing read, no error.
    for (const char* name : {"h.gif", "i.txt", "noext", "j.tga.bak"}) {
        const QString path = dir.Path(QString::fromLatin1(name));
        TMWBitmap out = src;
        // An unknown extension writes no file. Loading from such a name, even after the file
        // exists, leaves the bitmap unchanged.
        out.SaveToFileEx(path, 90);
        EXPECT_FALSE(QFile::exists(path)) << name;
        test::WriteAll(path, "whatever");
        TMWBitmap in = Picture(3, 2, 2);
        const TMWBitmap before = in;
        in.LoadFromFileEx(path, 0);
        EXPECT_EQ(in, before) << name;
        // Unlike missing.png in FailuresReachTheCaller, a missing file with an unknown extension
        // raises no EFileError.
        in.LoadFromFileEx(dir.Path("missing.gif"), 0);
        EXPECT_EQ(in, before) << name;
    }
}

TEST(MWBitmap, TgaFormAndAuthorTravelWithFiles)
{
    TTempDir dir;
    TMWBitmap bmp = Picture(6, 3, 4);
    bmp.hasAlpha = false;
    bmp.Author = QStringLiteral("Someone");
    const QString rle = dir.Path("rle.tga");
    // With hasAlpha false, the TGA header holds image type 10 (run-length true-colour) at byte 2
    // and 24 bits per pixel at byte 16. With hasAlpha true it holds type 2 (uncompressed) at 32
    // bits.
    bmp.SaveToFileEx(rle, 0);
    QByteArray f = ReadAll(rle);
    EXPECT_EQ(uint8_t(f.at(2)), 10);
    EXPECT_EQ(uint8_t(f.at(16)), 24);
    bmp.hasAlpha = true;
    const QString raw = dir.Path("raw.tga");
    bmp.SaveToFileEx(raw, 0);
    f = ReadAll(raw);
    EXPECT_EQ(uint8_t(f.at(2)), 2);
    EXPECT_EQ(uint8_t(f.at(16)), 32);

    TMWBitmap back(1, 1);
    back.hasAlpha = false;
    back.LoadFromFileEx(rle, 0);
    EXPECT_EQ(back.Author, QStringLiteral("Someone"));
    EXPECT_FALSE(back.hasAlpha);  // loading does not change it
    // The 24-bit file carries no alpha, so the result equals the opaque form of bmp.
    EXPECT_EQ(back, Opaque(bmp));

    // A file without extension area: the author becomes empty and is saved empty again.
    const QString old = dir.Path("old.tga");
    // Cuts the TGA 2.0 extension area (495 bytes) and footer (26 bytes) from the 32-bit file, so
    // no author can be found. The pixels still match bmp exactly, alpha included.
    test::WriteAll(old, f.left(f.size() - 495 - 26));
    back.LoadFromFileEx(old, 0);
    EXPECT_EQ(back.Author, QString());
    EXPECT_EQ(back, bmp);
    back.SaveToFileEx(old, 0);
    const QByteArray again = ReadAll(old);
    // The author field is the 41 bytes after the extension area's 2-byte size field; an empty
    // author saves as all zeros.
    const QByteArray ext = again.mid(again.size() - 26 - 495, 495);
    EXPECT_EQ(ext.mid(2, 41), QByteArray(41, '\0'));

    // A rejected TGA leaves the pixels but still takes the (empty) author.
    QByteArray grey = f.left(18);
    grey[2] = 3;
    grey[16] = 8;
    test::WriteAll(old, grey);
    TMWBitmap keep = Picture(2, 2, 5);
    const TMWBitmap before = keep;
    keep.LoadFromFileEx(old, 0);
    EXPECT_EQ(keep, before);
    EXPECT_EQ(keep.Author, QString());
}

TEST(MWBitmap, RotationOnLoad)
{
    TTempDir dir;
    const TMWBitmap src = Picture(4, 3, 6);
    const QString path = dir.Path("r.png");
    // Quality -1 goes to the PNG writer; the file only serves as the source for the rotation
    // cases.
    TMWBitmap(src).SaveToFileEx(path, -1);
    struct Case {
        float angle;
        QSize size;
        // where source pixel (0, 0) and (3, 2) land
        QPoint first, last;
    };
    // Positive angles turn clockwise: at 90 degrees the 4 x 3 picture becomes 3 x 4, and its
    // top-left pixel lands at (2, 0). 450 behaves like 90.
    const Case cases[] = {
        {0, QSize(4, 3), QPoint(0, 0), QPoint(3, 2)},   {90, QSize(3, 4), QPoint(2, 0), QPoint(0, 3)},
        {180, QSize(4, 3), QPoint(3, 2), QPoint(0, 0)}, {-90, QSize(3, 4), QPoint(0, 3), QPoint(2, 0)},
        {450, QSize(3, 4), QPoint(2, 0), QPoint(0, 3)},
    };
    for (const Case& c : cases) {
        TMWBitmap bmp(1, 1);
        bmp.LoadFromFileEx(path, c.angle);
        ASSERT_EQ(bmp.size(), c.size) << c.angle;
        EXPECT_EQ(bmp.format(), QImage::Format_ARGB32);
        EXPECT_EQ(bmp.pixel(c.first), src.pixel(0, 0)) << c.angle;
        EXPECT_EQ(bmp.pixel(c.last), src.pixel(3, 2)) << c.angle;
    }
    // Nothing loaded: the bitmap as it was is rotated.
    TMWBitmap unchanged = src;
    // The .txt name loads nothing, yet the angle is still applied to the existing pixels.
    unchanged.LoadFromFileEx(dir.Path("x.txt"), 90);
    EXPECT_EQ(unchanged.size(), QSize(3, 4));
    EXPECT_EQ(unchanged.pixel(2, 0), src.pixel(0, 0));
    // Other angles take the bounding size; a NaN angle keeps the picture.
    TMWBitmap tilted = src;
    // A 4 x 3 picture turned 45 degrees spans about (4 + 3) / sqrt(2), roughly 4.95, on each axis,
    // so both sides must be at least 4.
    tilted.Rotate(45);
    EXPECT_GE(tilted.width(), 4);
    EXPECT_GE(tilted.height(), 4);
    TMWBitmap nan = src;
    // A NaN angle leaves the picture equal to src.
    nan.LoadFromFileEx(dir.Path("x.txt"), std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan, src);
}

TEST(MWBitmap, FailuresReachTheCaller)
{
    TTempDir dir;
    TMWBitmap bmp = Picture(2, 2, 7);
    for (const char* name : {"missing.png", "missing.psd", "missing.tga"})
        EXPECT_THROW(bmp.LoadFromFileEx(dir.Path(QString::fromLatin1(name)), 0), EFileError) << name;
    const QString junk = dir.Write("junk.png", "definitely not a PNG");
    EXPECT_THROW(bmp.LoadFromFileEx(junk, 0), EFileError);
    // Writing into a directory that does not exist throws for both the png path and the TGA
    // writer.
    EXPECT_THROW(bmp.SaveToFileEx(dir.Path("no/dir/x.png"), 80), EFileError);
    EXPECT_THROW(bmp.SaveToFileEx(dir.Path("no/dir/x.tga"), 80), EFileError);
    // A PSD that is not accepted leaves the bitmap as it was.
    const QString notPsd = dir.Write("bad.psd", "8BPS\0\2rest");
    const TMWBitmap before = bmp;
    bmp.LoadFromFileEx(notPsd, 0);
    EXPECT_EQ(bmp, before);
}

TEST(MWBitmap, QualityReachesTheEncoder)
{
    TTempDir dir;
    TMWBitmap bmp = Picture(64, 64, 8);
    const QString low = dir.Path("low.jpg"), high = dir.Path("high.jpg");
    // For 64 x 64 of varied content, quality 5 must give a smaller JPEG than quality 100.
    bmp.SaveToFileEx(low, 5);
    bmp.SaveToFileEx(high, 100);
    EXPECT_LT(ReadAll(low).size(), ReadAll(high).size());
}

TEST(MWBitmap, ResampleIsResampleBitmap)
{
    TMWBitmap bmp = Picture(31, 17, 9);
    bmp.Author = QStringLiteral("kept");
    QImage expected = bmp;
    // Height -1 keeps the aspect ratio: 17 * 50 / 31 is about 27.4, giving the 27 checked below.
    ResampleBitmap(expected, 50, -1, TResampleFilter::rfMitchell);
    bmp.Resample(50, -1, TResampleFilter::rfMitchell);
    // Comparing as QImage checks pixels only; Author is checked separately and survives the
    // resample.
    EXPECT_EQ(static_cast<const QImage&>(bmp), expected);
    EXPECT_EQ(bmp.size(), QSize(50, 27));
    EXPECT_EQ(bmp.Author, QStringLiteral("kept"));
}

}  // namespace
}  // namespace vorn
