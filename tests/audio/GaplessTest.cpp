// The gapless step from one file of a list into the next, rendered offline: a command that lands
// while the mixer is in the middle of the step reaches whatever sounds, and the next file is decoded
// as urgently as the one it follows.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/MediaPlayer.h"
#include "audio/Voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vorn {
namespace {

using test::RenderFrames;

// What the hand-off hook does; the hook is a plain function, so it reaches the test through these.
std::function<void()> gOnHandOff;
int gHandOffs = 0;

void HandOffHook()
{
    ++gHandOffs;
    if (gOnHandOff)
        gOnHandOff();
}

class Gapless : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioEngine().StartOffline();
        RenderFrames(4096);  // the players of the test before fade out here
        gHandOffs = 0;
        gOnHandOff = nullptr;
        TVoice::SetHandOffTestHook(&HandOffHook);
    }
    void TearDown() override
    {
        TVoice::SetHandOffTestHook(nullptr);
        gOnHandOff = nullptr;
    }
    // A constant tone at half scale (a sine, so every frame sounds), `seconds` long.
    QString Tone(const char* name, double seconds, double hz)
    {
        const QString path = FDir.Path(QString::fromUtf8(name));
        test::WriteWavPcm(path, 48000, 2, 16, false, static_cast<int64_t>(seconds * 48000), [=](int64_t n, int) {
            return 0.5 * std::sin(2.0 * 3.14159265358979 * hz * static_cast<double>(n) / 48000.0);
        });
        return path;
    }
    static float Peak(const std::vector<float>& out, int64_t from, int64_t to)
    {
        float peak = 0.0f;
        for (int64_t t = from; t < to; ++t)
            peak = std::max({peak, std::fabs(out[static_cast<size_t>(2 * t)]), std::fabs(out[static_cast<size_t>(2 * t + 1)])});
        return peak;
    }
    test::TTempDir FDir;
};

// Each command lands between the two sides of the step: the ending file has decided to hand over, the
// next has not started yet.  Whatever the command, nothing sounds afterwards.
TEST_F(Gapless, ACommandBetweenTheTwoSidesOfTheStepEndsInSilence)
{
    struct TCase {
        const char* Name;
        std::function<void(TMediaPlayer&)> Command;
    };
    const TCase cases[] = {
        {"stop", [](TMediaPlayer& p) { p.Stop(); }},
        {"unload the next file", [](TMediaPlayer& p) { p.SetNextFileName(QString(), 1.0f); }},
        {"unload", [](TMediaPlayer& p) { p.SetFileName(QString()); }},
        {"load another file", [](TMediaPlayer& p) { p.SetFileName(p.NextFileName()); }},
    };
    const QString first = Tone("first.wav", 0.2, 440.0);
    const QString second = Tone("second.wav", 1.0, 660.0);
    const int64_t firstFrames = 9600;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        gHandOffs = 0;
        TMediaPlayer player;
        player.SetFileName(first);
        player.Play();
        player.SetNextFileName(second, 1.0f);
        gOnHandOff = [&] { c.Command(player); };
        const auto out = RenderFrames(static_cast<int>(firstFrames + 24000));
        gOnHandOff = nullptr;
        EXPECT_EQ(gHandOffs, 1) << "the step was reached once";
        EXPECT_GT(Peak(out, firstFrames - 2000, firstFrames - 1000), 0.4f) << "the first file played";
        EXPECT_EQ(Peak(out, firstFrames + kRampFrames, firstFrames + 24000), 0.0f) << "silence after the step";
        EXPECT_FALSE(player.TakeStep()) << "no step into the next file";
    }
}

TEST_F(Gapless, WithoutACommandTheNextFileFollowsAndAStopAndPlayBeforehandKeepsTheStep)
{
    const QString first = Tone("first.wav", 0.2, 440.0);
    const QString second = Tone("second.wav", 1.0, 660.0);
    const int64_t firstFrames = 9600;
    for (const bool stopAndPlay : {false, true}) {
        SCOPED_TRACE(stopAndPlay);
        gHandOffs = 0;
        TMediaPlayer player;
        player.SetFileName(first);
        player.Play();
        player.SetNextFileName(second, 1.0f);
        int64_t rendered = 0;
        if (stopAndPlay) {
            // Stopped and played again from the start while the next file stays set (as a tile's
            // restart does): the stop disarmed the step, the play arms it again.
            RenderFrames(2000);
            player.Stop();
            RenderFrames(1000);
            player.SetCurrentTime(0);
            player.Play();
        }
        const auto out = RenderFrames(static_cast<int>(firstFrames + 4800));
        rendered += firstFrames + 4800;
        EXPECT_EQ(gHandOffs, 1);
        EXPECT_TRUE(player.TakeStep()) << "the step into the next file";
        EXPECT_GT(Peak(out, firstFrames + 100, rendered), 0.45f) << "the next file sounds at once";
        player.Stop();
        RenderFrames(1000);
    }
}

// The next file is decoded from the moment it is set as a playing voice is: far ahead, and before the
// idle voices.
TEST_F(Gapless, TheNextFileIsDecodedAsAPlayingVoiceFromTheMomentItIsSet)
{
    const QString path = Tone("tone.wav", 2.0, 440.0);
    TVoice current(std::make_unique<TDecoder>(path));
    TVoice next(std::make_unique<TDecoder>(path));
    TVoice idle(std::make_unique<TDecoder>(path));
    current.SetPlaying(true);
    current.SetSuccessor(&next);
    ASSERT_GT(next.Produce(kFillChunkFrames), 0);
    ASSERT_GT(idle.Produce(kFillChunkFrames), 0);
    EXPECT_LT(next.Urgency(), idle.Urgency()) << "the next file is served before an idle voice";
    EXPECT_LT(next.Urgency(), kRingFrames) << "at a playing voice's urgency";
    int64_t decoded = kFillChunkFrames;
    for (int guard = 0; guard < 100; ++guard) {
        const int n = next.Produce(kFillChunkFrames);
        if (n <= 1)
            break;
        decoded += n;
    }
    // A playing voice is decoded to the end of a file shorter than its ring (less the head already
    // decoded), an idle one only a short way ahead.
    EXPECT_GE(decoded, 96000 - kHeadFrames - kFillChunkFrames);
    current.SetSuccessor(nullptr);
}

}  // namespace
}  // namespace vorn
