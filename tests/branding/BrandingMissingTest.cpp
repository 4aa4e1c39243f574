// The banner strip and the splash and about windows with pictures that are missing or cannot be
// read.  This test carries its own picture set instead of the program's: BANNER0 and BANNER3 are
// plain red and blue strips, BANNER1 holds bytes that are no picture, and BANNER2 and SPLASH are
// absent.

#include "branding/uBanner.h"
#include "branding/uFrmAbout.h"
#include "branding/uFrmSplash.h"
#include "model/uMWUtils.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

QImage Shown(const QLabel* label) {
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

// True when every pixel of the picture is fully transparent.
bool IsEmpty(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) != 0) return false;
    return true;
}

} // namespace

TEST(BannerMissing, AnUnreadablePictureLeavesAnEmptyStripAndTheRotationGoesOn) {
    // The picture set is as described above: anything else would make the cases below meaningless.
    QImage probe;
    ASSERT_TRUE(LoadBitmapFromResource(probe, QStringLiteral("BANNER0")));
    ASSERT_FALSE(LoadBitmapFromResource(probe, QStringLiteral("BANNER1")));
    ASSERT_FALSE(LoadBitmapFromResource(probe, QStringLiteral("BANNER2")));

    struct TTurn {
        int index;
        QRgb colour; // 0: an empty strip
    };
    // Two full rounds: an empty turn must not keep the picture of the turn before, and the good
    // pictures come back after the empty ones.
    const TTurn turns[] = {{0, qRgb(200, 30, 30)}, {1, 0}, {2, 0}, {3, qRgb(30, 30, 200)},
                           {0, qRgb(200, 30, 30)}, {1, 0}, {2, 0}, {3, qRgb(30, 30, 200)}};
    BannerIndex = -1;
    QLabel image;
    int call = 0;
    for (const TTurn& t : turns) {
        ++call;
        BannerNext(&image);
        EXPECT_EQ(BannerIndex, t.index) << "call " << call;
        const QImage shown = Shown(&image);
        ASSERT_EQ(shown.size(), QSize(BannerWidth, BannerHeight)) << "call " << call;
        if (t.colour == 0) {
            EXPECT_TRUE(IsEmpty(shown))
                << "call " << call << ": banner " << t.index << " shows an empty strip";
        } else {
            EXPECT_EQ(shown.pixel(0, 0), t.colour) << "call " << call;
            EXPECT_EQ(shown.pixel(599, 63), t.colour) << "call " << call;
        }
    }
}

TEST(SplashMissing, WindowsWithoutTheirPictureStillShowTheirOtherParts) {
    TFrmSplash splash;
    EXPECT_EQ(splash.size(), QSize(512, 256));
    const QImage splashShown = Shown(splash.Image1);
    EXPECT_EQ(splashShown.size(), QSize(512, 256));
    EXPECT_TRUE(IsEmpty(splashShown));

    TFrmAbout about;
    about.show();
    const QImage aboutShown = Shown(about.Image1);
    EXPECT_EQ(aboutShown.size(), QSize(512, 256));
    EXPECT_TRUE(IsEmpty(aboutShown));
    EXPECT_TRUE(about.LbVersion->isVisible());
    EXPECT_TRUE(about.LbVersion->text().startsWith(QStringLiteral("Ver.")));
    EXPECT_TRUE(about.Button1->isVisible());
    about.close();
}
