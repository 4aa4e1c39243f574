// What a live show depends on, rendered offline and measured on the samples: exact loops with joins
// that do not click, ranges that end on their frame, click-free starts, seeks and stops, decoder
// faults that end only their own voice, and every WAV layout at the right speed and level.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/MediaPlayer.h"
#include "audio/Voice.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace vorn {
namespace {

using test::MaxSecondDiff;
using test::RenderFrames;

constexpr double kPi = 3.14159265358979323846;

class ShowProof : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioEngine().StartOffline();
        RenderFrames(4096);  // the players of the test before fade out here
    }
    void TearDown() override { TDecoder::SetTestHook({}); }

    // A stereo sweep at half scale, 200 Hz to 2 kHz over `seconds` (the two sides a quarter period
    // apart), so every position sounds different and the material's own second difference is known.
    QString Sweep(const char* name, double seconds)
    {
        const QString path = FDir.Path(QString::fromUtf8(name));
        const double rate = 48000.0;
        const double k = (2000.0 - 200.0) / seconds;
        test::WriteWavPcm(path, 48000, 2, 16, false, static_cast<int64_t>(seconds * rate), [=](int64_t n, int c) {
            const double t = static_cast<double>(n) / rate;
            return 0.5 * std::sin(2.0 * kPi * (200.0 * t + 0.5 * k * t * t) + (c == 0 ? 0.0 : kPi / 2));
        });
        return path;
    }
    // Starts `player` on `path` repeating the range [start, end) (frames) from its start and renders
    // `frames` frames of the output.
    static std::vector<float> RenderLoop(TMediaPlayer& player, const QString& path, int64_t start, int64_t end,
                                         int64_t frames)
    {
        player.SetFileName(path);
        player.SetRange(FramesToTime(start), FramesToTime(end));
        player.SetRepeat(true);
        player.SetCurrentTime(FramesToTime(start));
        player.Play();
        return RenderFrames(static_cast<int>(frames));
    }
    // The largest |x[t + period] - x[t]| from the end of the first pass's start ramp over `passes`
    // passes: 0 when every pass is the same, exactly `period` frames long.
    static float WorstPeriodic(const std::vector<float>& out, int64_t period, int64_t passes)
    {
        float worst = 0.0f;
        for (int64_t t = kCrossfadeFrames; t < passes * period; ++t)
            for (int c = 0; c < 2; ++c)
                worst = std::max(worst, std::fabs(out[static_cast<size_t>(2 * (t + period) + c)] -
                                                  out[static_cast<size_t>(2 * t + c)]));
        return worst;
    }
    // The material's own largest second difference over a stretch of the file.
    static float MaterialSecondDiff(const QString& path, int64_t from, int64_t to)
    {
        return MaxSecondDiff(test::DecodeAll(path), from, to);
    }
    test::TTempDir FDir;
};

// ----- ranges and loops -----------------------------------------------------------------------------

TEST_F(ShowProof, ARepeatingRangeLoopsExactlyAndItsJoinsDoNotClick)
{
    const QString path = Sweep("sweep.wav", 3.0);
    const int64_t start = 24000 + 123;  // not on any boundary of the engine's
    const int64_t end = 81600 + 77;
    const int64_t period = end - start;
    TMediaPlayer player;
    const auto out = RenderLoop(player, path, start, end, 4 * period + 1000);

    // x[t + period] = x[t] for every frame after the first pass's start ramp.
    EXPECT_EQ(WorstPeriodic(out, period, 3), 0.0f) << "every pass is the same, exactly end - start frames long";
    // The pass is the file's range (away from the join).
    const auto all = test::DecodeAll(path);
    EXPECT_LT(test::MaxDiff(out, 2 * period + kCrossfadeFrames, all, start + kCrossfadeFrames,
                            period - kCrossfadeFrames),
              1e-6f);

    // No click at the joins, nor at the start: within the material's own second difference (a click
    // is of the order of the amplitude, 0.5, against the sweep's 0.034 at its top).
    const float material = MaterialSecondDiff(path, 0, 3 * 48000);
    for (int pass = 1; pass <= 3; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_LE(MaxSecondDiff(out, pass * period - 400, pass * period + 400), material * 1.02f);
    }
    EXPECT_LE(MaxSecondDiff(out, 0, 400), material * 1.02f);
    // The position wraps with the sound, and the loops are counted.
    EXPECT_EQ(player.CurrentTime(), FramesToTime(start + 1000));
    EXPECT_EQ(player.LoopCount(), 4u);
    EXPECT_EQ(player.State(), TMediaState::Playing);

    // Repeat switched off while playing: this pass is the last, ending on the range end.
    player.SetRepeat(false);
    const auto tail = RenderFrames(static_cast<int>(period));
    const int64_t left = period - 1000;  // frames of this pass still to play
    EXPECT_EQ(test::MaxDiff(tail, left, std::vector<float>(static_cast<size_t>(2 * period)), 0, period - left), 0.0f);
    EXPECT_GT(std::fabs(tail[static_cast<size_t>(2 * (left - kRampFrames - 1))]), 0.0f);
    EXPECT_EQ(player.CurrentTime(), FramesToTime(end));
}

