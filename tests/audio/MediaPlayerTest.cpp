// The media player as the play control uses it, rendered offline: every assertion is on the samples
// the mixer hands to the output, or on the position it reports.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/MediaPlayer.h"
#include "audio/Voice.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vorn {
namespace {

using test::AudioFixture;
using test::RenderFrames;

// A start from silence ramps in over kStartRampFrames: the gain of frame i of a start.
float StartGain(int64_t i)
{
    return std::min(1.0f, static_cast<float>(i + 1) / kStartRampFrames);
}

class MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioEngine().StartOffline();
        TMediaCodecManager::RegisterMediaCodecClass(".m4a", "m4a Files");
        // When the whole binary runs in one process, the players of the test before fade out here.
        RenderFrames(4096);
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
    // The ramp's gain steps are summed in float: exact to rounding inside the ramp, exact after it.
    const auto allowed = [&](int i) { return i / 2 < kStartRampFrames ? std::max(c.Tolerance, 1e-6f) : c.Tolerance; };
    for (int i = 0; i < n * 2; ++i)
        worst = std::max(worst, std::fabs(out[static_cast<size_t>(i)] -
                                          0.5f * StartGain(i / 2) * all[static_cast<size_t>(from * 2 + i)]) -
                                    allowed(i) + c.Tolerance);
    EXPECT_LE(worst, c.Tolerance) << "the file's samples at half volume, after a 2 ms ramp";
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
                                                      0.5f * StartGain(i / 2) * all[static_cast<size_t>(resumeFrame * 2 + i)]) -
                                                allowed(i) + c.Tolerance);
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

