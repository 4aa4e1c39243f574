// Which check overlay a latched "#" tile draws.  This test carries its own overlays instead of the
// program's, so that the two can be told apart once scaled into a tile's square: the small one
// (60 x 60) covers the left half, the large one (90 x 90) the bottom half.

#include "controls/uFlatBtn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace vorn;
using namespace vorn::flatbtn;

namespace {

QRgb Wash(QRgb top, QRgb under, double opacity) {
    auto mix = [&](int t, int u) { return static_cast<int>(std::lround(t * opacity + u * (1.0 - opacity))); };
    return qRgb(mix(qRed(top), qRed(under)), mix(qGreen(top), qGreen(under)), mix(qBlue(top), qBlue(under)));
}

::testing::AssertionResult PixelIs(const QImage& img, int x, int y, QRgb expected, int tol = 2) {
    const QRgb p = img.pixel(x, y);
    if (qAlpha(p) == 255 && std::abs(qRed(p) - qRed(expected)) <= tol &&
        std::abs(qGreen(p) - qGreen(expected)) <= tol && std::abs(qBlue(p) - qBlue(expected)) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << std::hex << p
                                         << ", expected " << (expected | 0xFF000000u);
}

QImage Transparent(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

} // namespace

TEST(FlatBtnOverlay, TheTestSetIsLoaded) {
    ASSERT_EQ(SmallCheck().size(), QSize(60, 60));
    ASSERT_EQ(LargeCheck().size(), QSize(90, 90));
    EXPECT_EQ(qAlpha(SmallCheck().pixel(10, 10)), 255);
    EXPECT_EQ(qAlpha(SmallCheck().pixel(50, 10)), 0);
    EXPECT_EQ(qAlpha(LargeCheck().pixel(10, 80)), 255);
    EXPECT_EQ(qAlpha(LargeCheck().pixel(10, 10)), 0);
}

TEST(FlatBtnOverlay, AGlyphExactlySixtyHighSelectsTheSmallOverlayAnyOtherTheLarge) {
    struct TCase {
        TFlatBtnType type;
        QSize glyph; // empty: no glyph at all
        bool small;
    };
    const TCase cases[] = {
        {TFlatBtnType::mtSmallSingle, {60, 60}, true}, {TFlatBtnType::mtSmallSingle, {90, 90}, false},
        {TFlatBtnType::mtSingle, {60, 60}, true},      {TFlatBtnType::mtSingle, {90, 90}, false},
        {TFlatBtnType::mtSingle, {120, 60}, true},     {TFlatBtnType::mtSmallSingle, {60, 59}, false},
        {TFlatBtnType::mtSingle, {60, 61}, false},     {TFlatBtnType::mtSmallSingle, {}, false},
        {TFlatBtnType::mtSmallDouble, {60, 60}, true}, {TFlatBtnType::mtDouble, {30, 30}, false},
    };
    struct TLook {
        QRgb bg;
        QRgb tick; // the white rule on a dark background, the grey rule on a light one
    };
    const TLook looks[] = {{0xFF1BA1E2, 0xFFFFFFFF}, {0xFFF0F0F0, qRgb(136, 136, 136)}};
    for (const TCase& c : cases) {
        for (const TLook& look : looks) {
            TFlatBtn btn;
            btn.SetFlatBtnType(c.type);
            btn.SetColor(look.bg);
            if (!c.glyph.isEmpty()) btn.SetbgBitmap(Transparent(c.glyph.width(), c.glyph.height()));
            btn.SetText(QStringLiteral("#"));
            btn.SetDown(true);
            const QImage img = btn.Render();
            const int H = btn.height();
            const int L = (btn.width() - H) / 2;
            const QRgb mark = Wash(look.tick, look.bg, 0.9);
            // Top left of the square: only the small overlay covers it; bottom right: only the large.
            const QPoint topLeft(L + H / 4, H / 4), bottomRight(L + 3 * H / 4, 3 * H / 4);
            const QPoint topRight(L + 3 * H / 4, H / 4);
            const auto what = ::testing::Message()
                              << "type " << int(c.type) << " glyph " << c.glyph.width() << "x"
                              << c.glyph.height() << " bg " << std::hex << look.bg;
            EXPECT_TRUE(PixelIs(img, topLeft.x(), topLeft.y(), c.small ? mark : look.bg)) << what;
            EXPECT_TRUE(PixelIs(img, bottomRight.x(), bottomRight.y(), c.small ? look.bg : mark)) << what;
            EXPECT_TRUE(PixelIs(img, topRight.x(), topRight.y(), look.bg)) << what;
        }
    }
}
