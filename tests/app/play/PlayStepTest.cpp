// The gapless step of a list into its next file, as play control sees it: the step is reported as it
// happens (not at the next tick), and whatever the operator does around it (a volume move, a toggle,
// a fade running) acts on the file that sounds.

#include "PlayFixture.h"

#include "audio/AudioEngine.h"
#include "dialogs/SetupRec.h"
#include "model/PlayerTable.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>

#include <sys/resource.h>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <ctime>
#include <functional>
#include <iostream>

using namespace vorn;
using namespace vorn::test;

namespace {

class PlayStep : public PlayFixture {
protected:
    // Tile 0 plays a list of a 0.35 s file (level 0.1) and a 3 s file (level 0.5); the output is
    // rendered 0.4 s on, past the step, without a tick and without the event loop running.
    void PlayIntoTheSecondFile(int fadeCount = 20)
    {
        MakeForm(2, fadeCount, 1);
        Load(0, {Tone("a.wav", 0.35, 0.1f), Tone("b.wav", 3.0, 0.5f)});
        Click(0);
        Render(400);
    }
};

}  // namespace

TEST_F(PlayStep, TheStepIsReportedAsItHappensNotAtTheNextTick)
{
    PlayIntoTheSecondFile();
    EXPECT_TRUE(WaitFor([] { return PlayerTable[0].FileCurr == 1; }, 60)) << "within a few ms, no tick run";
    EXPECT_EQ(Tile(0).Edit->text(), QStringLiteral("b.wav"));
    EXPECT_NEAR(TileProgress(Tile(0)), 0.75, 1e-9);
}

TEST_F(PlayStep, AVolumeMoveDuringTheStepIsKept)
{
    // The operator moves the bar in the very moment the list goes on, before anything has been told
    // of the step: the move is for the file that sounds, and it stays.
    PlayIntoTheSecondFile();
    SetVolumeBar(Tile(0).ScrollBar, 30);
    WaitFor([] { return false; }, 30);  // the step is reported meanwhile
    Ticks(2);
    EXPECT_EQ(PlayerTable[0].FileCurr, 1);
    EXPECT_NEAR(VolumeBarValue(Tile(0).ScrollBar), 30.0, 1e-4);
    EXPECT_FLOAT_EQ(Player(0).Volume(), 0.3f);
    EXPECT_NEAR(TailLevel(Render(100)), 0.5 * 0.3, 1e-4);
}

TEST_F(PlayStep, AToggleDuringTheStepNeverCutsTheFileThatSounds)
{
    // Repeat, solo and fade-out, each toggled in the moment of the step: the second file plays on
    // untouched (constant level, no fade to a cut, no restart).
    for (const int button : {2, 3, 4}) {
        SCOPED_TRACE(button);
        PlayIntoTheSecondFile();
        QToolButton* b = button == 2 ? Tile(0).SpeedButton2 : button == 3 ? Tile(0).SpeedButton3 : Tile(0).SpeedButton4;
        QTest::mouseClick(b, Qt::LeftButton);
        const auto block = Render(200);
        double low = 1.0, high = 0.0;
        for (const float s : block) {
            low = std::min(low, static_cast<double>(s));
            high = std::max(high, static_cast<double>(s));
        }
        EXPECT_NEAR(low, 0.4, 1e-4);
        EXPECT_NEAR(high, 0.4, 1e-4);
        const TMediaTime position = Player(0).CurrentTime();
        EXPECT_NEAR(static_cast<double>(position) / 1e7, 0.25, 0.01) << "the second file went on, it did not start again";
        Form.reset();
        Render(50);
        InitPlayerTable();
    }
}

TEST_F(PlayStep, AFadeOutGoesOnIntoTheNextFileWithoutAJump)
{
    // A fade-out of 1 s requested 0.2 s before the list goes on: the next file starts at the fade's
    // level and the fade carries on there; the sound never gets louder on the way down.
    MakeForm(2, 10, 1);
    Load(0, {Tone("a.wav", 0.35, 0.5f), Tone("b.wav", 3.0, 0.5f)});
    PlayerTable[0].isFadeOut = true;
    Form->ZAMBOPlayerUpdate(0);
    Click(0);
    Tick();
    Click(0);
    ASSERT_EQ(PlayerTable[0].FadeOuting, 10);
    double before = 1.0;
    for (int tick = 0; tick < 12 && Playing(0); ++tick) {
        SCOPED_TRACE(tick);
        const auto block = Tick();
        // Never above where the block before ended (each fade step is a ramp down to its level).
        EXPECT_LE(Peak(block), before + 1e-4);
        before = std::abs(static_cast<double>(block.back()));
    }
    EXPECT_FALSE(Playing(0));
    EXPECT_EQ(PlayerTable[0].FileCurr, 1);
}

