#pragma once
// A JACK server on the dummy backend (no sound card) under a name of this process's own, so that
// nothing else on the machine is touched: every JACK client of the process, the board's too, finds
// it through JACK_DEFAULT_SERVER, which Start sets.  Stopped by Stop or the destructor.

#include <QProcess>
#include <QString>

#include <string>

namespace vorn::test {

class TJackServer {
public:
    ~TJackServer() { Stop(); }
    // Starts jackd with the given period (frames at 48 kHz); false with the reason in `why` when
    // jackd is missing or does not come up within seconds.
    bool Start(QString& why, int periodFrames = 256);
    void Stop();
    // What the server has printed so far.
    QString Output() { return QString::fromLocal8Bit(FProcess.readAll()); }

    std::string Name;

private:
    QProcess FProcess;
};

}  // namespace vorn::test