// A 45 ms range of an MP3 (a seek there costs a 250 ms pre-roll) repeated for 10 s: kept in memory
// after its first pass, so the decoder is not read again, every pass is the same and none has a gap.
TEST_F(ShowProof, AShortRangeOfAnMp3LoopsFromMemoryExactlyAndWithoutAGap)
{
    const QString path = test::AudioFixture("sweep_s44_cbr.mp3");
    const QString name = QFileInfo(path).fileName();
    std::atomic<int> reads{0};
    TDecoder::SetTestHook([&](const QString& fileName, bool opening) {
        if (!opening && QFileInfo(fileName).fileName() == name)
            ++reads;
    });
    const int64_t start = 14400 + 37;
    const int64_t period = 2160;  // 45 ms
    TMediaPlayer player;
    auto out = RenderLoop(player, path, start, start + period, 48000);
    const int readsAfterOneSecond = reads.load();
    const auto rest = RenderFrames(9 * 48000);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(reads.load(), readsAfterOneSecond) << "no decoding once the range is in memory";

    EXPECT_EQ(WorstPeriodic(out, period, 10 * 48000 / period - 1), 0.0f);
    // The envelope over 5 ms windows: no window falls far below the others (a gap would be silent).
    std::vector<double> rms;
    for (int64_t w = kStartRampFrames; w + 240 <= 10 * 48000; w += 240) {
        double sum = 0.0;
        for (int64_t t = w; t < w + 240; ++t)
            sum += static_cast<double>(out[static_cast<size_t>(2 * t)]) * out[static_cast<size_t>(2 * t)];
        rms.push_back(std::sqrt(sum / 240.0));
    }
    const auto [low, high] = std::minmax_element(rms.begin(), rms.end());
    EXPECT_GT(*low, 0.4 * *high) << "a gap in the envelope";
    EXPECT_EQ(player.LoopCount(), static_cast<uint32_t>(10 * 48000 / period) % 16);
}

TEST_F(ShowProof, ARangeWithoutRepeatEndsOnItsFrameRampedOut)
{
    const QString path = Sweep("sweep.wav", 2.0);
    const auto all = test::DecodeAll(path);
    struct TCase {
        TMediaTime start;
        TMediaTime end;
    };
    // Ends inside the head, beyond it, and one that is not on a frame (rounded up to the next one).
    for (const TCase c : {TCase{1'000'000, 2'000'000}, TCase{2'500'000, 12'345'678}, TCase{0, 3'333'333}}) {
        SCOPED_TRACE(c.end);
        TMediaPlayer player;
        player.SetFileName(path);
        player.SetRange(c.start, c.end);
        player.SetCurrentTime(c.start);
        player.Play();
        const int64_t from = TimeToFrames(c.start);
        const int64_t endFrame = (c.end * 3 + 624) / 625;
        const auto out = RenderFrames(static_cast<int>(endFrame - from + 2000));
        const int64_t length = endFrame - from;
        // The material up to the last few ms, then a ramp to nothing, then silence.
        EXPECT_LT(test::MaxDiff(out, kStartRampFrames, all, from + kStartRampFrames,
                                length - kRampFrames - kStartRampFrames),
                  1e-6f);
        for (int64_t t = length; t < length + 2000; ++t)
            ASSERT_EQ(out[static_cast<size_t>(2 * t)], 0.0f) << t;
        EXPECT_LE(MaxSecondDiff(out, length - 2 * kRampFrames, length + 10), MaterialSecondDiff(path, 0, 96000) * 1.02f);
        EXPECT_GE(player.CurrentTime(), c.end) << "the tick sees the end reached";
        EXPECT_LT(player.CurrentTime(), c.end + FramesToTime(1));
        EXPECT_EQ(player.State(), TMediaState::Playing);
    }
}

// The same for a WMA, whose decoder's output begins with the encoder's priming before the sound: each
// pass is the file's range as a decode from the start has it, exactly end - start frames long.
TEST_F(ShowProof, ARepeatingRangeOfAWmaLoopsExactly)
{
    const QString path = test::AudioFixture("sweep_s44.wma");
    const int64_t start = 1000 + 17;  // inside the encoder's first frame of sound
    const int64_t end = 38400 + 5;
    const int64_t period = end - start;
    TMediaPlayer player;
    const auto out = RenderLoop(player, path, start, end, 3 * period + 1000);
    EXPECT_EQ(WorstPeriodic(out, period, 2), 0.0f);
    const auto all = test::DecodeAll(path);
    EXPECT_LT(test::MaxDiff(out, 2 * period + kCrossfadeFrames, all, start + kCrossfadeFrames,
                            period - kCrossfadeFrames),
              1e-5f);
    EXPECT_EQ(player.LoopCount(), 3u);
}

