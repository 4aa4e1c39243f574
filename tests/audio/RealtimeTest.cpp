// The engine against SDL's drivers: a device that runs in real time (dummy), one that disappears, no
// device at all, and the disk driver, whose output file is analysed sample by sample.  Each test picks
// its driver through SDL_AUDIODRIVER before it starts the engine.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/MediaPlayer.h"
#include "audio/Voice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace vorn {
namespace {

using namespace std::chrono_literals;

using test::WaitFor;

void StartWithDriver(const char* driver)
{
    AudioEngine().StartOffline();  // closes whatever ran before in this process
    setenv("SDL_AUDIODRIVER", driver, 1);
    AudioEngine().Start();
}

QString ToneWav(const test::TTempDir& dir, double seconds, double amplitude)
{
    const QString path = dir.Path("tone.wav");
    test::WriteWav(path, 48000, 2, static_cast<int64_t>(seconds * 48000), [=](int64_t n, int) {
        return static_cast<int>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * 440.0 * n / 48000.0)));
    });
    return path;
}

// What SDL's disk driver wrote: interleaved stereo float, and where the sound in it begins and ends.
struct TRecording {
    std::vector<float> S;
    size_t First = 0;  // first non-zero sample
    size_t Last = 0;   // one past the last
};

TRecording ReadRecording(const QString& raw)
{
    TRecording r;
    const QByteArray bytes = test::ReadAll(raw);
    r.S.resize(static_cast<size_t>(bytes.size()) / sizeof(float));
    if (!r.S.empty())
        std::memcpy(r.S.data(), bytes.constData(), r.S.size() * sizeof(float));
    while (r.First < r.S.size() && r.S[r.First] == 0.0f)
        ++r.First;
    r.Last = r.S.size();
    while (r.Last > r.First && r.S[r.Last - 1] == 0.0f)
        --r.Last;
    return r;
}

