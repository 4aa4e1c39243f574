/*
 * Checks small platform helpers: the version string built from the four build numbers, loading a
 * named picture resource into a QImage, turning typed text into the QUrl to open, and the path of
 * a side file next to the running program.
 */
#include "model/uMWUtils.h"

#include "vorn_version.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vorn;

TEST(PlatformUtils, VersionIsTheFourNumbersOfTheBuild)
{
    const QString v = GetVersionString();
    // The pattern is anchored at both ends, so anything before the first number or after the
    // fourth fails; the streamed string shows what was returned.
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(v).hasMatch()) << v.toStdString();
    EXPECT_EQ(v, QStringLiteral("%1.%2.%3.%4")
                     .arg(VORN_VERSION_MAJOR)
                     .arg(VORN_VERSION_MINOR)
                     .arg(VORN_VERSION_PATCH)
                     .arg(VORN_VERSION_TWEAK));
}

TEST(PlatformUtils, BitmapFromResourceLoadsPicturesAndReportsFailuresAsFalse)
{
    QImage img;
    // The test picture is 3 by 2 and its second pixel has an alpha below full, so the check also
    // proves the alpha channel survives loading as ARGB32.
    ASSERT_TRUE(LoadBitmapFromResource(img, "TESTPIC"));
    EXPECT_EQ(img.size(), QSize(3, 2));
    EXPECT_EQ(img.format(), QImage::Format_ARGB32);
    EXPECT_EQ(img.pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(img.pixel(1, 0), 0x800000FFu);

    // Each failing name, the empty one included, must return false and leave the image it was
    // given exactly as filled, so a caller's previous picture survives a failed load.
    for (const char* name : {"NO_SUCH_PICTURE", "NOTAPIC", ""}) {
        QImage untouched(1, 1, QImage::Format_ARGB32);
        untouched.fill(0xFF123456);
        EXPECT_FALSE(LoadBitmapFromResource(untouched, name)) << name;
        EXPECT_EQ(untouched.pixel(0, 0), 0xFF123456u) << name;
    }
}

TEST(PlatformUtils, OpenURLHandsOnAddressesAsAddressesAndPathsAsPaths)
{
    const QString here = QDir::currentPath();
    struct TCase {
        QString text;
        QUrl expected;
    };
    // Addresses with a scheme pass through unchanged, file: URLs and absolute paths become
    // local-file URLs, and relative text is resolved against the current folder, e.g.
    // docs/manual.html gives <current folder>/docs/manual.html.
    const TCase cases[] = {
        {"https://example.com/vorn?x=1", QUrl("https://example.com/vorn?x=1")},
        {"http://example.com", QUrl("http://example.com")},
        {"mailto:info@example.com", QUrl("mailto:info@example.com")},
        {"file:///srv/show/readme.txt", QUrl::fromLocalFile("/srv/show/readme.txt")},
        {"/srv/show/read me.txt", QUrl::fromLocalFile("/srv/show/read me.txt")},
        {"docs/manual.html", QUrl::fromLocalFile(here + "/docs/manual.html")},
        {"./notes.txt", QUrl::fromLocalFile(here + "/notes.txt")},
        {"manual.pdf", QUrl::fromLocalFile(here + "/manual.pdf")},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(OpenURLTarget(c.text), c.expected) << c.text.toStdString() << " -> "
                                                     << OpenURLTarget(c.text).toString().toStdString();
    // Empty or blank text gives an invalid QUrl, not a URL for the current folder.
    EXPECT_FALSE(OpenURLTarget("").isValid());
    EXPECT_FALSE(OpenURLTarget("  ").isValid());
}

TEST(PlatformUtils, SideFilesSitBesideTheProgram)
{
    const QString lst = ProgramSidePath(".lst");
    // Only the ending is checked because the folder depends on where the test runs; the side file
    // takes the program's own name, test_model, plus the given extension.
    EXPECT_TRUE(lst.endsWith("/test_model.lst")) << lst.toStdString();
}
