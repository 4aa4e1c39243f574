// Main of the global key tests: an X server of the tests' own (Xvfb, on a display number it picks
// itself), started before the QApplication so that the board runs on it as on a desktop.  Without
// Xvfb the application runs offscreen and the tests say why they skip.

#include "GlobalKeysEnv.h"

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
std::string XDisplay;
std::string XMissing;
}  // namespace vorn::test

namespace {

pid_t Server = -1;

// Starts Xvfb with -displayfd: it writes the display number it took to the pipe once it accepts
// connections.
bool StartXvfb()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    Server = fork();
    if (Server == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (Server < 0) {
        close(fds[0]);
        return false;
    }
    std::string number;
    char c;
    // Xvfb answers within a second or two; a read that ends (EOF) means it failed.
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        waitpid(Server, nullptr, 0);
        Server = -1;
        return false;
    }
    vorn::test::XDisplay = ":" + number;
    return true;
}

void StopXvfb()
{
    if (Server <= 0)
        return;
    kill(Server, SIGTERM);
    waitpid(Server, nullptr, 0);
    Server = -1;
}

}  // namespace

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) {
        vorn::test::XMissing = "listing only";
    } else if (access("/usr/bin/Xvfb", X_OK) != 0 && system("command -v Xvfb >/dev/null 2>&1") != 0) {
        vorn::test::XMissing = "Xvfb is not installed";
    } else if (!StartXvfb()) {
        vorn::test::XMissing = "Xvfb did not start";
    }
    if (vorn::test::XMissing.empty()) {
        setenv("DISPLAY", vorn::test::XDisplay.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    // Likewise the waveforms' peaks cache, which the main window fills for a loaded sheet.
    QTemporaryDir cacheHome;
    qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    StopXvfb();
    return rc;
}