namespace vorn {
namespace {

using test::AudioFixture;
using test::RenderFrames;

// ----- loading: registry, failures, unloading --------------------------------------------------------

TEST_F(MediaPlayerTest, NamesWithoutSoundOrWithoutAFileHoldNothingAndClicksDoNothing)
{
    TMediaPlayer player;
    for (const QString& name : {FDir.Write("noextension", "just words"), FDir.Path("missing.doc")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_THROW(player.SetFileName(name), EMediaError);
        EXPECT_EQ(player.State(), TMediaState::Unavailable);
        EXPECT_EQ(player.Duration(), 0);
        player.SetCurrentTime(1000);
        player.Play();
        EXPECT_EQ(player.State(), TMediaState::Unavailable);
        EXPECT_EQ(player.CurrentTime(), 0);
    }
    for (float v : RenderFrames(1024))
        ASSERT_EQ(v, 0.0f);
}

TEST_F(MediaPlayerTest, ExtensionsMatchWithoutRegardToCase)
{
    EXPECT_TRUE(TMediaCodecManager::IsRegistered(".WAV"));
    EXPECT_TRUE(TMediaCodecManager::IsRegistered(".Mp3"));
    EXPECT_FALSE(TMediaCodecManager::IsRegistered(".txt"));
    EXPECT_FALSE(TMediaCodecManager::IsRegistered(""));
    const QString path = FDir.Path("LOUD.WAV");
    ASSERT_TRUE(QFile::copy(AudioFixture("sweep_m48.wav"), path));
    TMediaPlayer player;
    player.SetFileName(path);
    EXPECT_EQ(player.State(), TMediaState::Stopped);
    EXPECT_EQ(player.Duration(), 2'500'000);
}

TEST(MediaCodecManager, TheListIsAHintForDialogsAndM4aJoinsItOnce)
{
    // A process of its own (gtest_discover_tests runs each test alone), so nothing registered it yet.
    AudioEngine().StartOffline();
    for (const char* ext : {".wav", ".mp3", ".wma", ".flac", ".ogg", ".opus", ".aif", ".aiff", ".oga", ".aac",
                            ".m4b", ".mp4", ".mov", ".mp2", ".ac3", ".mka", ".webm", ".weba", ".caf", ".w64",
                            ".rf64", ".wv", ".spx", ".amr", ".ape"})
        EXPECT_TRUE(TMediaCodecManager::IsRegistered(ext)) << ext;
    // The player does not ask the list: an M4A plays before and after its registration.
    TMediaPlayer player;
    player.SetFileName(AudioFixture("sweep_s44.m4a"));
    EXPECT_EQ(player.State(), TMediaState::Stopped);
    EXPECT_EQ(player.Duration(), 10'000'000);
    TMediaCodecManager::RegisterMediaCodecClass(".m4a", "m4a Files");
    TMediaCodecManager::RegisterMediaCodecClass(".M4A", "m4a Files");  // once only
    EXPECT_TRUE(TMediaCodecManager::IsRegistered(".M4a"));
    EXPECT_EQ(TMediaCodecManager::Extensions().count(".m4a"), 1);
}

TEST_F(MediaPlayerTest, FilesThatCannotBeDecodedRaiseAClearError)
{
    const QByteArray mp3 = test::ReadAll(AudioFixture("sweep_s44_cbr.mp3"));
    const QByteArray wav = test::ReadAll(AudioFixture("sweep_m48.wav"));
    std::mt19937 random(7);
    QByteArray noise(20000, '\0');
    for (char& b : noise)
        b = static_cast<char>(random() & 0xff);
    struct TCase {
        QString Path;
        const char* Reason;
    };
    const TCase cases[] = {
        {FDir.Path("missing.wav"), "does not exist"},
        {FDir.Write("empty.mp3", {}), "empty"},
        {FDir.Write("header-only.wav", wav.left(44)), ""},
        {FDir.Write("cut.mp3", mp3.left(300)), ""},
        {FDir.Write("noise.mp3", noise), ""},
        {FDir.Write("text.wav", "RIFF this is not a wave file at all, just text"), ""},
        {FDir.Write("noise.m4a", noise), ""},
    };
    TMediaPlayer player;
    player.SetFileName(AudioFixture("sweep_m48.wav"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        try {
            player.SetFileName(c.Path);
            ADD_FAILURE() << "no error";
        } catch (const EMediaError& e) {
            const QString message = e.Message();
            EXPECT_TRUE(message.contains(QFileInfo(c.Path).fileName())) << message.toStdString();
            EXPECT_TRUE(message.contains(QString::fromUtf8(c.Reason))) << message.toStdString();
        }
        EXPECT_EQ(player.State(), TMediaState::Unavailable);
        EXPECT_EQ(player.Duration(), 0);
        player.Play();
        EXPECT_EQ(player.State(), TMediaState::Unavailable);
    }
    // The player is still usable.
    player.SetFileName(AudioFixture("sweep_m48.wav"));
    EXPECT_EQ(player.State(), TMediaState::Stopped);
}

TEST_F(MediaPlayerTest, UnloadingOrReloadingEndsTheSoundWithAFade)
{
    const QString loud = ConstantWav("loud.wav", 16384, 2.0);  // 0.5
    TMediaPlayer player;
    player.SetFileName(loud);
    player.Play();
    RenderFrames(1000);
    player.SetFileName("");
    EXPECT_EQ(player.State(), TMediaState::Unavailable);
    EXPECT_EQ(player.Duration(), 0);
    EXPECT_EQ(player.FileName(), "");
    std::vector<float> out = RenderFrames(1000);
    // Fades from 0.5 to nothing in kRampFrames, in even steps.
    for (int i = 0; i < kRampFrames; ++i)
        EXPECT_NEAR(out[static_cast<size_t>(2 * i)], 0.5f * static_cast<float>(kRampFrames - 1 - i) / kRampFrames, 1e-6f);
    for (size_t i = kRampFrames * 2; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f);
    EXPECT_EQ(AudioEngine().VoiceCount(), 0) << "released voices are freed";

    // Loading another file while playing: the old sound fades, the new one waits for Play.
    player.SetFileName(loud);
    player.Play();
    RenderFrames(1000);
    player.SetFileName(RampWav("ramp.wav", 48000));
    EXPECT_EQ(player.State(), TMediaState::Stopped);
    EXPECT_EQ(player.CurrentTime(), 0);
    out = RenderFrames(1000);
    EXPECT_NEAR(out[0], 0.5f * (kRampFrames - 1) / kRampFrames, 1e-6f);
    EXPECT_EQ(out[2 * kRampFrames], 0.0f);
    player.Play();
    out = RenderFrames(200);
    for (int i = 0; i < 200; ++i)
        ASSERT_NEAR(out[static_cast<size_t>(2 * i)], StartGain(i) * RampValue(i), 1e-6f);
}

// ----- volume, fades and mixing --------------------------------------------------------------------

TEST_F(MediaPlayerTest, VolumeChangesRampAndTheFirstSampleHasTheSetVolume)
{
    TMediaPlayer player;
    player.SetFileName(ConstantWav("dc.wav", 16384, 2.0));  // 0.5
    EXPECT_EQ(player.Volume(), 1.0f);
    player.SetVolume(0.0f);
    player.SetVolume(0.8f);  // the last value before Play counts, from the first sample
    player.Play();
    std::vector<float> out = RenderFrames(256);
    EXPECT_FLOAT_EQ(out[0], 0.4f * StartGain(0)) << "ramped in from the set volume, not from full";
    EXPECT_FLOAT_EQ(out[2 * kStartRampFrames], 0.4f);
    EXPECT_FLOAT_EQ(out[511], 0.4f);

    // 0.8 -> 0.2 while playing: a straight ramp of 1/kRampFrames per frame, no jump.
    player.SetVolume(0.2f);
    out = RenderFrames(512);
    float previous = 0.4f;
    for (int i = 0; i < 512; ++i) {
        const float v = out[static_cast<size_t>(2 * i)];
        EXPECT_LE(previous - v, 0.5f / kRampFrames + 1e-6f) << "frame " << i;
        EXPECT_GE(previous - v, -1e-6f);
        previous = v;
    }
    EXPECT_FLOAT_EQ(out[2 * 150], 0.1f) << "0.6 of full scale takes 0.6 of the ramp";

    // Out-of-range values are clamped.
    player.SetVolume(7.0f);
    EXPECT_EQ(player.Volume(), 1.0f);
    player.SetVolume(-1.0f);
    EXPECT_EQ(player.Volume(), 0.0f);
    player.SetVolume(std::nanf(""));
    EXPECT_EQ(player.Volume(), 0.0f);
    out = RenderFrames(512);
    EXPECT_EQ(out[1023], 0.0f);
}

TEST_F(MediaPlayerTest, SixtyFivePlayersMixAndSeekIndependently)
{
    // 64 tiles and a preview, each a different level, started at different places of a ramp.
    std::vector<std::unique_ptr<TMediaPlayer>> players;
    const QString ramp = RampWav("ramp.wav", 96000);
    float expectedFirst = 0.0f;
    for (int i = 0; i < 65; ++i) {
        players.push_back(std::make_unique<TMediaPlayer>());
        TMediaPlayer& p = *players.back();
        p.SetFileName(ramp);
        p.SetVolume(static_cast<float>(i % 8) / 64.0f);
        p.SetCurrentTime(FramesToTime(i * 100));
        p.Play();
        expectedFirst += p.Volume() * RampValue(i * 100);
    }
    std::vector<float> out = RenderFrames(2048);
    EXPECT_NEAR(out[0], StartGain(0) * expectedFirst, 1e-4f);
    float expectedLast = 0.0f;
    for (int i = 0; i < 65; ++i)
        expectedLast += players[static_cast<size_t>(i)]->Volume() * RampValue(i * 100 + 2047);
    EXPECT_NEAR(out[2 * 2047], expectedLast, 1e-4f);
    EXPECT_NEAR(out[2 * 2047 + 1], -expectedLast, 1e-4f);
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(players[static_cast<size_t>(i)]->CurrentTime(), FramesToTime(i * 100) + FramesToTime(2048));
    EXPECT_EQ(AudioEngine().Underruns(), 0u);
}

TEST_F(MediaPlayerTest, SeekWhilePlayingAndRepeatedStartsAreImmediate)
{
    TMediaPlayer player;
    player.SetFileName(RampWav("ramp.wav", 96000));
    player.Play();
    RenderFrames(1000);
    // Playing on: a new position takes effect in the next buffer, crossfaded from the old one.
    player.SetCurrentTime(FramesToTime(50000));
    EXPECT_EQ(player.CurrentTime(), FramesToTime(50000));
    std::vector<float> out = RenderFrames(400);
    EXPECT_NEAR(out[0], RampValue(1000) * (kCrossfadeFrames - 1) / kCrossfadeFrames +
                            RampValue(50000) / kCrossfadeFrames, 1e-6f);
    EXPECT_EQ(out[2 * 300], RampValue(50300));
    // Several positions set before the mixer runs: the last one counts.
    for (int64_t frame : {10000, 20000, 30000, 40000})
        player.SetCurrentTime(FramesToTime(frame));
    out = RenderFrames(400);
    EXPECT_EQ(out[2 * 300], RampValue(40300));
    // Beyond the ends: clamped.
    player.SetCurrentTime(-5);
    EXPECT_EQ(player.CurrentTime(), 0);
    player.SetCurrentTime(player.Duration() + 1000);
    EXPECT_EQ(player.CurrentTime(), player.Duration());
    // Stop, set the start again and play, as a repeat does, many times with no buffer in between.
    for (int i = 0; i < 20; ++i) {
        player.Stop();
        player.SetCurrentTime(FramesToTime(1234));
        player.Play();
    }
    out = RenderFrames(400);
    EXPECT_EQ(out[2 * 300], RampValue(1534));
    EXPECT_EQ(out[2 * 303], RampValue(1537));
}

TEST_F(MediaPlayerTest, PositionAdvancesOnlyWithTheFramesRendered)
{
    TMediaPlayer player;
    player.SetFileName(RampWav("ramp.wav", 48000));
    EXPECT_EQ(player.Duration(), 10'000'000);
    player.SetCurrentTime(1'000'000);
    player.Play();
    EXPECT_EQ(player.CurrentTime(), 1'000'000);
    for (int k = 1; k <= 9; ++k) {
        RenderFrames(4800);  // 100 ms
        EXPECT_EQ(player.CurrentTime(), 1'000'000 + k * 1'000'000);
    }
    EXPECT_EQ(player.CurrentTime(), 10'000'000);  // reached the end exactly
    RenderFrames(4800);
    EXPECT_EQ(player.CurrentTime(), player.Duration());
    EXPECT_EQ(player.State(), TMediaState::Playing);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Frames from `from` on until the left channel is (and stays) silent.
int64_t SoundingFrames(const std::vector<float>& out, int64_t from)
{
    int64_t last = from - 1;
    for (int64_t i = from; i < static_cast<int64_t>(out.size() / 2); ++i)
        if (std::fabs(out[static_cast<size_t>(2 * i)]) > 1e-7f)
            last = i;
    return last + 1 - from;
}

TEST_F(MediaPlayerTest, RampsAndFadesLastTheSameWhateverTheBufferSize)
{
    // The mixer is called in buffers of 64, 128 or 256 frames (offline, as a device would call it), and
    // the stop comes in the middle of a buffer: every envelope is counted in frames, not buffers.
    std::vector<std::vector<float>> envelopes;
    for (const int frames : {64, 128, 256}) {
        SCOPED_TRACE(frames);
        AudioEngine().SetOutput(QString(), frames);
        ASSERT_EQ(AudioEngine().BufferFrames(), frames);
        TMediaPlayer player;
        player.SetFileName(ConstantWav("dc.wav", 16384, 2.0));  // 0.5
        player.Play();
        std::vector<float> out = RenderFrames(1000);  // the start ramp, then full level
        for (int i = 0; i < kStartRampFrames + 10; ++i)
            EXPECT_NEAR(out[static_cast<size_t>(2 * i)], 0.5f * StartGain(i), 1e-6f) << "frame " << i;
        player.SetVolume(0.25f);                      // a ramp of 0.75 of full scale: 180 frames
        const std::vector<float> ramp = RenderFrames(1000);
        EXPECT_NEAR(ramp[2 * 179], 0.5f * 0.25f, 1e-5f);
        EXPECT_GT(ramp[2 * 178], 0.5f * 0.25f + 1e-4f);
        EXPECT_NEAR(ramp[2 * 400], 0.5f * 0.25f, 1e-6f);
        EXPECT_NEAR(ramp[2 * 89], 0.5f * (1.0f - 90.0f / kRampFrames), 1e-5f);
        player.Stop();
        const std::vector<float> stop = RenderFrames(1000);
        // The stop fade: kRampFrames of a straight line from the level down.
        EXPECT_NEAR(static_cast<double>(SoundingFrames(stop, 0)), kRampFrames, 1.0);
        std::vector<float> env(ramp.begin(), ramp.begin() + 400);
        env.insert(env.end(), stop.begin(), stop.begin() + 200);
        envelopes.push_back(env);
    }
    AudioEngine().SetOutput(QString(), 256);
    // The same samples whatever the buffer.
    EXPECT_EQ(envelopes[0], envelopes[1]);
    EXPECT_EQ(envelopes[0], envelopes[2]);
}

// ----- the preview's own output ----------------------------------------------------------------------

TEST(PreviewOutput, ThePreviewPlaysOnTheBoardsOutputUntilItHasADeviceOfItsOwn)
{
    AudioEngine().StartOffline();
    test::TTempDir dir;
    const auto constant = [&](const char* name, int level) {
        const QString path = dir.Path(QString::fromUtf8(name));
        test::WriteWav(path, 48000, 1, 48000 * 10, [=](int64_t, int) { return level; });
        return path;
    };
    const float boardLevel = 8000.0f / 32768.0f;
    const float previewLevel = 2000.0f / 32768.0f;
    TMediaPlayer board;
    board.SetFileName(constant("board.wav", 8000));
    TMediaPlayer preview;
    preview.SetPreview(true);  // before the file: it holds for what is loaded later
    preview.SetFileName(constant("preview.wav", 2000));
    board.Play();
    preview.Play();

    struct TCase {
        const char* output;
        const char* preview;
        bool apart;
    };
    // One after another on the same two playing players, so each change is also a move of a sounding
    // voice from one mixer to the other.
    const TCase cases[] = {
        {"", "", false},                 // nothing chosen
        {"", "Headphones", true},        // the board on the default, the preview on a device of its own
        {"Speakers", "Speakers", false}, // the same device: one mixer plays both
        {"Speakers", "Headphones", true},
        {"Speakers", "", false},         // empty: as the board
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " / " + c.preview);
        AudioEngine().SetOutput(QString::fromUtf8(c.output), 256);
        AudioEngine().SetPreviewOutput(QString::fromUtf8(c.preview));
        EXPECT_EQ(AudioEngine().PreviewApart(), c.apart);
        // Past the ramps of a move, then one buffer of each output.
        std::vector<float> mainOut(4096 * 2);
        std::vector<float> previewOut(4096 * 2);
        for (int i = 0; i < 2; ++i) {
            AudioEngine().Render(mainOut.data(), 4096, TAudioEngine::TOutputId::Main);
            AudioEngine().Render(previewOut.data(), 4096, TAudioEngine::TOutputId::Preview);
        }
        const float expectMain = boardLevel + (c.apart ? 0.0f : previewLevel);
        const float expectPreview = c.apart ? previewLevel : 0.0f;
        for (const size_t at : {size_t{0}, size_t{4095 * 2 + 1}}) {
            EXPECT_NEAR(mainOut[at], expectMain, 1e-4f);
            EXPECT_NEAR(previewOut[at], expectPreview, 1e-4f);
        }
    }
    EXPECT_EQ(AudioEngine().Underruns(), 0u);
    AudioEngine().SetPreviewOutput(QString());
    AudioEngine().SetOutput(QString(), 256);
}

}  // namespace
}  // namespace vorn
