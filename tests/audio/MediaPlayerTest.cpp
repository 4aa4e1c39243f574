// The media player as the play control uses it, rendered offline: every assertion is on the samples
// the mixer hands to the output, or on the position it reports.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/MediaPlayer.h"
#include "audio/Voice.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vorn {
namespace {

using test::AudioFixture;
using test::RenderFrames;

class MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioEngine().StartOffline();
        TMediaCodecManager::RegisterMediaCodecClass(".m4a", "m4a Files");
    }
    // A WAV at 48 kHz holding a constant level, so gains and fades are read off the samples directly.
    QString ConstantWav(const char* name, int level, double seconds)
    {
        const QString path = FDir.Path(QString::fromUtf8(name));
        test::WriteWav(path, 48000, 1, static_cast<int64_t>(seconds * 48000), [=](int64_t, int) { return level; });
        return path;
    }
    // A WAV at 48 kHz whose samples count up, so every position has its own value.
    QString RampWav(const char* name, int64_t frames)
    {
        const QString path = FDir.Path(QString::fromUtf8(name));
        test::WriteWav(path, 48000, 2, frames,
                       [](int64_t n, int c) { return static_cast<int>(n % 30000) * (c == 0 ? 1 : -1); });
        return path;
    }
    static float RampValue(int64_t n) { return static_cast<float>(n % 30000) / 32768.0f; }
    test::TTempDir FDir;
};

// ----- per format: seek, play at a volume, position, stop, end -------------------------------------

struct TPlayCase {
    const char* File;
    float Tolerance;  // against the continuous decode
};

const TPlayCase kPlayCases[] = {
    {"sweep_m48.wav", 0.0f},       {"sweep_s44.wav", 1e-5f},       {"sweep_s44_cbr.mp3", 1e-5f},
    {"sweep_m48_vbr.mp3", 1e-5f},  {"sweep_s44.m4a", 1e-5f},       {"sweep_m48.m4a", 1e-5f},
    {"sweep_m48.flac", 0.0f},      {"sweep_m44.aiff", 1e-5f},
};

class MediaPlayerFormats : public MediaPlayerTest, public ::testing::WithParamInterface<TPlayCase> {};

TEST_P(MediaPlayerFormats, PlaysTheFileFromTheSetPositionAtTheSetVolume)
{
    const TPlayCase& c = GetParam();
    const QString path = AudioFixture(c.File);
    const std::vector<float> all = test::DecodeAll(path);
    TMediaPlayer player;
    EXPECT_EQ(player.State(), TMediaState::Unavailable);
    player.SetFileName(path);
    ASSERT_EQ(player.State(), TMediaState::Stopped);
    EXPECT_EQ(player.Duration(), TDecoder(path).Duration());

    const TMediaTime start = player.Duration() / 3 + 1234;  // not on a frame boundary
    player.SetCurrentTime(start);
    EXPECT_EQ(player.CurrentTime(), start);  // reads back as set
    player.SetVolume(0.5f);
    // Rendering while stopped moves nothing.
    RenderFrames(512);
    EXPECT_EQ(player.CurrentTime(), start);

    player.Play();
    EXPECT_EQ(player.State(), TMediaState::Playing);
    const int n = 3000;
    const std::vector<float> out = RenderFrames(n);
    const int64_t from = TimeToFrames(start);
    float worst = 0.0f;
    for (int i = 0; i < n * 2; ++i)
        worst = std::max(worst, std::fabs(out[static_cast<size_t>(i)] - 0.5f * all[static_cast<size_t>(from * 2 + i)]));
    EXPECT_LE(worst, c.Tolerance) << "first samples must be the file's at half volume";
    EXPECT_EQ(player.CurrentTime(), start + FramesToTime(n));

    // Stop keeps the position (after its few ms of fade) and Play goes on from there.
    player.Stop();
    EXPECT_EQ(player.State(), TMediaState::Stopped);
    const std::vector<float> tail = RenderFrames(1024);
    const TMediaTime stoppedAt = player.CurrentTime();
    EXPECT_EQ(stoppedAt, start + FramesToTime(n + kRampFrames));
    for (int i = kRampFrames * 2; i < 1024 * 2; ++i)
        ASSERT_EQ(tail[static_cast<size_t>(i)], 0.0f);
    RenderFrames(2048);
    EXPECT_EQ(player.CurrentTime(), stoppedAt);
    player.Play();
    const std::vector<float> resumed = RenderFrames(256);
    const int64_t resumeFrame = from + n + kRampFrames;
    float resumeWorst = 0.0f;
    for (int i = 0; i < 256 * 2; ++i)
        resumeWorst = std::max(resumeWorst, std::fabs(resumed[static_cast<size_t>(i)] -
                                                      0.5f * all[static_cast<size_t>(resumeFrame * 2 + i)]));
    EXPECT_LE(resumeWorst, c.Tolerance);
}

TEST_P(MediaPlayerFormats, HoldsTheEndWhilePlayingUntilStopped)
{
    const TPlayCase& c = GetParam();
    TMediaPlayer player;
    player.SetFileName(AudioFixture(c.File));
    const TMediaTime duration = player.Duration();
    player.SetCurrentTime(duration - 200'000);  // 20 ms before the end
    player.Play();
    const std::vector<float> out = RenderFrames(4800);  // 100 ms
    EXPECT_EQ(player.CurrentTime(), duration);
    EXPECT_EQ(player.State(), TMediaState::Playing);
    float late = 0.0f;
    for (size_t i = 960 * 2 + 2; i < out.size(); ++i)
        late = std::max(late, std::fabs(out[i]));
    EXPECT_EQ(late, 0.0f) << "silence after the end";
    RenderFrames(4800);
    EXPECT_EQ(player.CurrentTime(), duration);
    player.Stop();
    EXPECT_EQ(player.CurrentTime(), duration);
    // Setting the position again starts over, as the playback tick's repeat does.
    player.SetCurrentTime(0);
    player.Play();
    EXPECT_EQ(player.CurrentTime(), 0);
    RenderFrames(480);
    EXPECT_EQ(player.CurrentTime(), FramesToTime(480));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MediaPlayerFormats, ::testing::ValuesIn(kPlayCases), [](const auto& info) {
    std::string name = info.param.File;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

}  // namespace
}  // namespace vorn
