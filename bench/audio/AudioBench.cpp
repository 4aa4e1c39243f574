// Benchmarks of the audio engine, each printed as a median:
//  1. setting FileName on a 3-minute MP3, M4A, Ogg Vorbis and ADTS AAC (with the argument "load": only
//     this);
//  2. the delay from Play to the output buffer that first holds the sound (device mode, real time);
//  3. CPU of 64 MP3 players playing at once, decode and mix, as % of one core;
//  4. resident memory with 64 loaded 5-minute files.
// The sound files are made with ffmpeg in a temporary folder.  SDL_AUDIODRIVER=dummy (the default here)
// runs the output in real time without a sound card.

#include "BenchMemory.h"
#include "audio/AudioEngine.h"
#include "audio/MediaPlayer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

using namespace vorn;
using vorn::bench::ResidentKb;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Music-like material: a chord over pink noise, so the encoders work as on real sound.
QString MakeFile(const QString& dir, const QString& name, int seconds, const QStringList& codec)
{
    const QString path = dir + "/" + name;
    const QString d = QString::number(seconds);
    QStringList args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "sine=f=220:d=" + d, "-f", "lavfi", "-i", "sine=f=277:d=" + d, "-f", "lavfi", "-i",
                     "anoisesrc=d=" + d + ":c=pink:a=0.05", "-filter_complex",
                     "[0][1][2]amix=inputs=3,aformat=channel_layouts=stereo", "-ar", "44100"};
    args += codec;
    args << path;
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed for %s: %s\n", qPrintable(name), ffmpeg.readAllStandardError().constData());
        std::exit(1);
    }
    return path;
}

void BenchLoad(const char* label, const QString& path)
{
    TMediaPlayer player;
    std::vector<double> ms;
    for (int i = 0; i < 31; ++i) {
        player.SetFileName("");
        const auto t0 = TClock::now();
        player.SetFileName(path);
        ms.push_back(std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
    }
    std::printf("load  %-32s median %6.2f ms  (min %.2f, max %.2f, %zu runs; duration %.1f s)\n", label, Median(ms),
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()), ms.size(),
                static_cast<double>(player.Duration()) / 1e7);
}

