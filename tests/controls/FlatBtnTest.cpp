// The flat tile button: types, colour helpers, glyph rules, the painted pixels of every look, input.

#include "controls/uFlatBtn.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

using namespace vorn;
using namespace vorn::flatbtn;

namespace {

// A glyph with an opaque square at [from, to) on both axes, transparent elsewhere.
QImage SquareGlyph(int size, int from, int to)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    for (int y = from; y < to; ++y)
        for (int x = from; x < to; ++x)
            img.setPixel(x, y, 0xFF000000);  // colour does not matter: only the alpha shape counts
    return img;
}

// Expected channel of `top` drawn at `opacity` over an opaque `under`.
int Over(int top, int under, double opacity)
{
    return static_cast<int>(std::lround(top * opacity + under * (1.0 - opacity)));
}

// Compares the opaque pixel at (x, y) with an RGB colour, allowing `tol` per channel for the blend
// arithmetic of the painter.
::testing::AssertionResult PixelIs(const QImage& img, int x, int y, QRgb expected, int tol = 2)
{
    const QRgb p = img.pixel(x, y);
    const bool ok = qAlpha(p) == 255 && std::abs(qRed(p) - qRed(expected)) <= tol &&
                    std::abs(qGreen(p) - qGreen(expected)) <= tol && std::abs(qBlue(p) - qBlue(expected)) <= tol;
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << std::hex << p << ", expected "
                                         << (expected | 0xFF000000u);
}

QRgb Rgb(int r, int g, int b)
{
    return qRgb(r, g, b);
}

QRgb Wash(QRgb top, QRgb under, double opacity)
{
    return Rgb(Over(qRed(top), qRed(under), opacity), Over(qGreen(top), qGreen(under), opacity),
               Over(qBlue(top), qBlue(under), opacity));
}

// Darkest and brightest luminance among the pixels of a rectangle.
std::pair<int, int> LumaRange(const QImage& img, QRect r)
{
    int lo = 255, hi = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const int l = qGray(img.pixel(x, y));
            lo = std::min(lo, l);
            hi = std::max(hi, l);
        }
    return {lo, hi};
}

constexpr QRgb Blue = 0xFF1BA1E2;   // dark background (luminance 128.39)
constexpr QRgb Light = 0xFFF0F0F0;  // light background (luminance 240)

}  // namespace

TEST(FlatBtnType, EachTypeSetsSizeAndDefaultBackground)
{
    struct Case {
        TFlatBtnType type;
        int w, h;
        TAlphaColor bg;
    };
    const Case cases[] = {
        {TFlatBtnType::mtSingle, 90, 90, 0xFF1BA1E2},        {TFlatBtnType::mtDouble, 190, 90, 0xFF1BA1E2},
        {TFlatBtnType::mtPicture, 90, 90, 0xFFFFFFFF},       {TFlatBtnType::mtSmallSingle, 60, 60, 0xFF1BA1E2},
        {TFlatBtnType::mtSmallDouble, 130, 60, 0xFF1BA1E2},  {TFlatBtnType::mtiOS, 90, 90, 0xFFC7C7CC},
        {TFlatBtnType::mtSmalliOS, 60, 60, 0xFFC7C7CC},      {TFlatBtnType::mtSmalliOSDouble, 130, 60, 0xFF1BA1E2},
    };
    for (const Case& c : cases) {
        TFlatBtn btn;
        btn.SetfgColor(0xFF123456);
        btn.SetFlatBtnType(c.type);
        EXPECT_EQ(btn.width(), c.w) << int(c.type);
        EXPECT_EQ(btn.height(), c.h) << int(c.type);
        EXPECT_EQ(btn.bgColor(), c.bg) << int(c.type);
        EXPECT_EQ(btn.fgColor(), 0xFF123456u) << "the type leaves the foreground alone, type " << int(c.type);
    }
}

TEST(FlatBtnType, NewTileAndPictureTypeDefaults)
{
    TFlatBtn btn;
    EXPECT_EQ(btn.FlatBtnType(), TFlatBtnType::mtSmallSingle);
    EXPECT_EQ(btn.size(), QSize(60, 60));
    EXPECT_EQ(btn.bgColor(), 0xFF1BA1E2u);
    EXPECT_EQ(btn.fgColor(), 0xFF34AADCu);
    EXPECT_TRUE(btn.bgBitmap().isNull());
    EXPECT_TRUE(btn.Text().isEmpty());
    EXPECT_FALSE(btn.Down() || btn.isToggle() || btn.isColorDot() || btn.IsEntered() || btn.IsMouseDown());
    EXPECT_EQ(btn.focusPolicy(), Qt::NoFocus);

    btn.SetbgBitmap(SquareGlyph(60, 10, 20));
    btn.SetFlatBtnType(TFlatBtnType::mtPicture);
    EXPECT_EQ(btn.bgBitmap().size(), QSize(90, 90)) << "the picture type resets the glyph to the tile's size";
    EXPECT_EQ(qAlpha(btn.bgBitmap().pixel(15, 15)), 0) << "and its old content is gone";
}

TEST(FlatBtnProperties, ColourNamesShareOneFieldAndSettersDoNotRepaint)
{
    TFlatBtn btn;
    const int before = btn.RepaintRequests();
    btn.SetColor(0xFF00FF00);
    EXPECT_EQ(btn.bgColor(), 0xFF00FF00u);
    btn.SetbgColor(0xFF0000FF);
    EXPECT_EQ(btn.Color(), 0xFF0000FFu);
    btn.SetfgColor(0xFF111111);
    btn.SetText("Go");
    btn.SetisToggle(true);
    btn.SetisColorDot(true);
    btn.SetbgBitmap(SquareGlyph(60, 0, 60));
    EXPECT_EQ(btn.RepaintRequests(), before);

    btn.SetDown(false);  // unchanged: no repaint
    EXPECT_EQ(btn.RepaintRequests(), before);
    btn.SetDown(true);
    EXPECT_EQ(btn.RepaintRequests(), before + 1);
    btn.SetDown(true);
    EXPECT_EQ(btn.RepaintRequests(), before + 1);
    btn.SetDown(false);
    EXPECT_EQ(btn.RepaintRequests(), before + 2);
}