// The longest run of silent frames (left channel) inside the sound.
int LongestSilentRun(const TRecording& r)
{
    int run = 0, longest = 0;
    for (size_t i = r.First; i < r.Last; i += 2) {
        run = r.S[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST(AudioDevice, PlaysInRealTimeOnADevice)
{
    // At each buffer size the engine offers.  SDL's dummy driver waits whole milliseconds per buffer
    // (2 instead of 2.67 at 128 frames, 1 instead of 1.33 at 64), so below 256 frames it runs up to a
    // third fast: the upper bound allows for the driver's own pace, which is what failed at 128 frames.
    for (const int asked : {256, 128, 64}) {
        SCOPED_TRACE(asked);
        AudioEngine().SetOutput(QString(), asked);
        StartWithDriver("dummy");
        TAudioEngine& engine = AudioEngine();
        ASSERT_TRUE(engine.HasDevice()) << engine.StatusText().toStdString();
        EXPECT_TRUE(engine.StatusText().contains("dummy")) << engine.StatusText().toStdString();
        EXPECT_EQ(engine.SampleRate(), 48000);
        const int frames = engine.BufferFrames();
        EXPECT_EQ(frames, asked);
        const double bufferMs = frames * 1000.0 / 48000.0;
        const double driverPace = bufferMs / std::max(1.0, std::floor(bufferMs));

        test::TTempDir dir;
        TMediaPlayer player;
        player.SetFileName(ToneWav(dir, 2.0, 0.5));
        const uint64_t before = engine.BuffersRendered();
        player.Play();
        ASSERT_TRUE(WaitFor([&] { return player.CurrentTime() >= 2'000'000; }, 2000ms));
        // Started in the buffer being rendered at Play or the next (one more if a buffer ended between
        // reading the count and Play).
        EXPECT_LE(engine.LastStartBuffer(), before + 2);
        std::this_thread::sleep_for(200ms);
        const auto t0 = std::chrono::steady_clock::now();
        const TMediaTime a = player.CurrentTime();
        std::this_thread::sleep_for(300ms);
        const TMediaTime b = player.CurrentTime();
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        // About real time at the driver's pace: not stuck, not racing (a loaded machine may lag).
        EXPECT_GT(b - a, 1'000'000);
        EXPECT_LT(static_cast<double>(b - a),
                  static_cast<double>(elapsed.count()) * 10.0 * driverPace * 1.2 + 4.0 * FramesToTime(frames));
        player.Stop();
        std::this_thread::sleep_for(50ms);
        const TMediaTime stopped = player.CurrentTime();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(player.CurrentTime(), stopped);
        EXPECT_EQ(engine.Underruns(), 0u);
    }
    AudioEngine().SetOutput(QString(), 256);
}

// A buffer size the device will not open at (SDL's drivers here open at any size, so a hook refuses
// in the driver's place): the nearest size it opens at is used and the notice says so.
TEST(AudioDevice, ARefusedBufferSizeFallsBackToTheNearestAccepted)
{
    struct TCase {
        int asked;
        std::vector<int> accepted;
        int used;  // 0: no device
    };
    const TCase cases[] = {
        {128, {256, 512, 1024}, 256},
        {256, {128, 512}, 512},   // as near either way: the larger
        {1024, {64, 128, 256}, 256},
        {512, {64, 128, 256, 512, 1024}, 512},
        {64, {4096}, 0},          // none near enough: no device, the silent clock
    };
    test::TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.asked);
        AudioEngine().SetBufferRefusalForTest([&](int frames) {
            return std::find(c.accepted.begin(), c.accepted.end(), frames) == c.accepted.end();
        });
        AudioEngine().SetOutput(QString(), c.asked);
        StartWithDriver("dummy");
        TAudioEngine& engine = AudioEngine();
        if (c.used == 0) {
            EXPECT_EQ(engine.Mode(), TAudioEngine::TMode::Silent);
            EXPECT_TRUE(engine.StatusText().contains("does not open at")) << engine.StatusText().toStdString();
            continue;
        }
        ASSERT_TRUE(engine.HasDevice()) << engine.StatusText().toStdString();
        EXPECT_EQ(engine.BufferFrames(), c.used);
        EXPECT_TRUE(engine.StatusText().contains(QStringLiteral("%1 frames per buffer").arg(c.used)))
            << engine.StatusText().toStdString();
        if (c.used == c.asked)
            EXPECT_EQ(engine.Notice(), QString());
        else
            EXPECT_EQ(engine.Notice(),
                      QStringLiteral("The device did not accept %1 frames per buffer: using %2").arg(c.asked).arg(c.used));
        // It plays at that size.
        TMediaPlayer player;
        player.SetFileName(ToneWav(dir, 1.0, 0.5));
        const uint64_t before = engine.BuffersRendered();
        player.Play();
        EXPECT_TRUE(WaitFor([&] { return player.CurrentTime() >= 2'000'000; }, 2000ms));
        EXPECT_GT(engine.BuffersRendered(), before);
    }
    AudioEngine().SetBufferRefusalForTest(nullptr);
    AudioEngine().StartOffline();
    AudioEngine().SetOutput(QString(), 256);
}

TEST(AudioDevice, ALostDeviceIsReopenedAndPlayersGoOn)
{
    StartWithDriver("dummy");
    TAudioEngine& engine = AudioEngine();
    ASSERT_TRUE(engine.HasDevice());
    test::TTempDir dir;
    TMediaPlayer player;
    player.SetFileName(ToneWav(dir, 10.0, 0.5));
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return player.CurrentTime() > 500'000; }, 2000ms));

    engine.SimulateDeviceLoss();
    ASSERT_TRUE(WaitFor([&] { return engine.Mode() == TAudioEngine::TMode::Silent; }, 2000ms));
    EXPECT_TRUE(engine.StatusText().contains("lost")) << engine.StatusText().toStdString();
    const TMediaTime during = player.CurrentTime();
    std::this_thread::sleep_for(200ms);
    if (engine.Mode() == TAudioEngine::TMode::Silent) {
        EXPECT_GT(player.CurrentTime(), during) << "the silent clock keeps time";
    }

    ASSERT_TRUE(WaitFor([&] { return engine.HasDevice(); }, 5000ms)) << engine.StatusText().toStdString();
    const TMediaTime after = player.CurrentTime();
    ASSERT_TRUE(WaitFor([&] { return player.CurrentTime() > after + 1'000'000; }, 2000ms));
    EXPECT_EQ(player.State(), TMediaState::Playing);
}

TEST(AudioDevice, WithoutADeviceTheClockRunsSilently)
{
    StartWithDriver("no-such-driver");
    TAudioEngine& engine = AudioEngine();
    EXPECT_FALSE(engine.HasDevice());
    EXPECT_EQ(engine.Mode(), TAudioEngine::TMode::Silent);
    EXPECT_TRUE(engine.StatusText().startsWith("No audio device: running silent")) << engine.StatusText().toStdString();
    test::TTempDir dir;
    TMediaPlayer player;
    player.SetFileName(ToneWav(dir, 1.0, 0.5));
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return player.CurrentTime() == player.Duration(); }, 3000ms));
    EXPECT_EQ(player.State(), TMediaState::Playing);
}

