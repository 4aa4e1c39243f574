#include "imaging/uFMXProc.h"

#include "imaging/ResamplePasses.h"

#include "ResampleReference.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

namespace vorn {
namespace {

using test::RefResample;
using test::TPic;

constexpr TResampleFilter AllFilters[] = {
    TResampleFilter::rfNone,       TResampleFilter::rfTriangle, TResampleFilter::rfHermite,
    TResampleFilter::rfBell,       TResampleFilter::rfBSpline,  TResampleFilter::rfLanczos3,
    TResampleFilter::rfMitchell,   TResampleFilter::rfNearest,  TResampleFilter::rfLinear,
    TResampleFilter::rfFastLinear, TResampleFilter::rfBilinear, TResampleFilter::rfBicubic,
};

QImage ToImage(const TPic& pic)
{
    QImage img(pic.w, pic.h, QImage::Format_ARGB32);
    for (int y = 0; y < pic.h; ++y)
        std::memcpy(img.scanLine(y), &pic.px[size_t(y) * pic.w * 4], size_t(pic.w) * 4);
    return img;
}

TPic ToPic(const QImage& img)
{
    EXPECT_EQ(img.format(), QImage::Format_ARGB32);
    TPic pic{img.width(), img.height(), std::vector<uint8_t>(size_t(img.width()) * img.height() * 4)};
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(&pic.px[size_t(y) * pic.w * 4], img.constScanLine(y), size_t(pic.w) * 4);
    return pic;
}

// Smooth gradients with sharp edges and noise, alpha varying on its own: exercises overshoot,
// clamping and every channel independently.
TPic MakeContent(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    TPic pic{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool edge = ((x / 3) + (y / 2)) % 2 == 0;
            pic.At(x, y, 0) = uint8_t(edge ? 255 : 0);
            pic.At(x, y, 1) = uint8_t((x * 255) / std::max(1, w - 1));
            pic.At(x, y, 2) = uint8_t(rng() & 0xFF);
            pic.At(x, y, 3) = uint8_t(((y * 37) ^ (x * 11)) & 0xFF);
        }
    return pic;
}

QImage Resized(const QImage& src, int w, int h, TResampleFilter f)
{
    QImage dst(w, h, QImage::Format_ARGB32);
    dst.fill(0x5A5A5A5A);
    ResampleBitmapTo(src, dst, f);
    return dst;
}

std::vector<uint8_t> Channel(const QImage& img, int c)
{
    std::vector<uint8_t> v;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            v.push_back(img.constScanLine(y)[x * 4 + c]);
    return v;
}

QImage Row(std::initializer_list<uint8_t> values)
{
    QImage img(int(values.size()), 1, QImage::Format_ARGB32);
    int x = 0;
    for (uint8_t v : values) {
        uchar* p = img.scanLine(0) + 4 * x++;
        p[0] = p[1] = p[2] = p[3] = v;
    }
    return img;
}

TEST(Resample, WorkedExamplesOnTwoPixelRow)
{
    const QImage src = Row({0, 100});
    struct Case {
        TResampleFilter filter;
        int width;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {TResampleFilter::rfBilinear, 4, {50, 100, 100, 100}},
        {TResampleFilter::rfBicubic, 4, {50, 100, 112, 100}},
        {TResampleFilter::rfFastLinear, 4, {0, 50, 100, 100}},
        {TResampleFilter::rfNone, 4, {0, 0, 100, 100}},
        {TResampleFilter::rfTriangle, 3, {0, 50, 100}},
    };
    for (const Case& c : cases) {
        const QImage out = Resized(src, c.width, 1, c.filter);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(Channel(out, ch), c.expected) << "filter " << int(c.filter) << " channel " << ch;
    }
}

TEST(Resample, IndexMappingAndFastAverages)
{
    const QImage four = Row({10, 20, 30, 40});
    EXPECT_EQ(Channel(Resized(four, 2, 1, TResampleFilter::rfNone), 0), (std::vector<uint8_t>{10, 30}));
    const QImage two = Row({10, 20});
    EXPECT_EQ(Channel(Resized(two, 4, 1, TResampleFilter::rfNone), 1),
              (std::vector<uint8_t>{10, 10, 20, 20}));
    // Columns 0..2 averaged for the first pixel, column 2 alone for the last.
    const QImage fourOdd = Row({10, 21, 32, 200});
    EXPECT_EQ(Channel(Resized(fourOdd, 2, 1, TResampleFilter::rfFastLinear), 2),
              (std::vector<uint8_t>{21, 32}));
}

struct TSizeCase {
    int sw, sh, dw, dh;
};

// Enlarging, shrinking and mixed, odd sizes, one pixel wide or high, and random ones.
std::vector<TSizeCase> ReferenceSizes()
{
    const TSizeCase sizes[] = {
        {13, 7, 31, 17},  // enlarge both
        {40, 30, 9, 7},   // shrink both
        {23, 9, 5, 20},   // shrink across, enlarge down
        {7, 19, 16, 4},   // enlarge across, shrink down
        {2, 2, 3, 3},    {1, 9, 4, 3},   {9, 1, 4, 5},
        {64, 3, 63, 3},  {5, 5, 100, 2}, {300, 2, 7, 2},  // strong shrink: wide contributor lists
        {6, 4, 6, 9},                                     // width unchanged, height changed
        // Rows long enough for the vector loops and their ends: whole blocks of columns and bytes
        // plus a remainder, runs reaching both edges of the source row.
        {157, 11, 403, 13},  // enlarge across about 2.6 times
        {410, 9, 97, 23},    // shrink across about 4.2 times
    };
    std::vector<TSizeCase> all(std::begin(sizes), std::end(sizes));
    std::mt19937 rng(20240611);
    for (int k = 0; k < 40; ++k) {
        auto side = [&] { return 1 + int(rng() % 29); };
        all.push_back({side() + 1, side(), side(), side()});
    }
    return all;
}

// Every filter over the size table against the second implementation; `what` names the run.
void ExpectReferenceBytes(const char* what)
{
    unsigned seed = 1;
    for (const TSizeCase& s : ReferenceSizes()) {
        const TPic src = MakeContent(s.sw, s.sh, seed++);
        const QImage img = ToImage(src);
        for (TResampleFilter f : AllFilters) {
            const TPic expected = RefResample(src, s.dw, s.dh, int(f));
            const TPic got = ToPic(Resized(img, s.dw, s.dh, f));
            ASSERT_EQ(got.px.size(), expected.px.size());
            size_t firstDiff = 0;
            while (firstDiff < got.px.size() && got.px[firstDiff] == expected.px[firstDiff])
                ++firstDiff;
            EXPECT_EQ(firstDiff, got.px.size())
                << what << ": " << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " filter " << int(f)
                << " byte " << firstDiff << ": got " << int(got.px[firstDiff]) << " expected "
                << int(expected.px[firstDiff]);
        }
    }
}

TEST(Resample, EveryFilterMatchesReferenceArithmetic) { ExpectReferenceBytes("default instruction set"); }

// The plain path and each vector path this processor runs, forced one after the other, give the
// reference's bytes.
TEST(Resample, EveryInstructionSetMatchesReference)
{
    struct Level {
        TSimdLevel level;
        const char* name;
    };
    const Level levels[] = {{TSimdLevel::Plain, "plain"}, {TSimdLevel::Sse2, "SSE2"}, {TSimdLevel::Avx2, "AVX2"}};
    int ran = 0;
    for (const Level& l : levels) {
        LimitResampleSimdLevel(l.level);
        if (ResampleSimdLevel() != l.level)
            continue;  // not on this processor
        ExpectReferenceBytes(l.name);
        ++ran;
    }
    LimitResampleSimdLevel(TSimdLevel::Avx2);
    EXPECT_GE(ran, 1);
    // The plain path is always there.
    LimitResampleSimdLevel(TSimdLevel::Plain);
    EXPECT_EQ(ResampleSimdLevel(), TSimdLevel::Plain);
    LimitResampleSimdLevel(TSimdLevel::Avx2);
}

TEST(Resample, ResultDoesNotDependOnThreadCount)
{
    const QImage src = ToImage(MakeContent(203, 157, 7));
    // The kernel filters, the area resamplers and the fast path all split their rows.
    for (TResampleFilter f :
         {TResampleFilter::rfLanczos3, TResampleFilter::rfMitchell, TResampleFilter::rfTriangle,
          TResampleFilter::rfBilinear, TResampleFilter::rfBicubic, TResampleFilter::rfFastLinear}) {
        SetResampleThreadsCount(1);
        const QImage one = Resized(src, 411, 97, f);
        const QImage shrink1 = Resized(src, 61, 301, f);
        const QImage both1 = Resized(src, 97, 53, f);
        for (int threads : {2, 3, 7, 0}) {
            SetResampleThreadsCount(threads);
            EXPECT_EQ(Resized(src, 411, 97, f), one) << int(f) << " " << threads;
            EXPECT_EQ(Resized(src, 61, 301, f), shrink1) << int(f) << " " << threads;
            EXPECT_EQ(Resized(src, 97, 53, f), both1) << int(f) << " " << threads;
        }
    }
    SetResampleThreadsCount(0);
}

TEST(Resample, UniformPictureStaysUniformAndOvershootIsClamped)
{
    QImage flat(17, 11, QImage::Format_ARGB32);
    flat.fill(0x80C01F07);
    for (TResampleFilter f : AllFilters)
        for (QSize size : {QSize(40, 23), QSize(5, 4), QSize(17, 30)}) {
            const QImage out = Resized(flat, size.width(), size.height(), f);
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x)
                    ASSERT_EQ(out.pixel(x, y), 0x80C01F07u) << int(f) << " " << x << "," << y;
        }
    // A hard step enlarged with Lanczos3 and Mitchell overshoots; the stored channels stay 0..255 and
    // reach both ends.
    QImage step = Row({0, 0, 0, 255, 255, 255});
    for (TResampleFilter f : {TResampleFilter::rfLanczos3, TResampleFilter::rfMitchell}) {
        const std::vector<uint8_t> ch = Channel(Resized(step, 37, 1, f), 0);
        EXPECT_EQ(*std::min_element(ch.begin(), ch.end()), 0);
        EXPECT_EQ(*std::max_element(ch.begin(), ch.end()), 255);
    }
}

TEST(Resample, DegenerateListsAndSinglePixels)
{
    // Shrinking so far that every weight rounds to 0: empty lists give 0 in all four channels.
    QImage wide(1000, 1, QImage::Format_ARGB32);
    wide.fill(0xFFFFFFFF);
    EXPECT_EQ(Resized(wide, 1, 1, TResampleFilter::rfTriangle).pixel(0, 0), 0u);

    // Nearest enlarging copies source pixels unchanged (one contributor of weight 256).
    const QImage src = ToImage(MakeContent(5, 4, 3));
    const QImage big = Resized(src, 13, 11, TResampleFilter::rfNearest);
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x) {
            bool found = false;
            for (int sy = 0; sy < 4 && !found; ++sy)
                for (int sx = 0; sx < 5 && !found; ++sx)
                    found = src.pixel(sx, sy) == big.pixel(x, y);
            ASSERT_TRUE(found) << x << "," << y;
        }