TEST(FlatBtnProperties, ResourceGlyphLoadsAndAMissingOneLeavesTheGlyph)
{
    TFlatBtn btn;
    btn.BgBitmapResSet("FBCHECKEDS");
    ASSERT_EQ(btn.bgBitmap().size(), QSize(60, 60));
    const QImage before = btn.bgBitmap();
    btn.BgBitmapResSet("NO_SUCH_PICTURE");
    EXPECT_EQ(btn.bgBitmap(), before);
    EXPECT_EQ(LargeCheck().size(), QSize(90, 90));
    EXPECT_EQ(SmallCheck().size(), QSize(60, 60));
}

TEST(FlatBtnColours, HelpersGiveTheDocumentedValues)
{
    EXPECT_EQ(HoverColor(0xFF1BA1E2), 0xFF1891CBu);  // darkened by 0.9
    EXPECT_EQ(HoverColor(0xFF101010), 0xFF121212u);  // lightened by 1.1
    EXPECT_EQ(HoverColor(0x001BA1E2), 0xFF1891CBu) << "alpha is ignored and comes out opaque";
    // The threshold: grey 50 has luminance 50.0 and lightens; grey 51 has 51.000051 and darkens.
    EXPECT_EQ(HoverColor(0xFF323232), 0xFF373737u);
    EXPECT_EQ(HoverColor(0xFF333333), 0xFF2E2E2Eu);
    // The factors are 32-bit floats: 255 * 0.9f = 229.49999 gives 229, where a double 0.9 would
    // give the tie 229.5 and round to 230.
    EXPECT_EQ(HoverColor(0xFFFFFFFF), 0xFFE5E5E5u);
    EXPECT_EQ(HoverColor(0xFF000000), 0xFF000000u);
    EXPECT_EQ(HoverColor(0xFF2F0000), 0xFF340000u) << "47 * 1.1 = 51.7";
    EXPECT_EQ(HoverColor(0xFFEB0000), 0xFFD30000u) << "235 * 0.9f = 211.49999";

    EXPECT_EQ(StripeHoverColor(0xFFFF6600), 0xFFE55C00u);
    EXPECT_EQ(StripeHoverColor(0x006666CC), 0xFF5C5CB8u);

    EXPECT_NEAR(Luminance(0xFF1BA1E2), 128.387, 0.001);
    EXPECT_FLOAT_EQ(Luminance(0x00FFFFFF), static_cast<float>(0.298912 * 255 + 0.586611 * 255 + 0.114478 * 255));

    EXPECT_EQ(IdleColor(0xFFC7C7CC), 0xFF2A2A2Au);
    EXPECT_EQ(IdleColor(0xFF000000), 0xFFA6A6A6u) << "255 - trunc(178.5 / 2)";
    EXPECT_EQ(IdleColor(0xFFFFFFFF), 0xFF999999u) << "trunc((255.000255 - 178.5) * 2)";

    struct Mark {
        TAlphaColor c;
        bool dark, hash;
        TAlphaColor expected;
    };
    const Mark marks[] = {
        {RainbowColor, true, true, 0xFFFFFFFF}, {RainbowColor, false, false, 0xFFFFFFFF},
        {0xFF1BA1E2, true, true, 0xFF1BA1E2},   {0xFFF0F0F0, false, true, 0xFFF0F0F0},
        {0xFF1BA1E2, true, false, 0xFFFFFFFF},  {0xFFF0F0F0, false, false, 0xFF888888},
    };
    for (const Mark& m : marks)
        EXPECT_EQ(DownMarkColor(m.c, m.dark, m.hash), m.expected) << std::hex << m.c << m.dark << m.hash;
}

TEST(FlatBtnColours, MaskAndTintRulesWritePremultipliedValuesFromTheAlphaOnly)
{
    // Three pixels of alpha 0, 128 and 255, with colours that must not survive.
    QImage src(3, 1, QImage::Format_ARGB32);
    src.setPixel(0, 0, qRgba(200, 10, 10, 0));
    src.setPixel(1, 0, qRgba(10, 200, 10, 128));
    src.setPixel(2, 0, qRgba(10, 10, 200, 255));

    struct Case {
        TMaskRule rule;
        int a[3];  // resulting alpha
        int v[3];  // resulting premultiplied grey level
    };
    const Case cases[] = {
        {TMaskRule::White, {0, 128, 255}, {0, 128, 255}},
        {TMaskRule::InverseWhite, {255, 127, 0}, {255, 127, 0}},
        // round(128 / 255 * 136) = round(68.27) = 68; round(127 / 255 * 136) = round(67.73) = 68
        {TMaskRule::Grey, {0, 128, 255}, {0, 68, 136}},
        {TMaskRule::InverseGrey, {255, 127, 0}, {136, 68, 0}},
    };
    for (const Case& c : cases) {
        const QImage out = MaskBitmap(src, c.rule);
        ASSERT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
        for (int x = 0; x < 3; ++x) {
            const QRgb p = reinterpret_cast<const QRgb*>(out.constScanLine(0))[x];
            EXPECT_EQ(qAlpha(p), c.a[x]) << int(c.rule) << " x=" << x;
            EXPECT_EQ(qRed(p), c.v[x]) << int(c.rule) << " x=" << x;
            EXPECT_EQ(qGreen(p), c.v[x]) << int(c.rule) << " x=" << x;
            EXPECT_EQ(qBlue(p), c.v[x]) << int(c.rule) << " x=" << x;
        }
    }

    const QImage tinted = TintBitmap(src, 0xFF1BA1E2);
    const QRgb* t = reinterpret_cast<const QRgb*>(tinted.constScanLine(0));
    EXPECT_EQ(t[0], qRgba(0, 0, 0, 0));
    // round(27 * 128 / 255) = 14, round(161 * 128 / 255) = 81, round(226 * 128 / 255) = 113
    EXPECT_EQ(t[1], qRgba(14, 81, 113, 128));
    EXPECT_EQ(t[2], qRgba(27, 161, 226, 255));

    EXPECT_TRUE(MaskBitmap(QImage(), TMaskRule::White).isNull());
    EXPECT_TRUE(TintBitmap(QImage(), 0xFFFFFFFF).isNull());
}

// --- the painted looks -------------------------------------------------------------------------