TEST_F(ShowProof, AFadeInOnLoopDropsTheVolumeAtTheJoin)
{
    const QString path = Sweep("sweep.wav", 1.0);
    TMediaPlayer player;
    player.SetFileName(path);
    player.SetRange(0, 2'000'000);  // 9600 frames
    player.SetRepeat(true);
    player.SetFadeInOnLoop(true);
    player.SetCurrentTime(0);
    player.Play();
    const auto out = RenderFrames(9600 + 2000);
    EXPECT_GT(std::fabs(out[2 * 9000]), 0.0f);
    for (int t = 9600 + kCrossfadeFrames; t < 9600 + 2000; ++t)
        ASSERT_EQ(out[static_cast<size_t>(2 * t)], 0.0f) << "silent after the join until the fade-in begins";
    EXPECT_EQ(player.LoopCount(), 1u);
}

// ----- transitions ----------------------------------------------------------------------------------

TEST_F(ShowProof, StartsSeeksStopsAndVolumeStepsStayWithinTheMaterial)
{
    const QString path = Sweep("sweep.wav", 4.0);
    const float material = MaterialSecondDiff(path, 0, 4 * 48000);
    TMediaPlayer player;
    player.SetFileName(path);
    std::vector<float> all;
    const auto take = [&](int frames) {
        const auto block = RenderFrames(frames);
        all.insert(all.end(), block.begin(), block.end());
    };
    player.SetCurrentTime(15'000'000);  // a start inside the music, off silence
    player.Play();
    take(3000);
    player.SetCurrentTime(25'000'000);  // a seek while playing
    take(3000);
    player.SetCurrentTime(5'000'000);
    take(2000);
    player.Stop();  // and Play right after the stop fade began
    take(100);
    player.Play();
    take(3000);
    player.SetVolume(0.1f);  // a volume jump, and a fade step over 100 ms
    take(3000);
    player.FadeVolume(1.0f, 1'000'000);
    take(6000);
    player.Stop();
    take(2000);
    EXPECT_LE(MaxSecondDiff(all, 0, static_cast<int64_t>(all.size() / 2)), material * 1.02f);
    EXPECT_EQ(AudioEngine().Underruns(), 0u);
}

// ----- faults ---------------------------------------------------------------------------------------

TEST_F(ShowProof, ADecoderThatThrowsEndsOnlyItsOwnVoice)
{
    const QString bad = Sweep("bad.wav", 3.0);
    const QString good = Sweep("good.wav", 3.0);
    int reads = 0;
    TDecoder::SetTestHook([&](const QString& file, bool opening) {
        if (!opening && file == bad && ++reads > 8)
            throw std::runtime_error("Cannot read the sound file \"bad.wav\": the disk is gone.");
    });
    TMediaPlayer failing;
    TMediaPlayer playing;
    failing.SetFileName(bad);
    playing.SetFileName(good);
    failing.Play();
    playing.Play();
    RenderFrames(48000);
    EXPECT_EQ(playing.CurrentTime(), 10'000'000) << "the other voice plays on";
    EXPECT_EQ(failing.TakeError(), QStringLiteral("Cannot read the sound file \"bad.wav\": the disk is gone."));
    EXPECT_EQ(failing.TakeError(), QString()) << "reported once";
    EXPECT_EQ(failing.State(), TMediaState::Unavailable);
    EXPECT_EQ(playing.TakeError(), QString());
    TDecoder::SetTestHook({});
    failing.SetFileName(good);
    EXPECT_EQ(failing.State(), TMediaState::Stopped) << "the player is usable again";
}

TEST_F(ShowProof, PipesAndFoldersAreRefusedAtOnce)
{
    const QString fifo = FDir.Path("pipe.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TMediaPlayer player;
    try {
        player.SetFileName(fifo);
        FAIL() << "a pipe must not be opened";
    } catch (const EMediaError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("it is not a regular file"))) << e.what();
    }
    EXPECT_EQ(player.State(), TMediaState::Unavailable);
}

