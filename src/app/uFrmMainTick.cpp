// The playback tick of the main window (Timer1, every 100 ms): the fades advance one step, then each
// tile's progress strip is drawn and the end of its sound or range is handled (stop, start again,
// next file).

#include "app/uFrmMain.h"

#include "dialogs/SetupRec.h"

#include <QCoreApplication>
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

}  // namespace

void TFrmMain::Timer1Timer()
{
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
        const int32_t fadeCount = SetupRec.FadeCount > 0 ? SetupRec.FadeCount : 1;
        if (rec.FadeIning > 0) {
            // A fade-in takes precedence; a fade-out requested meanwhile starts when it ends.
            --rec.FadeIning;
            const float v = FadeVolume(rec.Volume, fadeCount - rec.FadeIning, fadeCount);
            t.MediaPlayer->SetVolume(v);
            SetVolumeBar(t.ScrollBar, t.ScrollBar->maximum() * static_cast<double>(v));
        } else if (rec.FadeOuting > 0) {
            --rec.FadeOuting;
            if (rec.FadeOuting > 0) {
                const float v = FadeVolume(rec.Volume, rec.FadeOuting, fadeCount);
                t.MediaPlayer->SetVolume(v);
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

    // Pass 2: progress and end of sound.
    for (int i = 0; i < ZAMBOPlayerCount; ++i) {
        TZAMBOPlayerRec& rec = PlayerTable[i];
        TPlayerTile& t = ZAMBOPlayer[i];
        if (!t.MediaPlayer)
            continue;
        TMediaPlayer& mp = *t.MediaPlayer;
        const TMediaTime d = mp.Duration();
        if (d <= 0)
            continue;
        const int files = static_cast<int>(rec.FileName.size());
        TMediaTime e = rec.PosEnd;
        if (files > 1 || rec.PosEnd < 0 || rec.PosEnd > d)
            e = d;
        const TMediaTime s = rec.PosStart;
        const TMediaTime c = mp.CurrentTime();
        const TMediaState st = mp.State();

        if (st == TMediaState::Playing) {
            if (files < 2) {
                // An empty range (start at or after its end) has no fraction to show.
                const double fraction = e > s ? static_cast<double>(c - s) / static_cast<double>(e - s) : 0.0;
                SetTileProgress(t, fraction);
            } else {
                SetTileProgress(t, (rec.FileCurr + 0.5) / files);
            }
        } else {
            SetTileProgress(t, 0.0);
        }

        if (c < e)
            continue;
        if (files < 2) {
            if (rec.isRepeat)
                PlayerStart(i);
            else
                PlayerStopNow(i);
        } else if (rec.FileCurr < files - 1) {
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
}

}  // namespace vorn