TEST(FlatBtnPaint, FlatDarkAndLightBackgroundsRecolourTheGlyph)
{
    struct Case {
        QRgb bg;
        QRgb glyph;  // glyph colour by the rule of the background
    };
    const Case cases[] = {{Blue, 0xFFFFFFFF}, {Light, Rgb(136, 136, 136)}};
    for (const Case& c : cases) {
        TFlatBtn btn;
        btn.SetColor(c.bg);
        btn.SetbgBitmap(SquareGlyph(60, 20, 40));
        const QImage img = btn.Render();
        EXPECT_TRUE(PixelIs(img, 2, 2, c.bg, 0)) << "background";
        EXPECT_TRUE(PixelIs(img, 30, 30, Wash(c.glyph, c.bg, 0.9))) << "glyph at opacity 0.9";
        EXPECT_TRUE(PixelIs(img, 19, 30, c.bg, 0)) << "outside the glyph";
    }
}

TEST(FlatBtnPaint, BackgroundAlphaIsForcedOpaqueAndHoverChangesIt)
{
    TFlatBtn btn;
    btn.SetColor(0x401BA1E2);
    EXPECT_TRUE(PixelIs(btn.Render(), 5, 5, Blue, 0));
    btn.EnterHandler();
    EXPECT_TRUE(PixelIs(btn.Render(), 5, 5, 0xFF1891CB, 0));
    btn.LeaveHandler();
    EXPECT_TRUE(PixelIs(btn.Render(), 5, 5, Blue, 0));
}

TEST(FlatBtnPaint, LatchedWithoutHashKnocksTheGlyphOutAndInvertsTheCaption)
{
    struct Case {
        QRgb bg;
        QRgb square;  // colour of the square the glyph is knocked out of
    };
    for (const Case& c : {Case{Blue, 0xFFFFFFFF}, Case{Light, Rgb(136, 136, 136)}}) {
        TFlatBtn btn;
        btn.SetColor(c.bg);
        btn.SetbgBitmap(SquareGlyph(60, 20, 40));
        btn.SetText("Key");
        const QRect caption(6, 44, 40, 13);
        const auto idle = LumaRange(btn.Render(), caption);
        btn.SetDown(true);
        const QImage img = btn.Render();
        EXPECT_TRUE(PixelIs(img, 5, 5, Wash(c.square, c.bg, 0.9))) << std::hex << c.bg;
        EXPECT_TRUE(PixelIs(img, 30, 30, c.bg, 0)) << "the glyph is a hole in the square";
        const auto down = LumaRange(img, caption);
        if (c.bg == Blue) {
            EXPECT_GT(idle.second, 230) << "white caption on the dark tile";
            EXPECT_LT(down.first, 60) << "black caption on the white square";
        } else {
            EXPECT_LT(idle.first, 60) << "black caption on the light tile";
            EXPECT_GT(down.second, 230) << "white caption on the grey square";
        }
    }
}

TEST(FlatBtnPaint, LatchedWithHashShowsTheCheckOverlayAndKeepsTheCaption)
{
    const QImage& check = SmallCheck();
    ASSERT_FALSE(check.isNull());
    // A point on the tick of the overlay and one well away from it.
    QPoint onTick(-1, -1);
    for (int y = 0; y < 60 && onTick.x() < 0; ++y)
        for (int x = 0; x < 60; ++x)
            if (qAlpha(check.pixel(x, y)) == 255) {
                onTick = QPoint(x, y);
                break;
            }
    ASSERT_GE(onTick.x(), 0);

    for (QRgb bg : {Blue, Light}) {
        TFlatBtn btn;
        btn.SetColor(bg);
        btn.SetbgBitmap(SquareGlyph(60, 10, 30));  // away from the caption and the probe at (2, 2)
        btn.SetText("#1");
        const QRect caption(6, 44, 30, 13);
        const auto idle = LumaRange(btn.Render(), caption);
        btn.SetDown(true);
        const QImage img = btn.Render();
        const QRgb tick = bg == Blue ? 0xFFFFFFFF : Rgb(136, 136, 136);
        EXPECT_TRUE(PixelIs(img, onTick.x(), onTick.y(), Wash(tick, bg, 0.9))) << std::hex << bg;
        EXPECT_TRUE(PixelIs(img, 2, 2, bg, 0)) << "no square: the glyph is replaced by the tick";
        const auto down = LumaRange(img, caption);
        EXPECT_NEAR(down.first, idle.first, 8) << "the caption keeps its colour";
        EXPECT_NEAR(down.second, idle.second, 8);
    }
}

TEST(FlatBtnPaint, DoubleWideLatchedFillsBothMarginsAndPressedDrawsTheStrips)
{
    TFlatBtn btn;
    btn.SetFlatBtnType(TFlatBtnType::mtSmallDouble);  // 130 x 60, glyph square x 35..95
    btn.SetbgBitmap(SquareGlyph(60, 0, 60));          // fully opaque: knocked out entirely when down
    btn.SetDown(true);
    const QRgb mark = Wash(0xFFFFFFFF, Blue, 0.9);
    QImage img = btn.Render();
    EXPECT_TRUE(PixelIs(img, 10, 30, mark)) << "left margin";
    EXPECT_TRUE(PixelIs(img, 120, 30, mark)) << "right margin";
    EXPECT_TRUE(PixelIs(img, 60, 30, Blue, 0)) << "the knocked-out glyph shows the background";

    btn.PressHandler(false);
    img = btn.Render();
    EXPECT_TRUE(PixelIs(img, 35, 30, mark)) << "strip left of the moved glyph square";
    EXPECT_TRUE(PixelIs(img, 36, 30, mark));
    EXPECT_TRUE(PixelIs(img, 60, 1, mark)) << "strip above it";
    EXPECT_TRUE(PixelIs(img, 60, 30, Blue, 0));
    EXPECT_TRUE(PixelIs(img, 96, 30, Blue, 0)) << "the moved square reaches 97";
    EXPECT_TRUE(PixelIs(img, 98, 30, mark)) << "right margin starts after the moved square";
    EXPECT_TRUE(PixelIs(img, 10, 30, mark));

    // A square tile gets no margins.
    TFlatBtn square;
    square.SetDown(true);
    EXPECT_TRUE(PixelIs(square.Render(), 5, 30, Blue, 0));
}