// The whole path to a sound file: SDL's disk driver writes what the callback produced.  The tone must
// come out at the set level, start and stop without a click and play without a gap.
TEST(AudioDevice, DiskDriverOutputHoldsTheToneWithoutClicks)
{
    test::TTempDir dir;
    const QString raw = dir.Path("out.raw");
    setenv("SDL_DISKAUDIOFILE", QFile::encodeName(raw).constData(), 1);
    // One buffer per buffer period: real time, as on a sound card.  (With no delay the driver takes
    // buffers as fast as it can write them, far faster than any device, and the decoder cannot keep up.)
    setenv("SDL_DISKAUDIODELAY", std::getenv("VORN_DISK_DELAY") ? std::getenv("VORN_DISK_DELAY") : "5", 1);
    StartWithDriver("disk");
    TAudioEngine& engine = AudioEngine();
    ASSERT_TRUE(engine.HasDevice()) << engine.StatusText().toStdString();
    const double amplitude = 0.5;
    const float volume = 0.8f;
    TMediaPlayer player;
    player.SetFileName(ToneWav(dir, 3.0, amplitude));
    player.SetVolume(volume);
    std::this_thread::sleep_for(100ms);
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return player.CurrentTime() >= 10'000'000; }, 5000ms));
    player.Stop();  // mid-tone: fades
    std::this_thread::sleep_for(100ms);
    AudioEngine().StartOffline();  // closes the device, so the file is complete

    const TRecording rec = ReadRecording(raw);
    const std::vector<float>& s = rec.S;
    const size_t count = s.size();
    ASSERT_GT(count, 48000u * 2);
    const size_t first = rec.First;
    const size_t last = rec.Last;
    ASSERT_LT(first, last);
    const double seconds = static_cast<double>(last - first) / 2 / 48000;
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 1.5);
    // Level: a sine of amplitude 0.5 at volume 0.8 has an RMS of 0.4 / sqrt 2.
    double sum = 0.0;
    float peak = 0.0f;
    for (size_t i = first + 4800; i < last - 4800; ++i) {
        sum += static_cast<double>(s[i]) * s[i];
        peak = std::max(peak, std::fabs(s[i]));
    }
    const double rms = std::sqrt(sum / static_cast<double>(last - first - 9600));
    EXPECT_NEAR(rms, amplitude * volume / std::sqrt(2.0), 0.002);
    EXPECT_NEAR(peak, amplitude * volume, 0.002);
    // Clicks: no step between neighbouring samples of a channel larger than the tone's own steepest
    // (2 pi 440 / 48000 of its amplitude), from the silence before to the silence after.
    const double steepest = 2.0 * M_PI * 440.0 / 48000.0 * amplitude * volume;
    double worstStep = 0.0;
    size_t worstAt = 0;
    for (size_t i = (first >= 2 ? first - 2 : 0); i + 2 < std::min(count, last + 200); ++i) {
        const double step = std::fabs(static_cast<double>(s[i + 2]) - s[i]);
        if (step > worstStep) {
            worstStep = step;
            worstAt = i;
        }
    }
    EXPECT_LE(worstStep, steepest * 1.01) << "at sample " << worstAt << " of " << count;
    // No gap: the tone's zero crossings never leave more than a few silent samples in a row.
    const int longest = LongestSilentRun(rec);
    EXPECT_LE(longest, 2);
    RecordProperty("rms", std::to_string(rms));
    RecordProperty("worst_step", std::to_string(worstStep));
    std::printf("disk output: %.3f s of tone, rms %.5f (expected %.5f), peak %.5f, worst step %.5f (tone's own %.5f), "
                "longest silent run %d, underruns %llu\n",
                seconds, rms, amplitude * volume / std::sqrt(2.0), peak, worstStep, steepest, longest,
                static_cast<unsigned long long>(engine.Underruns()));
}

