// The waveform of the property dialog: peaks of a known file in the right place, and the play range
// kept in step between the strip and the range boxes, both ways.

#include "dialogs/DialogControls.h"
#include "dialogs/WaveformStrip.h"
#include "dialogs/uFrmProperty.h"

#include "audio/AudioEngine.h"
#include "audio/WavePeaks.h"
#include "model/PlayerTable.h"

#include "DialogTestUtil.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

using namespace vorn;
using namespace vorn::test;

namespace {

constexpr TMediaTime Second = 10'000'000;

struct TBurst {
    double From, To;  // seconds
    double Amplitude;
};

// A mono 16-bit WAV of `seconds` of silence with 1 kHz tone bursts.
QByteArray ToneBursts(int rate, double seconds, const std::vector<TBurst>& bursts)
{
    const int frames = static_cast<int>(seconds * rate);
    QByteArray pcm(frames * 2, '\0');
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        for (const TBurst& b : bursts)
            if (t >= b.From && t < b.To)
                v = b.Amplitude * std::sin(2.0 * M_PI * 1000.0 * t);
        const auto s = static_cast<int16_t>(std::lrint(v * 32767.0));
        std::memcpy(pcm.data() + 2 * i, &s, 2);
    }
    QByteArray wav;
    auto u32 = [&wav](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&wav](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    wav.append("RIFF");
    u32(static_cast<uint32_t>(36 + pcm.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * 2));
    u16(2);
    u16(16);
    wav.append("data");
    u32(static_cast<uint32_t>(pcm.size()));
    wav.append(pcm);
    return wav;
}

const std::vector<TBurst> Bursts{{0.50, 0.75, 0.5}, {1.40, 1.45, 0.9}};

TEST(WavePeaks, ToneBurstsShowWhereAndAsLoudAsTheyAre)
{
    TTempDir dir;
    // 48 kHz is the engine's own rate; 44.1 kHz goes through the resampler and must land at the same
    // times all the same.
    for (const int rate : {48000, 44100}) {
        SCOPED_TRACE(rate);
        const QString file = dir.Write(QStringLiteral("bursts%1.wav").arg(rate), ToneBursts(rate, 2.0, Bursts));
        const TWavePeaks peaks = ComputeWavePeaks(file, 200);
        ASSERT_EQ(peaks.Frames, 96000);
        EXPECT_EQ(peaks.Duration, 2 * Second);
        ASSERT_EQ(peaks.FramesPerBucket, 480);  // 10 ms
        ASSERT_EQ(peaks.Buckets(), 200);
        for (int b = 0; b < peaks.Buckets(); ++b) {
            const double from = static_cast<double>(peaks.TimeOfBucket(b)) / Second;
            const double to = from + 0.01;
            const TBurst* inside = nullptr;
            bool near = false;  // within a bucket of a burst's edge: the resampler's ringing may show
            for (const TBurst& burst : Bursts) {
                if (from >= burst.From && to <= burst.To)
                    inside = &burst;
                if (std::fabs(from - burst.From) < 0.0151 || std::fabs(from - burst.To) < 0.0151 ||
                    std::fabs(to - burst.From) < 0.0151 || std::fabs(to - burst.To) < 0.0151)
                    near = true;
            }
            const float hi = peaks.High[static_cast<size_t>(b)];
            const float lo = peaks.Low[static_cast<size_t>(b)];
            if (inside) {
                EXPECT_NEAR(hi, inside->Amplitude, 0.02) << "bucket " << b;
                EXPECT_NEAR(lo, -inside->Amplitude, 0.02) << "bucket " << b;
            } else if (!near) {
                EXPECT_LT(std::max(hi, -lo), 0.002f) << "bucket " << b;
            }
        }
        // The loud buckets begin and end where the bursts do.
        EXPECT_EQ(peaks.BucketAt(Second / 2), 50);
        EXPECT_GT(peaks.High[50], 0.45f);
        EXPECT_LT(peaks.High[48], 0.01f);
        EXPECT_GT(peaks.High[144], 0.85f);
        EXPECT_LT(peaks.High[146], 0.01f);
    }
}

TEST(WavePeaks, AFileThatCannotBeDecodedThrowsAndCancelStopsEarly)
{
    TTempDir dir;
    EXPECT_THROW(ComputeWavePeaks(dir.Write(QStringLiteral("bad.wav"), "RIFF junk"), 100), EMediaError);
    const QString file = dir.Write(QStringLiteral("b.wav"), ToneBursts(48000, 2.0, Bursts));
    std::atomic<bool> cancel{true};
    EXPECT_EQ(ComputeWavePeaks(file, 100, &cancel).Frames, 0);
}

// A file's peaks are computed once: what was cached comes back as it was written, and a cache file
// is not trusted once the sound file has changed, nor when it is damaged.
TEST(WavePeaksCache, ACachedFileIsReusedUntilTheSoundChanges)
{
    TTempDir dir;
    const QString folder = dir.Path(QStringLiteral("cache"));
    const QString file = dir.Write(QStringLiteral("b.wav"), ToneBursts(48000, 2.0, Bursts));
    EXPECT_FALSE(LoadCachedWavePeaks(file, 200, folder));
    const TWavePeaks computed = CachedWavePeaks(file, 200, nullptr, folder);
    ASSERT_EQ(computed.Frames, 96000);
    const std::optional<TWavePeaks> loaded = LoadCachedWavePeaks(file, 200, folder);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->FileName, file);
    EXPECT_EQ(loaded->Duration, computed.Duration);
    EXPECT_EQ(loaded->Frames, computed.Frames);
    EXPECT_EQ(loaded->FramesPerBucket, computed.FramesPerBucket);
    EXPECT_EQ(loaded->Low, computed.Low);
    EXPECT_EQ(loaded->High, computed.High);
    // Another bucket count is computed afresh.
    EXPECT_FALSE(LoadCachedWavePeaks(file, 100, folder));

