// Program entry: the command line, module start, the application, the windows and the event loop,
// module end.

#include "app/CommandLine.h"
#include "app/Entry.h"
#include "app/uFrmMain.h"
#include "platform/ErrorHandler.h"
#include "platform/QuitSignals.h"
#include "vorn_version.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>

#include <cstdio>

using namespace vorn;

int main(int argc, char* argv[])
{
    CatchQuitSignals();

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QFile::decodeName(argv[i]));
    const TCommandLine cmd = ParseCommandLine(args);
    if (!cmd.run) {
        std::fputs(cmd.output.toLocal8Bit().constData(), stdout);
        std::fputs(cmd.error.toLocal8Bit().constData(), stderr);
        return cmd.exitCode;
    }

    ModuleStart();
    // Qt sees only the program name: the command line above is the program's own.
    int qtArgc = 1;
    TVornApplication app(qtArgc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(VORN_APP_ID));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/APPICON")));
    if (!cmd.sheet.isEmpty())
        SetMainSheetFileName(cmd.sheet, true);
    ModuleStartSettings();
    int rc = 1;
    try {
        rc = RunEntry(1500, [](TFrmMain& window) {
            QuitOnCaughtSignals();
            // The sheet and the settings are saved even when the display goes away under the board
            // or the session ends without closing the window.
            SetLastChanceSave([&window] { window.SaveEverythingNow(); });
            QObject::connect(qApp, &QGuiApplication::commitDataRequest, &window, [] { RunLastChanceSave(); });
        });
        SetLastChanceSave({});
    } catch (...) {
        // Start-up or shutdown failed outside any event; the settings are still written below.
        HandleCurrentException();
    }
    ModuleEnd();
    return rc;
}
