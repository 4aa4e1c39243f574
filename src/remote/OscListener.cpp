/*
 * Receives OSC datagrams on one UDP socket bound to a numeric address, parses each on a thread of
 * its own and queues each accepted command to the object's thread as the Command signal. Start
 * checks the port, turns the host text into an address, binds the socket, reads back the bound
 * port and makes an eventfd, and only then starts Run. Stop writes to that eventfd so Run's poll
 * returns, joins the thread and closes both descriptors. Start calls Stop first, and so does the
 * destructor, so no receiving thread outlives the object or runs twice for it.
 */
#include "OscListener.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vorn {

namespace {

// Looks the English text up under the class's translation context, so these free-function messages
// translate as the class's own.
QString Text(const char* english)
{
    return QCoreApplication::translate("TOscListener", english);
}

}  // namespace

TOscListener::TOscListener(QObject* parent) : QObject(parent)
{
    // A queued signal copies its argument across threads, which needs the type registered with
    // Qt's meta-type system.
    qRegisterMetaType<vorn::TOscCommand>("vorn::TOscCommand");
}

TOscListener::~TOscListener()
{
    Stop();
}

bool TOscListener::Start(const QString& host, int port)
{
    // A second Start first closes the earlier socket and joins its thread.
    Stop();
    FError.clear();
    const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
    // Checked before the cast to uint16_t below, where 65536 would silently become 0.
    if (port < 1 || port > 65535) {
        FError = Text("OSC: %1 is no UDP port").arg(port);
        return false;
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    // inet_pton takes numeric forms only, so "localhost" is the one name mapped by hand; any other
    // name fails below.
    const QByteArray name = (host == QStringLiteral("localhost") ? QStringLiteral("127.0.0.1") : host).toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // inet_pton returns 1 on success; "::1" fails as IPv4 and is then taken as IPv6, and length
    // tells bind which structure is filled.
    if (inet_pton(AF_INET, name.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, name.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        FError = Text("OSC: \"%1\" is not an IP address; the board runs without OSC").arg(host);
        return false;
    }
    const int s = socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        FError = Text("OSC: no socket (%1); the board runs without OSC").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (address.ss_family == AF_INET6) {
        // Only the address asked for: an IPv6 socket must not take IPv4 traffic as well.
        const int one = 1;
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    }
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        // errno is saved first because close may overwrite it.
        const int e = errno;
        close(s);
        if (e == EADDRINUSE)
            FError = Text("OSC: port %1 is already in use on %2; the board runs without OSC").arg(port).arg(host);
        else if (e == EADDRNOTAVAIL)
            FError = Text("OSC: %1 is not an address of this computer; the board runs without OSC").arg(host);
        else
            FError = Text("OSC: cannot listen on %1 (%2); the board runs without OSC")
                         .arg(where, QString::fromLocal8Bit(std::strerror(e)));
        return false;
    }
    // The port is read back from the socket as bound rather than copied from the argument.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof(bound);
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    FPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWake < 0) {
        close(s);
        // Reset so Port() reads 0 after a failed Start.
        FPort = 0;
        FError = Text("OSC: cannot start the receiver (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The descriptors are stored only after every step succeeded, and before the thread starts,
    // since Run reads both.
    FSocket = s;
    FThread = std::thread([this] { Run(); });
    return true;
}

void TOscListener::Stop()
{
    // Only a running thread needs waking: the eventfd counter turns nonzero, poll reports it
    // readable, and join waits for Run to return.
    if (FThread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(FWake, &one, sizeof(one));
        FThread.join();
    }
    if (FSocket >= 0)
        close(FSocket);
    if (FWake >= 0)
        close(FWake);
    // Reset to -1 so a later Stop, such as the destructor's, closes nothing twice.
    FSocket = -1;
    FWake = -1;
    FPort = 0;
}

void TOscListener::Run()
{
    // One byte more than the parser looks at, so a larger datagram is seen as larger (MSG_TRUNC gives
    // its real size anyway).
    alignas(8) std::array<unsigned char, OscMaxPacket + 1> buffer;
    std::array<pollfd, 2> fds{{{FSocket, POLLIN, 0}, {FWake, POLLIN, 0}}};
    for (;;) {
        fds[0].revents = 0;
        fds[1].revents = 0;
        // A timeout of -1 waits without end; a signal retries, any other error ends the thread,
        // which Stop still joins.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the socket, so Stop ends the loop even with datagrams still pending.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        // With MSG_TRUNC recv returns the datagram's full length, e.g. 2000 for a 2000-byte
        // datagram, which the parser rejects as larger than 1024; MSG_DONTWAIT keeps recv from
        // blocking, and a failed recv is not counted.
        const ssize_t n = recv(FSocket, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0)
            continue;
        const TOscCommand command = ParseOscPacket(buffer.data(), static_cast<size_t>(n));
        if (command.Reject != TOscReject::None) {
            FIgnored.fetch_add(1, std::memory_order_relaxed);
        } else {
            // Queued to the object's (the GUI) thread; a call still queued when the object goes is
            // dropped with it.
            QMetaObject::invokeMethod(this, [this, command] { emit Command(command); }, Qt::QueuedConnection);
        }
        // Counted once handled: whoever sees the count also sees the datagram ignored or its command
        // queued.
        FReceived.fetch_add(1, std::memory_order_release);
    }
}

}  // namespace vorn