    // Corners of a 2 x 2 enlarged to 3 x 3 land exactly on the source corners.
    const QImage quad = ToImage(MakeContent(2, 2, 4));
    for (TResampleFilter f :
         {TResampleFilter::rfTriangle, TResampleFilter::rfLanczos3, TResampleFilter::rfHermite}) {
        const QImage out = Resized(quad, 3, 3, f);
        EXPECT_EQ(out.pixel(0, 0), quad.pixel(0, 0));
        EXPECT_EQ(out.pixel(2, 2), quad.pixel(1, 1));
    }

    // A 1 x 1 picture fills the destination with its pixel for every filter.
    QImage dot(1, 1, QImage::Format_ARGB32);
    dot.setPixel(0, 0, 0x11223344);
    for (TResampleFilter f : AllFilters) {
        const QImage out = Resized(dot, 3, 2, f);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(out.pixel(x, y), 0x11223344u) << int(f);
    }
}

TEST(Resample, SizeRules)
{
    QImage src(400, 200, QImage::Format_ARGB32);
    src.fill(0xFF102030);
    struct Case {
        int w, h;
        QSize expected;
    };
    const Case cases[] = {
        {-1, 100, QSize(200, 100)}, {300, -1, QSize(300, 150)}, {-300, 0, QSize(300, 200)},
        {0, 0, QSize(400, 200)},    {-1, 0, QSize(1, 200)},     {0, -1, QSize(400, 200)},
        {-5, 7, QSize(5, 7)},       {10, -7, QSize(10, 7)},     {-1, 1, QSize(2, 1)},
    };
    for (const Case& c : cases) {
        QImage bmp = src;
        ResampleBitmap(bmp, c.w, c.h, TResampleFilter::rfTriangle);
        EXPECT_EQ(bmp.size(), c.expected) << c.w << "," << c.h;
        EXPECT_EQ(bmp.pixel(0, 0), 0xFF102030u) << c.w << "," << c.h;

        QImage dst(3, 3, QImage::Format_ARGB32);
        ResizeBitmapTo(src, dst, c.w, c.h, TResampleFilter::rfNone);
        EXPECT_EQ(dst.size(), c.expected) << c.w << "," << c.h;
    }
    // Both negative: nothing happens, neither to the bitmap nor to a destination.
    QImage bmp = src;
    ResampleBitmap(bmp, -1, -1, TResampleFilter::rfLanczos3);
    EXPECT_EQ(bmp.size(), QSize(400, 200));
    QImage dst(3, 3, QImage::Format_ARGB32);
    dst.fill(7);
    ResizeBitmapTo(src, dst, -2, -9, TResampleFilter::rfLanczos3);
    EXPECT_EQ(dst.size(), QSize(3, 3));
    EXPECT_EQ(dst.pixel(1, 1), 7u);
    // An empty source leaves the destination alone at every level.
    ResizeBitmapTo(QImage(), dst, 5, 5, TResampleFilter::rfBell);
    EXPECT_EQ(dst.size(), QSize(3, 3));
    QImage empty;
    ResampleBitmap(empty, 5, 5, TResampleFilter::rfBell);
    EXPECT_TRUE(empty.isNull());
    // Same size: an exact copy whatever the filter.
    const QImage content = ToImage(MakeContent(9, 8, 5));
    for (TResampleFilter f : AllFilters) {
        EXPECT_EQ(Resized(content, 9, 8, f), content);
        QImage same = content;
        ResampleBitmap(same, 9, 8, f);
        EXPECT_EQ(same, content);
    }
    // Source and destination may be one object.
    QImage self = content;
    ResizeBitmapTo(self, self, 18, 16, TResampleFilter::rfMitchell);
    EXPECT_EQ(self, Resized(content, 18, 16, TResampleFilter::rfMitchell));
}

