// Benchmarks of the play path on the real main window (offscreen, engine rendering offline):
//
// 1. key-down to sound: from a key event entering the application until the cue's player plays,
//    through the keyboard layer, the key-down step and the play click; then the number of output
//    buffers rendered until one holds the cue's sound (the target is the very next one);
// 2. OSC to sound, measured the same way: from the datagram leaving a client socket on the loopback
//    address until the cue's player plays (listener thread, parser, queued to the GUI thread, the
//    same play control), then the buffers until the cue sounds;
// 3. MIDI to sound, the same again: from a note-on leaving a JACK client's output port (the bench
//    starts a JACK server of its own on the dummy backend) until the cue's player plays, then the
//    buffers until the cue sounds; the JACK period (64 frames) is part of that path;
// 4. the GUI-thread cost of one playback tick with 64 playing tiles, without fades and with a fade
//    running on every tile (the worst case: volume and bar set on each).
//
// Prints medians (and the 90th percentile) over many runs.  Usage: bench_play [runs]

#include "../../tests/app/play/JackServer.h"
#include "../../tests/app/play/WavFile.h"

#include "app/uFrmMain.h"
#include "audio/AudioEngine.h"
#include "dialogs/RemoteRec.h"
#include "dialogs/SetupRec.h"
#include "model/KeyTable.h"
#include "model/PlayerTable.h"
#include "platform/ErrorHandler.h"
#include "remote/MidiInput.h"
#include "remote/OscListener.h"

#include <RtMidi.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace vorn;
using Clock = std::chrono::steady_clock;

