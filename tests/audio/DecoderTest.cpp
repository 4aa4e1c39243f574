// The decoder behind the media player: exact lengths, alignment with the source and sample-accurate
// seeks, per format.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/Decoder.h"
#include "audio/WavePeaks.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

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
    {"sweep_s44.wma", 10'000'000, 500'000, "sweep_s44.wav", 30, 1e-5f},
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

namespace vorn {
namespace {

// Times (in engine frames) where a 1 kHz burst of amplitude 0.5 begins and ends in `stereo`: the
// first and last 1 ms stretch whose RMS passes half the burst's, searched within [from, to).
struct TEdges {
    int64_t On = -1;
    int64_t Off = -1;
};
TEdges BurstEdges(const std::vector<float>& stereo, int64_t from, int64_t to)
{
    constexpr int64_t kStretch = 48;
    constexpr double kHalfRms = 0.5 * 0.5 / std::sqrt(2.0);
    TEdges edges;
    to = std::min<int64_t>(to, static_cast<int64_t>(stereo.size() / 2));
    for (int64_t at = std::max<int64_t>(from, 0); at + kStretch <= to; at += 1) {
        double sum = 0.0;
        for (int64_t i = at; i < at + kStretch; ++i)
            sum += static_cast<double>(stereo[static_cast<size_t>(2 * i)]) * stereo[static_cast<size_t>(2 * i)];
        if (std::sqrt(sum / kStretch) < kHalfRms)
            continue;
        if (edges.On < 0)
            edges.On = at;
        edges.Off = at + kStretch;
    }
    return edges;
}

// The same from waveform peaks: the first and last bucket whose highest sample passes half the
// burst's amplitude, as engine frames.
TEdges PeakEdges(const TWavePeaks& peaks, int64_t from, int64_t to)
{
    TEdges edges;
    for (int b = 0; b < peaks.Buckets(); ++b) {
        const int64_t at = b * peaks.FramesPerBucket;
        if (at < from || at >= to || peaks.High[static_cast<size_t>(b)] < 0.25f)
            continue;
        if (edges.On < 0)
            edges.On = at;
        edges.Off = at + peaks.FramesPerBucket;
    }
    return edges;
}

// WMA 1 and 2 as FFmpeg's encoder writes them at each of its frame lengths (512, 1024 and 2048
// samples): bursts at the very start, in the middle and near the end are where the WAV has them, in
// what the player decodes and in what the waveform draws, and the sound is as long as the source
// rounded up to whole frames.  Seeks land on the frame, so a range loops to the frame.
TEST(DecoderWma, SoundIsWhereTheSourceHasIt)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        std::printf("skipped: ffmpeg is not installed\n");
        GTEST_SKIP();
    }
    struct TCase {
        const char* Codec;
        int Rate;
        int Channels;
        const char* BitRate;
        int FrameLength;      // the codec's at this rate
        float SeekTolerance;  // where the decoder fills the top band with noise from a generator that
                              // runs on from frame to frame, a seek cannot give the same noise
        bool NegativeStamps = false;  // the encoder's stamps kept (the first packet's is -1 frame)
    };
    const TCase cases[] = {
        {"wmav2", 44100, 2, "128k", 2048, 1e-5f}, {"wmav1", 44100, 2, "64k", 2048, 1e-5f},
        {"wmav2", 48000, 1, "96k", 2048, 1e-5f},  {"wmav2", 32000, 2, "64k", 2048, 1e-5f},
        {"wmav1", 32000, 2, "64k", 1024, 0.01f},  {"wmav2", 22050, 1, "32k", 1024, 1e-5f},
        {"wmav1", 16000, 1, "32k", 512, 0.01f},   {"wmav2", 8000, 2, "24k", 512, 1e-5f},
        {"wmav2", 44100, 2, "128k", 2048, 1e-5f, true},
    };
    // 1.2 s of silence with 1 kHz bursts from 0 to 0.1 s, 0.4 to 0.7 s and 0.9 to 1.05 s.  The end is
    // silent: FFmpeg's encoder writes no packet after the one holding the source's last frame, so
    // that frame comes out only half reconstructed.
    const auto inBurst = [](double t) { return t < 0.1 || (t >= 0.4 && t < 0.7) || (t >= 0.9 && t < 1.05); };
    const int64_t kEnd = 57600;
    test::TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Codec << " " << c.Rate << " Hz " << c.Channels << " ch " << c.BitRate
                                        << (c.NegativeStamps ? " negative stamps" : ""));
        const QString name = QStringLiteral("%1_%2_%3_%4")
                                 .arg(QLatin1String(c.Codec))
                                 .arg(c.Rate)
                                 .arg(c.Channels)
                                 .arg(c.NegativeStamps ? 1 : 0);
        const QString wav = dir.Path(name + QStringLiteral(".wav"));
        test::WriteWav(wav, c.Rate, c.Channels, c.Rate * 6 / 5, [&](int64_t n, int) {
            const double t = static_cast<double>(n) / c.Rate;
            return inBurst(t) ? static_cast<int>(std::lrint(16383.0 * std::sin(2.0 * M_PI * 1000.0 * t))) : 0;
        });
        const QString wma = dir.Path(name + QStringLiteral(".wma"));
        QProcess ffmpeg;
        QStringList args{"-nostdin", "-loglevel", "error", "-y", "-i", wav, "-c:a", QLatin1String(c.Codec), "-b:a",
                         QLatin1String(c.BitRate)};
        if (c.NegativeStamps)
            args << "-avoid_negative_ts" << "disabled";
        ffmpeg.start(QStringLiteral("ffmpeg"), args << wma);
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();

        const std::vector<float> source = test::DecodeAll(wav);
        const std::vector<float> decoded = test::DecodeAll(wma);
        ASSERT_EQ(static_cast<int64_t>(source.size() / 2), kEnd);
        const TWavePeaks peaks = ComputeWavePeaks(wma, static_cast<int>(kEnd / 48), nullptr, 1);
        ASSERT_GT(peaks.Frames, 0);
        EXPECT_EQ(peaks.Frames, static_cast<int64_t>(decoded.size() / 2));
        // Within 3 ms: the edge finders work in 1 ms steps, and the codec smears an edge a little.
        constexpr double kNear = 144;
        for (const auto& [from, to] : {std::pair{0, 12000}, std::pair{12000, 40000}, std::pair{40000, 57600}}) {
            SCOPED_TRACE(testing::Message() << "burst after frame " << from);
            const TEdges want = BurstEdges(source, from, to);
            const TEdges played = BurstEdges(decoded, from, to);
            const TEdges drawn = PeakEdges(peaks, from, to);
            ASSERT_GE(want.On, 0);
            EXPECT_NEAR(static_cast<double>(played.On), static_cast<double>(want.On), kNear);
            EXPECT_NEAR(static_cast<double>(played.Off), static_cast<double>(want.Off), kNear);
            EXPECT_NEAR(static_cast<double>(drawn.On), static_cast<double>(want.On), kNear);
            EXPECT_NEAR(static_cast<double>(drawn.Off), static_cast<double>(want.Off), kNear);
        }
        // The length is what the container says: the source's rounded up to whole frames of the codec.
        // With the stamps kept it counts from stamp zero, which leaves out the last (half built) frame.
        const int64_t frameLength = static_cast<int64_t>(c.FrameLength) * kEngineRate / c.Rate;
        EXPECT_GE(static_cast<int64_t>(decoded.size() / 2), kEnd - kNear - (c.NegativeStamps ? frameLength : 0));
        EXPECT_LE(static_cast<int64_t>(decoded.size() / 2), kEnd + frameLength + kNear);

        // Seeks, most into the first burst (a frame off there shows as a difference of 0.06).
        TDecoder decoder(wma);
        for (const int64_t target : {int64_t{0}, int64_t{1}, frameLength - 1, frameLength + 7, int64_t{2400},
                                     int64_t{24000}, int64_t{45601}}) {
            SCOPED_TRACE(testing::Message() << "seek to frame " << target);
            decoder.Seek(target);
            std::vector<float> part(2 * 1000);
            ASSERT_EQ(decoder.Read(part.data(), 1000), 1000);
            EXPECT_LE(test::MaxDiff(decoded, target, part, 0, 1000), c.SeekTolerance);
        }
    }
}

}  // namespace
}  // namespace vorn