    // A hit is not decoded again: a marked cache entry comes back marked.
    TWavePeaks marked = computed;
    marked.High[0] = 0.125f;
    ASSERT_TRUE(StoreCachedWavePeaks(marked, 200, folder));
    EXPECT_EQ(CachedWavePeaks(file, 200, nullptr, folder).High[0], 0.125f);

    // The sound replaced (same length, new time; then a new length): decoded again and re-cached.
    WriteAll(file, ToneBursts(48000, 2.0, {{0.0, 2.0, 0.25}}));
    QFile touched(file);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    EXPECT_FALSE(LoadCachedWavePeaks(file, 200, folder));
    const TWavePeaks fresh = CachedWavePeaks(file, 200, nullptr, folder);
    EXPECT_NEAR(fresh.High[0], 0.25f, 0.01f);
    ASSERT_TRUE(LoadCachedWavePeaks(file, 200, folder));
    EXPECT_NEAR(LoadCachedWavePeaks(file, 200, folder)->High[0], 0.25f, 0.01f);
    WriteAll(file, ToneBursts(48000, 1.0, Bursts));
    EXPECT_FALSE(LoadCachedWavePeaks(file, 200, folder));
    EXPECT_EQ(CachedWavePeaks(file, 200, nullptr, folder).Frames, 48000);

    // Incomplete (cancelled) peaks are never cached.
    const QString other = dir.Write(QStringLiteral("c.wav"), ToneBursts(48000, 2.0, Bursts));
    std::atomic<bool> cancel{true};
    EXPECT_EQ(CachedWavePeaks(other, 200, &cancel, folder).Frames, 0);
    EXPECT_FALSE(LoadCachedWavePeaks(other, 200, folder));
}

TEST(WavePeaksCache, ADamagedCacheFileIsIgnoredAndRebuilt)
{
    TTempDir dir;
    const QString folder = dir.Path(QStringLiteral("cache"));
    const QString file = dir.Write(QStringLiteral("b.wav"), ToneBursts(48000, 2.0, Bursts));
    const TWavePeaks computed = CachedWavePeaks(file, 200, nullptr, folder);
    const QStringList names = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(names.size(), 1);
    const QString cacheFile = folder + QLatin1Char('/') + names.front();
    const QByteArray good = ReadAll(cacheFile);
    ASSERT_GT(good.size(), 200 * 8);
    QByteArray nan = good;
    nan.replace(nan.size() - 4, 4, QByteArray("\x7f\xc0\x00\x00", 4));  // the last peak, big-endian
    const struct {
        const char* Name;
        QByteArray Bytes;
    } damaged[] = {
        {"empty", QByteArray()},
        {"header only", good.left(20)},
        {"one float short", good.left(good.size() - 4)},
        {"padded", good + QByteArray(8, '\0')},
        {"wrong magic", QByteArray("XXXX") + good.mid(4)},
        {"garbage", QByteArray(good.size(), '\x5a')},
        {"NaN peak", nan},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.Name);
        WriteAll(cacheFile, c.Bytes);
        EXPECT_FALSE(LoadCachedWavePeaks(file, 200, folder));
        const TWavePeaks rebuilt = CachedWavePeaks(file, 200, nullptr, folder);
        EXPECT_EQ(rebuilt.High, computed.High);
        EXPECT_EQ(ReadAll(cacheFile), good);  // rewritten whole
    }
}

