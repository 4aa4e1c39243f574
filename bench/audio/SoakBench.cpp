// A soak of the engine as a busy show uses it: 64 players on repeating ranges, with random starts,
// stops, seeks and volume changes, first rendered offline (default 10 minutes of output), then in real
// time on SDL's dummy driver (default 2 minutes).  Reports underruns (goal 0), the largest click metric
// of the offline output (its largest second difference over the largest the material itself can have
// at the volumes in use; goal at most 1) and resident memory at the start and end of each run (goal:
// flat).  With a number of hung voices, that many of the 64 players play copies of the files whose
// reads hang for the whole real-time run (a dead network share), and the underruns of the others are
// reported apart (goal 0), with the decoder workers live and written off.
//
// vorn_soak_bench [offline minutes] [real-time minutes] [hung voices]

#include "BenchMemory.h"
#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/MediaPlayer.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace vorn;
using vorn::bench::ResidentKb;

namespace {

constexpr int kPlayers = 64;
constexpr int kFiles = 8;
constexpr double kSeconds = 20.0;  // each file
constexpr double kAmplitude = 0.5;
constexpr float kMaxVolume = 1.0f / kPlayers;  // the mix never reaches full scale

double Frequency(int file)
{
    return 330.0 + 170.0 * file;  // 330 .. 1520 Hz
}

void Put(QByteArray& b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A stereo 16-bit tone at 48 kHz.
QString MakeTone(const QString& dir, int file)
{
    const QString path = dir + QStringLiteral("/tone%1.wav").arg(file);
    const auto frames = static_cast<uint32_t>(kSeconds * 48000);
    QByteArray b;
    b.append("RIFF");
    Put(b, 36 + frames * 4, 4);
    b.append("WAVEfmt ");
    Put(b, 16, 4);
    Put(b, 1, 2);
    Put(b, 2, 2);
    Put(b, 48000, 4);
    Put(b, 48000 * 4, 4);
    Put(b, 4, 2);
    Put(b, 16, 2);
    b.append("data");
    Put(b, frames * 4, 4);
    for (uint32_t n = 0; n < frames; ++n) {
        const double v = kAmplitude * std::sin(2.0 * M_PI * Frequency(file) * n / 48000.0);
        const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0)));
        Put(b, s, 2);
        Put(b, s, 2);
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(b) != b.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

struct TShow {
    std::vector<std::unique_ptr<TMediaPlayer>> Players;
    std::vector<int> FileOf;
    std::mt19937 Random{20261213};

    // The first `hung` players play `hungFiles` (copies whose reads may be made to hang).
    void Load(const std::vector<QString>& files, const std::vector<QString>& hungFiles = {}, int hung = 0)
    {
        for (int i = 0; i < kPlayers; ++i) {
            Players.push_back(std::make_unique<TMediaPlayer>());
            FileOf.push_back(i % kFiles);
            Players.back()->SetFileName((i < hung ? hungFiles : files)[static_cast<size_t>(i % kFiles)]);
            Players.back()->SetRepeat(true);
            Players.back()->SetVolume(kMaxVolume);
            Cue(i);
            Players.back()->Play();
        }
    }
    void Cue(int i)
    {
        TMediaPlayer& p = *Players[static_cast<size_t>(i)];
        const TMediaTime start = static_cast<TMediaTime>(Random() % 150) * 1'000'000;  // 0 .. 15 s
        const TMediaTime length = 2'000'000 + static_cast<TMediaTime>(Random() % 38) * 1'000'000;
        p.SetRange(start, start + length);
        p.SetCurrentTime(start);
    }
    // What an operator does in 100 ms of a busy show: a few of these at random.
    void Act()
    {
        for (int k = 0; k < 4; ++k) {
            const int i = static_cast<int>(Random() % kPlayers);
            TMediaPlayer& p = *Players[static_cast<size_t>(i)];
            switch (Random() % 6) {
            case 0:
                p.Stop();
                break;
            case 1:
                Cue(i);  // a new range, from its start
                p.Play();
                break;
            case 2:
                p.SetCurrentTime(static_cast<TMediaTime>(Random() % 190) * 1'000'000);  // a seek
                p.Play();
                break;
            case 3:
                p.SetVolume(kMaxVolume * static_cast<float>(Random() % 101) / 100.0f);
                break;
            case 4:
                p.FadeVolume(kMaxVolume * static_cast<float>(Random() % 101) / 100.0f, 1'000'000);
                break;
            default:
                p.Play();
                break;
            }
        }
    }
};

// The largest second difference the material can have in the mix: every player at full volume.
double MaterialBound()
{
    double bound = 0.0;
    for (int i = 0; i < kPlayers; ++i) {
        const double w = 2.0 * M_PI * Frequency(i % kFiles) / 48000.0;
        bound += kMaxVolume * kAmplitude * w * w;
    }
    return bound;
}

// Reads of the chosen files that block, on any thread but the GUI's, until released.
class THang {
public:
    explicit THang(std::vector<QString> files) : FFiles(std::move(files))
    {
        TDecoder::SetTestHook([this](const QString& file, bool opening) {
            if (opening || QThread::currentThread() == QCoreApplication::instance()->thread() ||
                std::find(FFiles.begin(), FFiles.end(), file) == FFiles.end())
                return;
            std::unique_lock lock(FLock);
            FCv.wait(lock, [this] { return !FHung; });
        });
    }
    ~THang()
    {
        Set(false);
        TDecoder::SetTestHook({});
    }
    void Set(bool hung)
    {
        {
            std::lock_guard lock(FLock);
            FHung = hung;
        }
        FCv.notify_all();
    }

private:
    std::vector<QString> FFiles;
    std::mutex FLock;
    std::condition_variable FCv;
    bool FHung = false;
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    QCoreApplication app(argc, argv);
    const double offlineMinutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double realtimeMinutes = argc > 2 ? std::atof(argv[2]) : 2.0;
    const int hung = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, kPlayers) : 0;
    QTemporaryDir dir;
    std::vector<QString> files;
    std::vector<QString> hungFiles;
    for (int f = 0; f < kFiles; ++f) {
        files.push_back(MakeTone(dir.path(), f));
        hungFiles.push_back(dir.path() + QStringLiteral("/hung%1.wav").arg(f));
        QFile::copy(files.back(), hungFiles.back());
    }
    THang hang(hungFiles);

