#include "MidiInput.h"

#include <RtMidi.h>
#include <jack/jack.h>

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vorn {

std::atomic<int> TMidiInput::PollMs{1000};

namespace {

// The board's name on the MIDI systems (the JACK client, the ALSA sequencer client).
const char* const ClientName = "VORN";

void Silent(const char*) {}
void SilentRtMidi(RtMidiError::Type, const std::string&, void*) {}

// A JACK server that is not running is normal here and asked about every poll: libjack's own
// messages about it would fill the terminal.
void QuietJack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(Silent);
        jack_set_info_function(Silent);
    });
}

struct TPort {
    RtMidi::Api Api;
    std::string Name;
};

bool ContainsNoCase(const std::string& name, const QString& part)
{
    return QString::fromStdString(name).contains(part, Qt::CaseInsensitive);
}

}  // namespace

// What the watching thread keeps between polls: a client per MIDI system to read the port lists
// with, and the input that is open.
struct TMidiInput::TWatch {
    std::unique_ptr<RtMidiIn> Alsa;
    jack_client_t* Jack = nullptr;
    std::atomic<bool> JackGone{false};
    std::unique_ptr<RtMidiIn> In;
    TPort InPort{RtMidi::UNSPECIFIED, {}};

    ~TWatch()
    {
        In.reset();
        CloseJack();
    }

    void CloseJack()
    {
        if (Jack)
            jack_client_close(Jack);
        Jack = nullptr;
        JackGone = false;
    }

    // The input ports of every system that can be reached now; `reached` tells whether any could.
    std::vector<TPort> List(bool& reached)
    {
        std::vector<TPort> ports;
        reached = false;
        // Without the sequencer's device the ALSA client cannot be made, and trying says so on the
        // terminal every time.
        if (access("/dev/snd/seq", R_OK | W_OK) == 0) {
            if (!Alsa) {
                try {
                    Alsa = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, ClientName);
                    Alsa->setErrorCallback(SilentRtMidi);
                } catch (const RtMidiError&) {
                    Alsa.reset();
                }
            }
            if (Alsa) {
                reached = true;
                const unsigned n = Alsa->getPortCount();
                for (unsigned i = 0; i < n; ++i)
                    ports.push_back({RtMidi::LINUX_ALSA, Alsa->getPortName(i)});
            }
        }
        if (JackGone) {
            // The server went away: the input on it went with it.
            if (In && InPort.Api == RtMidi::UNIX_JACK)
                In.reset();
            CloseJack();
        }
        if (!Jack) {
            QuietJack();
            jack_status_t status{};
            Jack = jack_client_open(ClientName, JackNoStartServer, &status);
            if (Jack) {
                jack_on_shutdown(
                    Jack, [](void* watch) { static_cast<TWatch*>(watch)->JackGone = true; }, this);
                jack_activate(Jack);
            }
        }
        if (Jack) {
            reached = true;
            if (const char** names = jack_get_ports(Jack, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
                for (const char** p = names; *p; ++p)
                    ports.push_back({RtMidi::UNIX_JACK, *p});
                jack_free(names);
            }
        }
        return ports;
    }

    // Opens the port on its system; false when it cannot be opened (it went in between, the system
    // refused).
    bool Open(const TPort& port, TMidiInput* owner)
    {
        std::unique_ptr<RtMidiIn> in;
        try {
            in = std::make_unique<RtMidiIn>(port.Api, ClientName);
        } catch (const RtMidiError&) {
            return false;
        }
        in->setErrorCallback(SilentRtMidi);
        const unsigned n = in->getPortCount();
        for (unsigned i = 0; i < n; ++i) {
            if (in->getPortName(i) != port.Name)
                continue;
            in->ignoreTypes(true, true, true);
            in->setCallback(&TMidiInput::OnMessage, owner);
            in->openPort(i, "MIDI in");
            if (!in->isPortOpen())
                return false;
            In = std::move(in);
            InPort = port;
            return true;
        }
        return false;
    }
};

TMidiInput::TMidiInput(QObject* parent) : QObject(parent) {}

TMidiInput::~TMidiInput()
{
    Stop();
}

void TMidiInput::Start(const QString& name)
{
    Stop();
    FName = name.trimmed();
    if (FName.isEmpty())
        return;
    {
        const std::lock_guard lock(FMutex);
        FStop = false;
        FState = TState::Waiting;
        FOpenPort.clear();
    }
    FThread = std::thread([this] { Run(); });
}

void TMidiInput::Stop()
{
    if (FThread.joinable()) {
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    const std::lock_guard lock(FMutex);
    FState = TState::Off;
    FOpenPort.clear();
}

TMidiInput::TState TMidiInput::State() const
{
    const std::lock_guard lock(FMutex);
    return FState;
}

QString TMidiInput::OpenPort() const
{
    const std::lock_guard lock(FMutex);
    return FOpenPort;
}

QStringList TMidiInput::Ports()
{
    TWatch watch;
    bool reached = false;
    QStringList names;
    for (const TPort& p : watch.List(reached))
        names.push_back(QString::fromStdString(p.Name));
    return names;
}

void TMidiInput::SetState(TState state, const QString& port)
{
    {
        const std::lock_guard lock(FMutex);
        if (FState == state && FOpenPort == port)
            return;
        FState = state;
        FOpenPort = port;
    }
    emit StateChanged();
}

void TMidiInput::Run()
{
    TWatch watch;
    std::unique_lock lock(FMutex);
    while (!FStop) {
        lock.unlock();
        bool reached = false;
        const std::vector<TPort> ports = watch.List(reached);
        if (watch.In) {
            bool present = false;
            for (const TPort& p : ports)
                present = present || (p.Api == watch.InPort.Api && p.Name == watch.InPort.Name);
            if (!present)
                watch.In.reset();
        }
        if (!watch.In) {
            for (const TPort& p : ports) {
                if (ContainsNoCase(p.Name, FName) && watch.Open(p, this))
                    break;
            }
        }
        if (watch.In)
            SetState(TState::Open, QString::fromStdString(watch.InPort.Name));
        else
            SetState(reached ? TState::Waiting : TState::NoSystem, QString());
        lock.lock();
        FWake.wait_for(lock, std::chrono::milliseconds(PollMs.load()), [this] { return FStop; });
    }
    lock.unlock();
    // The input closes here, on this thread, before Stop returns: no message comes after it.
}

void TMidiInput::OnMessage(double, std::vector<unsigned char>* message, void* self)
{
    auto* input = static_cast<TMidiInput*>(self);
    if (!message || message->empty())
        return;
    const TMidiEvent event = DecodeMidiMessage(message->data(), message->size());
    if (event.Kind != TMidiKind::None)
        emit input->Message(event);
    // Counted once posted, so whoever sees the count finds the message in the GUI thread's queue.
    input->FReceived.fetch_add(1, std::memory_order_release);
}

}  // namespace vorn