// The sheet's files are computed into the cache in the background: every readable file once, a file
// that cannot be read passed over, a newer list superseding what was still waiting, and the end
// leaving the rest undone rather than waiting for it.
TEST(WavePeaksCache, TheBackgroundWorkerFillsTheCacheAndStopsAtTheEnd)
{
    TTempDir dir;
    const QString folder = dir.Path(QStringLiteral("cache"));
    const QByteArray sound = ToneBursts(48000, 2.0, Bursts);
    const QString a = dir.Write(QStringLiteral("a.wav"), sound);
    const QString b = dir.Write(QStringLiteral("b.wav"), sound);
    const QString bad = dir.Write(QStringLiteral("bad.wav"), "RIFF junk");
    {
        TWavePeaksPrecompute worker(folder, 200);
        worker.Queue({a, bad, QString(), a, b, dir.Path(QStringLiteral("missing.wav"))});
        ASSERT_TRUE(worker.WaitIdle(60000));
        EXPECT_EQ(worker.Done(), 2);
        for (const QString& file : {a, b}) {
            const std::optional<TWavePeaks> cached = LoadCachedWavePeaks(file, 200, folder);
            ASSERT_TRUE(cached) << file.toStdString();
            EXPECT_EQ(cached->High, ComputeWavePeaks(file, 200).High);
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
        // Done again: found in the cache.
        worker.Queue({a});
        ASSERT_TRUE(worker.WaitIdle(60000));
        EXPECT_EQ(worker.Done(), 3);
    }

    QStringList many;
    for (int i = 0; i < 200; ++i)
        many << dir.Write(QStringLiteral("many/%1.wav").arg(i), sound);
    const QString last = dir.Write(QStringLiteral("last.wav"), sound);
    {
        TWavePeaksPrecompute worker(folder, 200);
        worker.Queue(many);
        worker.Queue({last});  // supersedes the files not begun
        ASSERT_TRUE(worker.WaitIdle(60000));
        EXPECT_TRUE(LoadCachedWavePeaks(last, 200, folder));
        EXPECT_LE(worker.Done(), 2);
    }
    const auto cachedCount = [&] { return QDir(folder).entryList(QDir::Files).size(); };
    const qsizetype before = cachedCount();
    {
        TWavePeaksPrecompute worker(folder, 200);
        worker.Queue(many);
    }  // ends at once
    EXPECT_LT(cachedCount() - before, 10);
}

// Long files are decoded as two halves at once.  The halves must meet without a seam: the outline
// matches the one-pass decode bucket by bucket (a bucket beside a burst's edge may differ, as the
// second half's fine chunks go whole to one bucket), and bursts on either side of the middle and at
// the end are where they were written.  Lossy formats are made from the WAV with ffmpeg.
TEST(WavePeaks, TwoHalvesDrawWhatOnePassDraws)
{
    TTempDir dir;
    const std::vector<TBurst> bursts{{5.0, 5.5, 0.5}, {14.7, 15.3, 0.8}, {28.0, 28.4, 0.3}};
    const QString wav = dir.Write(QStringLiteral("long.wav"), ToneBursts(44100, 30.0, bursts));
    struct TCase {
        const char* name;
        QStringList codec;  // ffmpeg's arguments; empty: the WAV itself
        double shift;       // seconds the decoded sound is moved by
    };
    const TCase cases[] = {
        {"long.wav", {}, 0.0},
        {"long.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 0.0},
        {"long.m4a", {"-c:a", "aac", "-b:a", "128k"}, 0.0},
        {"long.wma", {"-c:a", "wmav2", "-b:a", "128k"}, 0.0},
    };
    const bool haveFfmpeg = !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString path = wav;
        if (!c.codec.isEmpty()) {
            if (!haveFfmpeg) {
                std::printf("%s skipped: ffmpeg is not installed\n", c.name);
                continue;
            }
            path = dir.Path(QString::fromUtf8(c.name));
            QProcess ffmpeg;
            ffmpeg.start(QStringLiteral("ffmpeg"),
                         QStringList{"-nostdin", "-loglevel", "error", "-y", "-i", wav} + c.codec + QStringList{path});
            ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
        }
        const TWavePeaks one = ComputeWavePeaks(path, 3000, nullptr, 1);
        const TWavePeaks two = ComputeWavePeaks(path, 3000, nullptr, 2);
        ASSERT_EQ(one.Buckets(), two.Buckets());
        ASSERT_EQ(one.Frames, two.Frames);
        ASSERT_GT(one.Buckets(), 2000);
        const double bucketSeconds = static_cast<double>(one.FramesPerBucket) / 48000.0;
        int differing = 0;
        for (int b = 0; b < one.Buckets(); ++b) {
            const size_t i = static_cast<size_t>(b);
            if (std::fabs(one.High[i] - two.High[i]) <= 0.01f && std::fabs(one.Low[i] - two.Low[i]) <= 0.01f)
                continue;
            ++differing;
            const double from = static_cast<double>(one.TimeOfBucket(b)) / Second;
            bool besideAnEdge = false;
            for (const TBurst& burst : bursts)
                for (const double edge : {burst.From + c.shift, burst.To + c.shift})
                    besideAnEdge = besideAnEdge || std::fabs(from - edge) < 2.0 * bucketSeconds;
            EXPECT_TRUE(besideAnEdge) << "bucket " << b << " at " << from << " s: " << one.High[i] << " / "
                                      << two.High[i];
        }
        EXPECT_LE(differing, 6);
        const auto at = [&](double seconds) {
            return two.BucketAt(static_cast<TMediaTime>((seconds + c.shift) * Second));
        };
        for (const TBurst& burst : bursts) {
            const int first = at(burst.From) + 2;
            const int last = at(burst.To) - 2;
            for (const int b : {first, (first + last) / 2, last})
                EXPECT_NEAR(two.High[static_cast<size_t>(b)], burst.Amplitude, 0.05) << "bucket " << b;
            // Lossy codecs smear an edge by a few ms (pre-echo); 30 ms out it is quiet.
            EXPECT_LT(two.High[static_cast<size_t>(at(burst.From - 0.03))], 0.02f);
            EXPECT_LT(two.High[static_cast<size_t>(at(burst.To + 0.03))], 0.02f);
        }
    }
}

// A 100-second file of a lossy format made from tone bursts (long enough to be sketched before its
// exact outline is read); an empty string when ffmpeg is missing.
QString LongLossyFile(TTempDir& dir, const std::vector<TBurst>& bursts, const char* name, const QStringList& codec)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        return {};
    const QString wav = dir.Write(QStringLiteral("sketch-source.wav"), ToneBursts(44100, 100.0, bursts));
    const QString path = dir.Path(QString::fromUtf8(name));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-nostdin", "-loglevel", "error", "-y", "-i", wav} + codec + QStringList{path});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

// A long lossy file is sketched first: once, before the exact outline, with the same buckets and
// length.  The sketch shows every long burst where it is and as loud as it is, keeps the silence
// silent, and never draws a peak that the exact outline does not have near it (a probe decoded with
// too little warm-up would draw noise; one placed in the wrong place would draw a burst early or
// late).  A 20 ms click may fall between two probes, but if it is drawn, it is drawn near its place.
TEST(WavePeaks, ALongLossyFileIsSketchedFirstWithoutFalsePeaks)
{
    const std::vector<TBurst> bursts{{10.0, 12.0, 0.5}, {40.0, 41.5, 0.8}, {60.0, 60.02, 0.9}, {80.0, 81.0, 0.3}};
    struct TCase {
        const char* name;
        QStringList codec;
        double shift;  // seconds the decoded sound is moved by
    };
    const TCase cases[] = {
        {"long.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 0.0},
        {"long-low.mp3", {"-c:a", "libmp3lame", "-b:a", "48k", "-ar", "22050"}, 0.0},
        {"long.m4a", {"-c:a", "aac", "-b:a", "128k"}, 0.0},
        {"long.wma", {"-c:a", "wmav2", "-b:a", "128k"}, 0.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        const QString path = LongLossyFile(dir, bursts, c.name, c.codec);
        if (path.isEmpty()) {
            std::printf("%s skipped: ffmpeg is not installed or cannot make it\n", c.name);
            continue;
        }
        std::vector<TWavePeaks> sketches;
        const TWavePeaks exact = ComputeWavePeaks(path, 3000, nullptr, 2, [&](const TWavePeaks& s) {
            sketches.push_back(s);
        });
        ASSERT_EQ(sketches.size(), 1u);
        const TWavePeaks& sketch = sketches[0];
        EXPECT_TRUE(sketch.Approximate);
        EXPECT_FALSE(exact.Approximate);
        EXPECT_EQ(sketch.Frames, 0);
        EXPECT_GT(exact.Frames, 0);
        ASSERT_EQ(sketch.Buckets(), exact.Buckets());
        EXPECT_EQ(sketch.Duration, exact.Duration);
        EXPECT_EQ(sketch.FramesPerBucket, exact.FramesPerBucket);

        const auto at = [&](double seconds) { return exact.BucketAt(static_cast<TMediaTime>((seconds + c.shift) * Second)); };
        // Near: within half a second (probes lie a few hundred ms apart in a file of this length).
        const int near = at(0.5) - at(0.0);
        for (int b = 0; b < sketch.Buckets(); ++b) {
            float highest = 0.0f;
            float lowest = 0.0f;
            for (int n = std::max(0, b - near); n <= std::min(exact.Buckets() - 1, b + near); ++n) {
                highest = std::max(highest, exact.High[static_cast<size_t>(n)]);
                lowest = std::min(lowest, exact.Low[static_cast<size_t>(n)]);
            }
            ASSERT_LE(sketch.High[static_cast<size_t>(b)], highest + 0.02f) << "bucket " << b;
            ASSERT_GE(sketch.Low[static_cast<size_t>(b)], lowest - 0.02f) << "bucket " << b;
        }
        for (const TBurst& burst : bursts) {
            if (burst.To - burst.From < 0.5)
                continue;
            for (const double t : {burst.From + 0.4, (burst.From + burst.To) / 2, burst.To - 0.4})
                EXPECT_NEAR(sketch.High[static_cast<size_t>(at(t))], burst.Amplitude, 0.06) << t << " s";
        }
        for (const double quiet : {2.0, 25.0, 50.0, 70.0, 95.0})
            EXPECT_LT(sketch.High[static_cast<size_t>(at(quiet))], 0.02f) << quiet << " s";
    }
}

// Neither a short file (quick to read exactly) nor a WAV is sketched, nor a computation on one thread.
TEST(WavePeaks, ShortOrLosslessFilesAndOneThreadAreNotSketched)
{
    TTempDir dir;
    const std::vector<TBurst> bursts{{1.0, 2.0, 0.5}};
    const QString wav = dir.Write(QStringLiteral("long.wav"), ToneBursts(44100, 100.0, bursts));
    int sketched = 0;
    const auto count = [&](const TWavePeaks&) { ++sketched; };
    EXPECT_GT(ComputeWavePeaks(wav, 3000, nullptr, 2, count).Frames, 0);
    const QString mp3 = LongLossyFile(dir, bursts, "long.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
    if (!mp3.isEmpty()) {
        EXPECT_GT(ComputeWavePeaks(mp3, 3000, nullptr, 1, count).Frames, 0);
    }
    const QString shortWav = dir.Write(QStringLiteral("short.wav"), ToneBursts(44100, 20.0, bursts));
    const QString shortMp3 = dir.Path(QStringLiteral("short.mp3"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-loglevel", "error", "-y", "-i", shortWav, shortMp3});
    if (ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) {
        EXPECT_GT(ComputeWavePeaks(shortMp3, 3000, nullptr, 2, count).Frames, 0);
    }
    EXPECT_EQ(sketched, 0);
}

void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, int x)
{
    const QPointF local(x, w->height() / 2);
    QMouseEvent event(type, local, w->mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void Press(QWidget* w, Qt::MouseButton button, int x)
{
    SendMouse(w, QEvent::MouseButtonPress, button, button, x);
}
void Move(QWidget* w, Qt::MouseButton held, int x)
{
    SendMouse(w, QEvent::MouseMove, Qt::NoButton, held, x);
}
void Release(QWidget* w, Qt::MouseButton button, int x)
{
    SendMouse(w, QEvent::MouseButtonRelease, button, Qt::NoButton, x);
}

// The time under a pixel of a strip, from its geometry alone (not from the strip's own mapping): its
// plot lies inside a 1-pixel frame, the first pixel is the file's start and the last its end.
TMediaTime TimeUnderPixel(const QWidget* strip, int x, TMediaTime duration)
{
    const double share = std::clamp((x - 1.0) / (strip->width() - 3.0), 0.0, 1.0);
    return static_cast<TMediaTime>(share * static_cast<double>(duration));
}

class WaveformDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPlayerTable();
        file = dir.Write(QStringLiteral("bursts.wav"), ToneBursts(48000, 2.0, Bursts));
        other = dir.Write(QStringLiteral("other.wav"), ToneBursts(48000, 1.0, {{0.1, 0.2, 0.3}}));
    }
    void TearDown() override { InitPlayerTable(); }

    bool Open(const QStringList& files, std::function<void()> steps)
    {
        PlayerTable[2].FileName = files;
        PlayerTable[2].FileCurr = 0;
        WhenShown(form, std::move(steps));
        return form.Execute(2, 2 * Second);
    }
    static bool WaitReady(TWaveformStrip* strip)
    {
        for (int i = 0; i < 500 && !strip->Ready(); ++i)
            QTest::qWait(10);
        return strip->Ready();
    }
    static void Type(TComboTrackBar* box, const QString& text)
    {
        box->Editor()->selectAll();
        QTest::keyClicks(box->Editor(), text);
        QTest::keyClick(box->Editor(), Qt::Key_Return);
    }

    TTempDir dir;
    QString file, other;
    TFrmProperty form;
};

TEST_F(WaveformDialogTest, TheStripSetsTheRangeBoxesAndFollowsThem)
{
    Open({file}, [&] {
        TWaveformStrip* strip = form.Waveform1;
        ASSERT_TRUE(WaitReady(strip)) << qPrintable(strip->Failure());
        EXPECT_EQ(strip->FileName(), file);
        EXPECT_EQ(strip->Peaks()->Duration, 2 * Second);
        EXPECT_TRUE(strip->Interactive());
        EXPECT_EQ(strip->RangeStart(), 0);
        EXPECT_EQ(strip->RangeEnd(), -1);  // the end box at its maximum: the end of the file
        const int w = strip->width();
        const auto timeAt = [strip](int x) { return TimeUnderPixel(strip, x, 2 * Second); };

        struct TCase {
            const char* what;
            std::function<void()> act;
            int startX, endX;  // where the handles must be afterwards (-1: unchanged)
        };
        const int quarter = w / 4, half = w / 2, threeQ = 3 * w / 4;
        const std::vector<TCase> cases{
            {"left click sets the start", [&] { Press(strip, Qt::LeftButton, quarter); Release(strip, Qt::LeftButton, quarter); }, quarter, -1},
            {"right click sets the end", [&] { Press(strip, Qt::RightButton, threeQ); Release(strip, Qt::RightButton, threeQ); }, -1, threeQ},
            {"a left drag moves the start along", [&] {
                 Press(strip, Qt::LeftButton, quarter);
                 Move(strip, Qt::LeftButton, quarter + 20);
                 Move(strip, Qt::LeftButton, half - 10);
                 Release(strip, Qt::LeftButton, half - 10);
             }, half - 10, -1},
            {"a left drag from the end's handle moves the end", [&] {
                 const int x = strip->XAtTime(strip->RangeEnd());
                 Press(strip, Qt::LeftButton, x);
                 Move(strip, Qt::LeftButton, x + 15);
                 Release(strip, Qt::LeftButton, x + 15);
             }, -1, threeQ + 15},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.what);
            const float startBefore = form.ComboTrackBar1->Value();
            const float endBefore = form.ComboTrackBar2->Value();
            c.act();
            if (c.startX >= 0) {
                EXPECT_EQ(form.ComboTrackBar1->Value(), static_cast<float>(timeAt(c.startX)));
                EXPECT_EQ(strip->XAtTime(strip->RangeStart()), c.startX);
            } else {
                EXPECT_EQ(form.ComboTrackBar1->Value(), startBefore);
            }
            if (c.endX >= 0) {
                EXPECT_EQ(form.ComboTrackBar2->Value(), static_cast<float>(timeAt(c.endX)));
                EXPECT_EQ(strip->XAtTime(static_cast<TMediaTime>(form.ComboTrackBar2->Value())), c.endX);
                EXPECT_EQ(strip->RangeEnd(), static_cast<TMediaTime>(form.ComboTrackBar2->Value()));
            } else {
                EXPECT_EQ(form.ComboTrackBar2->Value(), endBefore);
            }
            // The boxes' values are the working copy's range, as if typed: the change event ran.
            EXPECT_EQ(form.DZAMBOPlayerRec.PosStart, static_cast<TMediaTime>(form.ComboTrackBar1->Value()));
            // (an end at the box's maximum is stored as "no end")
            EXPECT_EQ(form.DZAMBOPlayerRec.PosEnd, form.ComboTrackBar2->Value() == form.ComboTrackBar2->Max()
                                                       ? -1
                                                       : static_cast<TMediaTime>(form.ComboTrackBar2->Value()));
            EXPECT_TRUE(form.Button4->isEnabled());
        }

        // The reverse: typed values move the handles.
        Type(form.ComboTrackBar1, QStringLiteral("5000000"));
        Type(form.ComboTrackBar2, QStringLiteral("15000000"));
        EXPECT_EQ(strip->RangeStart(), Second / 2);
        EXPECT_EQ(strip->RangeEnd(), 3 * Second / 2);
        EXPECT_NEAR(strip->XAtTime(strip->RangeStart()), strip->width() / 4, 1);
        EXPECT_NEAR(strip->XAtTime(strip->RangeEnd()), 3 * strip->width() / 4, 1);
        // Restore shows the entry copy's range on the strip as well.
        form.AcRestoreExecute();
        EXPECT_EQ(strip->RangeStart(), 0);
        EXPECT_EQ(strip->RangeEnd(), -1);
        form.accept();
    });
    // OK stored what the strip and the boxes agreed on last: the entry copy (Restore), no range.
    EXPECT_EQ(PlayerTable[2].PosStart, -1);
    EXPECT_EQ(PlayerTable[2].PosEnd, -1);
}

TEST_F(WaveformDialogTest, OKStoresARangePickedOnTheStrip)
{
    TMediaTime start = 0, end = 0;
    Open({file}, [&] {
        TWaveformStrip* strip = form.Waveform1;
        ASSERT_TRUE(WaitReady(strip));
        Press(strip, Qt::LeftButton, strip->width() / 4);
        Release(strip, Qt::LeftButton, strip->width() / 4);
        Press(strip, Qt::RightButton, strip->width() / 2);
        Release(strip, Qt::RightButton, strip->width() / 2);
        start = TimeUnderPixel(strip, strip->width() / 4, 2 * Second);
        end = TimeUnderPixel(strip, strip->width() / 2, 2 * Second);
        form.accept();
    });
    EXPECT_GT(start, Second / 2 - Second / 50);
    EXPECT_LT(end, Second + Second / 50);
    EXPECT_EQ(PlayerTable[2].PosStart, static_cast<TMediaTime>(static_cast<float>(start)));
    EXPECT_EQ(PlayerTable[2].PosEnd, static_cast<TMediaTime>(static_cast<float>(end)));
}

TEST_F(WaveformDialogTest, ListsOfSeveralFilesShowTheSelectedFileWithoutARange)
{
    Open({file, other}, [&] {
        TWaveformStrip* strip = form.Waveform1;
        ASSERT_TRUE(WaitReady(strip));
        EXPECT_EQ(strip->FileName(), file);
        EXPECT_FALSE(strip->Interactive());
        const float before = form.ComboTrackBar1->Value();
        Press(strip, Qt::LeftButton, strip->width() / 2);
        Release(strip, Qt::LeftButton, strip->width() / 2);
        EXPECT_EQ(form.ComboTrackBar1->Value(), before);
        form.ListBox1->setCurrentRow(1);
        ASSERT_TRUE(WaitReady(strip));
        EXPECT_EQ(strip->FileName(), other);
        EXPECT_EQ(strip->Peaks()->Duration, Second);
        // Clear: no file, nothing shown.
        QTest::mouseClick(form.Button9, Qt::LeftButton);
        EXPECT_TRUE(strip->FileName().isEmpty());
        EXPECT_FALSE(strip->Ready());
    });
}

// The property dialog keeps its strip from one opening to the next: the same file is not read again,
// but a file replaced on disk meanwhile (an operator re-exporting a cue) is.
TEST(WaveformStrip, TheSameFileIsReadAgainOnlyWhenItChangedOnDisk)
{
    TTempDir dir;
    const QString file = dir.Write(QStringLiteral("cue.wav"), ToneBursts(48000, 2.0, {{0.0, 2.0, 0.5}}));
    TWaveformStrip strip;
    const auto waitReady = [&] {
        for (int i = 0; i < 500 && !strip.Ready(); ++i)
            QTest::qWait(10);
        return strip.Ready();
    };
    strip.Load(file);
    ASSERT_TRUE(waitReady());
    const TWavePeaks* first = strip.Peaks();
    EXPECT_NEAR(first->High[10], 0.5f, 0.01f);
    strip.Load(file);
    EXPECT_EQ(strip.Peaks(), first);  // nothing read again
    WriteAll(file, ToneBursts(48000, 2.0, {{0.0, 2.0, 0.25}}));
    QFile touched(file);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    strip.Load(file);
    ASSERT_TRUE(waitReady());
    EXPECT_NEAR(strip.Peaks()->High[10], 0.25f, 0.01f);
}

// The strip's first pixel is the file's start and its last pixel the file's end, exactly, with equal
// steps between: a range picked at the edges is the whole file.  The strip is 403 pixels wide, so
// its plot (inside a 1-pixel frame) runs from x 1 to x 401 and every 100 pixels are a quarter.
TEST(WaveformStrip, TheFirstAndLastPixelsAreTheFilesStartAndEnd)
{
    TTempDir dir;
    const QString file = dir.Write(QStringLiteral("two.wav"), ToneBursts(48000, 2.0, {{0.0, 2.0, 0.5}}));
    TWaveformStrip strip;
    strip.resize(403, 60);
    strip.Load(file);
    for (int i = 0; i < 500 && !strip.Ready(); ++i)
        QTest::qWait(10);
    ASSERT_TRUE(strip.Ready()) << qPrintable(strip.Failure());
    ASSERT_EQ(strip.Peaks()->Duration, 2 * Second);
    // Left picks the start (or drags the end's handle, at the right edge), right the end: each pick
    // reports the time under the pointer.
    std::vector<TMediaTime> picked;
    QObject::connect(&strip, &TWaveformStrip::StartPicked, [&](TMediaTime t) { picked.push_back(t); });
    QObject::connect(&strip, &TWaveformStrip::EndPicked, [&](TMediaTime t) { picked.push_back(t); });

    struct TCase {
        int x;
        TMediaTime time;
    };
    const TCase cases[] = {
        {1, 0}, {101, Second / 2}, {201, Second}, {301, 3 * Second / 2}, {401, 2 * Second},
        {0, 0}, {402, 2 * Second},  // the frame, and beyond: clamped to the file
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.x);
        picked.clear();
        for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
            Press(&strip, button, c.x);
            Release(&strip, button, c.x);
        }
        ASSERT_EQ(picked.size(), 4u);  // press and release of each button
        for (const TMediaTime t : picked)
            EXPECT_EQ(t, c.time);
        if (c.x >= 1 && c.x <= 401) {
            EXPECT_EQ(strip.XAtTime(c.time), c.x);
        }
    }
}

// A long MP3 chosen in the strip is drawn sketched before it is drawn exactly, and its range can be
// picked on the sketch (its length is exact).
TEST(WaveformStrip, ALongFileIsShownSketchedThenExactly)
{
    TTempDir dir;
    const QString mp3 = LongLossyFile(dir, {{30.0, 40.0, 0.6}}, "strip.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"});
    if (mp3.isEmpty()) {
        std::printf("skipped: ffmpeg is not installed\n");
        return;
    }
    TWaveformStrip strip;
    strip.resize(500, 60);
    struct TSeen {
        bool Shown = false, Ready = false, Approximate = false;
    };
    std::vector<TSeen> seen;
    std::vector<TMediaTime> picked;
    QObject::connect(&strip, &TWaveformStrip::SketchReady, [&] {
        seen.push_back({strip.Shown(), strip.Ready(), strip.Peaks() && strip.Peaks()->Approximate});
        Press(&strip, Qt::LeftButton, 250);
        Release(&strip, Qt::LeftButton, 250);
    });
    QObject::connect(&strip, &TWaveformStrip::PeaksReady, [&] {
        seen.push_back({strip.Shown(), strip.Ready(), strip.Peaks() && strip.Peaks()->Approximate});
    });
    QObject::connect(&strip, &TWaveformStrip::StartPicked, [&](TMediaTime t) { picked.push_back(t); });
    // A cache folder of the user's may hold these peaks only if the same path was read before: the
    // temporary folder's name is new.
    strip.Load(mp3);
    for (int i = 0; i < 1000 && !strip.Ready(); ++i)
        QTest::qWait(10);
    ASSERT_TRUE(strip.Ready()) << qPrintable(strip.Failure());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].Shown);
    EXPECT_FALSE(seen[0].Ready);
    EXPECT_TRUE(seen[0].Approximate);
    EXPECT_TRUE(seen[1].Ready);
    EXPECT_FALSE(seen[1].Approximate);
    ASSERT_FALSE(picked.empty());  // the press, and the release where it was
    for (const TMediaTime t : picked)
        EXPECT_NEAR(static_cast<double>(t), 50.0 * Second, 0.3 * Second);
}

TEST_F(WaveformDialogTest, ThePreviewPositionMovesOnTheStripDuringTest)
{
    Open({file}, [&] {
        TWaveformStrip* strip = form.Waveform1;
        ASSERT_TRUE(WaitReady(strip));
        EXPECT_LT(strip->Position(), 0);
        QTest::mouseClick(form.Button3, Qt::LeftButton);
        ASSERT_EQ(form.MediaPlayer1->State(), TMediaState::Playing);
        std::vector<float> buffer(48000 * 2);
        std::vector<TMediaTime> seen;
        for (int i = 0; i < 3; ++i) {
            AudioEngine().Render(buffer.data(), 24000);  // 0.5 s
            form.Timer1Timer();
            seen.push_back(strip->Position());
        }
        EXPECT_NEAR(static_cast<double>(seen[0]), 0.5 * Second, 0.01 * Second);
        EXPECT_NEAR(static_cast<double>(seen[1]), 1.0 * Second, 0.01 * Second);
        EXPECT_NEAR(static_cast<double>(seen[2]), 1.5 * Second, 0.01 * Second);
        QTest::mouseClick(form.Button3, Qt::LeftButton);  // Stop
        EXPECT_LT(strip->Position(), 0);
    });
}

}  // namespace
