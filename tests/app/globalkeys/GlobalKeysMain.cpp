// Main of the global key tests: an X server of the tests' own (Xvfb, on a display number it picks
// itself), started before the QApplication so that the board runs on it as on a desktop.  Without
// Xvfb the application runs offscreen and the tests say why they skip.

#include "GlobalKeysEnv.h"
#include "support/ChildServer.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vorn::test {
std::string XDisplay;
std::string XMissing;
}  // namespace vorn::test

int main(int argc, char** argv)
{
    const bool listing = vorn::test::ListsTestsOnly(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) {
        vorn::test::XMissing = "listing only";
    } else if (access("/usr/bin/Xvfb", X_OK) != 0 && system("command -v Xvfb >/dev/null 2>&1") != 0) {
        vorn::test::XMissing = "Xvfb is not installed";
    }
    vorn::test::TChildServer xvfb;
    if (vorn::test::XMissing.empty()) {
        // -displayfd: Xvfb picks a free display and writes its number to the pipe once it accepts
        // connections (within a second or two).
        const std::string number =
            xvfb.Start({"Xvfb", "-displayfd", "{fd}", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        if (number.empty())
            vorn::test::XMissing = "Xvfb did not start";
        else
            vorn::test::XDisplay = ":" + number;
    }
    if (vorn::test::XMissing.empty()) {
        setenv("DISPLAY", vorn::test::XDisplay.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // A settings folder and a peaks cache of the tests' own (the main window fills the cache for a
    // loaded sheet).
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    xvfb.Stop();
    return rc;
}
