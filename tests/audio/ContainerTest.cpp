// Sound files of every container FFmpeg reads, chosen by what they hold and not by their names:
// each plays at its length and level and loops exactly; files without sound are refused with that
// reason; and the containers' own ways of stating a length (none at all, a packet table, chains,
// positions past 2^32 frames) give the exact length and positions.

#include "AudioTestUtil.h"
#include "support/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/MediaPlayer.h"
#include "audio/Voice.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

namespace vorn {
namespace {

using test::AudioFixture;
using test::RenderFrames;

constexpr int64_t kToneFrames = 19200;  // the fixtures' tone: 0.4 s of 1 kHz at half scale

class Containers : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioEngine().StartOffline();
        RenderFrames(4096);  // the players of the test before fade out here
    }
    test::TTempDir FDir;
};

// Peak of the left channel and its frequency by zero crossings, over frames [from, to).
struct TTone {
    float Peak = 0.0f;
    double Hz = 0.0;
};
TTone MeasureTone(const std::vector<float>& stereo, int64_t from, int64_t to)
{
    TTone tone;
    int crossings = 0;
    for (int64_t t = from; t < to; ++t) {
        const float x = stereo[static_cast<size_t>(2 * t)];
        tone.Peak = std::max(tone.Peak, std::fabs(x));
        if (t > from && (stereo[static_cast<size_t>(2 * t - 2)] < 0.0f) != (x < 0.0f))
            ++crossings;
    }
    tone.Hz = crossings / 2.0 / (static_cast<double>(to - from) / kEngineRate);
    return tone;
}

double Db(float level, float reference)
{
    return 20.0 * std::log10(static_cast<double>(level) / static_cast<double>(reference));
}

// The largest |x[t + period] - x[t]| over `passes` passes after the first (whose start is ramped in).
float WorstRepeat(const std::vector<float>& out, int64_t period, int64_t passes)
{
    float worst = 0.0f;
    for (int64_t t = period; t < (passes + 1) * period; ++t)
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst, std::fabs(out[static_cast<size_t>(2 * (t + period) + c)] -
                                              out[static_cast<size_t>(2 * t + c)]));
    return worst;
}

// Plays the range [start, end) (frames) of what `player` holds with repeat on, from its start, and
// returns `passes` passes of the output and 100 frames more.
std::vector<float> RenderLoop(TMediaPlayer& player, int64_t start, int64_t end, int64_t passes)
{
    player.SetRange(FramesToTime(start), FramesToTime(end));
    player.SetRepeat(true);
    player.SetCurrentTime(FramesToTime(start));
    player.Play();
    return RenderFrames(static_cast<int>(passes * (end - start) + 100));
}

// ----- every container: length, tone at its level, an exact loop ------------------------------------

struct TContainerCase {
    const char* File;
    int64_t Frames;  // the length: the tone's where the container states it, else what FFmpeg decodes
    TMediaTime Slack = 1;
};

