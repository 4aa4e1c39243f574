#pragma once
// TMidiInput: listens to one MIDI input port, found by a part of its name, and hands each channel
// message a binding can answer to (a note-on, a controller) to the GUI thread (signal Message,
// queued).  The port may come and go: a port that disappears is closed, and the input is opened
// again when a port of that name shows up.
//
// The MIDI systems are the ALSA sequencer and JACK, both through RtMidi; the ALSA sequencer is
// looked at first.  A JACK server is never started by the board: one that is not running is
// looked for again at the next poll.
//
// Threads: Start and Stop run on the GUI thread, which owns the object.  A watching thread of its
// own looks at the port list every PollMs (opening a port may block for a moment, and the list is
// not to be read on the GUI thread).  The messages come on the MIDI system's thread (RtMidi's
// callback), which decodes them and posts them.  The port name and the state are guarded by a
// mutex; the counter is an atomic, raised after the message was posted.

#include "model/MidiBinding.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace vorn {

class TMidiInput : public QObject {
    Q_OBJECT

public:
    explicit TMidiInput(QObject* parent = nullptr);
    ~TMidiInput() override;

    // Listens to the first input port whose name contains `name` (letter case aside), now or once
    // it appears.  Stops an earlier listening first.  An empty name stops.
    void Start(const QString& name);
    void Stop();
    bool Running() const { return FThread.joinable(); }
    QString Name() const { return FName; }

    enum class TState : uint8_t {
        Off,       // not started
        Waiting,   // no input port of that name is there (yet)
        Open,      // listening to OpenPort()
        NoSystem,  // neither the ALSA sequencer nor a JACK server can be reached
    };
    TState State() const;
    QString OpenPort() const;  // the full name of the port listened to; empty unless Open

    // The input ports present now, of every MIDI system that can be reached, as the names Start
    // matches against.  Blocks for as long as asking the systems takes.
    static QStringList Ports();

    // How often the watching thread looks at the port list (milliseconds; tests make it shorter).
    static std::atomic<int> PollMs;

    // Channel messages received while open (decoded as a note-on or a controller, or not).
    uint64_t Received() const { return FReceived.load(std::memory_order_acquire); }

signals:
    void Message(vorn::TMidiEvent event);
    // The state or the open port changed (queued to the GUI thread).
    void StateChanged();

private:
    struct TWatch;
    void Run();
    void SetState(TState state, const QString& port);
    static void OnMessage(double stamp, std::vector<unsigned char>* message, void* self);

    QString FName;
    std::thread FThread;
    mutable std::mutex FMutex;  // guards FStop, FState, FOpenPort
    std::condition_variable FWake;
    bool FStop = false;
    TState FState = TState::Off;
    QString FOpenPort;
    std::atomic<uint64_t> FReceived{0};
};

}  // namespace vorn