// A 45 ms range of an MP3 repeated for 10 s on a device, while every read of the file takes 25 ms (a
// loaded machine, slow storage): what reaches the device has no gap, and every pass is the same.  A
// seek per pass (with its 250 ms pre-roll) would need several reads each 45 ms.
TEST(AudioDevice, AShortMp3RangeLoopsOnTheDeviceWithoutAGapWhileReadsAreSlow)
{
    test::TTempDir dir;
    const QString raw = dir.Path("out.raw");
    setenv("SDL_DISKAUDIOFILE", QFile::encodeName(raw).constData(), 1);
    setenv("SDL_DISKAUDIODELAY", "5", 1);  // real time, as in the test above
    StartWithDriver("disk");
    ASSERT_TRUE(AudioEngine().HasDevice());
    const QString path = test::AudioFixture("sweep_s44_cbr.mp3");
    TDecoder::SetTestHook([&](const QString& fileName, bool opening) {
        if (!opening && fileName == path)
            std::this_thread::sleep_for(25ms);
    });
    const int64_t start = 14400 + 37;
    const int64_t period = 2160;
    TMediaPlayer player;
    player.SetFileName(path);
    player.SetRange(FramesToTime(start), FramesToTime(start + period));
    player.SetRepeat(true);
    player.SetCurrentTime(FramesToTime(start));
    std::this_thread::sleep_for(500ms);  // loaded ahead of the cue, as on a board
    player.Play();
    std::this_thread::sleep_for(10s);
    player.Stop();
    std::this_thread::sleep_for(100ms);
    AudioEngine().StartOffline();
    TDecoder::SetTestHook({});

    const TRecording rec = ReadRecording(raw);
    const int64_t first = static_cast<int64_t>(rec.First / 2);
    const int64_t frames = static_cast<int64_t>(rec.Last / 2) - first;
    ASSERT_GT(frames, 9 * 48000);
    const int64_t passes = (frames - 2 * kRampFrames) / period - 2;
    float worst = 0.0f;
    for (int64_t t = first + kCrossfadeFrames; t < first + passes * period; ++t)
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst, std::fabs(rec.S[static_cast<size_t>(2 * (t + period) + c)] -
                                              rec.S[static_cast<size_t>(2 * t + c)]));
    EXPECT_EQ(worst, 0.0f) << "every pass the same, exactly the range long";
    EXPECT_LE(LongestSilentRun(rec), 2) << "no gap";
}

// Reads of chosen files that block until released (a network share that hangs).
class TStall {
public:
    explicit TStall(QStringList files) : FFiles(std::move(files))
    {
        TDecoder::SetTestHook([this](const QString& file, bool opening) {
            if (opening || !FFiles.contains(file))
                return;
            std::unique_lock lock(FLock);
            FCv.wait(lock, [this] { return !FStalled; });
        });
    }
    ~TStall()
    {
        Set(false);
        TDecoder::SetTestHook({});
    }
    void Set(bool stalled)
    {
        {
            std::lock_guard lock(FLock);
            FStalled = stalled;
        }
        FCv.notify_all();
    }

private:
    QStringList FFiles;
    std::mutex FLock;
    std::condition_variable FCv;
    bool FStalled = false;
};

