// The decoder behind the media player: exact lengths, alignment with the source and sample-accurate
// seeks, per format.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/Decoder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorn {
namespace {

using test::AudioFixture;

struct TFormatCase {
    const char* File;
    TMediaTime Duration;     // expected length in ticks
    TMediaTime Tolerance;    // 0: exact
    const char* Reference;   // the WAV holding the same sweep's first 0.25 s, or nullptr
    double MinSnrDb;         // against the reference, over its length
    float SeekTolerance;     // seek + read against the continuous decode; < 0: not sample-accurate
};

// The sweeps were encoded from 1 s sources whose first 0.25 s are the WAV fixtures.  The lossy codecs
// are checked against them by signal-to-noise ratio, which collapses when the timing is off by even a
// sample or two (the sweep reaches 975 Hz by then).
const TFormatCase kFormats[] = {
    {"sweep_m48.wav", 2'500'000, 0, nullptr, 0, 0.0f},
    {"sweep_s44.wav", 2'500'000, 0, nullptr, 0, 1e-5f},
    {"sweep_m48.flac", 2'500'000, 0, "sweep_m48.wav", 90, 0.0f},
    {"sweep_m44.aiff", 2'500'000, 0, nullptr, 0, 1e-5f},
    {"sweep_s44_cbr.mp3", 10'000'000, 0, "sweep_s44.wav", 20, 1e-5f},
    {"sweep_m48_vbr.mp3", 10'000'000, 0, "sweep_m48.wav", 20, 1e-5f},
    {"sweep_s44.m4a", 10'000'000, 0, "sweep_s44.wav", 30, 1e-4f},
    {"sweep_m48.m4a", 10'000'000, 0, "sweep_m48.wav", 30, 1e-4f},
    {"sweep_s44.wma", 10'000'000, 500'000, nullptr, 0, 1e-5f},
    {"sweep_s48.ogg", 5'000'000, 200'000, nullptr, 0, -1.0f},
    {"sweep_s48.opus", 5'000'000, 200'000, nullptr, 0, -1.0f},
};

std::string CaseName(const ::testing::TestParamInfo<TFormatCase>& info)
{
    std::string name = info.param.File;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

class DecoderFormats : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(DecoderFormats, LengthIsWhatTheDecoderYields)
{
    const TFormatCase& c = GetParam();
    TDecoder decoder(AudioFixture(c.File));
    if (c.Tolerance == 0)
        EXPECT_EQ(decoder.Duration(), c.Duration);
    else
        EXPECT_NEAR(static_cast<double>(decoder.Duration()), static_cast<double>(c.Duration),
                    static_cast<double>(c.Tolerance));
    EXPECT_EQ(decoder.EndFrame(), TimeToFrames(decoder.Duration()));
    const std::vector<float> all = test::DecodeAll(AudioFixture(c.File));
    EXPECT_EQ(static_cast<int64_t>(all.size() / 2), decoder.EndFrame());
    // Real sound, not padding: the sweep is at half scale.
    float peak = 0.0f;
    for (float v : all)
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.35f);
    EXPECT_LT(peak, 0.7f);
}

TEST_P(DecoderFormats, SeekMatchesTheContinuousDecode)
{
    const TFormatCase& c = GetParam();
    const std::vector<float> all = test::DecodeAll(AudioFixture(c.File));
    TDecoder decoder(AudioFixture(c.File));
    const int64_t end = decoder.EndFrame();
    const int64_t targets[] = {end / 2, 1, 4799, 12345, 0, end - 3000, 7, end - 1};
    for (int64_t target : targets) {
        if (target >= end)
            continue;
        SCOPED_TRACE(testing::Message() << "seek to frame " << target);
        decoder.Seek(target);
        EXPECT_EQ(decoder.Position(), target);
        const int64_t n = std::min<int64_t>(2000, end - target);
        std::vector<float> got(static_cast<size_t>(n) * 2);
        ASSERT_EQ(decoder.Read(got.data(), static_cast<int>(n)), n);
        if (c.SeekTolerance >= 0) {
            EXPECT_LE(test::MaxDiff(all, target, got, 0, n), c.SeekTolerance);
        } else {
            // Not sample-accurate (Ogg stamps packets loosely): the same samples within 25 ms.
            bool found = false;
            for (int64_t off = -1200; off <= 1200 && !found; ++off)
                found = target + off >= 0 && target + off + n <= end &&
                        test::MaxDiff(all, target + off, got, 0, n) <= 1e-5f;
            EXPECT_TRUE(found);
        }
        // The stream ends exactly at the length.
        EXPECT_EQ(decoder.Read(got.data(), 1), target + n == end ? 0 : 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderFormats, ::testing::ValuesIn(kFormats), CaseName);

std::vector<TFormatCase> WithReference()
{
    std::vector<TFormatCase> cases;
    for (const TFormatCase& c : kFormats)
        if (c.Reference)
            cases.push_back(c);
    return cases;
}

class DecoderAlignment : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(DecoderAlignment, StartIsAlignedWithTheSource)
{
    const TFormatCase& c = GetParam();
    const std::vector<float> reference = test::DecodeAll(AudioFixture(c.Reference));
    const std::vector<float> decoded = test::DecodeAll(AudioFixture(c.File));
    const int64_t frames = static_cast<int64_t>(reference.size() / 2) - 2000;  // the WAV's end is cut
    // The decode matches the source best as it stands, not a sample or more earlier or later (an
    // encoder delay or priming left in, or trimmed twice, would move the best match).
    double best = -1e9;
    int bestShift = 99;
    for (int shift = -3; shift <= 3; ++shift) {
        std::vector<float> moved(decoded.begin() + 8 + shift * 2, decoded.end());
        const double snr = test::SnrDb(std::vector<float>(reference.begin() + 8, reference.end()), moved, 0, frames);
        if (snr > best) {
            best = snr;
            bestShift = shift;
        }
    }
    EXPECT_EQ(bestShift, 0);
    EXPECT_GT(best, c.MinSnrDb);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderAlignment, ::testing::ValuesIn(WithReference()), CaseName);

TEST(DecoderTime, TicksAndFramesRoundTrip)
{
    EXPECT_EQ(TimeToFrames(10'000'000), 48000);
    EXPECT_EQ(FramesToTime(48000), 10'000'000);
    EXPECT_EQ(TimeToFrames(208), 1);  // 208.33 ticks per frame, nearest frame
    EXPECT_EQ(TimeToFrames(104), 0);
    EXPECT_EQ(FramesToTime(1), 208);
    for (TMediaTime t : {TMediaTime{0}, TMediaTime{1'234'567'891}, TMediaTime{3LL * 3600 * 10'000'000}})
        EXPECT_LE(std::llabs(FramesToTime(TimeToFrames(t)) - t), 209);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Rates the resampler converts with different periods (22050: 320 output frames, 32000: 3, 96000: 1),
// and a 5.1 file mixed down: a seek anywhere gives what the continuous decode gives there.
TEST(DecoderRates, SeeksMatchAtEveryRate)
{
    test::TTempDir dir;
    struct TRate {
        int Rate;
        int Channels;
    };
    for (const TRate r : {TRate{22050, 1}, TRate{32000, 2}, TRate{96000, 2}, TRate{44100, 6}}) {
        SCOPED_TRACE(testing::Message() << r.Rate << " Hz, " << r.Channels << " channels");
        const QString path = dir.Path(QStringLiteral("rate%1_%2.wav").arg(r.Rate).arg(r.Channels));
        const int64_t frames = r.Rate * 4 / 5;
        test::WriteWav(path, r.Rate, r.Channels, frames, [&](int64_t n, int c) {
            const double t = static_cast<double>(n) / r.Rate;
            return static_cast<int>(12000 * std::sin(2 * M_PI * (300 + 1500 * t) * t + c));
        });
        TDecoder decoder(path);
        EXPECT_EQ(decoder.Duration(), 8'000'000);
        EXPECT_EQ(decoder.EndFrame(), 38400);
        const std::vector<float> all = test::DecodeAll(path);
        ASSERT_EQ(all.size(), 38400u * 2);
        for (int64_t target : {int64_t{1}, int64_t{333}, int64_t{17001}, int64_t{35000}}) {
            decoder.Seek(target);
            std::vector<float> got(2000);
            ASSERT_EQ(decoder.Read(got.data(), 1000), 1000);
            EXPECT_LE(test::MaxDiff(all, target, got, 0, 1000), 1e-5f) << "seek to " << target;
        }
    }
}

}  // namespace
}  // namespace vorn
