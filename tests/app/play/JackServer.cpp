#include "JackServer.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

#include <jack/jack.h>

#include <unistd.h>

#include <cstdlib>

namespace vorn::test {

bool TJackServer::Start(QString& why, int periodFrames)
{
    const QString jackd = QStandardPaths::findExecutable(QStringLiteral("jackd"));
    if (jackd.isEmpty()) {
        why = QStringLiteral("jackd (Debian's jackd2) is not installed");
        return false;
    }
    Name = QStringLiteral("vorn-test-%1").arg(getpid()).toStdString();
    setenv("JACK_DEFAULT_SERVER", Name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    // A generous client timeout: on a busy machine a late client must not be thrown out.
    FProcess.start(jackd, {QStringLiteral("--no-realtime"), QStringLiteral("-t"), QStringLiteral("5000"),
                           QStringLiteral("-n"), QString::fromStdString(Name), QStringLiteral("-d"),
                           QStringLiteral("dummy"), QStringLiteral("-r"), QStringLiteral("48000"),
                           QStringLiteral("-p"), QString::number(periodFrames)});
    if (!FProcess.waitForStarted(5000)) {
        why = QStringLiteral("jackd did not start: ") + FProcess.errorString();
        return false;
    }
    // Up once a client can connect.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        jack_status_t status{};
        if (jack_client_t* c = jack_client_open("vorn-test-probe", JackNoStartServer, &status)) {
            jack_client_close(c);
            return true;
        }
        if (FProcess.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    why = QStringLiteral("jackd did not come up: ") + QString::fromLocal8Bit(FProcess.readAll());
    Stop();
    return false;
}

void TJackServer::Stop()
{
    if (FProcess.state() == QProcess::NotRunning)
        return;
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000)) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

}  // namespace vorn::test
