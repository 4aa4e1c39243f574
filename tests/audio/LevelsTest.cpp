// Levels as the decoder hands them on: a downmix by the standard coefficients, limited smoothly only
// where it would pass full scale, and float files whose NaN and infinity never reach the output.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/MediaPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn {
namespace {

using test::RenderFrames;

constexpr double kPi = 3.14159265358979323846;

double RmsDb(const std::vector<float>& x, int64_t from, int64_t to)
{
    double sum = 0.0;
    for (int64_t i = 2 * from; i < 2 * to; ++i)
        sum += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
    return 10.0 * std::log10(sum / static_cast<double>(2 * (to - from)));
}

float Peak(const std::vector<float>& x)
{
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

class Levels : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioEngine().StartOffline();
        RenderFrames(4096);  // the players of the test before fade out here
    }
    // Plays a file from its start and renders `frames` frames.
    static std::vector<float> Play(const QString& path, int frames)
    {
        TMediaPlayer player;
        player.SetFileName(path);
        player.Play();
        auto out = RenderFrames(frames);
        player.Stop();
        RenderFrames(1024);
        return out;
    }
    test::TTempDir FDir;
};

// The sound only in front left and right of a 5.1 file, and the same sound as a stereo file.
TEST_F(Levels, AFiveOneFileWithItsSoundInFrontPlaysAsLoudAsItsStereoTwin)
{
    const auto sound = [](int64_t n, int c) {
        const double t = static_cast<double>(n) / 48000.0;
        return (c == 0 ? 0.5 : 0.4) * std::sin(2.0 * kPi * (300.0 + 400.0 * t) * t);
    };
    const QString surround = FDir.Path("front.wav");
    const QString stereo = FDir.Path("stereo.wav");
    test::WriteWavPcm(surround, 48000, 6, 16, false, 48000, [&](int64_t n, int c) { return c < 2 ? sound(n, c) : 0.0; });
    test::WriteWavPcm(stereo, 48000, 2, 16, false, 48000, sound);
    const auto a = Play(surround, 40000);
    const auto b = Play(stereo, 40000);
    EXPECT_NEAR(RmsDb(a, 1000, 40000), RmsDb(b, 1000, 40000), 1.0);
    EXPECT_LT(test::MaxDiff(a, 1000, b, 1000, 39000), 1e-3f) << "the same samples, not only the same level";
}

struct TLoudCase {
    int Channels;
    double Hz;
};

class LoudDownmix : public Levels, public ::testing::WithParamInterface<TLoudCase> {};

// Every channel near full scale: the downmix sums to 2.4 times that.  No sample passes full scale, the
// passage stays loud (limited, not scaled down as a whole), its curve has no corners (no hard clip),
// and a decode that starts at a seek yields the samples of one from the start.
TEST_P(LoudDownmix, NeverPassesFullScaleNorClips)
{
    const TLoudCase c = GetParam();
    const QString path = FDir.Path("loud.wav");
    const double w = 2.0 * kPi * c.Hz / 48000.0;
    // Loud for the first half second, then down to quiet over 100 ms: the quiet part passes untouched.
    test::WriteWavPcm(path, 48000, c.Channels, 16, false, 48000, [=](int64_t n, int) {
        const double fall = std::clamp(static_cast<double>(n - 24000) / 4800.0, 0.0, 1.0);
        return (0.99 - 0.79 * fall) * std::sin(w * static_cast<double>(n));
    });
    const auto all = test::DecodeAll(path);
    ASSERT_EQ(all.size(), 2u * 48000);
    const float peak = Peak(all);
    EXPECT_LE(peak, 1.0f) << "no sample past full scale";
    EXPECT_GT(peak, 0.9f) << "a loud passage stays loud";
    // A sine's own second difference at this peak; a hard clip's corners are many times it.
    const float smooth = peak * static_cast<float>(4.0 * std::pow(std::sin(w / 2.0), 2.0));
    EXPECT_LE(test::MaxSecondDiff(all, 1, 48000 - 1), 2.0f * smooth + 2e-4f);
    // The quiet part: the standard downmix of a 0.2 sine (1 + 2 x 0.707 of it), not limited.
    const double expected = 0.2 * (c.Channels == 6 ? 1.0 + 2.0 * M_SQRT1_2 : 1.0 + 3.0 * M_SQRT1_2);
    float quiet = 0.0f;
    for (size_t i = 2 * 30000; i < all.size(); ++i)
        quiet = std::max(quiet, std::fabs(all[i]));
    EXPECT_NEAR(quiet, expected, 0.01);

    for (const int64_t from : {int64_t{12345}, int64_t{23990}, int64_t{24100}}) {
        SCOPED_TRACE(from);
        TDecoder decoder(path);
        decoder.Seek(from);
        std::vector<float> part(2 * 4000);
        ASSERT_EQ(decoder.Read(part.data(), 4000), 4000);
        EXPECT_EQ(test::MaxDiff(part, 0, all, from, 4000), 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LoudDownmix,
                         ::testing::Values(TLoudCase{6, 500.0}, TLoudCase{6, 60.0}, TLoudCase{8, 1000.0}),
                         [](const auto& info) {
                             return std::to_string(info.param.Channels) + "ch_" +
                                    std::to_string(static_cast<int>(info.param.Hz)) + "Hz";
                         });

struct TFloatCase {
    int Rate;
    int Channels;
};

class NonFinite : public Levels, public ::testing::WithParamInterface<TFloatCase> {};

// NaN, infinities and a value far past full scale inside a float file's sine: the output holds only
// finite samples within full scale, and the sine away from them is as the file has it.
TEST_P(NonFinite, NeverReachTheOutput)
{
    const TFloatCase c = GetParam();
    const QString path = FDir.Path("bad.wav");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    test::WriteWavPcm(path, c.Rate, c.Channels, 32, true, c.Rate / 2, [&](int64_t n, int ch) {
        if (n == 5000)
            return 1e30;  // once: its neighbourhood is limited to silence
        switch ((n + ch) % 997) {
        case 100: return nan;
        case 300: return inf;
        case 500: return -inf;
        default: return 0.3 * std::sin(2.0 * kPi * 440.0 * static_cast<double>(n) / c.Rate);
        }
    });
    const auto decoded = test::DecodeAll(path);
    const auto played = Play(path, 20000);
    for (const auto* out : {&decoded, &played}) {
        bool finite = true;
        for (float v : *out)
            finite = finite && std::isfinite(v);
        EXPECT_TRUE(finite);
        EXPECT_LE(Peak(*out), 1.0f);
    }
    EXPECT_GT(Peak(std::vector<float>(played.begin() + 2 * 10000, played.end())), 0.25f) << "the sine still sounds";
}

INSTANTIATE_TEST_SUITE_P(Table, NonFinite,
                         ::testing::Values(TFloatCase{48000, 2}, TFloatCase{44100, 2}, TFloatCase{48000, 1},
                                           TFloatCase{44100, 6}),
                         [](const auto& info) {
                             return std::to_string(info.param.Rate) + "_" + std::to_string(info.param.Channels) + "ch";
                         });

}  // namespace
}  // namespace vorn
