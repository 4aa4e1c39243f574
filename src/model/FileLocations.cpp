/*
 * Works out where the program's sheet and settings files live and words the notices shown when a
 * save goes elsewhere. DataFileOf gathers facts from the disk and hands them to
 * ChooseFileLocation, which only decides and touches nothing, so it can be tested alone.
 * DataFilePath runs DataFileOf once per file for the running program and caches the answers.
 * ConfigFolder and StateFolder build folder paths from XDG variables, and GuardedWriteNotice turns
 * a write result into text in the interface language.
 */
#include "FileLocations.h"

#include "KeyTable.h"
#include "SoundList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vorn {

namespace {

const QString ConfigBaseName = QStringLiteral("vorn");

// True when baseName.lst or baseName.ini exists in folder; a folder carrying one of those names
// does not count as a file.
bool AnyFileExists(const QString& folder, const QString& baseName)
{
    for (const char* ext : {".lst", ".ini"}) {
        const QFileInfo info(folder + QLatin1Char('/') + baseName + QLatin1String(ext));
        if (info.exists() && !info.isDir())
            return true;
    }
    return false;
}

}  // namespace

// Example: a program in /usr/bin that cannot write there and has no files beside it gets
// ConfigFolder; a writable build folder not named "bin" gets BesideProgram.
TFileLocation ChooseFileLocation(const TFileLocationFacts& facts)
{
    if (facts.filesBesideProgram) {
        // Files beside a program that cannot write there are read, but once a save had to go to the
        // configuration folder, the copy there is the newer one.
        if (!facts.programFolderWritable && facts.filesInConfigFolder)
            return TFileLocation::ConfigFolder;
        return TFileLocation::BesideProgram;
    }
    // A writable folder named "bin" still goes to the configuration folder unless files already
    // sit beside the program.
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
    // completeBaseName drops only the last suffix, so "/opt/app/vorn" gives "vorn" and the files
    // vorn.lst and vorn.ini.
    const QString baseName = program.completeBaseName();
    const QString config = ConfigFolder();

    TFileLocationFacts facts;
    // Only the last part of the folder is compared, exactly and case-sensitively: "/usr/bin" gives
    // "bin", while "/usr/Bin" does not match.
    facts.installedBin = QDir(programFolder).dirName() == QLatin1String("bin");
    facts.programFolderWritable = QFileInfo(programFolder).isWritable();
    facts.filesBesideProgram = AnyFileExists(programFolder, baseName);
    // The configuration folder is searched under the fixed name, not the program's base name.
    facts.filesInConfigFolder = AnyFileExists(config, ConfigBaseName);

    if (ChooseFileLocation(facts) == TFileLocation::BesideProgram)
        return programFolder + QLatin1Char('/') + baseName + extension;
    // The folder is made only on this branch, so an answer beside the program creates nothing.
    QDir().mkpath(config);
    return config + QLatin1Char('/') + ConfigBaseName + extension;
}

QString DataFilePath(const QString& extension)
{
    // Both files are chosen together, at the first question, and kept for the run.
    static QString lst;
    static QString ini;
    // An empty lst means "not chosen yet"; DataFileOf always ends its answer with the extension,
    // so the choice runs once.
    if (lst.isEmpty()) {
        const QString program = QCoreApplication::applicationFilePath();
        lst = DataFileOf(program, QStringLiteral(".lst"));
        ini = DataFileOf(program, QStringLiteral(".ini"));
    }
    if (extension == QLatin1String(".lst"))
        return lst;
    if (extension == QLatin1String(".ini"))
        return ini;
    // Any other extension is not cached, so each call looks at the disk again and may land
    // somewhere other than the two cached files.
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
    // Checked on each call, so the message language follows the system locale.
    const bool ja = IsJapaneseUI();
    switch (result.Kind) {
    case TGuardedWrite::Written:
    case TGuardedWrite::Skipped:
        // A write that went to its own file, or that wrote nothing, needs no notice.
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
    // Reached only for a Kind value outside the listed kinds.
    return {};
}

}  // namespace vorn
