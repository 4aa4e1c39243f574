// Key press to sound at a sound server: the real main window (offscreen) plays on a PulseAudio null
// sink of a private server through the real output path (SDL's PulseAudio driver), and a recorder
// (parec) on the sink's monitor watches for the first sample that is not silent.  For each buffer size
// it prints the median, 90th percentile and maximum over many presses of the time from the key event
// entering the application to that sample reaching the recorder.
//
// The figure includes the recorder's own latency (its fragment, asked at 1 ms), the same for every
// buffer size; the differences between the rows are the output's.  Each press comes at a random
// moment of the output's buffer period, so the rows are averages over its phase.
//
// Needs pulseaudio and parec (Debian: pulseaudio pulseaudio-utils).
// Usage: bench_key_to_sink [presses per size] [sizes...]   (default 200 presses; 128 256 512)

#include "../../tests/app/play/WavFile.h"

#include "app/uFrmMain.h"
#include "audio/AudioEngine.h"
#include "dialogs/SetupRec.h"
#include "model/KeyTable.h"
#include "model/PlayerTable.h"
#include "platform/ErrorHandler.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstring>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace vorn;
using Clock = std::chrono::steady_clock;

namespace {

// parec on a sink's monitor, read on a thread of its own.  Armed, it notes the moment the first chunk
// holding a sample louder than the threshold arrives.
class TMonitor {
public:
    bool Start(const QString& server, const QString& source)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const QByteArray env = ("PULSE_SERVER=" + server).toUtf8();
        const QByteArray device = source.toUtf8();
        FPid = fork();
        if (FPid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            putenv(const_cast<char*>(env.constData()));
            execlp("parec", "parec", "-d", device.constData(), "--raw", "--format=float32le", "--channels=2",
                   "--rate=48000", "--latency-msec=1", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        FFd = fds[0];
        FReader = std::thread([this] { Read(); });
        return FPid > 0;
    }
    ~TMonitor()
    {
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
        }
        if (FReader.joinable())
            FReader.join();
        if (FFd >= 0)
            close(FFd);
    }
    void Arm()
    {
        FHeard.store(0, std::memory_order_relaxed);
        FArmed.store(true, std::memory_order_release);
    }
    // Steady-clock ns of the first loud chunk after Arm; 0 while none.
    int64_t Heard() const { return FHeard.load(std::memory_order_acquire); }
    int64_t Bytes() const { return FBytes.load(std::memory_order_relaxed); }

private:
    void Read()
    {
        std::vector<float> chunk(512);
        size_t carry = 0;  // bytes of a partial float
        for (;;) {
            const ssize_t got = read(FFd, reinterpret_cast<char*>(chunk.data()) + carry, chunk.size() * 4 - carry);
            if (got <= 0)
                return;
            const auto now = Clock::now();
            FBytes.fetch_add(got, std::memory_order_relaxed);
            const size_t bytes = carry + static_cast<size_t>(got);
            const size_t floats = bytes / 4;
            if (FArmed.load(std::memory_order_acquire)) {
                for (size_t i = 0; i < floats; ++i) {
                    if (std::fabs(chunk[i]) > 0.01f) {
                        FHeard.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
                                     std::memory_order_release);
                        FArmed.store(false, std::memory_order_release);
                        break;
                    }
                }
            }
            carry = bytes % 4;
            if (carry)
                std::memcpy(chunk.data(), reinterpret_cast<char*>(chunk.data()) + floats * 4, carry);
        }
    }

    pid_t FPid = -1;
    int FFd = -1;
    std::thread FReader;
    std::atomic<bool> FArmed{false};
    std::atomic<int64_t> FHeard{0};
    std::atomic<int64_t> FBytes{0};
};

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

