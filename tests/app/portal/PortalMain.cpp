// Main of the desktop portal tests: a D-Bus session bus of the tests' own (dbus-daemon), started
// before the QApplication so that the board finds it as on a desktop, and the portal path switched
// on (the offscreen platform is no Wayland session).  Without dbus-daemon the tests say why they
// skip.

#include "PortalEnv.h"

#include "platform/PortalShortcuts.h"
#include "support/ChildServer.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vorn::test {
std::string BusMissing;
}  // namespace vorn::test

int main(int argc, char** argv)
{
    const bool listing = vorn::test::ListsTestsOnly(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (listing)
        vorn::test::BusMissing = "listing only";
    else if (system("command -v dbus-daemon >/dev/null 2>&1") != 0)
        vorn::test::BusMissing = "dbus-daemon is not installed";
    std::string address;
    vorn::test::TChildServer bus;
    if (vorn::test::BusMissing.empty()) {
        // dbus-daemon writes its address to the pipe once it accepts connections.
        address = bus.Start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"});
        if (address.empty())
            vorn::test::BusMissing = "dbus-daemon did not start";
        else
            setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    if (!vorn::test::BusMissing.empty())
        unsetenv("DBUS_SESSION_BUS_ADDRESS");  // never the desktop's own bus
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A settings folder and a peaks cache of the tests' own (the main window fills the cache for a
    // loaded sheet).
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    vorn::TPortalShortcuts::Force = true;
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    bus.Stop();
    return rc;
}