    TAudioEngine& engine = AudioEngine();
    {
        engine.StartOffline();
        const long rssStart = ResidentKb();
        TShow show;
        show.Load(files);
        const long rssLoaded = ResidentKb();
        const int block = 4800;  // 100 ms between the operator's actions
        std::vector<float> out(static_cast<size_t>(block + 2) * 2, 0.0f);
        double worst = 0.0;
        const auto blocks = static_cast<long>(offlineMinutes * 600);
        const auto t0 = std::chrono::steady_clock::now();
        long rssWarm = 0;
        for (long b = 0; b < blocks; ++b) {
            if (b == blocks / 10)
                rssWarm = ResidentKb();  // every voice has used its rings and heads by now
            show.Act();
            // Keep the last two frames of the previous block, so the second difference spans the seam.
            out[0] = out[2 * static_cast<size_t>(block)];
            out[1] = out[2 * static_cast<size_t>(block) + 1];
            out[2] = out[2 * static_cast<size_t>(block) + 2];
            out[3] = out[2 * static_cast<size_t>(block) + 3];
            engine.Render(out.data() + 4, block);
            for (int t = (b == 0 ? 2 : 1); t <= block; ++t)
                for (int c = 0; c < 2; ++c) {
                    const size_t i = static_cast<size_t>(2 * t + c);
                    worst = std::max(worst, std::fabs(static_cast<double>(out[i + 2]) - 2.0 * out[i] + out[i - 2]));
                }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const long rssEnd = ResidentKb();
        std::printf("offline   %.1f min of output in %.1f s: underruns %llu, click metric %.3f (largest second "
                    "difference %.6f, the material's bound %.6f), resident %.1f MB at start, %.1f MB loaded, %.1f MB "
                    "after a tenth of the run, %.1f MB at the end\n",
                    offlineMinutes, seconds, static_cast<unsigned long long>(engine.Underruns()),
                    worst / MaterialBound(), worst, MaterialBound(), rssStart / 1024.0, rssLoaded / 1024.0,
                    rssWarm / 1024.0, rssEnd / 1024.0);
    }
    std::vector<float> flush(4096 * 2);
    engine.Render(flush.data(), 4096);  // the released voices fade and go
    malloc_trim(0);                     // so the real-time run starts from its own memory

    {
        engine.Start();
        const long rssStart = ResidentKb();
        TShow show;
        show.Load(files, hungFiles, hung);
        hang.Set(hung > 0);
        const uint64_t underrunsBefore = engine.Underruns();
        int mostLive = 0, mostStuck = 0;
        const long rssLoaded = ResidentKb();
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<long>(realtimeMinutes * 60000));
        auto next = std::chrono::steady_clock::now();
        const auto warm = next + (end - next) / 10;
        long rssWarm = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (rssWarm == 0 && std::chrono::steady_clock::now() >= warm)
                rssWarm = ResidentKb();
            show.Act();
            mostLive = std::max(mostLive, engine.WorkerCount());
            mostStuck = std::max(mostStuck, engine.StuckWorkerCount());
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
        const long rssEnd = ResidentKb();
        if (hung > 0) {
            uint64_t others = 0, ofHung = 0;
            for (int i = 0; i < kPlayers; ++i)
                (i < hung ? ofHung : others) += show.Players[static_cast<size_t>(i)]->Underruns();
            std::printf("real time with %d of %d voices on files whose reads hang: underruns of the %d others %llu, "
                        "of the hung ones %llu; decoder workers at most %d live and %d written off\n",
                        hung, kPlayers, kPlayers - hung, static_cast<unsigned long long>(others),
                        static_cast<unsigned long long>(ofHung), mostLive, mostStuck);
        }
        std::printf("real time %.1f min on %s: underruns %llu, resident %.1f MB at start, %.1f MB loaded, %.1f MB "
                    "after a tenth of the run, %.1f MB at the end, %d decoder workers\n",
                    realtimeMinutes, qPrintable(engine.StatusText()),
                    static_cast<unsigned long long>(engine.Underruns() - underrunsBefore), rssStart / 1024.0,
                    rssLoaded / 1024.0, rssWarm / 1024.0, rssEnd / 1024.0, engine.WorkerCount());
    }
    return 0;
}