TEST(AudioDevice, StalledReadsStarveOnlyTheirOwnVoices)
{
    StartWithDriver("dummy");
    TAudioEngine& engine = AudioEngine();
    test::TTempDir dir;
    std::vector<QString> paths;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        paths.push_back(dir.Path(name));
        test::WriteWav(paths.back(), 48000, 2, 48000 * 10, [](int64_t n, int) { return static_cast<int>(n % 1000) * 10; });
    }
    TStall stall({paths[0], paths[1]});
    TMediaPlayer a, b, c;
    a.SetFileName(paths[0]);
    b.SetFileName(paths[1]);
    c.SetFileName(paths[2]);
    for (TMediaPlayer* p : {&a, &b, &c})
        p->Play();
    std::this_thread::sleep_for(300ms);
    const int workersBefore = engine.WorkerCount();
    stall.Set(true);  // the next reads of a and b hang, one worker each
    std::this_thread::sleep_for(500ms);
    const TMediaTime cFrom = c.CurrentTime();
    // The GUI never waits for a hung voice.
    using TClock = std::chrono::steady_clock;
    auto longest = TClock::duration::zero();
    for (int i = 0; i < 20; ++i) {
        const auto t0 = TClock::now();
        a.SetCurrentTime(FramesToTime(48000 * (i % 5)));
        a.Stop();
        a.Play();
        c.SetVolume(0.5f + 0.01f * static_cast<float>(i));
        longest = std::max(longest, TClock::now() - t0);
    }
    EXPECT_LT(longest, 5ms);
    std::this_thread::sleep_for(3000ms);  // longer than the rings hold
    const TMediaTime cGone = c.CurrentTime() - cFrom;
    EXPECT_GT(cGone, 25'000'000) << "the third voice played on";
    // One per hung voice (and now and then a worker caught in a chunk that a loaded machine decodes slowly).
    EXPECT_GE(engine.StuckWorkerCount(), 2) << "the workers inside the hung reads count as stuck";
    EXPECT_LE(engine.StuckWorkerCount(), 2 + TDecoderPool::kWorkers);
    EXPECT_GE(engine.WorkerCount(), workersBefore) << "and others took their place";
    stall.Set(false);
    const TMediaTime aAt = a.CurrentTime();
    ASSERT_TRUE(WaitFor([&] { return a.CurrentTime() > aAt + 2'000'000; }, 3000ms)) << "the hung voice comes back";
    for (TMediaPlayer* p : {&a, &b, &c})
        p->Stop();
    std::this_thread::sleep_for(100ms);  // their fades end here, not in the next test's recording
}

// Starts the engine on SDL's disk driver at about real time; returns the file it writes.
QString StartRecording(const test::TTempDir& dir)
{
    const QString raw = dir.Path("out.raw");
    setenv("SDL_DISKAUDIOFILE", QFile::encodeName(raw).constData(), 1);
    setenv("SDL_DISKAUDIODELAY", "5", 1);
    StartWithDriver("disk");
    return raw;
}

