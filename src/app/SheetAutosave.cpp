#include "app/SheetAutosave.h"

#include "model/FileLocations.h"
#include "model/KeyTable.h"
#include "model/SoundList.h"
#include "platform/MemIniFile.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QMetaObject>

#include <memory>

namespace vorn {

namespace {

// The hash TMemIniFile::BytesHash gives of the same bytes.
QByteArray HashOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

}  // namespace

TSheetAutosave::TSheetAutosave(const QString& fileName, QObject* parent)
    : QObject(parent),
      File(fileName),
      FFileName(File.Path()),
      FWriter(this, [this](const QString&, const QString& error) { Written(error); })
{
    PollTimer.setInterval(AutosavePollMs);
    WriteTimer.setInterval(AutosaveDelayMs);
    WriteTimer.setSingleShot(true);
    connect(&PollTimer, &QTimer::timeout, this, [this] { Check(); });
    connect(&WriteTimer, &QTimer::timeout, this, [this] { WriteNow(); });
}

TSheetAutosave::~TSheetAutosave()
{
    Stop();
}

bool TSheetAutosave::Lock()
{
    if (FFileName.isEmpty())
        return true;
    const QFileInfo info(FFileName);
    // Two boards reaching one file through different links must meet at one lock.
    const QString target = info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath() : FFileName;
    // Hidden, so it is not taken for part of the show in a file manager.
    const QFileInfo t(target);
    FLock = std::make_unique<QLockFile>(t.absolutePath() + QStringLiteral("/.") + t.fileName() + QStringLiteral(".lock"));
    // A board runs for hours: its lock never goes stale by age, only when its process is gone.
    FLock->setStaleLockTime(0);
    if (!FLock->tryLock(0) && FLock->error() == QLockFile::LockFailedError) {
        FLock.reset();
        File.SetReadOnly(true);
        return false;
    }
    if (FLock->isLocked())
        RemoveStaleTemporaries(target);
    return true;
}

bool TSheetAutosave::Load()
{
    QByteArray bytes;
    bool found = false;
    try {
        found = File.Load(bytes, MaxSheetFileSize);
    } catch (...) {
        // The board holds what it held before; only a change to that is the board's own.
        FLoadedHash = HashOf(ComposeSoundList(FFileName, QByteArray(), TakeSoundListImage()));
        throw;
    }
    // Parsed once: the table is read from it, then the table as loaded is composed into it.
    TMemIniFile ini(FFileName, bytes);
    FLegacyEncoding = ini.Encoding() == TIniEncoding::Cp932 || ini.Encoding() == TIniEncoding::Cp1252;
    LoadSoundList(ini);
    ComposeSoundList(ini, TakeSoundListImage());
    FLoadedHash = ini.BytesHash();
    return found;
}

QString TSheetAutosave::SaveNow()
{
    if (File.ReadOnly())
        return {};
    const QByteArray bytes = ComposeSoundList(FFileName, File.Base(), TakeSoundListImage());
    const TGuardedWrite result = File.Write(bytes, HashOf(bytes) != FLoadedHash, FallbackFolders());
    return NoticeOf(result, bytes);
}

QString TSheetAutosave::NoticeOf(const TGuardedWrite& result, const QByteArray& bytes) const
{
    QStringList notes;
    notes << GuardedWriteNotice(FFileName, result);
    // A legacy sheet is written back in its code page; only a character it cannot hold makes it
    // UTF-8 (with a mark, so every reader of ours knows), and an older reader may not know that.
    if (FLegacyEncoding && !result.WrittenTo.isEmpty() && bytes.startsWith("\xEF\xBB\xBF"))
        notes << (IsJapaneseUI() ? QStringLiteral("\"%1\" は元の文字コードで表せない文字を含むため、UTF-8 (BOM付き) で保存しました。")
                                       .arg(result.WrittenTo)
                                 : QStringLiteral("\"%1\" holds a character its legacy code page cannot hold and was "
                                                  "saved as UTF-8 (with a byte-order mark).")
                                       .arg(result.WrittenTo));
    notes.removeAll(QString());
    return notes.join(QLatin1Char('\n'));
}

void TSheetAutosave::Take(TSnapshot& snapshot)
{
    for (int i = 0; i < PlayerTableSize; ++i) {
        const TZAMBOPlayerRec& r = PlayerTable[i];
        // QStringList shares its data on copy, so a copy and its comparison cost next to nothing
        // while the list is unchanged.
        snapshot[i] = TStored{r.Key,    r.FileName, r.Volume,   r.isFadeIn, r.isFadeOut, r.isSolo,
                              r.isRepeat, r.PosStart, r.PosEnd, r.Color,    r.Midi};
    }
}

bool TSheetAutosave::Same(const TSnapshot& snapshot)
{
    for (int i = 0; i < PlayerTableSize; ++i) {
        const TZAMBOPlayerRec& r = PlayerTable[i];
        const TStored& s = snapshot[i];
        if (s.Key != r.Key || s.Volume != r.Volume || s.isFadeIn != r.isFadeIn || s.isFadeOut != r.isFadeOut ||
            s.isSolo != r.isSolo || s.isRepeat != r.isRepeat || s.PosStart != r.PosStart ||
            s.PosEnd != r.PosEnd || s.Color != r.Color || s.Midi != r.Midi || s.FileName != r.FileName)
            return false;
    }
    return true;
}

void TSheetAutosave::Start()
{
    Take(FWritten);
    FForce = false;
    PollTimer.start();
}

void TSheetAutosave::Stop()
{
    PollTimer.stop();
    WriteTimer.stop();
    FWriter.Flush();
}

void TSheetAutosave::SheetReplaced()
{
    FForce = true;
    Check();
}

bool TSheetAutosave::Check()
{
    const bool changed = FForce || !Same(FWritten);
    // Armed once per round, not pushed back by every further change: a board changed every second
    // still reaches the disk every couple of seconds.
    if (changed && !WriteTimer.isActive() && PollTimer.isActive())
        WriteTimer.start();
    return changed;
}

void TSheetAutosave::WriteNow()
{
    WriteTimer.stop();
    if (!FForce && Same(FWritten))
        return;
    if (FFileName.isEmpty() || File.ReadOnly())
        return;
    // Validates the table as the exit save does, so the snapshot below is what the sheet holds.
    // The image shares its lists with the table; the writer's thread turns it into the file.
    auto image = std::make_shared<const TSoundListImage>(TakeSoundListImage());
    Take(FWritten);
    FForce = false;
    FWriter.PostTask(FFileName, [this, image, loaded = FLoadedHash] {
        const QByteArray bytes = ComposeSoundList(FFileName, File.Base(), *image);
        const TGuardedWrite result = File.Write(bytes, HashOf(bytes) != loaded, FallbackFolders());
        const QString notice = NoticeOf(result, bytes);
        QMetaObject::invokeMethod(this, [this, notice] { Wrote(notice); }, Qt::QueuedConnection);
    });
}

void TSheetAutosave::Flush()
{
    FWriter.Flush();
}

void TSheetAutosave::Wrote(const QString& notice)
{
    if (notice == FNotice)
        return;
    FNotice = notice;
    if (OnStatus)
        OnStatus();
}

void TSheetAutosave::Written(const QString& error)
{
    if (!error.isEmpty())
        FForce = true;  // the disk does not hold the table: the next round writes it again
    if (error == FLastError)
        return;
    FLastError = error;
    if (OnStatus)
        OnStatus();
}

}  // namespace vorn
