#include "QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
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

std::function<void()>& LastChanceSave()
{
    static std::function<void()> save;
    return save;
}
QtMessageHandler PreviousHandler = nullptr;

void SaveOnce()
{
    // Taken out first: a failure inside must not bring it back, nor may a second end run it twice.
    std::function<void()> save = std::move(LastChanceSave());
    LastChanceSave() = nullptr;
    if (save)
        save();
}

void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // A fatal message aborts right after this handler: the only moment left to save.
    if (type == QtFatalMsg)
        SaveOnce();
    if (PreviousHandler)
        PreviousHandler(type, context, message);
}

}  // namespace

void SetLastChanceSave(std::function<void()> save)
{
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        std::atexit([] { SaveOnce(); });
        PreviousHandler = qInstallMessageHandler(OnMessage);
    }
    LastChanceSave() = std::move(save);
}

void RunLastChanceSave()
{
    if (LastChanceSave())
        LastChanceSave()();
}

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
