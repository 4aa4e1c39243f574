/*
 * Runs the command-line converter in-process through RunImageTool and checks its exit codes and
 * messages. A clean run returns 0, a rejected argument list returns 2 with an error starting
 * "vornimg: ", and an unreadable input or unwritable output returns 1. The conversion test chains
 * its steps in one temp directory: PNG to TGA, that TGA to PSD, then the PSD to BMP and JPEG. Each
 * step reads the file the previous step wrote, so their order matters.
 */
#include "ImageTool.h"

#include "ImagingTestUtil.h"
#include "imaging/uFMXProc.h"
#include "imaging/uMWBitmap.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QTextStream>

namespace vorn {
namespace {

using namespace vorn::test;

struct TRun {
    int code;
    QString out, err;
};

// Captures the tool's stdout and stderr text into strings so tests can match on them; code holds
// RunImageTool's return value.
TRun Tool(const QStringList& args)
{
    TRun r;
    QTextStream out(&r.out), err(&r.err);
    r.code = RunImageTool(args, out, err);
    return r;
}

TEST(ImageTool, HelpAndArgumentErrors)
{
    const TRun help = Tool({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains("Usage: vornimg")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("lanczos3"));

    TTempDir dir;
    const QString png = dir.Path("in.png");
    ASSERT_TRUE(MakeTestPicture(4, 4, 1).save(png));
    const QString out = dir.Path("out.tga");
    // Each list differs from a valid call by a missing, extra, malformed or out-of-range argument,
    // or a disallowed extension. All must fail with code 2 before any output is produced, which
    // the check after the loop confirms by out.tga never existing.
    const QList<QStringList> bad = {
        {},
        {png},
        {png, out, "extra.png"},
        {png, dir.Path("out.gif")},
        {dir.Path("in.txt"), out},
        {png, out, "--size", "10"},
        {png, out, "--size", "axb"},
        {png, out, "--size", "-1x-1"},
        {png, out, "--size"},
        {png, out, "--filter", "sinc"},
        {png, out, "--quality", "101"},
        {png, out, "--rotate", "left"},
        {png, out, "--threads", "0"},
        {png, out, "--bogus"},
    };
    for (const QStringList& args : bad) {
        const TRun r = Tool(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("vornimg: ")) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(out));
}

TEST(ImageTool, UnreadableFilesAreReported)
{
    TTempDir dir;
    const QString out = dir.Path("out.png");
    struct Case {
        QString input;
        const char* says;
    };
    // Each input is paired with a fragment its error text must contain; code 1 separates read
    // failures from argument errors.
    const Case cases[] = {
        {dir.Path("missing.tga"), "does not exist"},
        {dir.Write("grey.tga", Bytes({0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 8, 0x20, 7})),
         "not a TGA picture"},
        {dir.Write("cmyk.psd", QByteArray("8BPS\0\1", 6) + QByteArray(20, '\0')), "not a PSD picture"},
        {dir.Write("junk.jpg", "nope"), "Cannot read"},
    };
    for (const Case& c : cases) {
        const TRun r = Tool({c.input, out});
        EXPECT_EQ(r.code, 1) << c.input.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
    const QString ok = dir.Path("ok.png");
    ASSERT_TRUE(MakeTestPicture(3, 3, 1).save(ok));
    // The output's parent directories do not exist, so the write fails and must be reported rather
    // than ignored.
    const TRun unwritable = Tool({ok, dir.Path("no/dir/x.png")});
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_TRUE(unwritable.err.contains("Cannot write")) << unwritable.err.toStdString();
}

TEST(ImageTool, ConvertsResamplesAndRotates)
{
    TTempDir dir;
    const QImage src = MakeTestPicture(40, 20, 2);
    const QString png = dir.Path("in.png");
    ASSERT_TRUE(src.save(png));

    // PNG -> 24-bit TGA with an author, resized by the aspect rule with Mitchell.
    const QString tga = dir.Path("out.tga");
    // A width of -1 asks the tool to keep the aspect ratio: 40x20 scaled to height 10 gives 20x10,
    // checked below.
    ASSERT_EQ(Tool({png, tga, "--size", "-1x10", "-f", "mitchell", "--no-alpha", "--author", "Tool"}).code,
              0);
    const QByteArray file = ReadAll(tga);
    // In the TGA header, byte 2 is the image type (10 is run-length true-colour) and byte 16 is
    // bits per pixel, so --no-alpha must yield 24.
    EXPECT_EQ(uint8_t(file.at(2)), 10);
    EXPECT_EQ(uint8_t(file.at(16)), 24);
    TMWBitmap back(0, 0);
    back.LoadFromFileEx(tga, 0);
    EXPECT_EQ(back.size(), QSize(20, 10));
    EXPECT_EQ(back.Author, QStringLiteral("Tool"));
    // The expected pixels come from calling ResampleBitmap directly with the same filter. Alpha is
    // forced opaque because --no-alpha drops it from the file.
    QImage expected = src;
    ResampleBitmap(expected, -1, 10, TResampleFilter::rfMitchell);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(back.pixel(x, y), expected.pixel(x, y) | 0xFF000000u) << x << "," << y;

    // TGA -> PSD rotated a quarter turn.
    const QString psd = dir.Path("out.psd");
    // A quarter turn swaps 20x10 to 10x20, and source pixel (0,0) must land at top-right (9,0).
    ASSERT_EQ(Tool({tga, psd, "--rotate", "90", "--threads", "2"}).code, 0);
    TMWBitmap turned(0, 0);
    turned.LoadFromFileEx(psd, 0);
    EXPECT_EQ(turned.size(), QSize(10, 20));
    EXPECT_EQ(turned.pixel(9, 0), back.pixel(0, 0));

    // PSD -> BMP and JPEG, every filter name accepted.
    for (const char* f : {"none", "triangle", "hermite", "bell", "bspline", "lanczos3", "mitchell", "nearest",
                          "linear", "fastlinear", "bilinear", "BICUBIC"}) {
        // Every iteration overwrites x.bmp, and "BICUBIC" checks that filter names are
        // case-insensitive. A height of 0 keeps the source height, giving 7x20 as checked below.
        const TRun r = Tool({psd, dir.Path("x.bmp"), "-s", "7x0", "-f", f});
        EXPECT_EQ(r.code, 0) << f << " " << r.err.toStdString();
    }
    EXPECT_EQ(Tool({psd, dir.Path("x.jpeg"), "-q", "50"}).code, 0);
    QImage bmp(dir.Path("x.bmp"));
    EXPECT_EQ(bmp.size(), QSize(7, 20));
}

}  // namespace
}  // namespace vorn
