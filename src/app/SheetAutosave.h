#pragma once
// TSheetAutosave: keeps the sheet on disk while the show runs, so a crash, a power cut or a kill
// loses at most the last couple of seconds of changes.  About AutosaveDelayMs after the player table
// first differs from what was last written, the sheet is written exactly as at exit (same file,
// same bytes, replaced atomically); while nothing differs nothing is written.
//
// Every change reaches the table by its own path (tile buttons, drops, the property dialog, Open),
// so instead of asking each of them to report, a light poll compares the stored fields of the 64
// players with the copy last written (microseconds).  A write costs the GUI thread only the step
// that validates the table and takes what each section will hold (TakeSoundListImage, tens of
// microseconds for 64 players: bench/sheet); reading the file's present text, composing the bytes
// and the disk's time, the flush included, are spent on the writer's own thread.
//
// It also owns what the board knows of the sheet file (TGuardedFile): every write, the exit save
// included, goes over the file only while it is the one that was loaded, else to a conflict copy or
// a fallback (the notice says where); and the sheet's lock: one board per sheet, a second board
// opens it read-only and writes nothing.
//
// GUI thread only, apart from the writer's thread inside TBackgroundFileWriter.

#include "model/PlayerTable.h"
#include "platform/BackgroundWriter.h"
#include "platform/GuardedFile.h"

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

namespace vorn {

constexpr int AutosaveDelayMs = 2000;
constexpr int AutosavePollMs = 250;

class TSheetAutosave : public QObject {
    Q_OBJECT

public:
    // fileName: the sheet, fixed for the object's life.
    explicit TSheetAutosave(const QString& fileName, QObject* parent = nullptr);
    ~TSheetAutosave() override;

    // Takes the sheet's lock (".<name>.lock" beside the file a link leads to; the lock of a process
    // that is gone is taken over).  False when another board holds it: the sheet is then read-only
    // for this board.  A folder where no lock can be made (a read-only stick) counts as locked: no
    // write can go there anyway.  Then removes what a kill between write and rename left beside it.
    bool Lock();
    bool ReadOnly() const { return File.ReadOnly(); }
    // Reads the sheet into the table (LoadSoundList).  False when there is no such file; throws
    // EFileError when it cannot be read (the file is then not written over unless the table changes).
    bool Load();
    // The exit save, on the calling thread; returns the notice for the operator (empty when the
    // sheet went where it belongs, or nothing had to be written).
    QString SaveNow();

    // The table as it is now counts as written (it was just loaded from the file); polling begins.
    void Start();
    // Polling ends and every write already begun reaches the disk (before the exit save).
    void Stop();
    // A whole sheet was loaded from another file: written at the next round even where the table
    // looks the same (the paths of missing files live outside the table).
    void SheetReplaced();

    // One poll: true when the table differs from the copy last written; arms the write.
    bool Check();
    // Composes the sheet and hands it to the writer now (the write timer's work).
    void WriteNow();
    // Waits for the writer (tests, the exit).
    void Flush();

    // Empty while the sheet is on disk; else the reason the last write failed.
    const QString& LastError() const { return FLastError; }
    // Empty while the sheet goes to its own file; else where it went instead and why.
    const QString& Notice() const { return FNotice; }
    // Runs on the GUI thread whenever LastError changes.
    std::function<void()> OnStatus;

    QTimer PollTimer;
    QTimer WriteTimer;
    TGuardedFile File;

private:
    // The fields of a player that the sheet stores.
    struct TStored {
        int32_t Key = 0;
        QStringList FileName;
        float Volume = 0.0f;
        bool isFadeIn = false, isFadeOut = false, isSolo = false, isRepeat = false;
        TMediaTime PosStart = -1, PosEnd = -1;
        TAlphaColor Color = 0;
        TMidiBinding Midi;
    };
    using TSnapshot = std::array<TStored, PlayerTableSize>;
    static void Take(TSnapshot& snapshot);
    static bool Same(const TSnapshot& snapshot);
    void Written(const QString& error);
    void Wrote(const QString& notice);
    // What the operator is told of a write (GUI or writer thread: reads only what Load set).
    QString NoticeOf(const TGuardedWrite& result, const QByteArray& bytes) const;

    QString FFileName;
    // SHA-256 of what a save of the table as loaded writes: anything else is a change.  A hash, not
    // the bytes, so a large sheet is not held twice for the board's whole run.
    QByteArray FLoadedHash;
    bool FLegacyEncoding = false;  // the sheet was read in a Windows code page
    std::unique_ptr<QLockFile> FLock;
    QString FNotice;
    TSnapshot FWritten;  // the table as last handed to the writer
    bool FForce = false;
    QString FLastError;
    TBackgroundFileWriter FWriter;
};

}  // namespace vorn