void BenchStart(const QString& path)
{
    TAudioEngine& engine = AudioEngine();
    TMediaPlayer player;
    player.SetFileName(path);
    std::mt19937 random(5);
    const double bufferMs = 1000.0 * engine.BufferFrames() / engine.SampleRate();
    for (bool seek : {false, true}) {
        std::vector<double> buffers, ms;
        for (int i = 0; i < 60; ++i) {
            player.Stop();
            std::this_thread::sleep_for(20ms);  // the stop fade is over
            if (seek)
                player.SetCurrentTime(static_cast<TMediaTime>(random() % 1'700'000'000));
            else
                player.SetCurrentTime(0);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 6000));  // anywhere in a period
            const uint64_t before = engine.LastStartBuffer();
            const uint64_t next = engine.BuffersRendered();  // the buffer being rendered now, or the next
            const auto t0 = TClock::now();
            player.Play();
            while (engine.LastStartBuffer() == before)
                std::this_thread::yield();
            const uint64_t start = engine.LastStartBuffer();
            while (engine.BuffersRendered() <= start)  // that buffer is complete, handed to the device
                std::this_thread::yield();
            buffers.push_back(static_cast<double>(start) - static_cast<double>(next));
            ms.push_back(std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
        }
        std::printf("start %-32s median %4.1f buffers after the one in progress, %5.2f ms from Play to the buffer "
                    "handed over (max %.0f buffers; buffer = %.2f ms)\n",
                    seek ? "after CurrentTime := random" : "from the loaded start", Median(buffers), Median(ms),
                    *std::max_element(buffers.begin(), buffers.end()), bufferMs);
    }
}

void BenchCpu(const QString& path)
{
    TAudioEngine& engine = AudioEngine();
    std::vector<std::unique_ptr<TMediaPlayer>> players;
    for (int i = 0; i < 64; ++i) {
        players.push_back(std::make_unique<TMediaPlayer>());
        players.back()->SetFileName(path);
        players.back()->SetVolume(0.01f);
        players.back()->SetCurrentTime(static_cast<TMediaTime>(i) * 20'000'000);
    }
    std::this_thread::sleep_for(1s);  // rings filled: from here on, steady decoding as the sound plays
    const double idleCpu0 = CpuSeconds();
    const auto idle0 = TClock::now();
    std::this_thread::sleep_for(2s);
    const double idle = (CpuSeconds() - idleCpu0) / std::chrono::duration<double>(TClock::now() - idle0).count();
    for (auto& p : players)
        p->Play();
    std::this_thread::sleep_for(1s);
    std::vector<double> load;
    for (int w = 0; w < 7; ++w) {
        const double cpu0 = CpuSeconds();
        const auto t0 = TClock::now();
        std::this_thread::sleep_for(2s);
        load.push_back(100.0 * (CpuSeconds() - cpu0) / std::chrono::duration<double>(TClock::now() - t0).count());
    }
    std::printf("cpu   64 MP3 players playing            median %5.1f %% of one core (7 windows of 2 s; "
                "loaded but stopped: %.1f %%; underruns %llu; %s)\n",
                Median(load), 100.0 * idle, static_cast<unsigned long long>(engine.Underruns()),
                qPrintable(engine.StatusText()));

    // The same work offline: 10 s of output for 64 players, decoding and mixing on this thread.
    for (auto& p : players)
        p->Stop();
    engine.StartOffline();
    for (int i = 0; i < 64; ++i) {
        players[static_cast<size_t>(i)]->SetCurrentTime(static_cast<TMediaTime>(i) * 20'000'000);
        players[static_cast<size_t>(i)]->Play();
    }
    std::vector<float> buffer(static_cast<size_t>(engine.BufferFrames()) * 2);
    std::vector<double> offline;
    for (int r = 0; r < 5; ++r) {
        const double cpu0 = CpuSeconds();
        for (int b = 0; b < 48000 * 10 / engine.BufferFrames(); ++b)
            engine.Render(buffer.data(), engine.BufferFrames());
        offline.push_back(100.0 * (CpuSeconds() - cpu0) / 10.0);
    }
    std::printf("cpu   64 MP3 players, offline render     median %5.1f %% of one core (5 runs of 10 s of output)\n",
                Median(offline));
    players.clear();
    engine.Render(buffer.data(), engine.BufferFrames());
}

void BenchMemory(const QString& path)
{
    const long before = ResidentKb();
    std::vector<std::unique_ptr<TMediaPlayer>> players;
    for (int i = 0; i < 64; ++i) {
        players.push_back(std::make_unique<TMediaPlayer>());
        players.back()->SetFileName(path);
    }
    std::this_thread::sleep_for(2s);  // the worker has filled every ring
    const long loaded = ResidentKb();
    // Playing, with seeks, so every voice has used all of its stream slots.
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < players.size(); ++i) {
            players[i]->SetCurrentTime(static_cast<TMediaTime>((i * 7 + round * 13) % 280) * 10'000'000);
            players[i]->Play();
        }
    std::this_thread::sleep_for(2s);
    const long playing = ResidentKb();
    std::printf("mem   64 loaded 5-minute MP3 files       %.1f MB resident in all (%.1f MB for the 64; "
                "after playing with seeks: %.1f MB in all)\n",
                loaded / 1024.0, (loaded - before) / 1024.0, playing / 1024.0);
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    QCoreApplication app(argc, argv);
    TMediaCodecManager::RegisterMediaCodecClass(".m4a", "m4a Files");
    QTemporaryDir dir;
    std::printf("making the test files with ffmpeg...\n");
    const QString mp3 = MakeFile(dir.path(), "three.mp3", 180, {"-c:a", "libmp3lame", "-b:a", "192k"});
    const QString m4a = MakeFile(dir.path(), "three.m4a", 180, {"-c:a", "aac", "-b:a", "192k"});
    const QString vbr = MakeFile(dir.path(), "three_vbr.mp3", 180, {"-c:a", "libmp3lame", "-q:a", "2"});
    const QString five = MakeFile(dir.path(), "five.mp3", 300, {"-c:a", "libmp3lame", "-b:a", "192k"});

    AudioEngine().Start();
    std::printf("engine: %s\n", qPrintable(AudioEngine().StatusText()));
    BenchLoad("3-minute MP3 (192 kb/s CBR)", mp3);
    BenchLoad("3-minute MP3 (VBR, -q:a 2)", vbr);
    BenchLoad("3-minute M4A (AAC 192 kb/s)", m4a);
    // The containers whose length is counted through the file at load (no header states it exactly).
    const QString ogg = MakeFile(dir.path(), "three.ogg", 180, {"-c:a", "libvorbis", "-q:a", "5"});
    const QString adts = MakeFile(dir.path(), "three.aac", 180, {"-c:a", "aac", "-b:a", "192k"});
    BenchLoad("3-minute Ogg Vorbis (-q:a 5)", ogg);
    BenchLoad("3-minute AAC in ADTS (192 kb/s)", adts);
    if (argc > 1 && std::string_view(argv[1]) == "load")
        return 0;
    BenchStart(mp3);
    std::printf("underruns so far: %llu\n", static_cast<unsigned long long>(AudioEngine().Underruns()));
    BenchMemory(five);
    std::printf("underruns so far: %llu\n", static_cast<unsigned long long>(AudioEngine().Underruns()));
    BenchCpu(mp3);
    return 0;
}