// A ring that runs dry (its reads hang longer than it holds) fades out and back in, recorded through
// the disk driver: no step larger than the tone's own, and the dropout shows as a gap.
TEST(AudioDevice, AnUnderrunFadesOutAndBackIn)
{
    test::TTempDir dir;
    const QString raw = StartRecording(dir);
    ASSERT_TRUE(AudioEngine().HasDevice()) << AudioEngine().StatusText().toStdString();
    const double amplitude = 0.5;
    const QString path = ToneWav(dir, 12.0, amplitude);
    TStall stall({path});
    TMediaPlayer player;
    player.SetFileName(path);
    player.Play();
    std::this_thread::sleep_for(300ms);
    stall.Set(true);
    const uint64_t underrunsBefore = AudioEngine().Underruns();
    ASSERT_TRUE(WaitFor([&] { return AudioEngine().Underruns() > underrunsBefore + 20; }, 6000ms));
    std::this_thread::sleep_for(300ms);
    stall.Set(false);
    const TMediaTime at = player.CurrentTime();
    ASSERT_TRUE(WaitFor([&] { return player.CurrentTime() > at + 5'000'000; }, 3000ms));
    player.Stop();
    std::this_thread::sleep_for(100ms);
    AudioEngine().StartOffline();

    const TRecording rec = ReadRecording(raw);
    const std::vector<float>& s = rec.S;
    const size_t count = s.size();
    ASSERT_GT(count, 48000u * 2);
    const double steepest = 2.0 * M_PI * 440.0 / 48000.0 * amplitude;
    double worstStep = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i + 2 < count; ++i) {
        const double step = std::fabs(static_cast<double>(s[i + 2]) - s[i]);
        if (step > worstStep) {
            worstStep = step;
            worstAt = i;
        }
    }
    EXPECT_LE(worstStep, steepest * 1.01) << "at frame " << worstAt / 2 << " of " << count / 2;
    // The gap: a long silent run between sound before and after it.
    const int longest = LongestSilentRun(rec);
    EXPECT_GT(longest, 4800) << "the dropout is a gap of silence, faded at both ends";
    std::printf("underrun recording: worst step %.5f (tone's own %.5f), longest silent run %d frames\n", worstStep,
                steepest, longest);
}


// How many of this process's open file descriptors point at `path` (a decoder keeps its file open).
int OpenHandles(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QFileInfoList fds = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo& fd : fds)
        if (fd.symLinkTarget() == target)
            ++count;
    return count;
}