namespace {

struct TStats {
    double median = 0;
    double p90 = 0;
    double max = 0;
};

TStats Summarize(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return {};
    return {v[v.size() / 2], v[v.size() * 9 / 10], v.back()};
}

// One OSC message "/vorn/tile/toggle i 0", as any client sends it.
const unsigned char OscToggle0[] = {'/', 'v', 'o', 'r', 'n', '/', 't', 'i', 'l', 'e', '/', 't', 'o', 'g',
                                    'g', 'l', 'e', 0,   0,   0,   ',', 'i', 0,   0,   0,   0,   0,   0};

// Prints one row of the trigger-to-sound table: the time until the player plays, the buffers until
// the output holds the cue, and both together in ms (each buffer counted whole).
void PrintRow(const char* name, const std::vector<double>& toPlay, const std::vector<double>& buffers)
{
    const TStats t = Summarize(toPlay);
    const TStats b = Summarize(buffers);
    const double bufferMs = AudioEngine().BufferFrames() * 1000.0 / 48000.0;
    std::vector<double> total;
    for (size_t r = 0; r < toPlay.size(); ++r)
        total.push_back(toPlay[r] / 1000.0 + buffers[r] * bufferMs);
    const TStats ms = Summarize(total);
    std::printf("%-28s to playing: median %7.1f us, max %8.1f us | buffers: median %.0f, max %.0f | "
                "ms: median %.2f, max %.2f  (%zu runs, buffer %.2f ms)\n",
                name, t.median, t.max, b.median, b.max, ms.median, ms.max, toPlay.size(), bufferMs);
}

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Renders one output buffer; true when it holds sound.
bool RenderBuffer(std::vector<float>& buffer)
{
    const int frames = AudioEngine().BufferFrames();
    buffer.assign(static_cast<size_t>(frames) * 2, 0.0f);
    AudioEngine().Render(buffer.data(), frames);
    return std::any_of(buffer.begin(), buffer.end(), [](float s) { return std::abs(s) > 1e-6f; });
}

void Drain(std::vector<float>& buffer, int buffers)
{
    for (int b = 0; b < buffers; ++b)
        RenderBuffer(buffer);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;

    QTemporaryDir dir;
    InitPlayerTable();
    InitKeyTable();
    ResetSetupRec();
    SetSetupFileName(dir.filePath(QStringLiteral("vorn.ini")));
    SetMainSheetFileName(dir.filePath(QStringLiteral("vorn.lst")));
    SetErrorReporter(
        [](const QString& message) { std::fprintf(stderr, "error: %s\n", qPrintable(message)); });
    AudioEngine().StartOffline();

    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    test::WriteConstantWav(tone, 600.0, 0.25f);
    SetupRec.PlayerMax = 64;
    SetupRec.FadeCount = 20;
    SetupRec.StopStyle = 0;

    std::vector<float> buffer;
    {
        TFrmMain form;
        form.Timer1.stop();
        form.Timer3.stop();
        form.TimerBanner.stop();
        form.show();
        for (int i = 0; i < 64; ++i) {
            PlayerTable[i].FileName = QStringList{tone};
            PlayerTable[i].FileCurr = 0;
            form.ZAMBOPlayerUpdate(i);
            form.ZAMBOPlayerFileNameSet(i);
        }
        PlayerTable[0].Key = 71;  // F1
        form.ZAMBOPlayerUpdate(0);

        // --- 1. key-down to sound -------------------------------------------------------------
        std::vector<double> keyToPlay;
        std::vector<double> buffersToSound;
        for (int r = 0; r < runs; ++r) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier, 67, 0xffbe, 0);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier, 67, 0xffbe, 0);
            const auto t0 = Clock::now();
            QApplication::sendEvent(&form, &press);
            // The key-down step is posted right behind the key event; the event loop runs it next.
            QCoreApplication::sendPostedEvents();
            const auto t1 = Clock::now();
            if (!form.ZAMBOPlayerisPlay(0)) {
                std::fprintf(stderr, "run %d: the key did not start the cue\n", r);
                return 1;
            }
            keyToPlay.push_back(Micros(t1 - t0));
            int n = 1;
            while (!RenderBuffer(buffer) && n < 100)
                ++n;
            buffersToSound.push_back(n);
            QApplication::sendEvent(&form, &release);
            form.PlayerStopNow(0);
            Drain(buffer, 4);  // the stop's fade ends
        }
        const TStats key = Summarize(keyToPlay);
        const TStats bufs = Summarize(buffersToSound);
        std::printf("key-down to playing (GUI thread): median %.1f us, p90 %.1f us  (%d runs)\n", key.median,
                    key.p90, runs);
        std::printf(
            "output buffers until the cue sounds: median %.0f, max %.0f  (buffer %d frames = %.2f ms)\n",
            bufs.median, *std::max_element(buffersToSound.begin(), buffersToSound.end()),
            AudioEngine().BufferFrames(), AudioEngine().BufferFrames() * 1000.0 / 48000.0);

        PrintRow("key press", keyToPlay, buffersToSound);

        // --- 2. OSC datagram to sound --------------------------------------------------------------
        RemoteRec.OscPort = 0;
        {
            // A free port, asked from the system.
            const int probe = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a));
            socklen_t n = sizeof(a);
            getsockname(probe, reinterpret_cast<sockaddr*>(&a), &n);
            RemoteRec.OscPort = ntohs(a.sin_port);
            close(probe);
        }
        RemoteRec.OscHost = QStringLiteral("127.0.0.1");
        form.RemoteApply();
        if (!form.Osc->Listening()) {
            std::fprintf(stderr, "OSC: %s\n", qPrintable(form.Osc->Error()));
            return 1;
        }
        const int client = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(RemoteRec.OscPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<double> oscToPlay;
        std::vector<double> oscBuffers;
        for (int r = 0; r < runs; ++r) {
            const auto t0 = Clock::now();
            sendto(client, OscToggle0, sizeof(OscToggle0), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            // The GUI thread sleeps in its event loop until the listener's post wakes it, as in the program.
            while (!form.ZAMBOPlayerisPlay(0) && Micros(Clock::now() - t0) < 1e6)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const auto t1 = Clock::now();
            if (!form.ZAMBOPlayerisPlay(0)) {
                std::fprintf(stderr, "run %d: the OSC message did not start the cue\n", r);
                return 1;
            }
            oscToPlay.push_back(Micros(t1 - t0));
            int n = 1;
            while (!RenderBuffer(buffer) && n < 100)
                ++n;
            oscBuffers.push_back(n);
            form.PlayerStopNow(0);
            Drain(buffer, 4);
        }
        close(client);
        PrintRow("OSC /vorn/tile/toggle 0", oscToPlay, oscBuffers);
        RemoteRec.OscPort = 0;
        form.RemoteApply();

        // --- 3. MIDI note-on to sound ----------------------------------------------------------------
        {
            test::TJackServer jack;
            QString why;
            if (!jack.Start(why, 64)) {
                std::printf("MIDI: no JACK server (%s)\n", qPrintable(why));
            } else {
                RtMidiOut out(RtMidi::UNIX_JACK, "vorn-bench-sender");
                out.openVirtualPort("Bench Pads");
                PlayerTable[0].Midi = TMidiBinding{TMidiKind::Note, 1, 60};
                TMidiInput::PollMs = 20;
                RemoteRec.MidiIn = QStringLiteral("Bench Pads");
                form.RemoteApply();
                const auto opened = Clock::now();
                while (form.Midi->State() != TMidiInput::TState::Open && Micros(Clock::now() - opened) < 5e6)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                // The connection takes hold at one of the next cycles: wait until a message arrives.
                const unsigned char idle[3] = {0xBF, 127, 0};
                const uint64_t before = form.Midi->Received();
                while (form.Midi->Received() == before && Micros(Clock::now() - opened) < 10e6) {
                    out.sendMessage(idle, 3);
                    QThread::msleep(5);
                }
                QThread::msleep(20);
                QCoreApplication::processEvents();
                std::vector<double> midiToPlay;
                std::vector<double> midiBuffers;
                int lost = 0;
                const unsigned char noteOn[3] = {0x90, 60, 100};
                for (int r = 0; r < runs && form.Midi->State() == TMidiInput::TState::Open; ++r) {
                    const auto t0 = Clock::now();
                    out.sendMessage(noteOn, 3);
                    while (!form.ZAMBOPlayerisPlay(0) && Micros(Clock::now() - t0) < 1e6)
                        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                    const auto t1 = Clock::now();
                    if (!form.ZAMBOPlayerisPlay(0)) {
                        // A JACK cycle that ran late (an xrun) drops what it carried; counted, not timed.
                        if (++lost < 10)
                            continue;
                        std::fprintf(stderr, "run %d: the note-on did not start the cue\n", r);
                        return 1;
                    }
                    midiToPlay.push_back(Micros(t1 - t0));
                    int n = 1;
                    while (!RenderBuffer(buffer) && n < 100)
                        ++n;
                    midiBuffers.push_back(n);
                    form.PlayerStopNow(0);
                    Drain(buffer, 4);
                }
                PrintRow("MIDI note-on (JACK, 64 fr)", midiToPlay, midiBuffers);
                const QString said = jack.Output();
                std::printf("MIDI messages lost in JACK: %d (the server reported %lld late cycles)\n", lost,
                            static_cast<long long>(said.count(QStringLiteral("XRun"), Qt::CaseInsensitive)));
                RemoteRec.MidiIn.clear();
                form.RemoteApply();
            }
        }

        // --- 4. tick cost with 64 playing tiles --------------------------------------------------
        for (int i = 0; i < 64; ++i)
            form.PlayerToggle(i);
        auto tickCost = [&](bool fading) {
            std::vector<double> cost;
            for (int r = 0; r < runs; ++r) {
                if (fading && r % 10 == 0)
                    for (int i = 0; i < 64; ++i)
                        PlayerTable[i].FadeIning = 1000;  // keeps a fade running through the runs
                Drain(buffer, 4);                         // about 21 ms of output between ticks
                const auto t0 = Clock::now();
                form.Timer1Timer();
                cost.push_back(Micros(Clock::now() - t0));
            }
            return Summarize(cost);
        };
        const TStats plain = tickCost(false);
        int playing = 0;
        for (int i = 0; i < 64; ++i)
            playing += form.ZAMBOPlayerisPlay(i) ? 1 : 0;
        std::printf("tick, %d playing tiles, no fades: median %.1f us, p90 %.1f us\n", playing, plain.median,
                    plain.p90);
        SetupRec.FadeCount = 1000;  // a long fade: the volume changes at every tick
        const TStats fades = tickCost(true);
        std::printf("tick, %d playing tiles, all fading: median %.1f us, p90 %.1f us\n", playing,
                    fades.median, fades.p90);
        for (int i = 0; i < 64; ++i)
            PlayerTable[i].FadeIning = 0;
    }
    SetMainSheetFileName(QString());
    SetSetupFileName(QString());
    return 0;
}
