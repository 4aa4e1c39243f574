#include "QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vorn {

namespace {

int QuitPipe[2] = {-1, -1};

void OnQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a pending quit; nothing else is safe to do here.
    [[maybe_unused]] const ssize_t n = ::write(QuitPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CatchQuitSignals()
{
    if (QuitPipe[0] >= 0 || ::pipe2(QuitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

void QuitOnCaughtSignals()
{
    if (QuitPipe[0] < 0 || !QCoreApplication::instance())
        return;
    auto* notifier = new QSocketNotifier(QuitPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[64];
        while (::read(QuitPipe[0], buffer, sizeof buffer) > 0) {
        }
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::signal(sig, SIG_DFL);
        QCoreApplication::quit();
    });
}

}  // namespace vorn
