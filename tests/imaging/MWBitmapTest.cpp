#include "imaging/uMWBitmap.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(MWBitmap, CreateGivesClearedArgbAndDefaults)
{
    TMWBitmap bmp(512, 256);
    EXPECT_EQ(bmp.width(), 512);
    EXPECT_EQ(bmp.height(), 256);
    EXPECT_EQ(bmp.format(), QImage::Format_ARGB32);
    EXPECT_EQ(bmp.pixel(0, 0), 0u);
    EXPECT_EQ(bmp.pixel(511, 255), 0u);
    EXPECT_EQ(bmp.Author, QStringLiteral("MORIVA WORKS"));
    EXPECT_TRUE(bmp.hasAlpha);

    for (auto [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}, {-3, 4}}) {
        TMWBitmap empty(w, h);
        EXPECT_TRUE(empty.isNull()) << w << "x" << h;
        EXPECT_EQ(empty.Author, QStringLiteral("MORIVA WORKS"));
    }
}

TEST(MWBitmap, LoadFromResourceTakesSizeAndExactPixels)
{
    TMWBitmap bmp(512, 256);
    ASSERT_TRUE(bmp.LoadFromResource(QStringLiteral("IMGTEST")));
    ASSERT_EQ(bmp.size(), QSize(3, 2));
    EXPECT_EQ(bmp.format(), QImage::Format_ARGB32);
    const QRgb expected[6] = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0x280A141E, 0xFFC86432, 0x04010203};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bmp.pixel(i % 3, i / 3), expected[i]) << "pixel " << i;
    // Memory order of a pixel is B, G, R, A.
    const uchar* row = bmp.constScanLine(1);
    EXPECT_EQ(row[4 * 1 + 0], 50);
    EXPECT_EQ(row[4 * 1 + 1], 100);
    EXPECT_EQ(row[4 * 1 + 2], 200);
    EXPECT_EQ(row[4 * 1 + 3], 255);
    EXPECT_EQ(bmp.Author, QStringLiteral("MORIVA WORKS"));
}

TEST(MWBitmap, LoadFromResourceFailuresLeaveBitmapAndReturnFalse)
{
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
    bmp = rgb;
    EXPECT_EQ(bmp.format(), QImage::Format_ARGB32);
    EXPECT_EQ(bmp.pixel(4, 0), 0xFF010203u);
    EXPECT_EQ(bmp.Author, QStringLiteral("someone"));
    EXPECT_FALSE(bmp.hasAlpha);
    const QImage& asImage = bmp;
    EXPECT_EQ(asImage.width(), 5);
}

TEST(MWBitmap, ImageFileKindByExtension)
{
    struct Case {
        const char* name;
        TImageFileKind kind;
    };
    const Case cases[] = {
        {"a.jpg", TImageFileKind::ikCodec},   {"a.JPG", TImageFileKind::ikCodec},
        {"a.Jpeg", TImageFileKind::ikCodec},  {"dir/a.PNG", TImageFileKind::ikCodec},
        {"a.bmp", TImageFileKind::ikCodec},   {"a.PSD", TImageFileKind::ikPSD},
        {"a.Tga", TImageFileKind::ikTGA},     {"a.tga.bak", TImageFileKind::ikOther},
        {"a.gif", TImageFileKind::ikOther},   {"a.txt", TImageFileKind::ikOther},
        {"noext", TImageFileKind::ikOther},   {"dir.tga/noext", TImageFileKind::ikOther},
        {"", TImageFileKind::ikOther},        {".tga", TImageFileKind::ikTGA},
        {"a.tga ", TImageFileKind::ikOther},  {"a.jp", TImageFileKind::ikOther},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetImageFileKind(QString::fromUtf8(c.name)), c.kind) << c.name;
    // Only A-Z are folded: the Kelvin sign or a dotted capital I is not a Latin letter here.
    EXPECT_EQ(GetImageFileKind(QString::fromUtf8("a.PS\u0044")), TImageFileKind::ikPSD);
    EXPECT_EQ(GetImageFileKind(QString::fromUtf8("a.bmp\u0130")), TImageFileKind::ikOther);
}

}  // namespace
}  // namespace vorn