// Raw streams without a length anywhere (ADTS, MP2, AC-3) play every frame their decoder gives: the
// priming and the last frame's padding are sound to them.  Vorbis in Matroska keeps no end trimming;
// its length is the container's, in whole milliseconds, and Opus there is counted in them.
const TContainerCase kContainers[] = {
    {"tone.oga", kToneFrames},        {"tone.aac", 20480},         {"tone.m4b", kToneFrames},
    {"tone_video.mp4", kToneFrames},  {"tone.mov", kToneFrames},   {"tone.mp2", 19584},
    {"tone.ac3", 19968},              {"tone.mka", kToneFrames},   {"tone.webm", 19344},
    {"tone.weba", kToneFrames, 10'000},       {"tone.caf", kToneFrames},   {"tone.w64", kToneFrames},
    {"tone.rf64", kToneFrames},       {"tone.wv", kToneFrames},    {"tone.spx", kToneFrames},
};

class ContainerFormats : public Containers, public ::testing::WithParamInterface<TContainerCase> {};

TEST_P(ContainerFormats, LoadsWithItsLengthPlaysItsToneAtItsLevelAndLoopsExactly)
{
    const TContainerCase& c = GetParam();
    TMediaPlayer player;
    player.SetFileName(AudioFixture(c.File));
    ASSERT_EQ(player.State(), TMediaState::Stopped);
    EXPECT_NEAR(static_cast<double>(player.Duration()), static_cast<double>(FramesToTime(c.Frames)),
                static_cast<double>(c.Slack));

    // From 0.1 s for 0.2 s: the steady middle of the tone.
    player.SetCurrentTime(1'000'000);
    player.Play();
    const std::vector<float> out = RenderFrames(9600);
    const TTone tone = MeasureTone(out, kStartRampFrames, 9600);
    EXPECT_NEAR(Db(tone.Peak, 0.5f), 0.0, 1.0) << "peak " << tone.Peak;
    EXPECT_NEAR(tone.Hz, 1000.0, 10.0);
    EXPECT_EQ(player.CurrentTime(), 1'000'000 + FramesToTime(9600));
    player.Stop();
    RenderFrames(1024);

    // A range not on any boundary of the engine's, repeated: every pass the same, end - start long.
    const int64_t start = 4800 + 17;
    const int64_t end = 14400 + 5;
    const int64_t period = end - start;
    const std::vector<float> loop = RenderLoop(player, start, end, 4);
    EXPECT_EQ(WorstRepeat(loop, period, 2), 0.0f);
    EXPECT_EQ(player.LoopCount(), 4u);
    EXPECT_NEAR(Db(MeasureTone(loop, period, 2 * period).Peak, 0.5f), 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ContainerFormats, ::testing::ValuesIn(kContainers), [](const auto& info) {
    std::string name = info.param.File;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// ----- the content decides, not the name ------------------------------------------------------------

TEST_F(Containers, FilesWithoutSoundAreRefusedSayingSoWhateverTheirNames)
{
    const QByteArray text = "Cue sheet for Saturday\nAct 1: thunder, rain\n";
    const QString cases[] = {
        FDir.Write("notes.txt", text),
        FDir.Write("notes.wav", text),
        FDir.Write("picture.png", test::ReadAll(AudioFixture("picture.png"))),
        FDir.Write("picture.mp3", test::ReadAll(AudioFixture("picture.png"))),
        FDir.Write("silent.mp4", test::ReadAll(AudioFixture("silent_video.mp4"))),
        FDir.Write("silent.m4a", test::ReadAll(AudioFixture("silent_video.mp4"))),
    };
    TMediaPlayer player;
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        player.SetFileName(AudioFixture("tone.w64"));
        try {
            player.SetFileName(path);
            ADD_FAILURE() << "no error";
        } catch (const EMediaError& e) {
            EXPECT_TRUE(e.Message().contains("no sound in this file")) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QFileInfo(path).fileName())) << e.Message().toStdString();
        }
        EXPECT_EQ(player.State(), TMediaState::Unavailable);
        EXPECT_EQ(player.Duration(), 0);
    }
}

TEST_F(Containers, SoundUnderAnyNamePlays)
{
    const QByteArray vorbis = test::ReadAll(AudioFixture("tone.oga"));
    TMediaPlayer player;
    for (const char* name : {"bell.ogg", "bell.mp3", "bell.xyz", "bell", "bell.oga.bak"}) {
        SCOPED_TRACE(name);
        player.SetFileName(FDir.Write(QString::fromUtf8(name), vorbis));
        EXPECT_EQ(player.State(), TMediaState::Stopped);
        EXPECT_EQ(player.Duration(), FramesToTime(kToneFrames));
    }
}

// ----- lengths and positions the containers state in their own ways ---------------------------------

TEST_F(Containers, AdtsLengthIsMeasuredNotGuessedFromTheBitRate)
{
    // Half a second of silence, then the tone: the first packets are small, so a length guessed from
    // their bit rate is wrong.  1.3 s of sound, the priming and the last frame's padding: 62 frames.
    const QString path = AudioFixture("late_tone.aac");
    TDecoder decoder(path);
    EXPECT_EQ(decoder.EndFrame(), 62 * 1024);
    const std::vector<float> all = test::DecodeAll(path);
    ASSERT_EQ(static_cast<int64_t>(all.size()), 2 * 62 * 1024);
    EXPECT_NEAR(Db(MeasureTone(all, 26000, 57000).Peak, 0.5f), 0.0, 1.0);
    // A seek lands where the continuous decode has the sound.
    std::vector<float> part(2 * 4800);
    decoder.Seek(50000);
    ASSERT_EQ(decoder.Read(part.data(), 4800), 4800);
    EXPECT_LT(test::MaxDiff(part, 0, all, 50000, 4800), 1e-4f);
}

TEST_F(Containers, OfSeveralAudioStreamsTheDefaultOnePlays)
{
    // 1 kHz mono at 44.1 kHz, then 500 Hz stereo at 48 kHz marked as the default.
    TMediaPlayer player;
    player.SetFileName(AudioFixture("second_default.mka"));
    player.Play();
    const std::vector<float> out = RenderFrames(9600);
    EXPECT_NEAR(MeasureTone(out, 2400, 9600).Hz, 500.0, 5.0);
}

TEST_F(Containers, OggPlaysItsFirstStreamAndAChainThroughItsChangeOfFormat)
{
    // Two logical streams side by side: 1 kHz mono at 44.1 kHz, and 500 Hz stereo at 48 kHz.
    TMediaPlayer player;
    player.SetFileName(AudioFixture("two_streams.ogg"));
    EXPECT_EQ(player.Duration(), 5'000'000);
    player.Play();
    std::vector<float> out = RenderFrames(19200);
    EXPECT_NEAR(MeasureTone(out, 4800, 19200).Hz, 1000.0, 10.0);
    player.Stop();
    RenderFrames(1024);

    // The same two chained: the first half 1 kHz, the second 500 Hz, 1 s in all.
    const QString chained = AudioFixture("chained.ogg");
    player.SetFileName(chained);
    EXPECT_NEAR(static_cast<double>(player.Duration()), 10'000'000.0, 100'000.0);
    const std::vector<float> all = test::DecodeAll(chained);
    ASSERT_EQ(static_cast<int64_t>(all.size()), 2 * TimeToFrames(player.Duration()));
    const TTone first = MeasureTone(all, 2400, 21600);
    const TTone second = MeasureTone(all, 26400, 45600);
    EXPECT_NEAR(first.Hz, 1000.0, 10.0);
    EXPECT_NEAR(second.Hz, 500.0, 5.0);
    EXPECT_NEAR(Db(first.Peak, 0.5f), 0.0, 1.0);
    EXPECT_NEAR(Db(second.Peak, 0.5f), 0.0, 1.0);

    // A seek into the second link and a range across the join repeat the continuous decode.
    TDecoder decoder(chained);
    std::vector<float> part(2 * 4800);
    decoder.Seek(30000);
    ASSERT_EQ(decoder.Read(part.data(), 4800), 4800);
    EXPECT_EQ(test::MaxDiff(part, 0, all, 30000, 4800), 0.0f);
    const int64_t start = 14400 + 11;
    const int64_t end = 33600 + 3;
    const int64_t period = end - start;
    out = RenderLoop(player, start, end, 3);
    EXPECT_EQ(WorstRepeat(out, period, 1), 0.0f);
    EXPECT_LT(test::MaxDiff(out, period + kCrossfadeFrames, all, start + kCrossfadeFrames, period - kCrossfadeFrames),
              1e-6f);
}

TEST_F(Containers, CafPacketTableGivesTheLengthAndCutsThePriming)
{
    // FFmpeg plays every frame the packets decode to; the table says which of them are sound.
    const QByteArray original = test::ReadAll(AudioFixture("tone.caf"));
    const std::vector<float> reference = test::DecodeAll(AudioFixture("tone.caf"));
    ASSERT_EQ(static_cast<int64_t>(reference.size()), 2 * kToneFrames);
    const qsizetype table = original.indexOf("pakt") + 12;
    ASSERT_GT(table, 12);
    // 1000 frames of priming, then 15000 of sound, as an encoder with a delay writes it.
    QByteArray primed = original;
    qToBigEndian<quint64>(15000, primed.data() + table + 8);
    qToBigEndian<quint32>(1000, primed.data() + table + 16);
    const QString path = FDir.Write("primed.caf", primed);
    TDecoder decoder(path);
    EXPECT_EQ(decoder.EndFrame(), 15000);
    const std::vector<float> all = test::DecodeAll(path);
    ASSERT_EQ(static_cast<int64_t>(all.size()), 2 * 15000);
    EXPECT_EQ(test::MaxDiff(all, 0, reference, 1000, 15000), 0.0f) << "the sound begins after the priming";
    std::vector<float> part(2 * 2000);
    decoder.Seek(7777);
    ASSERT_EQ(decoder.Read(part.data(), 2000), 2000);
    EXPECT_EQ(test::MaxDiff(part, 0, reference, 1000 + 7777, 2000), 0.0f);
}

// A sound file of 2^32 + 2 s of 8-bit mono at 48 kHz (4.3 GB), sparse: only the stretch around frame
// 2^32 is written, with a pattern that tells every frame apart; the rest reads as zero bytes.
constexpr int64_t kHugeFrames = (int64_t{1} << 32) + 96000;
constexpr int64_t kWrittenFrom = (int64_t{1} << 32) - 48000;
constexpr int64_t kWrittenTo = (int64_t{1} << 32) + 48000;
uint8_t HugeByte(int64_t n)
{
    return static_cast<uint8_t>(28 + (n * 7919) % 200);
}
float HugeSample(int64_t n)
{
    return (n >= kWrittenFrom && n < kWrittenTo) ? (HugeByte(n) - 128) / 128.0f : -1.0f;  // zero byte: -1
}

QByteArray Le(uint64_t v, int bytes)
{
    QByteArray b;
    for (int i = 0; i < bytes; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xff));
    return b;
}

QByteArray Fmt8BitMono()
{
    return Le(1, 2) + Le(1, 2) + Le(48000, 4) + Le(48000, 4) + Le(1, 2) + Le(8, 2);
}

// The headers of an RF64 and a Sony Wave64 file whose data chunk holds kHugeFrames bytes.
QByteArray Rf64Header()
{
    const uint64_t riff = 4 + (8 + 28) + (8 + 16) + 8 + kHugeFrames;
    return "RF64" + Le(0xFFFFFFFF, 4) + "WAVE" + "ds64" + Le(28, 4) + Le(riff, 8) + Le(kHugeFrames, 8) +
           Le(kHugeFrames, 8) + Le(0, 4) + "fmt " + Le(16, 4) + Fmt8BitMono() + "data" + Le(0xFFFFFFFF, 4);
}

QByteArray W64Header()
{
    const QByteArray tail = QByteArray::fromHex("f3acd3118cd100c04f8edb8a");
    const QByteArray fmt = "fmt " + tail + Le(24 + 16, 8) + Fmt8BitMono();
    const QByteArray dataHead = "data" + tail + Le(24 + kHugeFrames, 8);
    const uint64_t size = 16 + 8 + 16 + fmt.size() + dataHead.size() + kHugeFrames;
    return QByteArray::fromHex("726966662e91cf11a5d628db04c10000") + Le(size, 8) + "wave" + tail + fmt + dataHead;
}

TEST_F(Containers, PositionsPastTwoToThe32FramesInRf64AndW64)
{
    for (const auto& [name, header] : {std::pair{"huge.rf64", Rf64Header()}, std::pair{"huge.w64", W64Header()}}) {
        SCOPED_TRACE(name);
        const QString path = FDir.Path(QString::fromUtf8(name));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(header);
            QByteArray pattern;
            for (int64_t n = kWrittenFrom; n < kWrittenTo; ++n)
                pattern.append(static_cast<char>(HugeByte(n)));
            ASSERT_TRUE(file.seek(header.size() + kWrittenFrom));
            ASSERT_EQ(file.write(pattern), pattern.size());
            ASSERT_TRUE(file.resize(header.size() + kHugeFrames)) << "sparse files are needed";
        }
        TDecoder decoder(path);
        EXPECT_EQ(decoder.EndFrame(), kHugeFrames);
        EXPECT_EQ(decoder.Duration(), FramesToTime(kHugeFrames));
        // Across frame 2^32, from a seek on either side of it.
        for (const int64_t at : {(int64_t{1} << 32) - 1000, (int64_t{1} << 32) + 12345}) {
            std::vector<float> part(2 * 3000);
            decoder.Seek(at);
            ASSERT_EQ(decoder.Read(part.data(), 3000), 3000);
            float worst = 0.0f;
            for (int64_t i = 0; i < 3000; ++i)
                worst = std::max(worst, std::fabs(part[static_cast<size_t>(2 * i)] - HugeSample(at + i)));
            EXPECT_EQ(worst, 0.0f) << at;
        }

        // The player there: the position reads back, advances with the frames played, and the sound is
        // the file's at that frame.
        TMediaPlayer player;
        player.SetFileName(path);
        EXPECT_EQ(player.Duration(), FramesToTime(kHugeFrames));
        const TMediaTime at = FramesToTime((int64_t{1} << 32) + 500);
        player.SetCurrentTime(at);
        EXPECT_EQ(player.CurrentTime(), at);
        player.Play();
        const std::vector<float> out = RenderFrames(2048);
        EXPECT_EQ(player.CurrentTime(), at + FramesToTime(2048));
        const int64_t from = TimeToFrames(at);
        float worst = 0.0f;
        for (int64_t i = kStartRampFrames; i < 2048; ++i)
            worst = std::max(worst, std::fabs(out[static_cast<size_t>(2 * i)] - HugeSample(from + i)));
        EXPECT_LT(worst, 1e-6f);
        // The end of the file, 2^32 + 2 s in.
        player.SetCurrentTime(player.Duration() - 100'000);
        RenderFrames(9600);
        EXPECT_EQ(player.CurrentTime(), player.Duration());
        player.Stop();
        RenderFrames(1024);
    }
}

}  // namespace
}  // namespace vorn