// Twenty voices whose reads hang (more than the worker cap) and one on a local file, recorded through
// the disk driver: the local tone plays on without a dip, the workers stay bounded (the live ones at
// the cap, the stuck ones one per hung voice at most), a released voice's file is closed while the
// others hang, and a hung voice released meanwhile is freed once its read returns.
TEST(AudioDevice, HungReadsOfManyVoicesNeverStarveALocalOne)
{
    test::TTempDir dir;
    const QString raw = StartRecording(dir);
    TAudioEngine& engine = AudioEngine();
    ASSERT_TRUE(engine.HasDevice()) << engine.StatusText().toStdString();
    constexpr int kHung = 20;
    const double amplitude = 0.5;
    const QString local = ToneWav(dir, 12.0, amplitude);
    QStringList hungPaths;
    for (int i = 0; i < kHung; ++i) {
        hungPaths << dir.Path(QStringLiteral("hung%1.wav").arg(i));
        test::WriteWav(hungPaths.back(), 48000, 2, 48000 * 20, [](int64_t, int) { return 0; });
    }
    const QString other = dir.Path("other.wav");
    test::WriteWav(other, 48000, 2, 48000 * 20, [](int64_t, int) { return 0; });
    TStall stall(hungPaths);
    TMediaPlayer localPlayer;
    localPlayer.SetFileName(local);
    auto otherPlayer = std::make_unique<TMediaPlayer>();
    otherPlayer->SetFileName(other);
    std::vector<std::unique_ptr<TMediaPlayer>> hung;
    for (const QString& path : hungPaths) {
        hung.push_back(std::make_unique<TMediaPlayer>());
        hung.back()->SetFileName(path);
    }
    localPlayer.Play();
    otherPlayer->Play();
    std::this_thread::sleep_for(500ms);  // the rings are full
    stall.Set(true);
    for (auto& p : hung)
        p->Play();
    int mostLive = 0, mostStuck = 0;
    const auto sample = [&] {
        mostLive = std::max(mostLive, engine.WorkerCount());
        mostStuck = std::max(mostStuck, engine.StuckWorkerCount());
    };
    for (int i = 0; i < 30; ++i) {
        sample();
        std::this_thread::sleep_for(100ms);
    }
    // A voice released while workers hang is freed (its file closed): no stuck worker pins it.
    ASSERT_EQ(OpenHandles(other), 1);
    otherPlayer.reset();
    EXPECT_TRUE(WaitFor([&] { return OpenHandles(other) == 0; }, 1000ms)) << "the released voice's file is closed";
    // A hung voice released now is freed when its read comes back.
    const QString hungFile = hungPaths.front();
    hung.front().reset();
    for (int i = 0; i < 30; ++i) {
        sample();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_LE(mostLive, TAudioEngine::kMaxWorkers);
    // One per hung voice, and now and then a worker caught in a chunk that decodes slowly on a loaded
    // machine.
    EXPECT_LE(mostStuck, kHung + TDecoderPool::kWorkers) << "one stuck worker per hung voice";
    EXPECT_GT(mostStuck, 0);
    const TMediaTime localAt = localPlayer.CurrentTime();
    stall.Set(false);
    EXPECT_TRUE(WaitFor([&] { return engine.StuckWorkerCount() == 0; }, 3000ms)) << "written-off workers end";
    EXPECT_TRUE(WaitFor([&] { return OpenHandles(hungFile) == 0; }, 2000ms)) << "what a stuck worker held is freed";
    localPlayer.Stop();
    for (auto& p : hung)
        if (p)
            p->Stop();
    std::this_thread::sleep_for(100ms);
    AudioEngine().StartOffline();
    std::printf("hung reads: at most %d live and %d written-off workers; local voice at %.2f s\n", mostLive, mostStuck,
                static_cast<double>(localAt) / 1e7);

    // The local tone, window by window of 10 ms, holds its level from its start to the stall's end.
    const TRecording rec = ReadRecording(raw);
    const double rms = amplitude / std::sqrt(2.0);
    const size_t window = 480 * 2;
    const size_t end = rec.First + static_cast<size_t>(static_cast<double>(localAt) / 1e7 * 48000.0) * 2;
    ASSERT_GT(end, rec.First + 48000u * 2 * 5);
    ASSERT_LE(end, rec.S.size());
    double lowest = 1.0;
    size_t lowestAt = 0;
    for (size_t at = rec.First + window; at + window <= end - window; at += window) {
        double sum = 0.0;
        for (size_t i = at; i < at + window; ++i)
            sum += static_cast<double>(rec.S[i]) * rec.S[i];
        const double level = std::sqrt(sum / window) / rms;
        if (level < lowest) {
            lowest = level;
            lowestAt = at;
        }
    }
    EXPECT_GT(lowest, 0.9) << "the local tone dipped at " << (lowestAt - rec.First) / 2 / 48000.0 << " s";
}

// A driver that hangs inside the first device job it is given, for `hang`, on the chosen output(s).
class THangingDriver {
public:
    THangingDriver(std::chrono::milliseconds hang, int output)
    {
        auto state = FState;
        AudioEngine().SetDeviceHookForTest([state, hang, output](TAudioEngine::TOutputId id) {
            if (output >= 0 && static_cast<int>(id) != output)
                return;
            if (state->Jobs.fetch_add(1) == 0) {
                std::this_thread::sleep_for(hang);
                state->AnsweredAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
            }
        });
    }
    ~THangingDriver() { AudioEngine().SetDeviceHookForTest(nullptr); }
    // When the hung job came back (steady clock), or none yet.
    std::optional<std::chrono::steady_clock::time_point> AnsweredAt() const
    {
        const auto ticks = FState->AnsweredAt.load();
        if (ticks == 0)
            return std::nullopt;
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
    }

private:
    struct TState {
        std::atomic<int> Jobs{0};
        std::atomic<std::chrono::steady_clock::rep> AnsweredAt{0};
    };
    std::shared_ptr<TState> FState = std::make_shared<TState>();
};

// The first open hangs longer than a device job may take: the board starts on its silent clock, and
// once the driver answers it reaches its device (within 2 s of the answer) and plays there; the job
// that overran does not keep the device thread from working afterwards.
TEST(AudioDevice, ADeviceJobThatHangsIsAbandonedAndTheBoardReachesItsDevice)
{
    using TClock = std::chrono::steady_clock;
    AudioEngine().StartOffline();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TAudioEngine& engine = AudioEngine();
    THangingDriver driver(2500ms, -1);
    const auto t0 = TClock::now();
    engine.Start();
    EXPECT_EQ(engine.Mode(), TAudioEngine::TMode::Silent) << "the open overran: the silent clock plays";
    test::TTempDir dir;
    TMediaPlayer player;
    player.SetFileName(ToneWav(dir, 10.0, 0.5));
    player.Play();
    ASSERT_TRUE(WaitFor([&] { return engine.HasDevice(); }, 5000ms - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     TClock::now() - t0)))
        << engine.StatusText().toStdString();
    const auto onDevice = TClock::now();
    ASSERT_TRUE(driver.AnsweredAt().has_value());
    const double afterAnswerMs = std::chrono::duration<double, std::milli>(onDevice - *driver.AnsweredAt()).count();
    EXPECT_LT(afterAnswerMs, 2000.0);
    const uint64_t buffers = engine.BuffersRendered();
    const TMediaTime at = player.CurrentTime();
    ASSERT_TRUE(WaitFor([&] { return player.CurrentTime() > at + 2'000'000; }, 2000ms));
    EXPECT_TRUE(engine.HasDevice());
    EXPECT_GT(engine.BuffersRendered(), buffers + 10) << "the device's callback mixes";
    std::printf("hung open: on the device %.0f ms after the start, %.0f ms after the driver answered\n",
                std::chrono::duration<double, std::milli>(onDevice - t0).count(), afterAnswerMs);
    // Later jobs work on: a lost device is reopened as usual.
    engine.SimulateDeviceLoss();
    ASSERT_TRUE(WaitFor([&] { return engine.Mode() == TAudioEngine::TMode::Silent; }, 2000ms));
    EXPECT_TRUE(WaitFor([&] { return engine.HasDevice(); }, 3000ms)) << engine.StatusText().toStdString();
    player.Stop();
    std::this_thread::sleep_for(100ms);
    AudioEngine().StartOffline();
}

