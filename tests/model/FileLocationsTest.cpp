// Where the sheet and the settings live, and where the sheet goes when it cannot be written where it
// belongs.

#include "model/FileLocations.h"
#include "model/PlayerTable.h"
#include "model/SoundList.h"
#include "platform/Errors.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vorn;
using vorn::test::TTempDir;

namespace {

// Points $XDG_CONFIG_HOME (and $HOME) at folders of the test, and puts them back afterwards.
class FileLocationsTest : public ::testing::Test {
protected:
    // Points both variables at folders inside the temporary directory before each test, then
    // resets the player table and the stored sound lists so that no state from an earlier test
    // reaches this one.
    void SetUp() override
    {
        FOldXdg = qgetenv("XDG_CONFIG_HOME");
        // qgetenv gives an empty value both when the variable is unset and when it is empty, so
        // this flag records which case held and TearDown can restore it.
        FHadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        FOldHome = qgetenv("HOME");
        qputenv("XDG_CONFIG_HOME", FDir.Path("config").toUtf8());
        qputenv("HOME", FDir.Path("home").toUtf8());
        InitPlayerTable();
        ForgetStoredSoundLists();
    }
    void TearDown() override
    {
        if (FHadXdg)
            qputenv("XDG_CONFIG_HOME", FOldXdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", FOldHome);
    }

    // The configuration folder expected while XDG_CONFIG_HOME points at the test's "config"
    // folder.
    QString Config() const { return FDir.Path("config/vorn"); }

    TTempDir FDir;
    QByteArray FOldXdg, FOldHome;
    bool FHadXdg = false;
};

QString FirstLine(const QString& path)
{
    // Takes the text before the first newline and trims it, so the trailing "\r" of a CRLF sheet
    // drops off: "[Player00]\r\n..." gives "[Player00]".
    return QString::fromUtf8(vorn::test::ReadAll(path)).section(QLatin1Char('\n'), 0, 0).trimmed();
}

}  // namespace

// Each row gives the four facts and the expected location. For example, beside files on a
// read-only folder win at first start, but once files exist in the configuration folder that
// folder wins.
TEST(FileLocation, ChoiceTable)
{
    using L = TFileLocation;
    struct Case {
        bool bin, writable, beside, inConfig;
        L expected;
        const char* what;
    };
    const Case cases[] = {
        {false, true, false, false, L::BesideProgram, "build tree or portable copy"},
        {false, true, false, true, L::BesideProgram, "portable copy, an installed one has used the folder"},
        {true, true, false, false, L::ConfigFolder, "installed in a bin folder the user may write"},
        {true, false, false, false, L::ConfigFolder, "installed system-wide"},
        {false, false, false, false, L::ConfigFolder, "a read-only folder (a CD, a mounted image)"},
        {true, false, true, false, L::BesideProgram, "files beside a read-only program are read"},
        {false, false, true, false, L::BesideProgram, "a show on read-only media, first start"},
        {false, false, true, true, L::ConfigFolder, "read-only media after a save went to the config folder"},
        {true, true, true, true, L::BesideProgram, "files beside the program always win where they can be written"},
        {false, true, true, false, L::BesideProgram, "portable copy with its files"},
    };
    for (const Case& c : cases) {
        TFileLocationFacts facts;
        facts.installedBin = c.bin;
        facts.programFolderWritable = c.writable;
        facts.filesBesideProgram = c.beside;
        facts.filesInConfigFolder = c.inConfig;
        // The row's description is printed with any failure, so it names the case that broke.
        EXPECT_EQ(ChooseFileLocation(facts), c.expected) << c.what;
    }
}

TEST_F(FileLocationsTest, ConfigFolderFollowsXdgConfigHomeElseHome)
{
    EXPECT_EQ(ConfigFolder(), Config());
    // An empty value and a relative path are both ignored, so the folder falls back to
    // $HOME/.config/vorn, just as it does when the variable is unset.
    for (const char* ignored : {"", "relative/config"}) {
        qputenv("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(ConfigFolder(), FDir.Path("home/.config/vorn")) << ignored;
    }
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ConfigFolder(), FDir.Path("home/.config/vorn"));
}

TEST_F(FileLocationsTest, FilesOfAnInstalledProgramGoToTheConfigFolderMadeOnFirstUse)
{
    QDir().mkpath(FDir.Path("prefix/bin"));
    const QString program = FDir.Path("prefix/bin/vorn");
    // The folder must be absent first, so the isDir check below proves that DataFileOf itself
    // created it.
    ASSERT_FALSE(QFileInfo::exists(Config()));
    EXPECT_EQ(DataFileOf(program, ".lst"), Config() + "/vorn.lst");
    EXPECT_TRUE(QFileInfo(Config()).isDir());
    EXPECT_EQ(DataFileOf(program, ".ini"), Config() + "/vorn.ini");

    // A settings file already beside the installed program keeps both files there.
    vorn::test::WriteAll(FDir.Path("prefix/bin/vorn.ini"), "[Setup]\r\n");
    // Once vorn.ini sits beside the program, both files are placed there, the sheet included.
    EXPECT_EQ(DataFileOf(program, ".lst"), FDir.Path("prefix/bin/vorn.lst"));
    EXPECT_EQ(DataFileOf(program, ".ini"), FDir.Path("prefix/bin/vorn.ini"));
}

TEST_F(FileLocationsTest, APortableCopyKeepsItsFilesBesideItselfNamedAfterIt)
{
    QDir().mkpath(FDir.Path("stick/shows"));
    // The name comes from the program path plus the suffix: "board" gives "board.lst" and
    // "board.ini".
    EXPECT_EQ(DataFileOf(FDir.Path("stick/shows/board"), ".lst"), FDir.Path("stick/shows/board.lst"));
    EXPECT_EQ(DataFileOf(FDir.Path("stick/shows/board"), ".ini"), FDir.Path("stick/shows/board.ini"));
    EXPECT_FALSE(QFileInfo::exists(Config())) << "the configuration folder is not made for a portable copy";
}

namespace {

// The sheet written as the board writes it, the fallback folders given; the notice for the operator.
QString SaveSoundListWithFallback(const QString& fileName, const QStringList& fallbackFolders)
{
    TGuardedFile file(fileName);
    QByteArray loaded;
    // A failed load is swallowed, so a sheet whose folder is missing can still be saved; loaded
    // then stays empty.
    try {
        // The limit is 1 << 20, which is 1048576 bytes.
        file.Load(loaded, 1 << 20);
    } catch (...) {
    }
    const QByteArray bytes = ComposeSoundList(fileName, loaded, TakeSoundListImage());
    // GuardedWriteNotice gives an empty string when the file went where it was asked to go, and
    // otherwise a notice naming both paths.
    return GuardedWriteNotice(fileName, file.Write(bytes, true, fallbackFolders));
}

}  // namespace

TEST_F(FileLocationsTest, ASheetWrittenWhereItBelongsNeedsNoFallback)
{
    // Sets a key so the current player table differs from its initial state before the save.
    PlayerTable[2].Key = 9;
    const QString sheet = FDir.Path("show.lst");
    EXPECT_EQ(SaveSoundListWithFallback(sheet, {FDir.Path("spare")}), QString());
    EXPECT_EQ(FirstLine(sheet), "[Player00]");
    // A fallback folder is not created when it is not needed.
    EXPECT_FALSE(QFileInfo::exists(FDir.Path("spare")));
}

TEST_F(FileLocationsTest, ASheetThatCannotBeWrittenGoesToTheFallbackAndTheMessageSaysWhere)
{
    PlayerTable[5].Key = 11;
    const QString sheet = FDir.Path("gone/show.lst");  // its folder does not exist
    const QString message = SaveSoundListWithFallback(sheet, {Config(), FDir.Path("tmp")});
    // The fallback keeps the sheet's file name and only changes its folder.
    const QString written = Config() + "/show.lst";
    EXPECT_TRUE(message.contains(sheet)) << message.toStdString();
    EXPECT_TRUE(message.contains(written)) << message.toStdString();
    ASSERT_TRUE(QFileInfo::exists(written));

    // Clearing the table and loading the fallback copy shows that the saved content round-trips,
    // with key 11 back at index 5.
    InitPlayerTable();
    LoadSoundList(written);
    EXPECT_EQ(PlayerTable[5].Key, 11);
    // The second fallback is never tried, or created, once the first one takes the sheet.
    EXPECT_FALSE(QFileInfo::exists(FDir.Path("tmp")));
}

TEST_F(FileLocationsTest, TheFallbackNeverOverwritesAFile)
{
    QDir().mkpath(Config());
    vorn::test::WriteAll(Config() + "/show.lst", "; another show\r\n");
    vorn::test::WriteAll(Config() + "/show (1).lst", "; and another\r\n");
    const QString message = SaveSoundListWithFallback(FDir.Path("gone/show.lst"), {Config()});
    // Existing names get " (1)", " (2)" and so on inserted before the extension until a free one
    // is found; here "show.lst" and "show (1).lst" are taken, so the result is "show (2).lst".
    EXPECT_TRUE(message.contains(Config() + "/show (2).lst")) << message.toStdString();
    EXPECT_EQ(vorn::test::ReadAll(Config() + "/show.lst"), "; another show\r\n");
    EXPECT_EQ(vorn::test::ReadAll(Config() + "/show (1).lst"), "; and another\r\n");
    EXPECT_EQ(FirstLine(Config() + "/show (2).lst"), "[Player00]");
}

TEST_F(FileLocationsTest, TheSheetsOwnFolderIsNoFallbackAndFailingEverywhereThrowsEveryReason)
{
    // The target's folder is missing, so writing it fails; its own folder is skipped, the next
    // fallback is a path below a file and fails too.
    vorn::test::WriteAll(FDir.Path("plain"), "x");
    try {
        // "gone" is the sheet's own folder and is skipped, and "plain/sub" cannot be created
        // because "plain" is a file, so every target fails.
        SaveSoundListWithFallback(FDir.Path("gone/show.lst"), {FDir.Path("gone"), FDir.Path("plain/sub")});
        FAIL() << "no fallback could take the sheet";
    } catch (const EFileError& e) {
        // The error's message names each path that was tried.
        const QString message = e.Message();
        EXPECT_TRUE(message.contains(FDir.Path("gone/show.lst"))) << message.toStdString();
        EXPECT_TRUE(message.contains(FDir.Path("plain/sub"))) << message.toStdString();
    }
    // Only "plain" is left among the files at the root, so failed attempts leave no partial files
    // behind.
    EXPECT_EQ(QDir(FDir.Root()).entryList(QDir::Files), QStringList({"plain"})) << "no stray file";
}