template <typename F>
bool WaitFor(F done, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {128, 256, 512};
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("parec").isEmpty()) {
        std::fprintf(stderr, "pulseaudio and parec are needed (Debian: pulseaudio pulseaudio-utils)\n");
        return 2;
    }

    // A private server with one null sink, the default.
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString socket = root + "/native";
    {
        QFile script(root + "/pa.pa");
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                                    "load-module module-null-sink sink_name=SinkA sink_properties=device.description=NullA\n"
                                    "set-default-sink SinkA\n")
                         .arg(socket)
                         .toUtf8());
    }
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root);
    env.insert("XDG_RUNTIME_DIR", root);
    env.insert("PULSE_RUNTIME_PATH", root + "/rt");
    env.insert("PULSE_STATE_PATH", root + "/st");
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-F",
                                root + "/pa.pa", "--log-target=stderr"});
    if (!server.waitForStarted(5000) || !WaitFor([&] { return QFile::exists(socket); }, 10000)) {
        std::fprintf(stderr, "the private pulseaudio server did not start\n");
        return 1;
    }
    QThread::msleep(300);
    const QString serverAddress = "unix:" + socket;
    setenv("PULSE_SERVER", serverAddress.toUtf8().constData(), 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);

    auto recorder = std::make_unique<TMonitor>();
    TMonitor& monitor = *recorder;
    if (!monitor.Start(serverAddress, "SinkA.monitor") || !WaitFor([&] { return monitor.Bytes() > 0; }, 5000)) {
        std::fprintf(stderr, "parec records nothing\n");
        return 1;
    }

    InitPlayerTable();
    InitKeyTable();
    ResetSetupRec();
    SetSetupFileName(dir.filePath(QStringLiteral("vorn.ini")));
    SetMainSheetFileName(dir.filePath(QStringLiteral("vorn.lst")));
    SetErrorReporter([](const QString& message) { std::fprintf(stderr, "error: %s\n", qPrintable(message)); });
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    test::WriteConstantWav(tone, 30.0, 0.25f);
    SetupRec.PlayerMax = 8;
    SetupRec.StopStyle = 0;

    std::mt19937 random(15);
    std::uniform_int_distribution<int> pause(0, 12000);  // us: a random phase of the output's period
    std::printf("key press to the first sound at the null sink's monitor (%d presses per size)\n", presses);
    std::vector<double> medians;
    for (const int frames : sizes) {
        AudioEngine().StartOffline();
        AudioEngine().SetOutput(QString(), frames);
        AudioEngine().Start();
        if (!AudioEngine().HasDevice()) {
            std::fprintf(stderr, "%d frames: no device (%s)\n", frames, qPrintable(AudioEngine().StatusText()));
            return 1;
        }
        std::vector<double> ms;
        int missed = 0;
        {
            TFrmMain form;
            form.show();
            PlayerTable[0].FileName = QStringList{tone};
            PlayerTable[0].FileCurr = 0;
            PlayerTable[0].Key = 71;  // F1
            form.ZAMBOPlayerUpdate(0);
            form.ZAMBOPlayerFileNameSet(0);
            // The stream runs before the first press (a PulseAudio stream takes a while to start).
            const uint64_t before = AudioEngine().BuffersRendered();
            WaitFor([&] { return AudioEngine().BuffersRendered() > before + 50; }, 10000);
            for (int r = 0; r < presses; ++r) {
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
                monitor.Arm();
                QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier, 67, 0xffbe, 0);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier, 67, 0xffbe, 0);
                const auto t0 = Clock::now();
                QApplication::sendEvent(&form, &press);
                QCoreApplication::sendPostedEvents();
                if (WaitFor([&] { return monitor.Heard() != 0; }, 1000)) {
                    const double t = static_cast<double>(monitor.Heard() -
                                                         std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                             t0.time_since_epoch())
                                                             .count());
                    ms.push_back(t / 1e6);
                } else {
                    ++missed;
                }
                QApplication::sendEvent(&form, &release);
                form.PlayerStopNow(0);
                // The stop's fade and whatever the sink still holds have passed before the next press.
                WaitFor([] { return false; }, 150);
            }
        }
        const TStats s = Summarize(ms);
        medians.push_back(s.median);
        std::printf("%5d frames (%5.2f ms buffer, device %d): median %6.2f ms, p90 %6.2f ms, max %6.2f ms  (%zu "
                    "presses%s)\n",
                    frames, frames * 1000.0 / 48000.0, AudioEngine().BufferFrames(), s.median, s.p90, s.max, ms.size(),
                    missed ? qPrintable(QStringLiteral(", %1 not heard").arg(missed)) : "");
        std::fflush(stdout);
    }
    for (size_t i = 1; i < sizes.size(); ++i)
        std::printf("%d -> %d frames: median %+.2f ms\n", sizes[i - 1], sizes[i], medians[i] - medians[i - 1]);
    AudioEngine().StartOffline();
    recorder.reset();  // before its server goes
    server.terminate();
    server.waitForFinished(3000);
    return 0;
}