// The preview's driver hangs in its open: the board's output plays on its device all the while, and
// a board device lost meanwhile is back within 2 s of the preview's driver answering.  (SDL's dummy
// driver opens one device at a time, so the preview itself stays on its silent clock here.)
TEST(AudioDevice, AHungPreviewDriverNeverHoldsUpTheBoard)
{
    using TClock = std::chrono::steady_clock;
    StartWithDriver("dummy");
    TAudioEngine& engine = AudioEngine();
    ASSERT_TRUE(engine.HasDevice());
    test::TTempDir dir;
    TMediaPlayer player;
    player.SetFileName(ToneWav(dir, 10.0, 0.5));
    player.Play();
    {
        THangingDriver driver(3000ms, static_cast<int>(TAudioEngine::TOutputId::Preview));
        engine.SetPreviewOutput(QStringLiteral("a preview device"));
        ASSERT_TRUE(engine.PreviewApart());
        std::this_thread::sleep_for(300ms);  // the preview's open is inside the driver now
        uint64_t buffers = engine.BuffersRendered();
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(engine.HasDevice());
        EXPECT_GT(engine.BuffersRendered(), buffers + 20) << "the board's device plays on";
        engine.SimulateDeviceLoss();
        ASSERT_TRUE(WaitFor([&] { return driver.AnsweredAt().has_value(); }, 4000ms));
        const auto answered = *driver.AnsweredAt();
        ASSERT_TRUE(WaitFor([&] { return engine.HasDevice(); }, 3000ms)) << engine.StatusText().toStdString();
        const double afterMs = std::chrono::duration<double, std::milli>(TClock::now() - answered).count();
        EXPECT_LT(afterMs, 2000.0) << "the board reopened after the preview's driver answered";
        buffers = engine.BuffersRendered();
        EXPECT_TRUE(WaitFor([&] { return engine.BuffersRendered() > buffers + 20; }, 1000ms));
        std::printf("hung preview driver: the board back on its device %.0f ms after it answered\n", afterMs);
    }
    engine.SetPreviewOutput(QString());
    player.Stop();
    std::this_thread::sleep_for(100ms);
    AudioEngine().StartOffline();
}

}  // namespace
}  // namespace vorn
