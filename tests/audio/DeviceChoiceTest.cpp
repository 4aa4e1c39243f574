// The output device chosen by name, against a private PulseAudio server with null sinks: the board
// plays on the chosen sink only, a name that is not there falls back to the default and says so, a
// sink that appears later is taken up, and a move keeps the sounds going.  Each sink's monitor is
// recorded with parec and judged on its samples.  Without pulseaudio and parec on the machine the
// tests are skipped with the reason.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/MediaPlayer.h"

#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

namespace vorn {
namespace {

using namespace std::chrono_literals;
constexpr TMediaTime Second = 10'000'000;

using test::WaitFor;

// A PulseAudio server of this test only: its socket and state in a temporary folder, two null sinks
// ("NullA", the default, and "NullB").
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
                                      "load-module module-null-sink sink_name=SinkA sink_properties=device.description=NullA\n"
                                      "load-module module-null-sink sink_name=SinkB sink_properties=device.description=NullB\n"
                                      "set-default-sink SinkA\n")
                           .arg(FSocket)
                           .toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root);
        env.insert("XDG_RUNTIME_DIR", root);
        env.insert("PULSE_RUNTIME_PATH", root + "/rt");
        env.insert("PULSE_STATE_PATH", root + "/st");
        FServer.setProcessEnvironment(env);
        FServer.setProcessChannelMode(QProcess::MergedChannels);
        FServer.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-F",
                                     root + "/pa.pa", "--log-target=stderr"});
        if (!FServer.waitForStarted(5000)) {
            *why = "pulseaudio did not start";
            return false;
        }
        if (!WaitFor([&] { return Pactl({"list", "short", "sinks"}).contains("SinkB"); }, 10000ms)) {
            *why = "the private pulseaudio server did not come up: " + QString::fromUtf8(FServer.readAll());
            return false;
        }
        // The engine's SDL talks to this server only.
        setenv("PULSE_SERVER", ("unix:" + FSocket).toUtf8().constData(), 1);
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
        return true;
    }
    ~TPrivatePulse()
    {
        if (FServer.state() != QProcess::NotRunning) {
            FServer.terminate();
            if (!FServer.waitForFinished(3000))
                FServer.kill();
            FServer.waitForFinished(3000);
        }
    }
    QString Pactl(const QStringList& args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", "unix:" + FSocket);
        p.setProcessEnvironment(env);
        p.start("pactl", args);
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // Records a sink's monitor for `ms` and returns the peak magnitude of what came out of it.
    float MonitorPeak(const QString& sink, int ms) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", "unix:" + FSocket);
        p.setProcessEnvironment(env);
        p.start("parec", {"-d", sink + ".monitor", "--raw", "--format=float32le", "--channels=2", "--rate=48000",
                          "--latency-msec=20"});
        p.waitForStarted(3000);
        QThread::msleep(static_cast<unsigned long>(ms));
        p.terminate();
        p.waitForFinished(3000);
        const QByteArray raw = p.readAllStandardOutput();
        float peak = 0.0f;
        const auto* f = reinterpret_cast<const float*>(raw.constData());
        for (qsizetype i = 0; i < raw.size() / 4; ++i)
            peak = std::max(peak, std::fabs(f[i]));
        return peak;
    }

private:
    test::TTempDir FDir;
    QString FSocket;
    QProcess FServer;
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
        delete Pulse;
        Pulse = nullptr;
    }
    void SetUp() override
    {
        if (!Pulse)
            GTEST_SKIP() << qPrintable(Why);
        AudioEngine().StartOffline();  // a fresh start for each test
    }
    QString Tone(double seconds)
    {
        const QString path = Dir.Path("tone.wav");
        test::WriteWav(path, 48000, 2, static_cast<int64_t>(seconds * 48000), [](int64_t n, int) {
            return static_cast<int>(std::lround(0.5 * 32767.0 * std::sin(2.0 * M_PI * 440.0 * n / 48000.0)));
        });
        return path;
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

}  // namespace
}  // namespace vorn