TEST(FlatBtnPaint, DownMarksTakeTheColourOfTheBackgroundAndTheHash)
{
    // Margins of a latched double-wide tile: white on dark, grey $888888 on light, and with a "#"
    // caption the background colour itself (the marks then vanish into it).
    struct TCase {
        QRgb bg;
        const char* text;
        QRgb mark;
    };
    const TCase cases[] = {
        {Blue, "1", 0xFFFFFFFF},
        {Light, "1", 0xFF888888},
        {Blue, "#1", Blue},
        {Light, "#1", Light},
    };
    for (const TCase& c : cases) {
        for (const bool pressed : {false, true}) {
            TFlatBtn btn;
            btn.SetFlatBtnType(TFlatBtnType::mtSmallDouble);  // 130 x 60
            btn.SetColor(c.bg);
            btn.SetText(c.text);
            btn.SetDown(true);
            if (pressed)
                btn.PressHandler(false);
            const QImage img = btn.Render();
            const QRgb expected = Wash(c.mark, c.bg, 0.9);
            EXPECT_TRUE(PixelIs(img, 10, 20, expected)) << std::hex << c.bg << " " << c.text << " left";
            EXPECT_TRUE(PixelIs(img, 120, 20, expected)) << std::hex << c.bg << " " << c.text << " right";
        }
    }
}

TEST(FlatBtnPaint, PressedMovesTheGlyphByTwo)
{
    TFlatBtn btn;
    btn.SetbgBitmap(SquareGlyph(60, 20, 40));
    const QRgb glyph = Wash(0xFFFFFFFF, Blue, 0.9);
    QImage img = btn.Render();
    EXPECT_TRUE(PixelIs(img, 20, 20, glyph));
    EXPECT_TRUE(PixelIs(img, 40, 40, Blue, 0));
    btn.PressHandler(false);
    EXPECT_TRUE(btn.IsMouseDown());
    img = btn.Render();
    EXPECT_TRUE(PixelIs(img, 21, 21, Blue, 0));
    EXPECT_TRUE(PixelIs(img, 22, 22, glyph));
    EXPECT_TRUE(PixelIs(img, 41, 41, glyph));
    EXPECT_TRUE(PixelIs(img, 42, 42, Blue, 0));
}

TEST(FlatBtnPaint, RainbowDrawsSevenStripesAndDarkensThemOnHover)
{
    struct Probe {
        QPointF at;  // on the centre line of a stripe
        int colour;  // index into the stripe colours
    };
    // 90 x 90: first family from (0, kH) to (kW, 0), k = 1/7, 3/7, 5/7, 1; second family from
    // (kW, H) to (W, kH), k = 2/7, 4/7, 6/7.  Probes sit at the middle of each line.
    const double H = 90, k1 = 1.0 / 7, k3 = 3.0 / 7, k5 = 5.0 / 7, k2 = 2.0 / 7, k4 = 4.0 / 7, k6 = 6.0 / 7;
    const Probe probes[] = {
        {{k1 * H / 2, k1 * H / 2}, 4},                // green
        {{k3 * H / 2, k3 * H / 2}, 5},                // blue
        {{k2 * H + (H - k2 * H) / 2, H - (H - k2 * H) / 2}, 1},  // red
        {{k6 * H + (H - k6 * H) / 2, H - (H - k6 * H) / 2}, 3},  // yellow
        {{k5 * H / 2, k5 * H / 2}, 6},                           // violet
        {{H / 2, H / 2}, 0},                                     // magenta, on the diagonal
        {{k4 * H + (H - k4 * H) / 2, H - (H - k4 * H) / 2}, 2},  // orange
    };
    TFlatBtn btn;
    btn.SetFlatBtnType(TFlatBtnType::mtSingle);
    btn.SetColor(RainbowColor);
    for (bool hover : {false, true}) {
        if (hover)
            btn.EnterHandler();
        const QImage img = btn.Render();
        for (const Probe& p : probes) {
            const TAlphaColor c = hover ? StripeHoverColor(StripeColors[p.colour]) : StripeColors[p.colour];
            EXPECT_TRUE(PixelIs(img, int(p.at.x()), int(p.at.y()), c, 3))
                << "stripe " << p.colour << " hover " << hover;
        }
    }
}

TEST(FlatBtnPaint, RainbowDoubleWideUsesTheThinnerStroke)
{
    // On a wide tile the stripes are (H / 7) * 2 / sqrt(5) thick, measured across the line.  Walk
    // across the first stripe (from (0, H/7) to (W/7, 0)) along its normal and count covered pixels.
    TFlatBtn btn;
    btn.SetFlatBtnType(TFlatBtnType::mtDouble);  // 190 x 90
    btn.SetColor(RainbowColor);
    const QImage img = btn.Render();
    const double W = 190, H = 90;
    const QPointF a(0, H / 7), b(W / 7, 0);
    const QPointF mid = (a + b) / 2;
    QPointF n(b.y() - a.y(), a.x() - b.x());
    n /= std::hypot(n.x(), n.y());
    int covered = 0;
    for (double t = -20; t <= 20; t += 0.25) {
        const QPointF q = mid + n * t;
        const int x = int(std::floor(q.x())), y = int(std::floor(q.y()));
        if (x < 0 || y < 0 || x >= 190 || y >= 90)
            continue;
        const QRgb p = img.pixel(x, y);
        if (qAlpha(p) > 200 && qGreen(p) > 200 && qRed(p) < 60)  // green stripe
            ++covered;
    }
    const double expected = (H / 7) * 2 / std::sqrt(5.0);  // 11.5
    EXPECT_NEAR(covered * 0.25, expected, 2.5);
}

TEST(FlatBtnPaint, DisabledFlatTileIsWashedWithBlack)
{
    TFlatBtn btn;
    btn.setEnabled(false);
    EXPECT_TRUE(PixelIs(btn.Render(), 5, 5, Wash(0xFF000000, Blue, 0.1)));
}

TEST(FlatBtnPaint, IOSIdleHotAndToggleLooks)
{
    TFlatBtn btn;
    btn.SetFlatBtnType(TFlatBtnType::mtSmalliOS);
    btn.SetbgBitmap(SquareGlyph(60, 20, 40));
    const QRgb bg = 0xFFC7C7CC, fg = 0xFF34AADC, idle = 0xFF2A2A2A;
    QImage img = btn.Render();
    EXPECT_TRUE(PixelIs(img, 5, 5, bg, 0));
    EXPECT_TRUE(PixelIs(img, 30, 30, idle, 0)) << "idle grey $FF2A2A2A on $FFC7C7CC";

    btn.EnterHandler();
    EXPECT_TRUE(PixelIs(btn.Render(), 30, 30, fg, 0)) << "hover is hot";
    btn.LeaveHandler();
    btn.SetDown(true);
    EXPECT_TRUE(PixelIs(btn.Render(), 30, 30, fg, 0)) << "down is hot";

    // A toggle that is down previews the click: hovered, it shows the idle look.
    btn.SetisToggle(true);
    EXPECT_TRUE(PixelIs(btn.Render(), 30, 30, fg, 0));
    btn.EnterHandler();
    EXPECT_TRUE(PixelIs(btn.Render(), 30, 30, idle, 0));
    btn.PressHandler(false);
    EXPECT_TRUE(PixelIs(btn.Render(), 32, 32, fg, 0)) << "pressed is always hot (and moved by 2)";
}

