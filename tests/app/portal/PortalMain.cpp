// Main of the desktop portal tests: a D-Bus session bus of the tests' own (dbus-daemon), started
// before the QApplication so that the board finds it as on a desktop, and the portal path switched
// on (the offscreen platform is no Wayland session).  Without dbus-daemon the tests say why they
// skip.

#include "PortalEnv.h"

#include "platform/PortalShortcuts.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vorn::test {
std::string BusMissing;
}  // namespace vorn::test

namespace {

pid_t Daemon = -1;

// Starts dbus-daemon, which writes its address to the pipe once it accepts connections.
bool StartBus()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    Daemon = fork();
    if (Daemon == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 2);
        const std::string fd = "--print-address=" + std::to_string(fds[1]);
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", fd.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (Daemon < 0) {
        close(fds[0]);
        return false;
    }
    std::string address;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        address += c;
    close(fds[0]);
    if (address.empty()) {
        waitpid(Daemon, nullptr, 0);
        Daemon = -1;
        return false;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
}

void StopBus()
{
    if (Daemon <= 0)
        return;
    kill(Daemon, SIGTERM);
    waitpid(Daemon, nullptr, 0);
    Daemon = -1;
}

}  // namespace

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing)
        vorn::test::BusMissing = "listing only";
    else if (system("command -v dbus-daemon >/dev/null 2>&1") != 0)
        vorn::test::BusMissing = "dbus-daemon is not installed";
    else if (!StartBus())
        vorn::test::BusMissing = "dbus-daemon did not start";
    if (!vorn::test::BusMissing.empty())
        unsetenv("DBUS_SESSION_BUS_ADDRESS");  // never the desktop's own bus
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    // Likewise the waveforms' peaks cache, which the main window fills for a loaded sheet.
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    vorn::TPortalShortcuts::Force = true;
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    StopBus();
    return rc;
}
