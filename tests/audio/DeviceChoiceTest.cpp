// The output device chosen by name, against a private PulseAudio server with null sinks: the board
// plays on the chosen sink only, a name that is not there falls back to the default and says so, a
// sink that appears later is taken up, and a move keeps the sounds going.  Each sink's monitor is
// recorded with parec and judged on its samples.  Without pulseaudio and parec on the machine the
// tests are skipped with the reason.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/MediaPlayer.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace vorn {
namespace {

using namespace std::chrono_literals;
constexpr TMediaTime Second = 10'000'000;

using test::WaitFor;

// A helper program (the server, pactl, parec) with its output going to a file.  Started with
// posix_spawn rather than QProcess: once QProcess has started a child (with vfork semantics, the
// child sharing this process's memory), ThreadSanitizer takes this process for the child of a
// multi-threaded fork (a new thread then ends it with "starting new threads after multi-threaded
// fork"), misses this process's locks and reports races on data every thread touches under its mutex.
class TChild {
public:
    TChild() = default;
    ~TChild() { Stop(); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    // Starts `program` (looked up in PATH) with the environment of this process plus `env`; its
    // standard output and error go to `output`.
    bool Start(const QString& program, const QStringList& args, const QProcessEnvironment& env, const QString& output)
    {
        std::vector<QByteArray> strings;
        strings.push_back(QFile::encodeName(program));
        for (const QString& arg : args)
            strings.push_back(arg.toLocal8Bit());
        const size_t argc = strings.size();
        for (const QString& entry : env.toStringList())
            strings.push_back(entry.toLocal8Bit());
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (size_t i = 0; i < strings.size(); ++i)
            (i < argc ? argv : envp).push_back(strings[i].data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const QByteArray out = QFile::encodeName(output);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int res = posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (res != 0)
            FPid = -1;
        return res == 0;
    }
    // Waits at most `ms` for the program to end; true when it has.
    bool Wait(int ms)
    {
        for (int waited = 0; FPid > 0; waited += 5) {
            int status = 0;
            const pid_t done = waitpid(FPid, &status, WNOHANG);
            if (done == FPid || (done < 0 && errno != EINTR))
                FPid = -1;
            else if (waited >= ms)
                return false;
            else
                std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    bool Running() const { return FPid > 0; }
    void Signal(int signal) const
    {
        if (FPid > 0)
            kill(FPid, signal);
    }
    // Asks the program to end, and ends it when it does not.
    void Stop()
    {
        if (FPid <= 0)
            return;
        kill(FPid, SIGTERM);
        if (!Wait(3000)) {
            kill(FPid, SIGKILL);
            Wait(3000);
        }
    }

private:
    pid_t FPid = -1;
};

// A PulseAudio server of this test only: its socket and state in a temporary folder, two null sinks
// ("NullA", the default, and "NullB") at the engine's 48 kHz.  It loads these modules and nothing
// else (-n): none of the server's policies (stream-restore, switch-on-connect, ...) moves a stream to
// another sink by itself, so where a sound goes is the engine's doing alone.
class TPrivatePulse {
public:
    bool Start(QString* why)
    {
        if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("parec").isEmpty() ||
            QStandardPaths::findExecutable("pactl").isEmpty()) {
            *why = "pulseaudio, pactl or parec is not installed (Debian: pulseaudio pulseaudio-utils)";
            return false;
        }
        const QString root = FDir.Root();
        FSocket = root + "/native";
        test::WriteAll(root + "/pa.pa",
                       QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                                      "load-module module-null-sink sink_name=SinkA rate=48000 sink_properties=device.description=NullA\n"
                                      "load-module module-null-sink sink_name=SinkB rate=48000 sink_properties=device.description=NullB\n"
                                      "set-default-sink SinkA\n")
                           .arg(FSocket)
                           .toUtf8());
        // Without shared memory every client's audio passes through the server's main thread, which
        // runs at nice -11 (its sink threads are round-robin): on two cores with two busy loops that
        // thread, not the engine's device thread, is what comes late.  At 256 frames a 13 s take then
        // holds a median of 90 runs of silence of 1.3 to 18 ms (server's main thread at real-time
        // priority: 7; the device thread at real-time priority instead: 206, no better); with shared
        // memory 2 (1 with the device thread at real-time priority: within the noise).  The breaks
        // are tolerated below rather than avoided.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root);
        env.insert("XDG_RUNTIME_DIR", root);
        env.insert("PULSE_RUNTIME_PATH", root + "/rt");
        env.insert("PULSE_STATE_PATH", root + "/st");
        if (!FServer.Start("pulseaudio",
                           {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-F", root + "/pa.pa",
                            "--log-target=stderr"},
                           env, root + "/server.log")) {
            *why = "pulseaudio did not start";
            return false;
        }
        if (!WaitFor([&] { return Pactl({"list", "short", "sinks"}).contains("SinkB"); }, 10000ms)) {
            *why = "the private pulseaudio server did not come up: " + QString::fromUtf8(test::ReadAll(root + "/server.log"));
            return false;
        }
        // The engine's SDL talks to this server only.
        setenv("PULSE_SERVER", ("unix:" + FSocket).toUtf8().constData(), 1);
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
        return true;
    }
    QString Pactl(const QStringList& args) const
    {
        const QString output = FDir.Path(QStringLiteral("pactl.out"));
        TChild p;
        if (!p.Start("pactl", args, ClientEnvironment(), output))
            return QString();
        p.Wait(5000);
        return QString::fromUtf8(test::ReadAll(output));
    }
    // SIGSTOP: the server stops answering (as a hung sound server does); SIGCONT: it answers again.
    void SignalServer(int signal) const { FServer.Signal(signal); }
    // Monitors of sinks being recorded (interleaved stereo at 48 kHz each), from StartRecording until
    // Finish, so that a take can span a change of device.
    class TRecording {
    public:
        std::vector<std::vector<float>> Finish()
        {
            std::vector<std::vector<float>> takes;
            for (size_t i = 0; i < FRecorders.size(); ++i) {
                FRecorders[i]->Stop();
                const QByteArray raw = test::ReadAll(FFiles[static_cast<qsizetype>(i)]);
                std::vector<float> samples(static_cast<size_t>(raw.size()) / sizeof(float));
                if (!samples.empty())
                    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
                takes.push_back(std::move(samples));
            }
            FRecorders.clear();
            return takes;
        }

    private:
        friend class TPrivatePulse;
        std::vector<std::unique_ptr<TChild>> FRecorders;
        QStringList FFiles;
    };
    // Starts recording the monitors of the sinks (each of which must exist).
    std::unique_ptr<TRecording> StartRecording(const QStringList& sinks) const
    {
        auto recording = std::make_unique<TRecording>();
        for (const QString& sink : sinks) {
            auto p = std::make_unique<TChild>();
            recording->FFiles << FDir.Path(QStringLiteral("rec-%1-%2.raw").arg(sink).arg(++FTakes));
            p->Start("parec",
                     {"-d", sink + ".monitor", "--raw", "--format=float32le", "--channels=2", "--rate=48000",
                      "--latency-msec=20"},
                     ClientEnvironment(), recording->FFiles.back());
            recording->FRecorders.push_back(std::move(p));
        }
        return recording;
    }
    // Records the monitors of the sinks at the same time for `ms`.
    std::vector<std::vector<float>> Record(const QStringList& sinks, int ms) const
    {
        const auto recording = StartRecording(sinks);
        QThread::msleep(static_cast<unsigned long>(ms));
        return recording->Finish();
    }
    // Records a sink's monitor for `ms` and returns the peak magnitude of what came out of it.
    float MonitorPeak(const QString& sink, int ms) const
    {
        float peak = 0.0f;
        const auto takes = Record({sink}, ms);
        for (const float x : takes.front())
            peak = std::max(peak, std::fabs(x));
        return peak;
    }

private:
    QProcessEnvironment ClientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", "unix:" + FSocket);
        return env;
    }

    test::TTempDir FDir;
    QString FSocket;
    TChild FServer;
    mutable int FTakes = 0;
};

class DeviceChoice : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Pulse = new TPrivatePulse;
        if (!Pulse->Start(&Why)) {
            delete Pulse;
            Pulse = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        AudioEngine().StartOffline();
        AudioEngine().SetOutput(QString(), 256);
        AudioEngine().SetPreviewOutput(QString());
        delete Pulse;
        Pulse = nullptr;
    }
    void SetUp() override
    {
        if (!Pulse)
            GTEST_SKIP() << qPrintable(Why);
        AudioEngine().StartOffline();  // a fresh start for each test
        AudioEngine().SetPreviewOutput(QString());
    }
    static constexpr double kToneLevel = 0.5;  // the amplitude of Tone()'s sine
    // A break in a take: a run of this many samples or more below kQuiet (a dry stream's silence is
    // digital zero; a tone of kToneLevel is never that close to zero for that long).
    static constexpr float kQuiet = 1e-4f;
    static constexpr size_t kQuietRun = 8;
    QString Tone(double seconds, double hz = 440.0)
    {
        const QString path = Dir.Path(QStringLiteral("tone%1.wav").arg(hz));
        test::WriteWav(path, 48000, 2, static_cast<int64_t>(seconds * 48000), [hz](int64_t n, int) {
            return static_cast<int>(std::lround(kToneLevel * 32767.0 * std::sin(2.0 * M_PI * hz * n / 48000.0)));
        });
        return path;
    }
    // The largest amplitude of the `hz` component of the left channel in any 100 ms of the take
    // (Goertzel per piece: a stream that has just been opened reaches the sink's monitor some time
    // after the recording starts).  A tone of amplitude a reads about a, another frequency about 0.
    // The pieces are Hann-windowed and overlap by half, which keeps the spread of a tone that starts
    // in a piece small; small, not nothing: a break in a tone of 0.5 still reads up to about 0.015 at
    // another frequency, so whether a sink carries any of another sound is ForeignTone's question.
    //
    // The pieces lie between the take's runs of silence: on a loaded machine the server's breaks (see
    // Start) come every 10 ms or so, and a 100 ms piece across ten of them reads the tone at half its
    // level or less although every stretch between them carries it in full.  A stretch shorter than
    // 100 ms is measured whole, down to 10 ms (four periods of the lowest tone).
    static double ToneAmplitude(const std::vector<float>& stereo, double hz)
    {
        constexpr size_t kPiece = 4800;
        constexpr size_t kShortest = 480;
        const double coeff = 2.0 * std::cos(2.0 * M_PI * hz / 48000.0);
        const size_t frames = stereo.size() / 2;
        double best = 0.0;
        const auto measure = [&](size_t from, size_t to) {
            if (to - from < kShortest)
                return;
            const size_t window = std::min(kPiece, to - from);
            for (size_t at = from; at + window <= to; at += window / 2) {
                double s1 = 0.0;
                double s2 = 0.0;
                for (size_t i = 0; i < window; ++i) {
                    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / window);
                    const double s0 = w * stereo[2 * (at + i)] + coeff * s1 - s2;
                    s2 = s1;
                    s1 = s0;
                }
                const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
                // The Hann window's sum is window / 2.
                best = std::max(best, 4.0 * std::sqrt(std::max(0.0, power)) / static_cast<double>(window));
            }
        };
        size_t from = 0;
        for (size_t n = 0; n < frames;) {
            size_t end = n;
            while (end < frames && std::fabs(stereo[2 * end]) < kQuiet)
                ++end;
            if (end - n >= kQuietRun) {
                measure(from, n);
                from = end;
            }
            n = std::max(end, n + 1);
        }
        measure(from, frames);
        return best;
    }
    // How much of the `other` tone a sink carries besides its own tone `own` (a tone of Tone(), or
    // nothing): the largest amplitude of `other` in any 10 ms of the take once the own tone is taken
    // out.  About 1e-6 when nothing else reaches the sink; a millisecond of the other tone, added to
    // the own tone or in its place, reads 0.005 or more wherever it falls in the take.
    //
    // ToneAmplitude alone cannot tell a faint other sound from a break in the own tone: when a playback
    // stream runs dry on a loaded machine or under the sanitizers, the server plays silence for a
    // millisecond or a few (see Start for whose lateness that mostly is), and when parec falls behind,
    // samples of the monitor are dropped.  Each break is a step in a tone of 0.5, and its spread reads
    // 0.002 to 0.015 at the other frequency.  So the take is cut at its breaks (runs of silence, and
    // jumps larger than the two tones' own sample-to-sample curvature), a sine of `own` is fitted to
    // each 2 ms block of a stretch and taken away, and what is left is measured.  A block whose sine
    // is not the tone's level is someone else's sound and stays whole.  A server that drops a few
    // frames of a stream (seen under load: 3 frames, the tone's phase stepping without a jump) leaves
    // one block the sine does not fit between two it does; that block is left out.
    // A sine of the own frequency fitted by least squares to frames [from, to) of channel c.
    struct TBlockFit {
        double A = 0.0, B = 0.0;  // a sin + b cos
        double Residue = 0.0;     // the largest difference left
    };
    static constexpr size_t kBlock = 96;  // 2 ms
    static constexpr double kSpliceResidue = 0.005;
    static TBlockFit FitSine(const std::vector<float>& stereo, size_t c, size_t from, size_t to, double step)
    {
        double ss = 0.0, cc = 0.0, sc = 0.0, xs = 0.0, xc = 0.0;
        for (size_t n = from; n < to; ++n) {
            const double sn = std::sin(step * static_cast<double>(n));
            const double cs = std::cos(step * static_cast<double>(n));
            const double x = stereo[2 * n + c];
            ss += sn * sn;
            cc += cs * cs;
            sc += sn * cs;
            xs += x * sn;
            xc += x * cs;
        }
        TBlockFit f;
        const double det = ss * cc - sc * sc;
        if (det == 0.0)
            return f;
        f.A = (xs * cc - xc * sc) / det;
        f.B = (xc * ss - xs * sc) / det;
        for (size_t n = from; n < to; ++n)
            f.Residue = std::max(f.Residue, std::fabs(stereo[2 * n + c] - f.A * std::sin(step * static_cast<double>(n)) -
                                                      f.B * std::cos(step * static_cast<double>(n))));
        return f;
    }
    static double ForeignTone(const std::vector<float>& stereo, double own, double other)
    {
        // A sine of 0.5 at 1 kHz curves by at most 0.0086 a sample, one at 440 Hz by 0.0017, the two
        // together by about 0.01: a larger second difference is a break, not sound.
        constexpr float kJump = 0.02f;
        constexpr size_t kShortest = 16;  // a third of a ms: too short to fit or to matter
        const size_t frames = stereo.size() / 2;
        const auto left = [&](size_t n) { return stereo[2 * n]; };
        std::vector<bool> quiet(frames, false);
        for (size_t n = 0; n < frames;) {
            size_t end = n;
            while (end < frames && std::fabs(left(end)) < kQuiet)
                ++end;
            if (end - n >= kQuietRun)
                std::fill(quiet.begin() + static_cast<ptrdiff_t>(n), quiet.begin() + static_cast<ptrdiff_t>(end), true);
            n = std::max(end, n + 1);
        }
        std::vector<float> rest(stereo);
        const double step = 2.0 * M_PI * own / 48000.0;
        for (size_t from = 0; from < frames;) {
            if (quiet[from]) {
                ++from;
                continue;
            }
            size_t to = from + 1;
            while (to < frames && !quiet[to] &&
                   !(to >= from + 2 && std::fabs(left(to) - 2.0f * left(to - 1) + left(to - 2)) > kJump))
                ++to;
            for (size_t c = 0; c < 2; ++c) {
                if (to - from < kShortest) {
                    for (size_t n = from; n < to; ++n)
                        rest[2 * n + c] = 0.0f;
                    continue;
                }
                // The own sine is fitted block by block: a few frames dropped inside a stretch (the
                // tone's phase steps, too little for kJump) leave a residue in one block only.
                const size_t blocks = std::max<size_t>(1, (to - from) / kBlock);
                std::vector<TBlockFit> fits(blocks);
                for (size_t k = 0; k < blocks; ++k) {
                    const size_t b0 = from + k * kBlock;
                    const size_t b1 = k + 1 == blocks ? to : b0 + kBlock;
                    fits[k] = FitSine(stereo, c, b0, b1, step);
                }
                for (size_t k = 0; k < blocks; ++k) {
                    const TBlockFit& f = fits[k];
                    if (std::fabs(std::hypot(f.A, f.B) - kToneLevel) > 0.05)
                        continue;  // not the own tone: stays whole
                    const size_t b0 = from + k * kBlock;
                    const size_t b1 = k + 1 == blocks ? to : b0 + kBlock;
                    // A block the own tone does not fit, between two it fits, holds a splice: dropped.
                    // Sound of another player lasts a buffer (256 frames) at least, so it spoils two
                    // blocks or more in a row and stays.
                    const auto clean = [&](size_t j) { return fits[j].Residue <= kSpliceResidue; };
                    const bool splice = !clean(k) && (k == 0 || clean(k - 1)) && (k + 1 == blocks || clean(k + 1));
                    for (size_t n = b0; n < b1; ++n)
                        rest[2 * n + c] = splice ? 0.0f
                                                 : rest[2 * n + c] -
                                                       static_cast<float>(f.A * std::sin(step * static_cast<double>(n)) +
                                                                          f.B * std::cos(step * static_cast<double>(n)));
                }
            }
            from = to;
        }
        // Goertzel over 10 ms pieces overlapping by half, the last one ending with the take, so that
        // a trace at either end counts in full.
        constexpr size_t window = 480;
        if (frames < window)
            return 0.0;
        const double coeff = 2.0 * std::cos(2.0 * M_PI * other / 48000.0);
        double best = 0.0;
        for (size_t from = 0;; from = std::min(from + window / 2, frames - window)) {
            double s1 = 0.0;
            double s2 = 0.0;
            for (size_t i = 0; i < window; ++i) {
                const double s0 = rest[2 * (from + i)] + coeff * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
            best = std::max(best, 2.0 * std::sqrt(std::max(0.0, power)) / static_cast<double>(window));
            if (from + window == frames)
                break;
        }
        return best;
    }
    // What a take holds, for a failure's message: its length, its peak and its runs of silence.
    static std::string Describe(const std::vector<float>& stereo)
    {
        float peak = 0.0f;
        int silences = 0;
        size_t run = 0;
        for (size_t n = 0; 2 * n < stereo.size(); ++n) {
            peak = std::max(peak, std::fabs(stereo[2 * n]));
            run = std::fabs(stereo[2 * n]) < 1e-4f ? run + 1 : 0;
            if (run == 8)
                ++silences;
        }
        char text[120];
        std::snprintf(text, sizeof text, "take of %.0f ms, peak %.3f, %d runs of silence",
                      static_cast<double>(stereo.size()) / 96.0, static_cast<double>(peak), silences);
        return text;
    }
    static bool Sounds(float peak)
    {
        if (!(peak > 0.3f))
            std::printf("monitor peak %g, buffers %llu, status %s\n", peak,
                        static_cast<unsigned long long>(AudioEngine().BuffersRendered()),
                        qPrintable(AudioEngine().StatusText()));
        return peak > 0.3f;
    }
    static bool Silent(float peak) { return peak < 1e-4f; }
    // ForeignTone's limit: a sink carries none of the other tone.
    static constexpr double kNoTrace = 0.002;
    // Waits until the output's callback has run a few times (PulseAudio streams take a while to start).
    static bool WaitForOutput(TAudioEngine::TOutputId output)
    {
        if (!WaitFor([&] { return AudioEngine().HasDevice(output); }, 8000ms))
            return false;
        const uint64_t before = AudioEngine().BuffersRendered(output);
        return WaitFor([&] { return AudioEngine().BuffersRendered(output) > before + 8; }, 8000ms);
    }
    // A PulseAudio stream takes a while (here up to about 2 s) before it first asks for data: waits
    // until the device's callback runs.  Returns how long that took, in ms (-1: it never did).
    static double WaitForCallbacks()
    {
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t before = AudioEngine().BuffersRendered();
        if (!WaitFor([&] { return AudioEngine().HasDevice() && AudioEngine().BuffersRendered() > before + 8; }, 8000ms))
            return -1.0;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }

    static TPrivatePulse* Pulse;
    static QString Why;
    test::TTempDir Dir;
};
TPrivatePulse* DeviceChoice::Pulse = nullptr;
QString DeviceChoice::Why;

TEST_F(DeviceChoice, TheBoardPlaysOnTheChosenSinkOnly)
{
    struct TCase {
        const char* device;  // as chosen
        const char* sounds;  // the sink that must carry the sound
        const char* silent;
    };
    const TCase cases[] = {{"NullB", "SinkB", "SinkA"}, {"NullA", "SinkA", "SinkB"}, {"", "SinkA", "SinkB"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.device);
        AudioEngine().StartOffline();
        AudioEngine().SetOutput(QString::fromUtf8(c.device), 256);
        AudioEngine().Start();
        ASSERT_EQ(AudioEngine().Mode(), TAudioEngine::TMode::Device) << qPrintable(AudioEngine().StatusText());
        EXPECT_TRUE(AudioEngine().Notice().isEmpty()) << qPrintable(AudioEngine().Notice());
        EXPECT_TRUE(AudioEngine().OutputDeviceNames().contains("NullB"));
        TMediaPlayer player;
        player.SetFileName(Tone(5.0));
        player.Play();
        ASSERT_GE(WaitForCallbacks(), 0.0);
        EXPECT_TRUE(Sounds(Pulse->MonitorPeak(c.sounds, 600)));
        EXPECT_TRUE(Silent(Pulse->MonitorPeak(c.silent, 600)));
    }
}

TEST_F(DeviceChoice, AMissingDeviceFallsBackToTheDefaultAndIsTakenUpWhenItAppears)
{
    AudioEngine().SetOutput(QStringLiteral("NullC"), 256);
    AudioEngine().Start();
    ASSERT_EQ(AudioEngine().Mode(), TAudioEngine::TMode::Device);
    EXPECT_EQ(AudioEngine().Notice(), QStringLiteral("Output device 'NullC' not found: playing on the default"));
    TMediaPlayer player;
    player.SetFileName(Tone(20.0));
    player.Play();
    ASSERT_GE(WaitForCallbacks(), 0.0);
    EXPECT_TRUE(Sounds(Pulse->MonitorPeak("SinkA", 500)));

    // The device appears: the board moves to it within a few seconds, and the sound goes on from where
    // it was (its position keeps advancing through the move).
    Pulse->Pactl({"load-module", "module-null-sink", "sink_name=SinkC", "sink_properties=device.description=NullC"});
    const TMediaTime before = player.CurrentTime();
    EXPECT_TRUE(WaitFor([] { return AudioEngine().Notice().isEmpty() && AudioEngine().HasDevice(); }, 8000ms))
        << qPrintable(AudioEngine().Notice());
    ASSERT_GE(WaitForCallbacks(), 0.0);
    EXPECT_TRUE(Sounds(Pulse->MonitorPeak("SinkC", 600)));
    EXPECT_TRUE(Silent(Pulse->MonitorPeak("SinkA", 600)));
    EXPECT_GT(player.CurrentTime(), before + Second);
    EXPECT_EQ(player.State(), TMediaState::Playing);
}

TEST_F(DeviceChoice, ChangingTheDeviceWhilePlayingMovesTheSoundWithAShortGap)
{
    AudioEngine().SetOutput(QStringLiteral("NullA"), 256);
    AudioEngine().Start();
    TMediaPlayer player;
    player.SetFileName(Tone(20.0));
    player.Play();
    ASSERT_GE(WaitForCallbacks(), 0.0);
    EXPECT_TRUE(Sounds(Pulse->MonitorPeak("SinkA", 400)));
    const TMediaTime before = player.CurrentTime();
    const auto t0 = std::chrono::steady_clock::now();
    AudioEngine().SetOutput(QStringLiteral("NullB"), 256);
    // The move is under way once the engine has left the old device.
    ASSERT_TRUE(WaitFor([] { return !AudioEngine().HasDevice(); }, 2000ms));
    ASSERT_TRUE(WaitFor([] { return AudioEngine().HasDevice(); }, 5000ms));
    ASSERT_GE(WaitForCallbacks(), 0.0);
    const double moveMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("output moved: the new device's callback ran %.0f ms after the change\n", moveMs);
    EXPECT_TRUE(Sounds(Pulse->MonitorPeak("SinkB", 600)));
    EXPECT_TRUE(Silent(Pulse->MonitorPeak("SinkA", 600)));
    EXPECT_GT(player.CurrentTime(), before);
}

TEST_F(DeviceChoice, BufferSizesAreUsedAsAsked)
{
    for (const int frames : {64, 128, 256, 512}) {
        SCOPED_TRACE(frames);
        AudioEngine().StartOffline();
        AudioEngine().SetOutput(QStringLiteral("NullB"), frames);
        AudioEngine().Start();
        ASSERT_EQ(AudioEngine().Mode(), TAudioEngine::TMode::Device);
        EXPECT_EQ(AudioEngine().BufferFrames(), frames) << qPrintable(AudioEngine().Notice());
        TMediaPlayer player;
        player.SetFileName(Tone(3.0));
        player.Play();
        ASSERT_GE(WaitForCallbacks(), 0.0);
        EXPECT_TRUE(Sounds(Pulse->MonitorPeak("SinkB", 500)));
        EXPECT_EQ(AudioEngine().Underruns(), 0u);
    }
}

// The board plays a 440 Hz tone, the preview player 1000 Hz; each sink's monitor is recorded at the
// same time and each tone is looked for on both.
TEST_F(DeviceChoice, ThePreviewPlaysOnItsOwnSinkAndTheBoardOnItsOwn)
{
    struct TCase {
        const char* output;
        const char* preview;
        const char* boardSink;
        const char* previewSink;
    };
    const TCase cases[] = {
        {"NullA", "NullB", "SinkA", "SinkB"},
        {"NullB", "NullA", "SinkB", "SinkA"},
        {"", "NullB", "SinkA", "SinkB"},  // the board on the default
        {"NullB", "", "SinkB", "SinkB"},  // no preview device: both where the board plays
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " / " + c.preview);
        AudioEngine().StartOffline();
        AudioEngine().SetOutput(QString::fromUtf8(c.output), 256);
        AudioEngine().SetPreviewOutput(QString::fromUtf8(c.preview));
        AudioEngine().Start();
        const bool apart = *c.preview != '\0';
        EXPECT_EQ(AudioEngine().PreviewApart(), apart);
        TMediaPlayer board;
        board.SetFileName(Tone(8.0, 440.0));
        TMediaPlayer preview;
        preview.SetPreview(true);
        preview.SetFileName(Tone(8.0, 1000.0));
        board.Play();
        preview.Play();
        ASSERT_TRUE(WaitForOutput(TAudioEngine::TOutputId::Main)) << qPrintable(AudioEngine().StatusText());
        if (apart) {
            ASSERT_TRUE(WaitForOutput(TAudioEngine::TOutputId::Preview))
                << qPrintable(AudioEngine().StatusText(TAudioEngine::TOutputId::Preview));
            EXPECT_TRUE(AudioEngine().Notice(TAudioEngine::TOutputId::Preview).isEmpty());
        }
        const auto takes = Pulse->Record({"SinkA", "SinkB"}, 800);
        const auto& onA = takes[0];
        const auto& onB = takes[1];
        const bool boardOnA = std::string(c.boardSink) == "SinkA";
        const bool previewOnA = std::string(c.previewSink) == "SinkA";
        EXPECT_GT(ToneAmplitude(boardOnA ? onA : onB, 440.0), 0.3) << Describe(boardOnA ? onA : onB);
        EXPECT_LT(ForeignTone(boardOnA ? onB : onA, 1000.0, 440.0), kNoTrace);
        EXPECT_GT(ToneAmplitude(previewOnA ? onA : onB, 1000.0), 0.3)
            << Describe(previewOnA ? onA : onB) << "; preview at " << preview.CurrentTime() << " of "
            << preview.Duration() << ", " << qPrintable(AudioEngine().StatusText(TAudioEngine::TOutputId::Preview));
        if (apart) {
            EXPECT_LT(ForeignTone(previewOnA ? onB : onA, 440.0, 1000.0), kNoTrace);
        }
        EXPECT_EQ(AudioEngine().Underruns(), 0u);
    }
}