TEST(FlatBtnPaint, IOSColourDotAndDisabledWash)
{
    TFlatBtn btn;
    btn.SetFlatBtnType(TFlatBtnType::mtiOS);  // 90 x 90, dot in (9, 9, 18, 18)
    btn.SetbgBitmap(SquareGlyph(60, 20, 40));
    EXPECT_TRUE(PixelIs(btn.Render(), 13, 13, 0xFFC7C7CC, 0));
    btn.SetisColorDot(true);
    EXPECT_TRUE(PixelIs(btn.Render(), 13, 13, 0xFF34AADC, 1));

    btn.setEnabled(false);
    // Glyph at (45, 45) in the 90 x 90 tile: idle grey washed with the background at 0.5.
    EXPECT_TRUE(PixelIs(btn.Render(), 45, 45, Wash(0xFFC7C7CC, 0xFF2A2A2A, 0.5)));
}

TEST(FlatBtnPaint, IOSWithForegroundEqualToBackgroundPaintsOnlyTheBackground)
{
    TFlatBtn btn;
    btn.SetFlatBtnType(TFlatBtnType::mtSmalliOSDouble);
    btn.SetfgColor(btn.bgColor());
    btn.SetbgBitmap(SquareGlyph(60, 0, 60));
    btn.SetText("Text");
    btn.SetisColorDot(true);
    btn.setEnabled(false);
    const QImage img = btn.Render();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ASSERT_EQ(img.pixel(x, y), 0xFF1BA1E2u) << x << "," << y;
}

TEST(FlatBtnPaint, EmptyGlyphStillPaintsBackgroundAndCaption)
{
    TFlatBtn btn;
    btn.SetText("Open");
    const QImage img = btn.Render();
    EXPECT_TRUE(PixelIs(img, 30, 20, Blue, 0));
    EXPECT_GT(LumaRange(img, QRect(6, 44, 40, 13)).second, 230);
}

// --- rainbow, captions and the press shift ------------------------------------------------------

