#include "CommandLine.h"

#include "model/uMWUtils.h"

#include <QDir>
#include <QFileInfo>

namespace vorn {

namespace {

TCommandLine UsageError(const QString& message)
{
    TCommandLine cmd;
    cmd.run = false;
    cmd.exitCode = 2;
    cmd.error = QStringLiteral("vorn: %1\nTry 'vorn --help' for more information.\n").arg(message);
    return cmd;
}

}  // namespace

QString UsageText()
{
    return QStringLiteral(
        "Usage: vorn [OPTION]... [SHEET]\n"
        "VORN, a sound-cue board for live use.\n"
        "\n"
        "SHEET is a sound list file (.lst).  It is loaded at start and written back at\n"
        "exit, in place of the sheet the board keeps for itself.\n"
        "\n"
        "Options:\n"
        "  -h, --help     show this help and exit\n"
        "      --version  show the version and exit\n"
        "      --         treat what follows as SHEET, even if it begins with '-'\n"
        "\n"
        "The board keeps its own sheet (vorn.lst) and settings (vorn.ini) beside the\n"
        "program when it runs from a folder you may write that is not a 'bin' folder\n"
        "(a build tree, a portable copy), and always when one of them is already there.\n"
        "An installed program keeps them in $XDG_CONFIG_HOME/vorn (~/.config/vorn).\n");
}

QString VersionText()
{
    return QStringLiteral("VORN %1\n").arg(GetVersionString());
}

TCommandLine ParseCommandLine(const QStringList& args)
{
    TCommandLine cmd;
    QStringList operands;
    bool options = true;
    for (const QString& arg : args) {
        if (options && arg == QLatin1String("--")) {
            options = false;
        } else if (options && (arg == QLatin1String("-h") || arg == QLatin1String("--help"))) {
            cmd.run = false;
            cmd.output = UsageText();
            return cmd;
        } else if (options && arg == QLatin1String("--version")) {
            cmd.run = false;
            cmd.output = VersionText();
            return cmd;
        } else if (options && arg.size() > 1 && arg.startsWith(QLatin1Char('-'))) {
            return UsageError(QStringLiteral("unknown option '%1'").arg(arg));
        } else {
            operands.append(arg);
        }
    }
    if (operands.size() > 1)
        return UsageError(QStringLiteral("only one sound list file can be opened, %1 were given").arg(operands.size()));
    if (operands.isEmpty())
        return cmd;

    const QString& sheet = operands.front();
    const QFileInfo info(sheet);
    if (!sheet.isEmpty() && info.isDir())
        return UsageError(QStringLiteral("'%1' is a folder, not a sound list file").arg(sheet));
    if (info.suffix().compare(QLatin1String("lst"), Qt::CaseInsensitive) != 0 || info.completeBaseName().isEmpty())
        return UsageError(QStringLiteral("'%1' is not a sound list file (.lst)").arg(sheet));
    cmd.sheet = QDir::cleanPath(info.absoluteFilePath());
    return cmd;
}

}  // namespace vorn
