// The time from choosing a file to its waveform's peaks being ready, for a 10-minute file in each of
// the formats the board is given (WAV, MP3, M4A, WMA), as a median of several runs with min and max.
// The peaks are computed as the property dialog does (one call on a thread of its own), both in one
// pass and as two halves decoded at once, side by side.  The files are made with ffmpeg
// in a temporary folder: a chord over pink noise at 44.1 kHz (so the resampler to 48 kHz runs too)
// and the same at 48 kHz for WAV.  A last row per file gives the load of peaks computed before
// (the peaks cache, as the dialog finds them once the sheet's files were done in the background).

#include "audio/WavePeaks.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace vorn;
using TClock = std::chrono::steady_clock;

namespace {

QString MakeFile(const QString& dir, const QString& name, int seconds, const QString& rate, const QStringList& codec)
{
    const QString path = dir + "/" + name;
    const QString d = QString::number(seconds);
    QStringList args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "sine=f=220:d=" + d, "-f", "lavfi", "-i", "sine=f=277:d=" + d, "-f", "lavfi", "-i",
                     "anoisesrc=d=" + d + ":c=pink:a=0.05", "-filter_complex",
                     "[0][1][2]amix=inputs=3,aformat=channel_layouts=stereo", "-ar", rate};
    args += codec;
    args << path;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    if (!ffmpeg.waitForFinished(900000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed for %s: %s\n", qPrintable(name), ffmpeg.readAllStandardError().constData());
        std::exit(1);
    }
    return path;
}

// CPU time of the whole process (all threads), ms: against the wall time it shows how much of the
// machine the run had (the machine is shared).
double CpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One pass on one thread (as before the split decode), the split decode on two threads, and the
// split decode with a sketch first (as the property dialog runs it: the time to the sketch is when
// the strip first shows the whole file, the time to the end when the exact outline replaces it), run
// in turns so that all see the same machine load.
void BenchPeaks(const char* label, const QString& path, int runs)
{
    std::vector<double> one, two, oneCpu, twoCpu, sketch, exact, sketchCpu, exactCpu;
    TWavePeaks peaks;
    const auto ms = [](TClock::time_point from) {
        return std::chrono::duration<double, std::milli>(TClock::now() - from).count();
    };
    for (int i = 0; i < runs; ++i) {
        for (const int threads : {1, 2}) {
            const double c0 = CpuMs();
            const auto t0 = TClock::now();
            peaks = ComputeWavePeaks(path, 4096, nullptr, threads);
            (threads == 1 ? one : two).push_back(ms(t0));
            (threads == 1 ? oneCpu : twoCpu).push_back(CpuMs() - c0);
        }
        const double c0 = CpuMs();
        const auto t0 = TClock::now();
        double first = -1;
        double firstCpu = -1;
        peaks = ComputeWavePeaks(path, 4096, nullptr, 2, [&](const TWavePeaks&) {
            first = ms(t0);
            firstCpu = CpuMs() - c0;
        });
        exact.push_back(ms(t0));
        exactCpu.push_back(CpuMs() - c0);
        // A file that is not sketched (short or not lossy) shows its exact outline first.
        sketch.push_back(first >= 0 ? first : exact.back());
        sketchCpu.push_back(firstCpu >= 0 ? firstCpu : exactCpu.back());
    }
    std::printf("peaks %-26s one pass: median %7.1f ms (max %7.1f, cpu %7.1f) | two halves: median %7.1f ms "
                "(max %7.1f, cpu %7.1f)  (%d runs; %.1f s, %d buckets)\n",
                label, Median(one), *std::max_element(one.begin(), one.end()), Median(oneCpu), Median(two),
                *std::max_element(two.begin(), two.end()), Median(twoCpu), runs,
                static_cast<double>(peaks.Duration) / 1e7, peaks.Buckets());
    std::printf("peaks %-26s sketched: whole file shown after median %7.1f ms (max %7.1f, cpu %7.1f), exact after "
                "median %7.1f ms (max %7.1f, cpu %7.1f)\n",
                label, Median(sketch), *std::max_element(sketch.begin(), sketch.end()), Median(sketchCpu),
                Median(exact), *std::max_element(exact.begin(), exact.end()), Median(exactCpu));
    std::fflush(stdout);
}

// The cached load, from a folder of the temporary directory.
void BenchCached(const char* label, const QString& path, const QString& folder, int runs)
{
    const auto t0 = TClock::now();
    CachedWavePeaks(path, 4096, nullptr, folder);  // the first computation, which writes the cache
    const double first = std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
    std::vector<double> load;
    for (int i = 0; i < runs; ++i) {
        const auto t1 = TClock::now();
        if (!LoadCachedWavePeaks(path, 4096, folder)) {
            std::fprintf(stderr, "no cached peaks for %s\n", label);
            std::exit(1);
        }
        load.push_back(std::chrono::duration<double, std::milli>(TClock::now() - t1).count());
    }
    std::printf("peaks %-26s first computation + cache write: %7.1f ms | cached load: median %6.2f ms (max %6.2f, "
                "%d runs)\n",
                label, first, Median(load), *std::max_element(load.begin(), load.end()), runs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);  // the MP3 decoder's notes on trimmed samples
    QTemporaryDir dir;
    const int seconds = 600;
    const int runs = 5;
    std::printf("making 10-minute files...\n");
    const QString wav48 = MakeFile(dir.path(), "ten48.wav", seconds, "48000", {"-c:a", "pcm_s16le"});
    const QString wav44 = MakeFile(dir.path(), "ten44.wav", seconds, "44100", {"-c:a", "pcm_s16le"});
    const QString mp3 = MakeFile(dir.path(), "ten.mp3", seconds, "44100", {"-c:a", "libmp3lame", "-b:a", "192k"});
    const QString m4a = MakeFile(dir.path(), "ten.m4a", seconds, "44100", {"-c:a", "aac", "-b:a", "192k"});
    const QString wma = MakeFile(dir.path(), "ten.wma", seconds, "44100", {"-c:a", "wmav2", "-b:a", "192k"});
    BenchPeaks("WAV 48 kHz 16-bit, 10 min", wav48, runs);
    BenchPeaks("WAV 44.1 kHz 16-bit, 10 min", wav44, runs);
    BenchPeaks("MP3 192k 44.1 kHz, 10 min", mp3, runs);
    BenchPeaks("M4A AAC 192k, 10 min", m4a, runs);
    BenchPeaks("WMA 192k, 10 min", wma, runs);
    const QString cache = dir.path() + "/cache";
    BenchCached("WAV 44.1 kHz 16-bit, 10 min", wav44, cache, runs);
    BenchCached("MP3 192k 44.1 kHz, 10 min", mp3, cache, runs);
    BenchCached("M4A AAC 192k, 10 min", m4a, cache, runs);
    BenchCached("WMA 192k, 10 min", wma, cache, runs);
    return 0;
}