namespace {

QRgb Premultiplied(const QImage& img, QPoint at)
{
    return reinterpret_cast<const QRgb*>(img.constScanLine(at.y()))[at.x()];
}

// An opaque `top` drawn at `opacity` over a premultiplied `under`, premultiplied.
QRgb WashPremultiplied(QRgb top, QRgb under, double opacity)
{
    auto mix = [&](int t, int u) { return static_cast<int>(std::lround(t * opacity + u * (1.0 - opacity))); };
    return qRgba(mix(qRed(top), qRed(under)), mix(qGreen(top), qGreen(under)), mix(qBlue(top), qBlue(under)),
                 mix(255, qAlpha(under)));
}

// The stripe colour nearest to a pixel, or -1 for a pixel that is mostly transparent.
int NearestStripe(QRgb p)
{
    if (qAlpha(p) < 128)
        return -1;
    int best = -1, bestDistance = 1 << 30;
    for (int i = 0; i < 7; ++i) {
        const int dr = qRed(p) - qRed(StripeColors[i]), dg = qGreen(p) - qGreen(StripeColors[i]),
                  db = qBlue(p) - qBlue(StripeColors[i]);
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// How far the ink of a caption (premultiplied values, `ink` opaque) went from what lies under it (`without`: the same tile without the
// caption) towards `ink` drawn at `opacity`.  reach is 1 for a pixel fully covered by the ink, 0 for
// an untouched one; off is the distance of that best pixel from the line between under and ink.
// box holds every pixel the caption changed noticeably.
struct TInk {
    double reach = 0;
    double off = 0;
    QRect box;
};

TInk CaptionInk(const QImage& with, const QImage& without, QRgb ink, double opacity)
{
    TInk result;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            // Premultiplied, so that ink over a transparent gap between stripes counts as over black.
            const QRgb p = Premultiplied(with, QPoint(x, y)), u = Premultiplied(without, QPoint(x, y));
            const double dp[3] = {double(qRed(p) - qRed(u)), double(qGreen(p) - qGreen(u)),
                                  double(qBlue(p) - qBlue(u))};
            if (std::abs(dp[0]) + std::abs(dp[1]) + std::abs(dp[2]) > 60)
                result.box |= QRect(x, y, 1, 1);
            // Where the ink lies close to what is under it, a pixel says nothing about its colour.
            const double dt[3] = {opacity * (qRed(ink) - qRed(u)), opacity * (qGreen(ink) - qGreen(u)),
                                  opacity * (qBlue(ink) - qBlue(u))};
            const double tt = dt[0] * dt[0] + dt[1] * dt[1] + dt[2] * dt[2];
            if (tt < 80.0 * 80.0)
                continue;
            const double t = (dp[0] * dt[0] + dp[1] * dt[1] + dp[2] * dt[2]) / tt;
            if (t > result.reach) {
                result.reach = t;
                double off = 0;
                for (int c = 0; c < 3; ++c)
                    off += (dp[c] - t * dt[c]) * (dp[c] - t * dt[c]);
                result.off = std::sqrt(off);
            }
        }
    return result;
}

::testing::AssertionResult InkIs(const TInk& ink)
{
    // Text is anti-aliased: the best pixel of a stem is fully or almost fully covered.
    if (ink.reach >= 0.75 && ink.reach <= 1.1 && ink.off <= 24)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "ink reaches " << ink.reach << " of the way, " << ink.off
                                         << " off the line";
}

}  // namespace

TEST(FlatBtnPaint, RainbowStrokeWidthFollowsTheTileShape)
{
    // Across the blue stripe (from (0, 3H/7) to (3W/7, 0)) along its normal: (H / 7) * 2 / sqrt(2)
    // on a square tile, where the stripes touch, and (H / 7) * 2 / sqrt(5) on a wide one.
    struct TCase {
        TFlatBtnType type;
        double root;
    };
    const TCase cases[] = {{TFlatBtnType::mtSingle, 2}, {TFlatBtnType::mtSmallSingle, 2},
                           {TFlatBtnType::mtDouble, 5}, {TFlatBtnType::mtSmallDouble, 5}};
    for (const TCase& c : cases) {
        TFlatBtn btn;
        btn.SetFlatBtnType(c.type);
        btn.SetColor(RainbowColor);
        const QImage img = btn.Render();
        const double W = btn.width(), H = btn.height();
        const QPointF a(0, 3 * H / 7), b(3 * W / 7, 0);
        const QPointF mid = (a + b) / 2;
        QPointF n(b.y() - a.y(), a.x() - b.x());
        n /= std::hypot(n.x(), n.y());
        const double step = 0.125;
        int covered = 0;
        for (double t = -30; t <= 30; t += step) {
            const QPointF q = mid + n * t;
            const int x = int(std::floor(q.x())), y = int(std::floor(q.y()));
            if (x >= 0 && y >= 0 && x < img.width() && y < img.height() && NearestStripe(img.pixel(x, y)) == 5)
                ++covered;
        }
        EXPECT_NEAR(covered * step, (H / 7) * 2 / std::sqrt(c.root), 2.0) << "type " << int(c.type);
    }
}

TEST(FlatBtnPaint, RainbowPicturesAndDownMarks)
{
    // A double-wide rainbow tile (130 x 60, glyph square x 35..95) with a glyph whose middle third
    // is opaque.  Every probe is compared with the bare stripes at the same place.
    TFlatBtn bare;
    bare.SetFlatBtnType(TFlatBtnType::mtSmallDouble);
    bare.SetColor(RainbowColor);
    const QImage stripes = bare.Render();

    // A point on the small check's tick outside the glyph's opaque square, and one off the tick.
    const QImage& check = SmallCheck();
    ASSERT_FALSE(check.isNull());
    QPoint onTick(-1, -1);
    for (int y = 0; y < 45 && onTick.x() < 0; ++y)
        for (int x = 0; x < 60; ++x)
            if (qAlpha(check.pixel(x, y)) == 255 && (x < 16 || x >= 44 || y < 16)) {
                onTick = QPoint(x, y);
                break;
            }
    ASSERT_GE(onTick.x(), 0);
    const QPoint offTick(2, 2);
    ASSERT_EQ(qAlpha(check.pixel(offTick.x(), offTick.y())), 0);

    const int L = 35;
    enum TLook { Stripes, White };  // the bare stripes, or white at 0.9 over them
    struct TProbe {
        QPoint at;
        TLook look;
    };
    struct TCase {
        const char* what;
        bool down;
        const char* text;
        std::vector<TProbe> probes;
    };
    const QPoint glyphMiddle(L + 30, 30), glyphEdge(L + 5, 5), leftMargin(10, 20), rightMargin(120, 20);
    const TCase cases[] = {
        // Not down: the glyph by the white rule, as on a dark solid tile (also with "#"), no marks.
        {"idle", false, "", {{glyphMiddle, White}, {glyphEdge, Stripes}, {leftMargin, Stripes}}},
        {"idle with #", false, "#1",
         {{glyphMiddle, White}, {QPoint(L + onTick.x(), onTick.y()), Stripes}, {rightMargin, Stripes}}},
        // Down: the glyph knocked out of a white square; white marks in both margins.
        {"down", true, "",
         {{glyphMiddle, Stripes}, {glyphEdge, White}, {leftMargin, White}, {rightMargin, White}}},
        // Down with "#": the check by the white rule; the marks stay white (not the background).
        {"down with #", true, "#1",
         {{QPoint(L + onTick.x(), onTick.y()), White},
          {QPoint(L + offTick.x(), offTick.y()), Stripes},
          {leftMargin, White},
          {rightMargin, White}}},
    };
    for (const TCase& c : cases) {
        TFlatBtn btn;
        btn.SetFlatBtnType(TFlatBtnType::mtSmallDouble);
        btn.SetColor(RainbowColor);
        btn.SetbgBitmap(SquareGlyph(60, 20, 40));
        btn.SetText(QString::fromLatin1(c.text));
        btn.SetDown(c.down);
        const QImage img = btn.Render();
        for (const TProbe& p : c.probes) {
            // The wide tile's stripes leave transparent gaps: compare premultiplied values, alpha
            // included.
            const QRgb under = Premultiplied(stripes, p.at);
            const QRgb expected = p.look == White ? WashPremultiplied(0xFFFFFFFF, under, 0.9) : under;
            const QRgb got = Premultiplied(img, p.at);
            EXPECT_TRUE(std::abs(qAlpha(got) - qAlpha(expected)) <= 3 && std::abs(qRed(got) - qRed(expected)) <= 3 &&
                        std::abs(qGreen(got) - qGreen(expected)) <= 3 && std::abs(qBlue(got) - qBlue(expected)) <= 3)
                << c.what << " at " << p.at.x() << "," << p.at.y() << ": " << std::hex << got << ", expected "
                << expected;
        }
    }
}

TEST(FlatBtnPaint, FlatCaptionColourAndPlace)
{
    // White or black at 0.9, aligned left and to the bottom of (6, 3, W - 6, H - 3).  The caption
    // is compared with the same tile without it (with "#" alone for a "#" caption, which shows the
    // same picture).
    struct TCase {
        QRgb bg;
        bool down;
        bool hash;
        QRgb ink;
    };
    const QRgb white = 0xFFFFFFFF, black = 0xFF000000;
    const TCase cases[] = {
        {Blue, false, false, white},        {Blue, true, false, black},        {Blue, true, true, white},
        {Light, false, false, black},       {Light, true, false, white},       {Light, true, true, black},
        {RainbowColor, false, false, white}, {RainbowColor, true, false, black}, {RainbowColor, true, true, white},
    };
    for (const TCase& c : cases) {
        auto render = [&](const QString& text) {
            TFlatBtn btn;
            btn.SetFlatBtnType(TFlatBtnType::mtSmallDouble);  // 130 x 60
            btn.SetColor(c.bg);
            btn.SetbgBitmap(SquareGlyph(60, 0, 0));  // transparent: down, a white or grey square
            btn.SetText(text);
            btn.SetDown(c.down);
            return btn.Render();
        };
        const QString prefix = c.hash ? QStringLiteral("#") : QString();
        // Long enough to reach from the left margin into the glyph square, where a rainbow tile's
        // white marks do not hide a white caption.
        const TInk ink = CaptionInk(render(prefix + QStringLiteral("HIHIHIHI")), render(prefix), c.ink, 0.9);
        const auto what = ::testing::Message() << std::hex << c.bg << " down " << c.down << " hash " << c.hash;
        EXPECT_TRUE(InkIs(ink)) << what;
        ASSERT_FALSE(ink.box.isEmpty()) << what;
        if (!c.hash) {
            EXPECT_GE(ink.box.left(), 6) << what;
            EXPECT_LE(ink.box.left(), 9) << what << ": aligned left";
        }
        EXPECT_LE(ink.box.right(), 130 - 6) << what;
        EXPECT_LE(ink.box.bottom(), 60 - 3) << what;
        EXPECT_GE(ink.box.bottom(), 60 - 10) << what << ": at the bottom";
    }
}

TEST(FlatBtnPaint, IOSCaptionColourAndPlace)
{
    // The foreground colour when hot, the idle grey otherwise, at opacity 1, centred horizontally
    // and at the bottom.
    enum TState { Idle, Hover, Down };
    struct TCase {
        TFlatBtnType type;
        QRgb bg, fg;
        TState state;
        QRgb ink;
    };
    const TCase cases[] = {
        {TFlatBtnType::mtSmalliOS, 0xFFC7C7CC, DefaultFgColor, Idle, 0xFF2A2A2A},
        {TFlatBtnType::mtSmalliOS, 0xFFC7C7CC, DefaultFgColor, Hover, DefaultFgColor},
        {TFlatBtnType::mtSmalliOSDouble, 0xFF1BA1E2, 0xFFFF6600, Idle, 0xFFE6E6E6},
        {TFlatBtnType::mtSmalliOSDouble, 0xFF1BA1E2, 0xFFFF6600, Down, 0xFFFF6600},
        {TFlatBtnType::mtiOS, 0xFF000000, 0xFF00FF00, Idle, 0xFFA6A6A6},
        {TFlatBtnType::mtiOS, 0xFF000000, 0xFF00FF00, Hover, 0xFF00FF00},
    };
    for (const TCase& c : cases) {
        auto render = [&](const QString& text) {
            TFlatBtn btn;
            btn.SetFlatBtnType(c.type);
            btn.SetColor(c.bg);
            btn.SetfgColor(c.fg);
            btn.SetText(text);
            if (c.state == Hover)
                btn.EnterHandler();
            btn.SetDown(c.state == Down);
            return std::make_pair(btn.Render(), btn.size());
        };
        const auto [with, size] = render(QStringLiteral("HI"));
        const TInk ink = CaptionInk(with, render(QString()).first, c.ink, 1.0);
        const auto what = ::testing::Message() << "type " << int(c.type) << " state " << int(c.state);
        EXPECT_TRUE(InkIs(ink)) << what;
        ASSERT_FALSE(ink.box.isEmpty()) << what;
        const double centre = (ink.box.left() + ink.box.right() + 1) / 2.0;
        EXPECT_NEAR(centre, size.width() / 2.0, 2.0) << what << ": centred";
        EXPECT_LE(ink.box.bottom(), size.height() - 3) << what;
        EXPECT_GE(ink.box.bottom(), size.height() - 3 - 1.6 * 0.16 * size.height()) << what << ": at the bottom";
    }
}

TEST(FlatBtnPaint, PressingMovesEveryPartByTwo)
{
    // Each part is found as what it adds to the tile without it, once idle and once pressed.
    // The iOS tiles are down, so that they are hot whether pressed or not and their parts keep
    // one colour.
    struct TCase {
        const char* what;
        TFlatBtnType type;
        bool down;
        std::function<void(TFlatBtn&)> addPart;
    };
    const TCase cases[] = {
        {"flat caption", TFlatBtnType::mtSmallSingle, false, [](TFlatBtn& b) { b.SetText(QStringLiteral("HI")); }},
        {"flat glyph", TFlatBtnType::mtDouble, false, [](TFlatBtn& b) { b.SetbgBitmap(SquareGlyph(60, 20, 40)); }},
        {"iOS caption", TFlatBtnType::mtSmalliOS, true, [](TFlatBtn& b) { b.SetText(QStringLiteral("HI")); }},
        {"iOS glyph", TFlatBtnType::mtSmalliOSDouble, true,
         [](TFlatBtn& b) { b.SetbgBitmap(SquareGlyph(60, 20, 40)); }},
        {"iOS colour dot", TFlatBtnType::mtiOS, true, [](TFlatBtn& b) { b.SetisColorDot(true); }},
    };
    for (const TCase& c : cases) {
        QRect boxes[2];
        for (const bool pressed : {false, true}) {
            auto render = [&](bool withPart) {
                TFlatBtn btn;
                btn.SetFlatBtnType(c.type);
                btn.SetDown(c.down);
                btn.SetfgColor(0xFFFF6600);  // iOS: stands out from both backgrounds
                if (withPart)
                    c.addPart(btn);
                if (pressed)
                    btn.PressHandler(false);
                return btn.Render();
            };
            // Opacity 1 and any colour: only the place counts here.
            boxes[pressed] = CaptionInk(render(true), render(false), 0xFFFFFFFF, 1.0).box;
        }
        ASSERT_FALSE(boxes[0].isEmpty()) << c.what;
        EXPECT_EQ(boxes[1], boxes[0].translated(2, 2)) << c.what;
    }
}

// --- input ---------------------------------------------------------------------------------------

namespace {

struct TShownButton {
    QWidget window;
    TFlatBtn* btn;
    int fired = 0;
    QObject* lastSender = nullptr;

