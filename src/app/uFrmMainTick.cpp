// The playback tick of the main window (Timer1, every 100 ms): the fades advance one step, then each
// tile's progress strip is drawn and the end of its sound or range is handled (stop, start again,
// next file).
//
// The engine and the tick share the work of a play range: the engine ends a one-file range at its
// exact frame (ramped out) and, with repeat, loops it sample-exactly with a crossfaded join, so the
// tick only sees a range end when repeat is off (it then stops the player, as before) or was switched
// on too late for the engine (it starts the player again).  A loop the engine made is seen here as a
// new loop count: with fade-in set, the fade starts again from 0 (the engine dropped the volume at
// the join).  Lists of files go on to their next file here.  Each fade step is a straight ramp over
// the tick's interval that reaches the step's value, so a fade has no staircase.  The next file of a
// list is opened ahead as the media player's next file; the engine starts it on the frame after the
// last one of the file before, the player follows it at once (every call then acts on the file that
// sounds) and reports the step within a few ms (TileFollowStep), so the tile never waits for a tick
// to know which file it plays.  A fade-out running over the step goes on in the next file at its
// level.

#include "app/uFrmMain.h"

#include "app/LevelMeter.h"
#include "audio/AudioEngine.h"
#include "dialogs/SetupRec.h"
#include "platform/ErrorHandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QScrollBar>

