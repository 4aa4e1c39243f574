// The sheet in the tiles: loading every tile's first file after a sheet was opened (at start, by
// Open, after Setup), what each tile's name box says about the file it is to play, and the one
// notice that lists the sounds that will not play.  A show must never lose the rest of its board to
// one bad file, and the operator must see which cues are silent before they are needed.

#include "app/uFrmMain.h"

#include "app/Entry.h"
#include "app/SheetAutosave.h"

#include "audio/WavePeaks.h"
#include "dialogs/SetupRec.h"
#include "model/KeyTable.h"
#include "model/SoundList.h"
#include "platform/ErrorHandler.h"

#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>

namespace vorn {

namespace {

constexpr const char* UnavailableProperty = "vornUnavailable";
// Dark red on the name box's own pale red: readable whatever the tile's colour.
constexpr QRgb UnavailableText = 0xFFB00020;
constexpr QRgb UnavailableBase = 0xFFFDE7E9;

QString NamePart(const QString& path)
{
    // Sheets written on another system may hold backslashes; either ends a folder name here.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

QString NotFoundText(const QString& path)
{
    return IsJapaneseUI() ? QStringLiteral("ファイルが見つかりません: %1").arg(path)
                          : QStringLiteral("File not found: %1").arg(path);
}

QString FoundText(const TSoundFileNote& note)
{
    return IsJapaneseUI() ? QStringLiteral("見つかった場所: %1 (シートの記載: %2)").arg(note.Found, note.Stored)
                          : QStringLiteral("Found at %1 (the sheet said %2)").arg(note.Found, note.Stored);
}

void SetUnavailableStyle(QLineEdit* edit, bool unavailable)
{
    if (edit->property(UnavailableProperty).toBool() == unavailable)
        return;
    edit->setProperty(UnavailableProperty, unavailable);
    QFont font = edit->font();
    font.setStrikeOut(unavailable);
    edit->setFont(font);
    if (unavailable) {
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Text, QColor::fromRgba(UnavailableText));
        pal.setColor(QPalette::Base, QColor::fromRgba(UnavailableBase));
        edit->setPalette(pal);
    } else {
        edit->setPalette(QPalette());  // back to the palette it inherits
    }
}

}  // namespace

void TFrmMain::TileOpenFile(int index, const QString& fileName)
{
    if (index < 0 || index >= ZAMBOPlayerCount || !ZAMBOPlayer[index].MediaPlayer)
        return;
    TMediaPlayer& mp = *ZAMBOPlayer[index].MediaPlayer;
    FTileOpen[index] = TTileOpen{fileName, QString()};
    try {
        mp.SetFileName(fileName);
    } catch (...) {
        FTileOpen[index].Reason = CurrentExceptionMessage();
        TileNameRefresh(index);
        throw;
    }
    // The player opens whatever holds sound whatever its name; what it refuses, it says why.
    TileNameRefresh(index);
}

void TFrmMain::TileFileFollowed(int index)
{
    if (index < 0 || index >= ZAMBOPlayerCount || !ZAMBOPlayer[index].MediaPlayer)
        return;
    FTileOpen[index] = TTileOpen{ZAMBOPlayer[index].MediaPlayer->FileName(), QString()};
    TileNameRefresh(index);
}

void TFrmMain::TileNameRefresh(int index)
{
    // Also runs while the tile is being built, before it counts in ZAMBOPlayerCount.
    if (index < 0 || index >= PlayerTableSize || !ZAMBOPlayer[index].Edit)
        return;
    QLineEdit* edit = ZAMBOPlayer[index].Edit;
    const TZAMBOPlayerRec& rec = PlayerTable[index];
    const bool hasCurrent = rec.FileCurr >= 0 && rec.FileCurr < rec.FileName.size();
    const QString current = hasCurrent ? rec.FileName.at(rec.FileCurr) : QString();
    // The sheet's missing files count while the list is still the one loaded (they are saved back).
    const bool kept = SoundListKept(index);
    const QList<TSoundFileNote> notes = SoundListNotes(index);

    QString text = CurrentFileName(index);
    QString problem;
    if (!hasCurrent) {
        for (const TSoundFileNote& note : notes) {
            if (kept && note.Found.isEmpty()) {
                text = NamePart(note.Stored);
                problem = NotFoundText(note.Stored);
                break;
            }
        }
    } else if (FTileOpen[index].File == current && !FTileOpen[index].Reason.isEmpty()) {
        problem = FTileOpen[index].Reason;
    }

    QStringList tips;
    if (!problem.isEmpty())
        tips.push_back(problem);
    for (const TSoundFileNote& note : notes) {
        if (!note.Found.isEmpty() && rec.FileName.contains(note.Found))
            tips.push_back(FoundText(note));
        else if (kept && note.Found.isEmpty() && NotFoundText(note.Stored) != problem)
            tips.push_back(NotFoundText(note.Stored));
    }

    if (edit->text() != text)
        edit->setText(text);
    const QString tip = tips.join(QLatin1Char('\n'));
    if (edit->toolTip() != tip)
        edit->setToolTip(tip);
    SetUnavailableStyle(edit, !problem.isEmpty());
}

bool TFrmMain::TileUnavailable(int index) const
{
    return index >= 0 && index < PlayerTableSize && ZAMBOPlayer[index].Edit &&
           ZAMBOPlayer[index].Edit->property(UnavailableProperty).toBool();
}

void TFrmMain::PlayerTilesLoad()
{
    QList<TLoadFailure> failures;
    // Every tile's file starts opening now, in the background, so the loads below wait for the
    // slowest opening rather than for the sum of them all.
    for (int i = 0; i < ZAMBOPlayerCount; ++i) {
        if (ZAMBOPlayer[i].MediaPlayer && !PlayerTable[i].FileName.isEmpty())
            ZAMBOPlayer[i].MediaPlayer->PrepareFileName(PlayerTable[i].FileName.first());
    }
    for (int i = 0; i < ZAMBOPlayerCount; ++i) {
        ZAMBOPlayerUpdate(i);
        const TZAMBOPlayerRec& rec = PlayerTable[i];
        if (SoundListKept(i)) {
            for (const TSoundFileNote& note : SoundListNotes(i))
                if (note.Found.isEmpty())
                    failures.push_back(TLoadFailure{i, note.Stored, NotFoundText(note.Stored)});
        }
        if (rec.FileName.isEmpty()) {
            TileOpenFile(i, QString());
            continue;
        }
        try {
            ZAMBOPlayerFileNameSet(i);
        } catch (...) {
            // Noted for the tile by TileOpenFile; the list below shows it, and the next tile loads.
        }
        if (!FTileOpen[i].Reason.isEmpty())
            failures.push_back(TLoadFailure{i, FTileOpen[i].File, FTileOpen[i].Reason});
    }
    ShowLoadReport(failures);
    QueueWaveformPeaks();
}

void TFrmMain::QueueWaveformPeaks()
{
    if (!PeaksPrecompute)
        return;
    QStringList files;
    for (int i = 0; i < ZAMBOPlayerCount; ++i)
        files += PlayerTable[i].FileName;
    PeaksPrecompute->Queue(files);
}

void TFrmMain::ShowLoadReport(const QList<TLoadFailure>& failures)
{
    FLoadFailures = failures;
    if (failures.isEmpty() && FSheetNotes.isEmpty()) {
        FLoadReportPending = false;
        if (LoadReport)
            LoadReport->hide();
        return;
    }
    if (!LoadReport)
        LoadReport = new TFrmLoadReport(this);
    LoadReport->SetNotes(FSheetNotes);
    LoadReport->SetFailures(failures);
    if (!isVisible()) {
        // At start the window is not up yet (the splash is); the notice follows it.
        FLoadReportPending = true;
        return;
    }
    LoadReport->show();
    LoadReport->raise();
}

void TFrmMain::ShowSheetNote(const QString& note)
{
    if (note.isEmpty() || FSheetNotes.contains(note))
        return;
    FSheetNotes.append(note);
    ShowLoadReport(FLoadFailures);
}

void TFrmMain::SaveEverythingNow()
{
    if (FDestroyed)
        return;
    try {
        const bool polling = Autosave->PollTimer.isActive();
        Autosave->Stop();
        Autosave->SaveNow();
        if (polling)
            Autosave->Start();
    } catch (...) {
        // Nobody is left to tell; the autosave's last round is on disk.
    }
    try {
        SetupRec.Width = static_cast<float>(width());
        SetupRec.Height = static_cast<float>(height());
        SaveSetup();
    } catch (...) {
    }
}

void TFrmMain::SheetOpenAtStart()
{
    const QString sheet = Autosave->File.Path();
    const bool ja = IsJapaneseUI();
    // The settings were read before the window existed; what went wrong there is said here.
    ShowSheetNote(TakeStartNotice());
    if (!Autosave->Lock()) {
        setWindowTitle(windowTitle() + QStringLiteral(" (read-only)"));
        ShowSheetNote(ja ? QStringLiteral("\"%1\" は別のボードで開かれています。このボードは読み取り専用で開き、"
                                          "このシートには書き込みません。変更は「保存」で別のファイルに保存できます。")
                                 .arg(sheet)
                         : QStringLiteral("\"%1\" is open in another board. This board opened it read-only and "
                                          "will not write it; its changes can be saved to another file with Save.")
                               .arg(sheet));
    }
    try {
        if (!Autosave->Load() && MainSheetFromCommandLine())
            ShowSheetNote(ja ? QStringLiteral("\"%1\" が見つかりません。空のボードで開始しました。"
                                              "変更しない限り、このファイルには書き込みません。")
                                   .arg(sheet)
                             : QStringLiteral("\"%1\" was not found. The board starts empty, and the file is not "
                                              "written unless the board is changed.")
                                   .arg(sheet));
    } catch (...) {
        // Said in the notice, not in a message box: the window comes up at once, and the timers, key
        // mode and banner do not depend on the sheet.
        const QString reason = CurrentExceptionMessage();
        ShowSheetNote(ja ? QStringLiteral("%1\nこのファイルは、ボードを変更しない限り書き込みません。").arg(reason)
                         : QStringLiteral("%1\nThe file is not written unless the board is changed.").arg(reason));
        return;
    }
    PlayerTilesLoad();
}

void TFrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!FLoadReportPending || event->spontaneous())
        return;
    FLoadReportPending = false;
    // Queued, so the main window is on screen first and the notice stands over it.
    QTimer::singleShot(0, this, [this] {
        if (LoadReport && !FDestroyed && isVisible()) {
            LoadReport->show();
            LoadReport->raise();
        }
    });
}

void TFrmMain::UpdateAutosaveStatus()
{
    // A sheet that cannot be written, or that went elsewhere, is said in the menu bar, not in a
    // message box: the show goes on, and the next round tries again.
    const QString& error = Autosave->LastError();
    const QString& notice = Autosave->Notice();
    if (error.isEmpty() && notice.isEmpty()) {
        LbAutosave->hide();
        LbAutosave->setToolTip(QString());
        return;
    }
    const bool ja = IsJapaneseUI();
    if (!error.isEmpty()) {
        LbAutosave->setText(ja ? QStringLiteral("シートを保存できません") : QStringLiteral("The sheet cannot be saved"));
        LbAutosave->setToolTip(error);
    } else {
        LbAutosave->setText(ja ? QStringLiteral("シートを別の場所に保存しました") : QStringLiteral("The sheet was saved elsewhere"));
        LbAutosave->setToolTip(notice);
        ShowSheetNote(notice);
    }
    LbAutosave->show();
}

}  // namespace vorn