// A preview device that is not there falls back to the default as the board's does and is taken up
// when it appears; losing it never stops the board's output.
TEST_F(DeviceChoice, ThePreviewFallsBackMovesAndIsLostWithoutTouchingTheBoard)
{
    using TOut = TAudioEngine::TOutputId;
    AudioEngine().SetOutput(QStringLiteral("NullB"), 256);
    AudioEngine().SetPreviewOutput(QStringLiteral("NullD"));
    AudioEngine().Start();
    TMediaPlayer board;
    board.SetFileName(Tone(30.0, 440.0));
    TMediaPlayer preview;
    preview.SetPreview(true);
    preview.SetFileName(Tone(30.0, 1000.0));
    board.Play();
    preview.Play();
    ASSERT_TRUE(WaitForOutput(TOut::Main));
    ASSERT_TRUE(WaitForOutput(TOut::Preview)) << qPrintable(AudioEngine().StatusText(TOut::Preview));
    EXPECT_EQ(AudioEngine().Notice(TOut::Preview), QStringLiteral("Preview device 'NullD' not found: previewing on the default"));
    EXPECT_TRUE(AudioEngine().Notice(TOut::Main).isEmpty());
    {
        const auto takes = Pulse->Record({"SinkA", "SinkB"}, 800);
        EXPECT_GT(ToneAmplitude(takes[0], 1000.0), 0.3) << Describe(takes[0]);  // the default
        EXPECT_LT(ForeignTone(takes[0], 1000.0, 440.0), kNoTrace);
        EXPECT_GT(ToneAmplitude(takes[1], 440.0), 0.3) << Describe(takes[1]);
        EXPECT_LT(ForeignTone(takes[1], 440.0, 1000.0), kNoTrace);
    }

    // The device appears: the preview moves there, the board stays where it is and goes on.  The
    // sinks are recorded from before the move until after it, so that sound of one player handed to
    // the other's device for a moment (a buffer of the board's mixer, an old stream played again)
    // shows.
    {
        const auto around = Pulse->StartRecording({"SinkA", "SinkB"});
        Pulse->Pactl({"load-module", "module-null-sink", "sink_name=SinkD", "rate=48000",
                      "sink_properties=device.description=NullD"});
        const auto onD = Pulse->StartRecording({"SinkD"});
        EXPECT_TRUE(WaitFor([] { return AudioEngine().Notice(TOut::Preview).isEmpty() && AudioEngine().HasDevice(TOut::Preview); },
                            8000ms));
        ASSERT_TRUE(WaitForOutput(TOut::Preview));
        QThread::msleep(300);
        const auto takes = around->Finish();
        const auto takeD = onD->Finish();
        EXPECT_LT(ForeignTone(takes[0], 1000.0, 440.0), kNoTrace);  // the old preview sink
        EXPECT_GT(ToneAmplitude(takes[1], 440.0), 0.3) << Describe(takes[1]);
        EXPECT_LT(ForeignTone(takes[1], 440.0, 1000.0), kNoTrace);  // the board's
        EXPECT_GT(ToneAmplitude(takeD[0], 1000.0), 0.3) << Describe(takeD[0]);
        EXPECT_LT(ForeignTone(takeD[0], 1000.0, 440.0), kNoTrace);
    }
    {
        const auto takes = Pulse->Record({"SinkA", "SinkB", "SinkD"}, 1000);
        EXPECT_LT(ToneAmplitude(takes[0], 1000.0), kNoTrace);  // the preview has left it
        EXPECT_GT(ToneAmplitude(takes[1], 440.0), 0.3) << Describe(takes[1]);
        EXPECT_GT(ToneAmplitude(takes[2], 1000.0), 0.3) << Describe(takes[2]);
        EXPECT_LT(ForeignTone(takes[2], 1000.0, 440.0), kNoTrace);
    }

    // The preview's device is lost and reopened: the board's device keeps calling its mixer all the
    // while, the board's sound does not stop, and neither sound reaches the other's sink.
    const uint64_t mainBefore = AudioEngine().BuffersRendered(TOut::Main);
    const TMediaTime boardBefore = board.CurrentTime();
    const auto around = Pulse->StartRecording({"SinkB", "SinkD"});
    AudioEngine().SimulateDeviceLoss(TOut::Preview);
    EXPECT_TRUE(WaitFor([] { return !AudioEngine().HasDevice(TOut::Preview); }, 2000ms));
    EXPECT_TRUE(AudioEngine().HasDevice(TOut::Main));
    EXPECT_TRUE(WaitForOutput(TOut::Preview)) << qPrintable(AudioEngine().StatusText(TOut::Preview));
    QThread::msleep(600);
    const auto takes = around->Finish();
    EXPECT_GT(ToneAmplitude(takes[0], 440.0), 0.3) << Describe(takes[0]);
    EXPECT_LT(ForeignTone(takes[0], 440.0, 1000.0), kNoTrace);
    EXPECT_LT(ForeignTone(takes[1], 1000.0, 440.0), kNoTrace);
    // The board's take has no gap.  A board held up while the preview's device is reopened would fall
    // silent for as long as the reopening takes (a new PulseAudio stream: 100 ms and more); the
    // server's own breaks on a loaded machine last up to about 20 ms (see Start).
    size_t longest = 0;
    for (size_t n = 0, run = 0; 2 * n < takes[0].size(); ++n) {
        run = std::fabs(takes[0][2 * n]) < kQuiet ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(static_cast<double>(longest) / 48.0, 50.0) << "ms of silence at once; " << Describe(takes[0]);
    EXPECT_GT(AudioEngine().BuffersRendered(TOut::Main), mainBefore + 50);
    EXPECT_GT(board.CurrentTime(), boardBefore + Second / 2);
    EXPECT_EQ(board.State(), TMediaState::Playing);
}

// The board moves to another device while the preview plays on its own: recorded from before the
// move until after it, the preview's sound reaches neither of the board's sinks, and the board's
// sound never the preview's.
TEST_F(DeviceChoice, TheBoardMovesWithoutTakingThePreviewAlong)
{
    using TOut = TAudioEngine::TOutputId;
    AudioEngine().SetOutput(QStringLiteral("NullA"), 256);
    AudioEngine().SetPreviewOutput(QStringLiteral("NullB"));
    AudioEngine().Start();
    TMediaPlayer board;
    board.SetFileName(Tone(20.0, 440.0));
    TMediaPlayer preview;
    preview.SetPreview(true);
    preview.SetFileName(Tone(20.0, 1000.0));
    board.Play();
    preview.Play();
    ASSERT_TRUE(WaitForOutput(TOut::Main));
    ASSERT_TRUE(WaitForOutput(TOut::Preview)) << qPrintable(AudioEngine().StatusText(TOut::Preview));
    Pulse->Pactl({"load-module", "module-null-sink", "sink_name=SinkE", "rate=48000",
                  "sink_properties=device.description=NullE"});
    const auto around = Pulse->StartRecording({"SinkA", "SinkB", "SinkE"});
    QThread::msleep(200);
    AudioEngine().SetOutput(QStringLiteral("NullE"), 256);
    ASSERT_TRUE(WaitFor([] { return !AudioEngine().HasDevice(); }, 2000ms));
    ASSERT_TRUE(WaitForOutput(TOut::Main)) << qPrintable(AudioEngine().StatusText());
    QThread::msleep(300);
    const auto takes = around->Finish();
    EXPECT_TRUE(AudioEngine().PreviewApart());
    EXPECT_GT(ToneAmplitude(takes[0], 440.0), 0.3) << Describe(takes[0]);  // before the move
    EXPECT_LT(ForeignTone(takes[0], 440.0, 1000.0), kNoTrace);
    EXPECT_GT(ToneAmplitude(takes[1], 1000.0), 0.3) << Describe(takes[1]);
    EXPECT_LT(ForeignTone(takes[1], 1000.0, 440.0), kNoTrace);
    EXPECT_GT(ToneAmplitude(takes[2], 440.0), 0.3) << Describe(takes[2]);  // after it
    EXPECT_LT(ForeignTone(takes[2], 440.0, 1000.0), kNoTrace);
    EXPECT_EQ(preview.State(), TMediaState::Playing);
}

// The sound server stops answering (SIGSTOP) and goes on (SIGCONT): the device thread caught in the
// server's calls is left behind (for 5 s, past a device job's limit), and the board is on its device
// again within 2 s of the server answering, heard in the sink's monitor.  Its stream's first buffers
// are the server's to ask for: a fresh PulseAudio stream takes up to about 2 s here (see
// WaitForCallbacks), so that time is printed, not bounded.
TEST_F(DeviceChoice, TheBoardIsBackSoonAfterAStoppedServerGoesOn)
{
    for (const auto stop : {3000ms, 5000ms}) {
        SCOPED_TRACE(stop.count());
        AudioEngine().StartOffline();
        AudioEngine().SetOutput(QString(), 256);
        AudioEngine().Start();
        ASSERT_EQ(AudioEngine().Mode(), TAudioEngine::TMode::Device) << qPrintable(AudioEngine().StatusText());
        TMediaPlayer player;
        player.SetFileName(Tone(30.0));
        player.Play();
        ASSERT_GE(WaitForCallbacks(), 0.0);
        ASSERT_TRUE(Sounds(Pulse->MonitorPeak("SinkA", 400)));
        Pulse->SignalServer(SIGSTOP);
        std::this_thread::sleep_for(stop);
        Pulse->SignalServer(SIGCONT);
        const auto answered = std::chrono::steady_clock::now();
        const auto since = [&] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - answered).count();
        };
        ASSERT_TRUE(WaitFor([] { return AudioEngine().HasDevice(); }, 4000ms)) << qPrintable(AudioEngine().StatusText());
        const double deviceMs = since();
        const uint64_t buffers = AudioEngine().BuffersRendered();
        ASSERT_TRUE(WaitFor([&] { return AudioEngine().HasDevice() && AudioEngine().BuffersRendered() > buffers + 8; },
                            6000ms));
        const double callbackMs = since();
        // Long enough for parec's own stream to come up while the server catches up.
        EXPECT_TRUE(Sounds(Pulse->MonitorPeak("SinkA", 2500)));
        std::printf("server stopped %lld ms: the board on its device %.0f ms after the server answered, its stream "
                    "taking buffers %.0f ms after\n",
                    static_cast<long long>(stop.count()), deviceMs, callbackMs);
        EXPECT_LT(deviceMs, 2000.0);
        EXPECT_EQ(player.State(), TMediaState::Playing);
    }
}

}  // namespace
}  // namespace vorn
