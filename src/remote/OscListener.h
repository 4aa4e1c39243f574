#pragma once
// TOscListener: receives OSC over UDP on one address and port and hands each command it understands
// to the GUI thread (signal Command, queued).
//
// Threads: Start and Stop run on the GUI thread, which owns the object.  A receiving thread of its
// own blocks in poll() on the socket and on a wake-up descriptor that Stop signals; it parses each
// datagram (ParseOscPacket) and posts the commands to the object's thread.  The counters are
// atomics, written by the receiving thread (and by the GUI thread for commands it cannot carry out)
// and read anywhere; relaxed order is enough, they order nothing else.

#include "remote/OscCommand.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>

namespace vorn {

class TOscListener : public QObject {
    Q_OBJECT

public:
    explicit TOscListener(QObject* parent = nullptr);
    ~TOscListener() override;

    // Listens on `host` (a numeric IPv4 or IPv6 address, or "localhost") and `port` (1 .. 65535).
    // Stops an earlier listening first.  False with a message fit for the user in Error() when the
    // address cannot be used (a port in use, an address that is not this machine's).
    bool Start(const QString& host, int port);
    void Stop();
    bool Listening() const { return FThread.joinable(); }
    // The port listened on (useful after Start with a port the system chose; 0 while stopped).
    int Port() const { return FPort; }
    QString Error() const { return FError; }

    // Datagrams received, and those ignored (not understood, or naming a tile that is not shown).
    uint64_t Received() const { return FReceived.load(std::memory_order_acquire); }
    uint64_t Ignored() const { return FIgnored.load(std::memory_order_relaxed); }
    void CountIgnored() { FIgnored.fetch_add(1, std::memory_order_relaxed); }

signals:
    void Command(vorn::TOscCommand command);

private:
    void Run();

    int FSocket = -1;
    int FWake = -1;  // eventfd: Stop writes to it, the receiving thread wakes and ends
    int FPort = 0;
    QString FError;
    std::thread FThread;
    std::atomic<uint64_t> FReceived{0};
    std::atomic<uint64_t> FIgnored{0};
};

}  // namespace vorn