namespace vorn {

namespace {

// v := V x quotient, the quotient in double precision, the result stored as a float: the stored
// value is what the player and the bar get.
float FadeVolume(float volume, int32_t numerator, int32_t fadeCount)
{
    const double quotient = static_cast<double>(numerator) / static_cast<double>(fadeCount);
    return static_cast<float>(static_cast<double>(volume) * quotient);
}

constexpr TMediaTime kTickTime = 1'000'000;  // 100 ms

}  // namespace

void TFrmMain::Timer1Timer()
{
    GlobalKeysSync();
    // The meter shows what went out since the last tick, tiles or not (the property dialog's preview
    // counts while it plays on the same output).
    if (LevelMeter1)
        LevelMeter1->Feed(AudioEngine().TakePeakLevel());
    if (ZAMBOPlayerCount == 0)
        return;

    // Pass 1: fades.  The count is read at every step, so a changed fade length applies to the
    // fades already running.  The loop re-reads ZAMBOPlayerCount because the end of a fade-out
    // lets other events run, and one of them may rebuild the tiles.
    for (int i = 0; i < ZAMBOPlayerCount; ++i) {
        TZAMBOPlayerRec& rec = PlayerTable[i];
        TPlayerTile& t = ZAMBOPlayer[i];
        if (!t.MediaPlayer)
            continue;
        TileFollowStep(i);  // the fade goes on in the file that sounds
        const int32_t fadeCount = SetupRec.FadeCount > 0 ? SetupRec.FadeCount : 1;
        if (rec.FadeIning > 0) {
            // A fade-in takes precedence; a fade-out requested meanwhile starts when it ends.
            --rec.FadeIning;
            const float v = FadeVolume(rec.Volume, fadeCount - rec.FadeIning, fadeCount);
            t.MediaPlayer->FadeVolume(v, kTickTime);
            SetVolumeBar(t.ScrollBar, t.ScrollBar->maximum() * static_cast<double>(v));
        } else if (rec.FadeOuting > 0) {
            --rec.FadeOuting;
            if (rec.FadeOuting > 0) {
                const float v = FadeVolume(rec.Volume, rec.FadeOuting, fadeCount);
                t.MediaPlayer->FadeVolume(v, kTickTime);
                // A list's next file, should it start within this step, goes on at the fade's level.
                if (!rec.isFadeIn)
                    t.MediaPlayer->SetNextVolume(v);
                SetVolumeBar(t.ScrollBar, t.ScrollBar->maximum() * static_cast<double>(v));
            } else {
                PlayerStopNow(i);
                QCoreApplication::processEvents();
                // The tile may be gone now (a Setup confirmed meanwhile rebuilds every tile).
                if (i >= ZAMBOPlayerCount || !ZAMBOPlayer[i].ScrollBar)
                    continue;
                // Both counters are 0, so the bar's change puts the player's volume back as well.
                QScrollBar* bar = ZAMBOPlayer[i].ScrollBar;
                SetVolumeBar(bar, bar->maximum() * static_cast<double>(PlayerTable[i].Volume));
            }
        }
    }

    // Pass 2: progress and end of sound.  A tile whose next sound fails is marked and listed in the
    // notice, and the pass goes on with the next tile: nothing found here may hold up the tick.
    for (int i = 0; i < ZAMBOPlayerCount; ++i) {
        try {
            TickEnd(i);
        } catch (...) {
            const QString file = ZAMBOPlayer[i].MediaPlayer ? ZAMBOPlayer[i].MediaPlayer->FileName() : QString();
            PlayerStopNow(i);
            PlayFailure(i, FTileOpen[i].File.isEmpty() ? file : FTileOpen[i].File, CurrentExceptionMessage());
        }
    }

    // A file whose decoding failed while it played: reported once; the player then holds nothing.
    for (int i = 0; i < ZAMBOPlayerCount; ++i) {
        TPlayerTile& t = ZAMBOPlayer[i];
        if (!t.MediaPlayer)
            continue;
        const QString file = t.MediaPlayer->FileName();
        const QString error = t.MediaPlayer->TakeError();
        if (!error.isEmpty()) {
            PlayerStopNow(i);
            PlayFailure(i, file, error);
        }
    }
}

void TFrmMain::TickEnd(int i)
{
    TZAMBOPlayerRec& rec = PlayerTable[i];
    TPlayerTile& t = ZAMBOPlayer[i];
    if (!t.MediaPlayer)
        return;
    TileFollowStep(i);
    TMediaPlayer& mp = *t.MediaPlayer;
    const TMediaTime d = mp.Duration();
    if (d <= 0)
        return;
    const int files = static_cast<int>(rec.FileName.size());
    TMediaTime e = rec.PosEnd;
    if (files > 1 || rec.PosEnd < 0 || rec.PosEnd > d)
        e = d;
    const TMediaTime s = rec.PosStart;
    const TMediaTime c = mp.CurrentTime();
    const TMediaState st = mp.State();

    if (st == TMediaState::Playing) {
        if (files < 2) {
            // A start past the end (past the file's end, say) gives a fraction of 1 or more: a full
            // strip.  Only an empty range has no fraction to show.
            const double fraction = e != s ? static_cast<double>(c - s) / static_cast<double>(e - s) : 0.0;
            SetTileProgress(t, fraction);
        } else {
            SetTileProgress(t, (rec.FileCurr + 0.5) / files);
        }
    } else {
        SetTileProgress(t, 0.0);
    }

    // Only a playing player (fading out included) acts on its end: a stopped one keeps its
    // position at the end and must not start again by itself, nor when its repeat is switched on.
    if (st != TMediaState::Playing)
        return;
    if (files < 2) {
        const uint32_t loops = mp.LoopCount();
        if (loops != t.LoopSeen) {
            t.LoopSeen = loops;
            if (rec.isFadeIn) {
                mp.SetVolume(0.0f);
                rec.FadeIning = SetupRec.FadeCount;
            }
        }
    }
    if (c < e)
        return;
    if (files < 2) {
        if (rec.isRepeat)
            PlayerStart(i);
        else
            PlayerStopNow(i);
    } else if ((rec.FileCurr < files - 1 || rec.isRepeat) &&
               mp.NextFileName() == rec.FileName[rec.FileCurr < files - 1 ? rec.FileCurr + 1 : 0]) {
        // The next file was set ahead but did not follow gaplessly: it is still opening (a long file,
        // slow storage: the step waits for it, the tick never does), it failed, or it opened after
        // this file had ended.
        const int next = rec.FileCurr < files - 1 ? rec.FileCurr + 1 : 0;
        if (mp.NextPending())
            return;
        const QString error = mp.TakeNextError();
        if (!error.isEmpty()) {
            // The player then holds nothing, as after any file that will not open.
            PlayerStopNow(i);
            rec.FileCurr = next;
            mp.SetFileName(QString());
            PlayFailure(i, rec.FileName[next], error);
            ZAMBOPlayerUpdate(i);
            return;
        }
        if (mp.GoToNext())
            TileFollowStep(i);
    } else if (rec.FileCurr < files - 1) {
        // Nothing was set ahead for this step (the list changed while it played).
        ++rec.FileCurr;
        TileOpenFile(i, rec.FileName[rec.FileCurr]);
        ZAMBOPlayerUpdate(i);
        PlayerStart(i);
    } else if (rec.isRepeat) {
        rec.FileCurr = 0;
        // The name box follows the return to the first file as it follows every other step.
        TileOpenFile(i, rec.FileName.first());
        PlayerStart(i);
    } else {
        PlayerStopNow(i);
    }
}

void TFrmMain::PlayFailure(int index, const QString& file, const QString& reason)
{
    if (index < 0 || index >= ZAMBOPlayerCount)
        return;
    FTileOpen[index] = TTileOpen{file, reason};
    TileNameRefresh(index);
    if (!LoadReport)
        LoadReport = new TFrmLoadReport(this);
    LoadReport->AddFailure(TLoadFailure{index, file, reason}, QDateTime::currentDateTime());
    if (!isVisible()) {
        FLoadReportPending = true;
        return;
    }
    if (!LoadReport->isVisible())
        LoadReport->show();
    LoadReport->raise();
}

}  // namespace vorn