TEST_F(ShowProof, AnOpeningThatDoesNotAnswerFailsAfterThreeSeconds)
{
    const QString path = Sweep("hung.wav", 0.5);
    std::mutex lock;
    std::condition_variable cv;
    bool release = false;
    TDecoder::SetTestHook([&](const QString& file, bool opening) {
        if (opening && file == path) {
            std::unique_lock l(lock);
            cv.wait(l, [&] { return release; });
        }
    });
    TMediaPlayer player;
    const auto began = std::chrono::steady_clock::now();
    try {
        player.SetFileName(path);
        FAIL() << "the opening must give up";
    } catch (const EMediaError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("the file did not answer within 3 seconds")))
            << e.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(seconds, 2.9);
    EXPECT_LT(seconds, 4.0);
    EXPECT_EQ(player.State(), TMediaState::Unavailable);
    {
        std::lock_guard l(lock);
        release = true;
    }
    cv.notify_all();
    TDecoder::SetTestHook({});  // waits for nothing: the attempt left behind finishes on its own
    player.SetFileName(path);
    EXPECT_EQ(player.State(), TMediaState::Stopped);
}

// ----- formats --------------------------------------------------------------------------------------

struct TWavCase {
    int Rate;
    int Channels;
    int Bits;
    bool Float;
};

class WavLayouts : public ShowProof, public ::testing::WithParamInterface<TWavCase> {};

TEST_P(WavLayouts, PlayAtTheRightSpeedAndLevel)
{
    const TWavCase c = GetParam();
    const QString path = FDir.Path("tone.wav");
    test::WriteWavPcm(path, c.Rate, c.Channels, c.Bits, c.Float, c.Rate / 2,
                      [&](int64_t n, int) { return 0.5 * std::sin(2.0 * kPi * 1000.0 * n / c.Rate); });
    TMediaPlayer player;
    player.SetFileName(path);
    EXPECT_EQ(player.Duration(), 5'000'000);
    player.Play();
    const auto out = RenderFrames(24000);
    // Level: the peak of the steady part; speed: rising zero crossings over 0.4 s.
    float peak = 0.0f;
    int crossings = 0;
    for (int t = 2400; t < 21600; ++t) {
        peak = std::max(peak, std::fabs(out[static_cast<size_t>(2 * t)]));
        if (out[static_cast<size_t>(2 * t - 2)] < 0.0f && out[static_cast<size_t>(2 * t)] >= 0.0f)
            ++crossings;
    }
    EXPECT_NEAR(peak, 0.5f, c.Bits == 8 ? 0.01f : 0.002f);
    EXPECT_NEAR(crossings, 400, 1);
    EXPECT_FLOAT_EQ(out[2 * 12000], out[2 * 12000 + 1]) << "mono goes to both sides alike";
}

INSTANTIATE_TEST_SUITE_P(Table, WavLayouts,
                         ::testing::Values(TWavCase{44100, 1, 8, false}, TWavCase{44100, 2, 16, false},
                                           TWavCase{48000, 1, 24, false}, TWavCase{96000, 2, 24, false},
                                           TWavCase{96000, 1, 32, true}, TWavCase{44100, 2, 32, true}),
                         [](const auto& info) {
                             const TWavCase& c = info.param;
                             return std::to_string(c.Rate) + (c.Channels == 1 ? "_mono_" : "_stereo_") +
                                    std::to_string(c.Bits) + (c.Float ? "f" : "");
                         });

TEST_F(ShowProof, SixChannelsAtFullScaleAreDownmixedWithoutClipping)
{
    const QString path = FDir.Path("surround.wav");
    test::WriteWavPcm(path, 48000, 6, 16, false, 24000,
                      [](int64_t n, int) { return 0.99 * std::sin(2.0 * kPi * 500.0 * n / 48000.0); });
    TMediaPlayer player;
    player.SetFileName(path);
    player.Play();
    const auto out = RenderFrames(20000);
    float peak = 0.0f;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 0.995f) << "the mix is scaled down, not clipped at full scale";
    EXPECT_GT(peak, 0.3f);
}

TEST_F(ShowProof, AFormatChangeInsideTheFilePlaysThrough)
{
    // Mono at 22.05 kHz joined to stereo at 44.1 kHz.
    const QString path = test::AudioFixture("joined_m22_s44.mp3");
    TMediaPlayer player;
    player.SetFileName(path);
    const int64_t frames = TimeToFrames(player.Duration());
    EXPECT_GT(frames, 40000);
    player.Play();
    const auto out = RenderFrames(static_cast<int>(frames));
    const auto energy = [&](int64_t from, int64_t to) {
        double sum = 0.0;
        for (int64_t t = from; t < to; ++t)
            sum += static_cast<double>(out[static_cast<size_t>(2 * t)]) * out[static_cast<size_t>(2 * t)];
        return sum / static_cast<double>(to - from);
    };
    EXPECT_GT(energy(2400, 19200), 0.01) << "the first part sounds";
    EXPECT_GT(energy(frames - 19200, frames - 7200), 0.001) << "and the second after the change";
    EXPECT_EQ(player.TakeError(), QString());
}

}  // namespace
}  // namespace vorn