TEST(Resample, OtherFormatsAreConvertedAndHugeSizesThrow)
{
    QImage rgb(4, 4, QImage::Format_RGB888);
    rgb.fill(QColor(10, 20, 30));
    ResampleBitmap(rgb, 8, 2, TResampleFilter::rfLanczos3);
    EXPECT_EQ(rgb.format(), QImage::Format_ARGB32);
    EXPECT_EQ(rgb.size(), QSize(8, 2));
    EXPECT_EQ(rgb.pixel(3, 1), 0xFF0A141Eu);

    QImage src(4, 4, QImage::Format_ARGB32);
    src.fill(0);
    QImage dst;
    // Each side passes; the product does not fit in memory or QImage.
    EXPECT_ANY_THROW(ResizeBitmapTo(src, dst, 2000000000, 2000000000, TResampleFilter::rfNone));
    EXPECT_ANY_THROW(ResizeBitmapTo(src, dst, std::numeric_limits<int>::min(), 1, TResampleFilter::rfNone));
    EXPECT_ANY_THROW(ResizeBitmapTo(src, dst, -1, 2000000000, TResampleFilter::rfNone));

    // The destination fits but the filter's work picture (new width x old height) does not: the
    // caller's picture is untouched, not a new picture's size with another picture's bytes.
    QImage tall(2, 100000, QImage::Format_ARGB32);
    tall.fill(0xFF405060u);
    QImage kept(3, 3, QImage::Format_ARGB32);
    kept.fill(0xFF010203u);
    const QImage keptBefore = kept.copy();
    EXPECT_ANY_THROW(ResizeBitmapTo(tall, kept, 100000, 2, TResampleFilter::rfLanczos3));
    EXPECT_EQ(kept, keptBefore);
}

}  // namespace
}  // namespace vorn
