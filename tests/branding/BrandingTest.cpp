// The banner rotation, the splash window and the about window.

#include "branding/uBanner.h"
#include "branding/uFrmAbout.h"
#include "branding/uFrmSplash.h"
#include "model/KeyTable.h"
#include "model/uMWUtils.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>

using namespace vorn;

namespace {

// Pictures are compared premultiplied: that is how a pixmap keeps them, so translucent edges come
// back exactly.
QImage Shown(const QLabel* label)
{
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Loading failure is recorded with a non-fatal EXPECT, so the test goes on and the caller still
// gets an image to compare, a null one when the resource could not be read.
QImage Resource(const QString& name)
{
    QImage img;
    EXPECT_TRUE(LoadBitmapFromResource(img, name)) << name.toStdString();
    return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

TEST(Banner, RotatesThroughFourPicturesInOrder)
{
    // BannerIndex is global state shared by every banner call and every test; setting it to -1
    // makes the first BannerNext land on picture 0 whatever an earlier test left behind.
    BannerIndex = -1;
    QLabel image;
    const int expected[] = {0, 1, 2, 3, 0, 1};
    for (int n = 0; n < 6; ++n) {
        BannerNext(&image);
        EXPECT_EQ(BannerIndex, expected[n]) << "call " << n + 1;
        const QImage shown = Shown(&image);
        EXPECT_EQ(shown.size(), QSize(600, 64));
        // The label must hold exactly the picture whose number equals the new index, e.g. the
        // fifth call wraps to 0 and must show BANNER0 again.
        EXPECT_EQ(shown, Resource(QStringLiteral("BANNER%1").arg(expected[n]))) << "call " << n + 1;
    }
    // The four pictures differ, so the comparison above really tells them apart.
    EXPECT_NE(Resource("BANNER0"), Resource("BANNER1"));
    EXPECT_NE(Resource("BANNER2"), Resource("BANNER3"));
}

TEST(Banner, TwoImagesShareOneIndexAndReceiveAlternatePictures)
{
    // Calls alternate between the labels but advance one index: a gets 0, b gets 1, a gets 2, b
    // gets 3, so each label keeps only its last picture.
    BannerIndex = -1;
    QLabel a, b;
    BannerNext(&a);
    BannerNext(&b);
    BannerNext(&a);
    BannerNext(&b);
    EXPECT_EQ(Shown(&a), Resource("BANNER2"));
    EXPECT_EQ(Shown(&b), Resource("BANNER3"));
    EXPECT_EQ(BannerIndex, 3);
}

TEST(Banner, AnIndexOutOfRangeStartsAgainAtZero)
{
    // An index past the last picture does not become 42 on the next call; the rotation restarts at
    // 0.
    BannerIndex = 41;  // whatever a caller left there
    QLabel image;
    BannerNext(&image);
    EXPECT_EQ(BannerIndex, 0);
    BannerNext(nullptr);  // no image: the index still advances and nothing breaks
    EXPECT_EQ(BannerIndex, 1);
}

TEST(Pictures, EveryShippedPictureHasItsSize)
{
    struct Pic {
        const char* name;
        int w, h;
    };
    const Pic pics[] = {
        {"BANNER0", 600, 64},   {"BANNER1", 600, 64},    {"BANNER2", 600, 64},    {"BANNER3", 600, 64},
        {"SPLASH", 512, 256},   {"FBCHECKEDS", 60, 60},  {"FBCHECKEDL", 90, 90},  {"GL_OPEN", 60, 60},
        {"GL_SAVE", 60, 60},    {"GL_STOP", 60, 60},     {"GL_KEY", 60, 60},      {"GL_SETUP", 60, 60},
        {"GL_ABOUT", 60, 60},   {"BT_PLAY", 22, 22},     {"BT_STOP", 22, 22},     {"BT_REPEAT0", 22, 22},
        {"BT_REPEAT1", 22, 22}, {"BT_SOLO0", 22, 22},    {"BT_SOLO1", 22, 22},    {"BT_FADEOUT0", 22, 22},
        {"BT_FADEOUT1", 22, 22}, {"BT_PROPERTY", 22, 22},
    };
    // Every shipped picture must have the size in the table and an alpha channel, which the splash
    // corners below depend on.
    for (const Pic& p : pics) {
        const QImage img = Resource(p.name);
        EXPECT_EQ(img.size(), QSize(p.w, p.h)) << p.name;
        EXPECT_TRUE(img.hasAlphaChannel()) << p.name;
    }
    // The splash has transparent rounded corners and an opaque middle.
    const QImage splash = Resource("SPLASH");
    // (0, 0) is a rounded corner and must be fully transparent; (256, 128) is the centre and must
    // be fully opaque.
    EXPECT_EQ(qAlpha(splash.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(splash.pixel(256, 128)), 255);
}

TEST(Splash, IsABorderless512By256PictureWindow)
{
    TFrmSplash splash;
    EXPECT_EQ(splash.size(), QSize(512, 256));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.Image1->geometry(), QRect(0, 0, 512, 256));
    EXPECT_EQ(Shown(splash.Image1), Resource("SPLASH"));
}

TEST(About, ShowsTheVersionOverThePictureAndTheCaptionOfTheLanguage)
{
    TFrmAbout about;
    EXPECT_EQ(about.size(), QSize(512, 292));
    // The label text is the literal "Ver." followed directly by the program's version string.
    EXPECT_EQ(about.LbVersion->text(), QStringLiteral("Ver.") + GetVersionString());
    EXPECT_EQ(about.LbVersion->geometry(), QRect(200, 140, 113, 17));
    EXPECT_EQ(about.Button1->text(), QStringLiteral("OK"));
    EXPECT_EQ(about.Button1->pos(), QPoint(216, 264));
    EXPECT_EQ(Shown(about.Image1), Resource("SPLASH"));
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMaximizeButtonHint);
    const QString expected = IsJapaneseUI() ? QStringLiteral("このアプリケーションについて") : QStringLiteral("About...");
    EXPECT_EQ(about.windowTitle(), expected);
    // With this variable set, the run also requires the Japanese interface, so a run meant to
    // check the Japanese caption cannot pass quietly with the English one.
    if (std::getenv("VORN_EXPECT_JAPANESE")) {
        EXPECT_TRUE(IsJapaneseUI());
    }
}

TEST(About, TheVersionIsDrawnWhiteOnTopOfThePicture)
{
    TFrmAbout about;
    // A fixed text keeps the count of white pixels independent of the real version string.
    about.LbVersion->setText(QStringLiteral("Ver.8.8.8.8"));
    const QImage shot = about.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage picture = Resource("SPLASH").convertToFormat(QImage::Format_ARGB32);
    // Inside the label's box: near-white text pixels where the picture is darker; outside it the
    // picture is as loaded.
    auto whiteness = [](QRgb p) { return std::min({qRed(p), qGreen(p), qBlue(p)}); };
    int white = 0;
    const QRect box = about.LbVersion->geometry();
    // Only pixels that are near-white in the window but darker in the bare picture are counted,
    // i.e. pixels the text made white.
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (whiteness(shot.pixel(x, y)) >= 230 && whiteness(picture.pixel(x, y)) < 200)
                ++white;
    EXPECT_GE(white, 5) << "the version text is drawn in white over the picture";
    // With the label emptied, the same count must drop to zero, which shows the white pixels came
    // from the label and not from the picture.
    about.LbVersion->setText(QString());
    const QImage bare = about.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int bareWhite = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (whiteness(bare.pixel(x, y)) >= 230 && whiteness(picture.pixel(x, y)) < 200)
                ++bareWhite;
    EXPECT_EQ(bareWhite, 0) << "those pixels are the label's";
    // A point 20 pixels left of the label's box lies outside it and must match the loaded picture
    // exactly.
    EXPECT_EQ(shot.pixel(box.left() - 20, box.top()), picture.pixel(box.left() - 20, box.top()));
}

TEST(About, ExecuteIsTrueForOkAndFalseWhenClosedOtherwise)
{
    TFrmAbout about;
    // The zero-delay timer fires only once Execute is running its event loop, so the click reaches
    // the window while it is shown.
    QTimer::singleShot(0, &about, [&] { QTest::mouseClick(about.Button1, Qt::LeftButton); });
    EXPECT_TRUE(about.Execute());

    QTimer::singleShot(0, &about, [&] { about.close(); });  // the window's close button
    EXPECT_FALSE(about.Execute());

    QTimer::singleShot(0, &about, [&] { QTest::keyClick(&about, Qt::Key_Escape); });
    EXPECT_FALSE(about.Execute());

    // The same window is shown again after each closing.
    QTimer::singleShot(0, &about, [&] { QTest::keyClick(about.Button1, Qt::Key_Space); });
    // Space on the focused OK button activates it like a click, so Execute returns true again.
    EXPECT_TRUE(about.Execute());
}