    TShownButton()
    {
        window.resize(200, 120);
        btn = new TFlatBtn(&window);
        btn->move(20, 20);
        btn->SetOnExecute([this](QObject* s) {
            ++fired;
            lastSender = s;
            // OnExecute runs before the repaint, with the press already cleared.
            EXPECT_FALSE(btn->IsMouseDown());
        });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, const QPointingDevice* device)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), QPointF(w->mapToGlobal(pos)), button, buttons,
                  Qt::NoModifier, device);
    QCoreApplication::sendEvent(w, &e);
}

}  // namespace

TEST(FlatBtnInput, ClickWithAnyButtonFiresOnceWithTheTileAsSender)
{
    TShownButton t;
    QTest::mouseClick(t.btn, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(t.fired, 1);
    EXPECT_EQ(t.lastSender, t.btn);
    QTest::mouseClick(t.btn, Qt::RightButton, {}, QPoint(30, 30));
    EXPECT_EQ(t.fired, 2);
    EXPECT_FALSE(t.btn->Down()) << "the tile never latches itself";
}

TEST(FlatBtnInput, LeavingBeforeReleaseCancelsTheClick)
{
    TShownButton t;
    // The pointer leaves (Qt delivers the moves to the pressed tile) and is released outside.
    QTest::mousePress(t.btn, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_TRUE(t.btn->IsMouseDown());
    QTest::mouseMove(t.btn, QPoint(90, 30));
    QMouseEvent move(QEvent::MouseMove, QPointF(90, 30), QPointF(t.btn->mapToGlobal(QPoint(90, 30))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(t.btn, &move);
    EXPECT_FALSE(t.btn->IsMouseDown());
    QTest::mouseRelease(t.btn, Qt::LeftButton, {}, QPoint(90, 30));
    EXPECT_EQ(t.fired, 0);

    // A leave event during the press cancels it as well, even if the release comes back inside.
    QTest::mousePress(t.btn, Qt::LeftButton, {}, QPoint(30, 30));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(t.btn, &leave);
    EXPECT_FALSE(t.btn->IsMouseDown());
    EXPECT_FALSE(t.btn->IsEntered());
    QTest::mouseRelease(t.btn, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(t.fired, 0);

    // A release outside without any move in between is no click either.
    QTest::mousePress(t.btn, Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseRelease(t.btn, Qt::LeftButton, {}, QPoint(-10, 30));
    EXPECT_EQ(t.fired, 0);
}

TEST(FlatBtnInput, EnterAndLeaveSetHover)
{
    TShownButton t;
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(t.btn->mapToGlobal(QPoint(5, 5))));
    QCoreApplication::sendEvent(t.btn, &enter);
    EXPECT_TRUE(t.btn->IsEntered());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(t.btn, &leave);
    EXPECT_FALSE(t.btn->IsEntered());
}

TEST(FlatBtnInput, TouchFlaggedMousePressesAreIgnoredAndATapFiresOnce)
{
    TShownButton t;
    static QPointingDevice* touch = QTest::createTouchDevice();

    const int repaints = t.btn->RepaintRequests();
    SendMouse(t.btn, QEvent::MouseButtonPress, QPoint(30, 30), Qt::LeftButton, touch);
    EXPECT_FALSE(t.btn->IsMouseDown());
    SendMouse(t.btn, QEvent::MouseButtonRelease, QPoint(30, 30), Qt::LeftButton, touch);
    EXPECT_EQ(t.fired, 0);
    EXPECT_EQ(t.btn->RepaintRequests(), repaints) << "touch-flagged press and release do not repaint";

    // A mouse press followed by a touch-flagged release: the release is ignored entirely.
    QTest::mousePress(t.btn, Qt::LeftButton, {}, QPoint(30, 30));
    SendMouse(t.btn, QEvent::MouseButtonRelease, QPoint(30, 30), Qt::LeftButton, touch);
    EXPECT_TRUE(t.btn->IsMouseDown());
    EXPECT_EQ(t.fired, 0);
    t.btn->LeaveHandler();

    // A real tap: one touch point down and up on the tile.
    const QPoint at = t.btn->mapTo(&t.window, QPoint(30, 30));
    QTest::touchEvent(&t.window, touch).press(0, at, &t.window);
    QTest::touchEvent(&t.window, touch).release(0, at, &t.window);
    EXPECT_EQ(t.fired, 1);
    EXPECT_EQ(t.lastSender, t.btn);
    EXPECT_FALSE(t.btn->IsEntered());
    EXPECT_FALSE(t.btn->IsMouseDown());
}

TEST(FlatBtnInput, ADisabledTileTakesNoClickNoTapAndNoHover)
{
    static QPointingDevice* touch = QTest::createTouchDevice();
    struct TCase {
        const char* what;
        bool ownDisabled;  // the tile itself, or its window
    };
    for (const TCase c : {TCase{"tile disabled", true}, TCase{"window disabled", false}}) {
        TShownButton t;
        if (c.ownDisabled)
            t.btn->setEnabled(false);
        else
            t.window.setEnabled(false);
        QTest::mouseClick(t.btn, Qt::LeftButton, {}, QPoint(30, 30));
        const QPoint at = t.btn->mapTo(&t.window, QPoint(30, 30));
        QTest::touchEvent(&t.window, touch).press(0, at, &t.window);
        QTest::touchEvent(&t.window, touch).release(0, at, &t.window);
        EXPECT_EQ(t.fired, 0) << c.what;
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(t.btn->mapToGlobal(QPoint(5, 5))));
        QCoreApplication::sendEvent(t.btn, &enter);
        EXPECT_FALSE(t.btn->IsEntered()) << c.what;
        EXPECT_FALSE(t.btn->IsMouseDown()) << c.what;
        if (c.ownDisabled) {  // the wash lies over the plain background, not over the hover colour
            EXPECT_TRUE(PixelIs(t.btn->Render(), 5, 5, Wash(0xFF000000, Blue, 0.1))) << c.what;
        }
    }

    // Disabling a hovered, pressed tile ends both; enabled again, it takes clicks and taps.
    TShownButton t;
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(t.btn->mapToGlobal(QPoint(5, 5))));
    QCoreApplication::sendEvent(t.btn, &enter);
    QTest::mousePress(t.btn, Qt::LeftButton, {}, QPoint(30, 30));
    ASSERT_TRUE(t.btn->IsEntered());
    t.btn->setEnabled(false);
    EXPECT_FALSE(t.btn->IsEntered());
    EXPECT_FALSE(t.btn->IsMouseDown());
    EXPECT_TRUE(PixelIs(t.btn->Render(), 5, 5, Wash(0xFF000000, Blue, 0.1)));
    QTest::mouseRelease(t.btn, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(t.fired, 0);
    t.btn->setEnabled(true);
    QTest::mouseClick(t.btn, Qt::LeftButton, {}, QPoint(30, 30));
    const QPoint at = t.btn->mapTo(&t.window, QPoint(30, 30));
    QTest::touchEvent(&t.window, touch).press(0, at, &t.window);
    QTest::touchEvent(&t.window, touch).release(0, at, &t.window);
    EXPECT_EQ(t.fired, 2);
}

TEST(FlatBtnInput, WithoutAHandlerClicksAndTapsDoNothingHarmful)
{
    TFlatBtn btn;
    btn.PressHandler(false);
    btn.ReleaseHandler(false);
    btn.TapHandler();
    EXPECT_FALSE(btn.IsMouseDown());
}
