#include "FileLocations.h"

#include "KeyTable.h"
#include "SoundList.h"
#include "platform/ErrorHandler.h"
#include "platform/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vorn {

namespace {

const QString ConfigBaseName = QStringLiteral("vorn");

bool AnyFileExists(const QString& folder, const QString& baseName)
{
    for (const char* ext : {".lst", ".ini"}) {
        const QFileInfo info(folder + QLatin1Char('/') + baseName + QLatin1String(ext));
        if (info.exists() && !info.isDir())
            return true;
    }
    return false;
}

// `name` inside `folder`, or "base (n).ext" for the first n that is free; empty when none of the first
// hundred is.
QString FreeNameIn(const QString& folder, const QString& name)
{
    const QFileInfo parts(name);
    const QString base = parts.completeBaseName();
    const QString suffix = parts.suffix().isEmpty() ? QString() : QLatin1Char('.') + parts.suffix();
    for (int n = 0; n < 100; ++n) {
        const QString candidate = n == 0 ? folder + QLatin1Char('/') + name
                                         : QStringLiteral("%1/%2 (%3)%4").arg(folder, base).arg(n).arg(suffix);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}

QString SameFolder(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

}  // namespace

TFileLocation ChooseFileLocation(const TFileLocationFacts& facts)
{
    if (facts.filesBesideProgram) {
        // Files beside a program that cannot write there are read, but once a save had to go to the
        // configuration folder, the copy there is the newer one.
        if (!facts.programFolderWritable && facts.filesInConfigFolder)
            return TFileLocation::ConfigFolder;
        return TFileLocation::BesideProgram;
    }
    if (facts.programFolderWritable && !facts.installedBin)
        return TFileLocation::BesideProgram;
    return TFileLocation::ConfigFolder;
}

QString ConfigFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG rule: a relative value is invalid and is ignored.
    const QString root = !xdg.isEmpty() && QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(root + QLatin1Char('/') + ConfigBaseName);
}

QString DataFileOf(const QString& programFile, const QString& extension)
{
    const QFileInfo program(programFile);
    const QString programFolder = program.absolutePath();
    const QString baseName = program.completeBaseName();
    const QString config = ConfigFolder();

    TFileLocationFacts facts;
    facts.installedBin = QDir(programFolder).dirName() == QLatin1String("bin");
    facts.programFolderWritable = QFileInfo(programFolder).isWritable();
    facts.filesBesideProgram = AnyFileExists(programFolder, baseName);
    facts.filesInConfigFolder = AnyFileExists(config, ConfigBaseName);

    if (ChooseFileLocation(facts) == TFileLocation::BesideProgram)
        return programFolder + QLatin1Char('/') + baseName + extension;
    QDir().mkpath(config);
    return config + QLatin1Char('/') + ConfigBaseName + extension;
}

QString DataFilePath(const QString& extension)
{
    // Both files are chosen together, at the first question, and kept for the run.
    static QString lst;
    static QString ini;
    if (lst.isEmpty()) {
        const QString program = QCoreApplication::applicationFilePath();
        lst = DataFileOf(program, QStringLiteral(".lst"));
        ini = DataFileOf(program, QStringLiteral(".ini"));
    }
    if (extension == QLatin1String(".lst"))
        return lst;
    if (extension == QLatin1String(".ini"))
        return ini;
    return DataFileOf(QCoreApplication::applicationFilePath(), extension);
}

QString StateFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_STATE_HOME");
    const QString root =
        !xdg.isEmpty() && QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(root + QLatin1Char('/') + ConfigBaseName);
}

QStringList FallbackFolders()
{
    return {ConfigFolder(), StateFolder()};
}

QString GuardedWriteNotice(const QString& fileName, const TGuardedWrite& result)
{
    const bool ja = IsJapaneseUI();
    switch (result.Kind) {
    case TGuardedWrite::Written:
    case TGuardedWrite::Skipped:
        return {};
    case TGuardedWrite::ReadOnly:
        return ja ? QStringLiteral("\"%1\" は別のボードが開いているため、書き込みませんでした。").arg(fileName)
                  : QStringLiteral("\"%1\" is open in another board and was not written.").arg(fileName);
    case TGuardedWrite::Conflict:
        return ja ? QStringLiteral("\"%1\" は読み込んだ後にディスク上で変更されたため、上書きしませんでした。"
                                   "このボードのシートは \"%2\" に保存しました。")
                        .arg(fileName, result.WrittenTo)
                  : QStringLiteral("\"%1\" changed on disk since it was loaded and was not overwritten. "
                                   "This board's sheet was saved to \"%2\".")
                        .arg(fileName, result.WrittenTo);
    case TGuardedWrite::Fallback:
        return ja ? QStringLiteral("%1\n\n代わりに \"%2\" に保存しました。").arg(result.Reason, result.WrittenTo)
                  : QStringLiteral("%1\n\nIt was saved to \"%2\" instead.").arg(result.Reason, result.WrittenTo);
    }
    return {};
}

QString SaveSoundListWithFallback(const QString& fileName, const QStringList& fallbackFolders)
{
    QString reason;
    try {
        SaveSoundList(fileName);
        return {};
    } catch (...) {
        reason = CurrentExceptionMessage();
    }

    QStringList reasons{reason};
    const QString ownFolder = SameFolder(QFileInfo(fileName).absolutePath());
    const QString name = QFileInfo(fileName).fileName();
    for (const QString& folder : fallbackFolders) {
        if (folder.isEmpty() || SameFolder(folder) == ownFolder)
            continue;
        QDir().mkpath(folder);
        const QString target = FreeNameIn(SameFolder(folder), name);
        if (target.isEmpty())
            continue;
        try {
            SaveSoundList(target);
        } catch (...) {
            reasons.append(CurrentExceptionMessage());
            continue;
        }
        if (IsJapaneseUI())
            return QStringLiteral("%1\n\nサウンドリストは代わりに \"%2\" に保存しました。").arg(reason, target);
        return QStringLiteral("%1\n\nThe sound list was saved to \"%2\" instead.").arg(reason, target);
    }
    throw EFileError((IsJapaneseUI() ? QStringLiteral("サウンドリストを保存できませんでした:\n")
                                     : QStringLiteral("The sound list could not be saved anywhere:\n")) +
                     reasons.join(QLatin1Char('\n')));
}

QString SaveSoundListWithFallback(const QString& fileName)
{
    return SaveSoundListWithFallback(fileName, FallbackFolders());
}

}  // namespace vorn