TEST_F(PlayStep, AListOfOneHourFilesStartsInTheNextBufferAndTheWindowNeverWaits)
{
    // Two one-hour MP3s (an MP3 is scanned packet by packet to know its exact length, a few hundred
    // ms for an hour).  The first opens with the sheet; from then on the window's thread never waits
    // for a file: the list's start opens nothing and sounds in the next buffer, the second file opens
    // in the background while the ticks run, and a new start of the list opens nothing either.
    const QString first = Dir->Path(QStringLiteral("hour1.mp3"));
    const QString second = Dir->Path(QStringLiteral("hour2.mp3"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=440:sample_rate=8000:duration=3600"),
                                            QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-b:a"),
                                            QStringLiteral("8k"), first});
    ASSERT_TRUE(ffmpeg.waitForFinished(180000)) << "ffmpeg makes the fixture";
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    ASSERT_TRUE(QFile::copy(first, second));

    // The engine in real time here (the dummy driver, or the silent clock), as in the program: files
    // open while the output runs.
    AudioEngine().Start();
    struct TBackOffline {
        ~TBackOffline() { AudioEngine().StartOffline(); }
    } backOffline;
    MakeForm(2, 20, 1);
    Load(0, {first, second});
    ASSERT_EQ(Player(0).State(), TMediaState::Stopped);
    // Each call is timed on the wall clock.  On a loaded machine the thread may also lose the processor
    // to other programs, which is not the window waiting.  The scheduler's own account of the thread
    // (time on a processor, time ready but waiting for one) leaves what remains of the wall time: the
    // time the thread slept, on a lock, a condition or a read.  A call counts as blocked when that, or
    // the processor time it used itself, passes 5 ms.  Without the scheduler's account, a call over
    // 5 ms counts when it waited for something at all (a voluntary switch) or used 5 ms itself.
    qint64 worst = 0;
    int blocked = 0;
    QStringList waits;  // what each call took, for the record
    const auto schedstat = [](qint64& onCpu, qint64& ready) {
        QFile f(QStringLiteral("/proc/thread-self/schedstat"));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> fields = f.readAll().simplified().split(' ');
        bool ok1 = false;
        bool ok2 = false;
        if (fields.size() >= 2) {
            onCpu = fields[0].toLongLong(&ok1);
            ready = fields[1].toLongLong(&ok2);
        }
        return ok1 && ok2;
    };
    const auto timed = [&](const std::function<void()>& f) {
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        qint64 onCpu0 = 0;
        qint64 ready0 = 0;
        const bool sched0 = schedstat(onCpu0, ready0);
        timespec cpu0{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        QElapsedTimer clock;
        clock.start();
        f();
        const qint64 took = clock.nsecsElapsed();
        timespec cpu1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        qint64 onCpu1 = 0;
        qint64 ready1 = 0;
        const bool sched1 = schedstat(onCpu1, ready1);
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        const qint64 cpu = (cpu1.tv_sec - cpu0.tv_sec) * 1'000'000'000LL + (cpu1.tv_nsec - cpu0.tv_nsec);
        const long waited = after.ru_nvcsw - before.ru_nvcsw;
        worst = std::max(worst, took);
        qint64 slept = -1;
        if (sched0 && sched1) {
            // The reads of the account itself fall inside it: a few microseconds either way.
            slept = took - (onCpu1 - onCpu0) - (ready1 - ready0);
            if (slept > 5'000'000 || cpu > 5'000'000)
                ++blocked;
        } else if (took > 5'000'000 && (waited > 0 || cpu > 5'000'000)) {
            ++blocked;
        }
        waits.push_back(QStringLiteral("%1/%2%3%4")
                            .arg(took / 1000)
                            .arg(cpu / 1000)
                            .arg(waited > 0 ? QStringLiteral("w") : QString())
                            .arg(slept > 1'000'000 ? QStringLiteral("(slept %1)").arg(slept / 1000) : QString()));
    };

    const uint64_t before = AudioEngine().BuffersRendered();
    timed([this] { Form->PlayerToggle(0); });
    ASSERT_TRUE(Playing(0));
    ASSERT_TRUE(WaitFor([this] { return Player(0).CurrentTime() > 0; }, 3000));
    // The buffer being rendered at the start or the next (one more if a buffer ended in between).
    EXPECT_LE(AudioEngine().LastStartBuffer(), before + 2) << "the first file sounds in the next buffer";

    // The second file opens in the background meanwhile (a few hundred ms), the ticks going on.
    for (int k = 0; k < 150; ++k) {
        timed([this] { Form->Timer1Timer(); });
        QTest::qWait(10);
    }
    EXPECT_EQ(Player(0).NextFileName(), second);

    timed([this] { Form->PlayerToggle(0); });  // stop
    timed([this] { Form->PlayerToggle(0); });  // a new start
    EXPECT_TRUE(Playing(0));
    EXPECT_EQ(Player(0).FileName(), first);
    EXPECT_EQ(blocked, 0) << "the window's thread waited; longest call " << worst / 1000 << " us: " << waits.join(QLatin1Char(' ')).toStdString();
    std::cout << "the window's thread, wall/cpu us (w: it waited): start " << waits.first().toStdString()
              << ", ticks, stop and start: " << waits.mid(1).join(QLatin1Char(' ')).toStdString() << "\n";
}
