// The program's command line, the quit signals, and the sheet written at exit when its own place
// cannot take it.

#include "app/CommandLine.h"
#include "app/uFrmMain.h"
#include "dialogs/SetupRec.h"
#include "model/PlayerTable.h"
#include "model/SoundList.h"
#include "platform/ErrorHandler.h"
#include "platform/QuitSignals.h"
#include "support/TestFiles.h"
#include "vorn_version.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace vorn;
using vorn::test::TTempDir;

TEST(CommandLine, OptionsAndTheSheet)
{
    TTempDir dir;
    QDir().mkpath(dir.Path("folder.lst"));
    const QString cwdSheet = QDir::current().absoluteFilePath("show.lst");
    struct Case {
        QStringList args;
        bool run;
        int exitCode;
        QString sheet;        // expected when run
        const char* inOutput;  // expected in standard output, or in standard error when exitCode != 0
    };
    const Case cases[] = {
        {{}, true, 0, {}, ""},
        {{dir.Path("show.lst")}, true, 0, dir.Path("show.lst"), ""},
        {{"show.lst"}, true, 0, cwdSheet, ""},  // made absolute against the current folder
        {{dir.Path("a/../Show.LST")}, true, 0, dir.Path("Show.LST"), ""},
        {{"--", "-odd.lst"}, true, 0, QDir::current().absoluteFilePath("-odd.lst"), ""},
        {{"--version"}, false, 0, {}, "VORN "},
        {{"--help"}, false, 0, {}, "Usage: vorn [OPTION]... [SHEET]"},
        {{"-h", "--bogus"}, false, 0, {}, "Usage:"},
        {{"--bogus"}, false, 2, {}, "unknown option '--bogus'"},
        {{"show.lst", "-x"}, false, 2, {}, "unknown option '-x'"},
        {{"-platform", "offscreen"}, false, 2, {}, "unknown option '-platform'"},
        {{"a.lst", "b.lst"}, false, 2, {}, "only one sound list file"},
        {{"song.mp3"}, false, 2, {}, "not a sound list file (.lst)"},
        {{"show"}, false, 2, {}, "not a sound list file (.lst)"},
        {{""}, false, 2, {}, "not a sound list file (.lst)"},
        {{dir.Path("folder.lst")}, false, 2, {}, "is a folder"},
    };
    for (const Case& c : cases) {
        const QString what = c.args.join(' ');
        const TCommandLine cmd = ParseCommandLine(c.args);
        EXPECT_EQ(cmd.run, c.run) << what.toStdString();
        EXPECT_EQ(cmd.exitCode, c.exitCode) << what.toStdString();
        EXPECT_EQ(cmd.sheet, c.sheet) << what.toStdString();
        const QString& text = c.exitCode == 0 ? cmd.output : cmd.error;
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.inOutput))) << what.toStdString() << ": " << text.toStdString();
        if (c.exitCode == 2) {
            EXPECT_TRUE(cmd.error.contains("Try 'vorn --help'")) << what.toStdString();
        }
    }
    EXPECT_EQ(VersionText(), QStringLiteral("VORN %1.%2.%3.%4\n")
                                 .arg(VORN_VERSION_MAJOR)
                                 .arg(VORN_VERSION_MINOR)
                                 .arg(VORN_VERSION_PATCH)
                                 .arg(VORN_VERSION_TWEAK));
}

TEST(QuitSignals, ASignalRaisedBeforeTheEventLoopEndsItOnceItRuns)
{
    CatchQuitSignals();
    // Raised while no event loop runs, as during start-up: it must wait for the loop, not be lost.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    QCoreApplication::processEvents();
    QuitOnCaughtSignals();
    bool timedOut = false;
    QTimer::singleShot(10000, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_LT(clock.elapsed(), 5000);
    // The handlers are the usual ones again, so a second signal would end a hanging program.
    struct sigaction now = {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(SheetAtExit, ASheetThatCannotBeWrittenGoesToTheConfigFolderAndTheUserIsTold)
{
    TTempDir dir;
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.Path("config").toUtf8());
    QStringList messages;
    SetErrorReporter([&](const QString& m) { messages.append(m); });
    SetSetupFileName(dir.Path("vorn.ini"));
    QDir().mkpath(dir.Path("usb"));
    const QString sheet = dir.Path("usb/show.lst");
    vorn::test::WriteAll(sheet, "[Player04]\r\nKey=0x0B\r\n");
    SetMainSheetFileName(sheet);
    ResetSetupRec();
    SetupRec.PlayerMax = 8;
    InitPlayerTable();
    ForgetStoredSoundLists();

    auto frm = std::make_unique<TFrmMain>();
    EXPECT_EQ(PlayerTable[4].Key, 11) << "the named sheet is loaded at start";
    PlayerTable[6].Key = 12;
    // The stick is pulled while the show runs.
    ASSERT_TRUE(QDir(dir.Path("usb")).removeRecursively());
    frm.reset();

    const QString saved = dir.Path("config/vorn/show.lst");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(sheet)) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(saved)) << messages[0].toStdString();
    InitPlayerTable();
    LoadSoundList(saved);
    EXPECT_EQ(PlayerTable[4].Key, 11);
    EXPECT_EQ(PlayerTable[6].Key, 12);

    SetMainSheetFileName({});
    SetSetupFileName({});
    SetErrorReporter({});
    if (hadXdg)
        qputenv("XDG_CONFIG_HOME", oldXdg);
    else
        qunsetenv("XDG_CONFIG_HOME");
}
