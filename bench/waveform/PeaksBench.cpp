// The time from choosing a file to its waveform's peaks being ready, for a 10-minute file in each of
// the formats the board is given (WAV, MP3, M4A, WMA), as a median of several runs with min and max.
// The peaks are computed on one thread, as the property dialog does.  The files are made with ffmpeg
// in a temporary folder: a chord over pink noise at 44.1 kHz (so the resampler to 48 kHz runs too)
// and the same at 48 kHz for WAV.

#include "audio/WavePeaks.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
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

void BenchPeaks(const char* label, const QString& path, int runs)
{
    std::vector<double> ms;
    TWavePeaks peaks;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = TClock::now();
        peaks = ComputeWavePeaks(path, 4096);
        ms.push_back(std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("peaks %-26s median %7.1f ms  (min %.1f, max %.1f, %d runs; %.1f s, %d buckets)\n", label,
                ms[ms.size() / 2], ms.front(), ms.back(), runs, static_cast<double>(peaks.Duration) / 1e7,
                peaks.Buckets());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
    return 0;
}
