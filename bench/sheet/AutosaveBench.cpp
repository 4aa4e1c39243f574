// The autosave of the sheet, measured on a full sheet: 64 players, each with three files of long
// paths, a key, a colour and flags.  Rows (microseconds, over many runs):
//
//   poll_unchanged   one poll of the table while nothing changed (every 250 ms)
//   poll_changed     one poll right after a toggle (arms the write)
//   write_gui        the GUI thread's part of a write: validating the table, taking what each
//                    section will hold and handing it to the writer thread (which reads the file's
//                    present text, composes the bytes and writes them; not timed here)
//   write_gui_cpu    the same, in the GUI thread's CPU time (the time it was not running left out)
//   save_on_gui      what the same write would cost if it were made on the GUI thread, as the exit
//                    save is: compose, write, flush to disk, rename (the disk's time: it depends on
//                    the disk)
//
// Usage: bench_autosave [--runs N] [--dir FOLDER]   (the folder holds the sheet; default: a new
// temporary folder; give one on a real disk for a meaningful save_on_gui)

#include "app/SheetAutosave.h"
#include "model/PlayerTable.h"
#include "model/SoundList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

using namespace vorn;
using Clock = std::chrono::steady_clock;

namespace {

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// CPU time of the calling thread: apart from the wall-clock rows, it leaves out the time the thread
// was not running (another process on the same core, the writer thread).
double ThreadCpuMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void Report(const char* name, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::printf("%-16s median %9.1f us   p90 %9.1f us   max %9.1f us   (%zu runs)\n", name, v[v.size() / 2],
                v[v.size() * 9 / 10], v.back(), v.size());
}

void FillSheet(const QString& folder)
{
    for (int i = 0; i < PlayerTableSize; ++i) {
        TZAMBOPlayerRec& r = PlayerTable[i];
        ResetPlayerRec(r);
        r.Key = 1 + i % 100;
        for (int j = 0; j < 3; ++j)
            r.FileName.push_back(QStringLiteral("%1/Theatre/Season 2026/Act %2/Scene %3/cue %4-%5 thunder and rain.wav")
                                     .arg(folder)
                                     .arg(i % 3 + 1)
                                     .arg(i % 7 + 1)
                                     .arg(i)
                                     .arg(j));
        r.FileCurr = 0;
        r.Volume = 0.75f;
        r.isFadeIn = i % 2 == 0;
        r.isFadeOut = i % 3 == 0;
        r.Color = 0xFF000000u | static_cast<TAlphaColor>(i * 40503u);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 300;
    QString dirArg;
    for (int a = 1; a < argc; ++a) {
        if (!std::strcmp(argv[a], "--runs") && a + 1 < argc)
            runs = std::max(10, std::atoi(argv[++a]));
        else if (!std::strcmp(argv[a], "--dir") && a + 1 < argc)
            dirArg = QString::fromLocal8Bit(argv[++a]);
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir temp(dirArg.isEmpty() ? QDir::tempPath() + QStringLiteral("/vorn-autosave-XXXXXX")
                                        : dirArg + QStringLiteral("/vorn-autosave-XXXXXX"));
    if (!temp.isValid()) {
        std::fprintf(stderr, "cannot make a folder for the sheet\n");
        return 1;
    }
    const QString sheet = temp.filePath(QStringLiteral("vorn.lst"));
    InitPlayerTable();
    FillSheet(temp.path());
    SaveSoundList(sheet);
    std::printf("sheet: 64 players, %lld bytes, in %s\n", static_cast<long long>(QFile(sheet).size()),
                qPrintable(temp.path()));

    TSheetAutosave autosave(sheet);
    autosave.Load();
    autosave.Start();

    std::vector<double> pollUnchanged, pollChanged, writeGui, writeGuiCpu, saveOnGui;
    for (int k = 0; k < runs; ++k) {
        auto t0 = Clock::now();
        const bool idle = autosave.Check();
        pollUnchanged.push_back(Micros(Clock::now() - t0));
        if (idle) {
            std::fprintf(stderr, "the unchanged table counted as a change\n");
            return 1;
        }

        PlayerTable[k % PlayerTableSize].isRepeat = !PlayerTable[k % PlayerTableSize].isRepeat;
        t0 = Clock::now();
        const bool changed = autosave.Check();
        pollChanged.push_back(Micros(Clock::now() - t0));
        if (!changed) {
            std::fprintf(stderr, "a toggle went unseen\n");
            return 1;
        }

        const double cpu0 = ThreadCpuMicros();
        t0 = Clock::now();
        autosave.WriteNow();
        writeGui.push_back(Micros(Clock::now() - t0));
        writeGuiCpu.push_back(ThreadCpuMicros() - cpu0);
        autosave.Flush();  // the writer's own time is not the GUI thread's
        QCoreApplication::processEvents();
        if (!autosave.LastError().isEmpty()) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(autosave.LastError()));
            return 1;
        }
    }
    const int syncRuns = std::min(runs, 100);
    for (int k = 0; k < syncRuns; ++k) {
        PlayerTable[k % PlayerTableSize].isSolo = !PlayerTable[k % PlayerTableSize].isSolo;
        const auto t0 = Clock::now();
        SaveSoundList(sheet);
        saveOnGui.push_back(Micros(Clock::now() - t0));
    }
    autosave.Stop();

    // The first write also starts the writer's thread.
    std::printf("first write_gui %.1f us\n", writeGui.front());
    Report("poll_unchanged", pollUnchanged);
    Report("poll_changed", pollChanged);
    Report("write_gui", writeGui);
    Report("write_gui_cpu", writeGuiCpu);
    Report("save_on_gui", saveOnGui);
    return 0;
}
