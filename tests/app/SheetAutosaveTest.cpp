// The sheet's autosave on the real window: what counts as a change, the write itself (the same bytes
// as the exit save, to the same file), its timing, and a sheet that cannot be written.

#include "app/SheetAutosave.h"
#include "app/uFrmMain.h"
#include "dialogs/SetupRec.h"
#include "model/PlayerTable.h"
#include "model/SoundList.h"
#include "platform/ErrorHandler.h"
#include "platform/MemIniFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

using namespace vorn;
using vorn::test::ReadAll;
using vorn::test::TTempDir;

namespace {

class SheetAutosave : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both paths point into the temporary folder, so nothing outside it is read or written;
        // the sheet file is not created here, so SheetOnDisk() stays false until the board writes.
        SetSetupFileName(FDir.Path("vorn.ini"));
        SetMainSheetFileName(FDir.Path("vorn.lst"));
        ResetSetupRec();
        // The window gets four tiles, but the table reaches further, as the case for player 40,
        // which has no tile, relies on.
        SetupRec.PlayerMax = 4;
        InitPlayerTable();
        ForgetStoredSoundLists();
        // Messages are collected instead of shown; an empty FMessages at the end of a test means
        // no message box was raised.
        SetErrorReporter([this](const QString& m) { FMessages.append(m); });
        FSound = FDir.Write("sound.wav", QByteArray());  // opened by no test: a drop needs a name only
    }
    // The form goes first, so its exit save still runs against the temporary folder and the
    // collecting reporter; only then are the globals reset for the next test.
    void TearDown() override
    {
        FForm.reset();
        SetErrorReporter({});
        SetSetupFileName({});
        SetMainSheetFileName({});
        InitPlayerTable();
    }
    // Timer1 is stopped right after construction, so during the test only the test itself and the
    // autosave's own timers act on the form.
    void MakeForm()
    {
        FForm = std::make_unique<TFrmMain>();
        FForm->Timer1.stop();
        FForm->show();
    }
    QString Sheet() const { return FDir.Path("vorn.lst"); }
    // A test compares the disk before and after a step; a sheet that was never written reads as
    // absent, not as an empty file.
    bool SheetOnDisk() const { return QFileInfo::exists(Sheet()); }

    // Owns the temporary folder that holds the setup file, the sheet and the sound files for one
    // test.
    TTempDir FDir;
    QStringList FMessages;
    // Path of the empty sound file; the drop cases only need its name to land in the player's file
    // list.
    QString FSound;
    // Resetting this pointer closes the board and runs its exit save, which the first test
    // compares with the autosave.
    std::unique_ptr<TFrmMain> FForm;
};

}  // namespace

// The cases share one form and run in order, so each starts from what the earlier ones left: the
// Open case expects isRepeat of Player00 to be false again, showing the loaded file replaced the
// earlier toggle.
TEST_F(SheetAutosave, EveryKindOfChangeIsWrittenAndRunTimeStateIsNot)
{
    // The file to be opened holds only player 3 with key 9, so after Open every other player has
    // its defaults.
    const QString other = FDir.Write("other.lst", "[Player03]\r\nKey=9\r\n");
    MakeForm();
    TSheetAutosave& autosave = *FForm->Autosave;
    // written is what Check() must return after the action, and whether WriteTimer is armed; holds
    // is consulted only when written is true.
    struct Case {
        const char* name;
        std::function<void()> act;
        bool written;
        std::function<bool(const TMemIniFile&)> holds;  // what the written sheet shows
    };
    const Case cases[] = {
        {"nothing", [] {}, false, nullptr},
        {"a toggle",
         [&] { QTest::mouseClick(FForm->ZAMBOPlayer[0].SpeedButton2, Qt::LeftButton); },
         true,
         [](const TMemIniFile& ini) { return ini.ReadBool("Player00", "isRepeat", false); }},
        {"a drop",
         [&] {
             // The drop carries only a file URL, built the same way for any local file.
             QMimeData data;
             data.setUrls({QUrl::fromLocalFile(FSound)});
             try {
                 FForm->EditDragDrop(FForm->ZAMBOPlayer[1].Edit, &data);
             } catch (...) {
                 // The empty file does not open; the list holds it all the same.
             }
         },
         true,
         [&](const TMemIniFile& ini) { return ini.ReadString("Player01", "FileName0", "") == FSound; }},
        {"the property dialog's OK (the record replaced)",
         [&] {
             // The record is copied out, edited and copied back before ZAMBOPlayerUpdate(2), as
             // the property dialog's OK does; the colour is checked as the text FF123456.
             TZAMBOPlayerRec edited;
             CopyPlayerRec(PlayerTable[2], edited);
             edited.Color = 0xFF123456;
             edited.Volume = 0.5f;
             CopyPlayerRec(edited, PlayerTable[2]);
             FForm->ZAMBOPlayerUpdate(2);
         },
         true,
         [](const TMemIniFile& ini) { return ini.ReadString("Player02", "Color", "") == "FF123456"; }},
        {"a player without a tile", [] { PlayerTable[40].Key = 3; }, true,
         [](const TMemIniFile& ini) { return ini.ReadInteger("Player40", "Key", 0) == 3; }},
        {"run-time state only (fades, current file)",
         [] {
             // These fields are not part of the sheet, so Check() must report no change and the
             // disk must stay as it was.
             PlayerTable[0].FadeIning = 5;
             PlayerTable[0].FadeOuting = 2;
             PlayerTable[0].isStartFromTop = false;
         },
         false, nullptr},
        {"the volume bar (it moves the sound playing now, not the player's volume)",
         [&] { FForm->ZAMBOPlayer[0].ScrollBar->setValue(20); }, false, nullptr},
        {"Open",
         [&] {
             // The dialog is replaced by a lambda returning the path, so FlatBtn1Execute opens
             // other.lst without showing a window.
             FForm->OpenDialog1 = [&] { return other; };
             FForm->FlatBtn1Execute(nullptr);
         },
         true,
         [](const TMemIniFile& ini) {
             // The default true for isRepeat makes a missing key fail, so this passes only if
             // Player00 was written with isRepeat off.
             return ini.ReadInteger("Player03", "Key", 0) == 9 && !ini.ReadBool("Player00", "isRepeat", true);
         }},
    };
    // For each case: take the disk bytes, act, poll once with Check(), then force the write with
    // WriteNow() and Flush() rather than waiting for the timer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case runs before anything was written, so its before is empty and the sheet
        // must still be absent afterwards.
        const QByteArray before = SheetOnDisk() ? ReadAll(Sheet()) : QByteArray();
        c.act();
        EXPECT_EQ(autosave.Check(), c.written);
        EXPECT_EQ(autosave.WriteTimer.isActive(), c.written) << "the write is armed by the poll";
        // WriteNow() and then Flush() come before any read of the file, so the bytes the test
        // reads are the ones just written.
        autosave.WriteNow();
        autosave.Flush();
        if (!c.written) {
            EXPECT_EQ(SheetOnDisk() ? ReadAll(Sheet()) : QByteArray(), before) << "nothing written";
            continue;
        }
        ASSERT_TRUE(SheetOnDisk());
        EXPECT_TRUE(c.holds(TMemIniFile(Sheet())));
        // After a write, the state on disk matches the table, so a second poll without a new
        // change must be false.
        EXPECT_FALSE(autosave.Check()) << "written once; the next poll finds nothing to do";
    }

    // The autosave wrote exactly what the exit writes.
    const QByteArray autosaved = ReadAll(Sheet());
    // Closing the form performs the exit save; equal bytes show that the autosave and the exit
    // write the same content.
    FForm.reset();
    EXPECT_EQ(ReadAll(Sheet()), autosaved);
    EXPECT_TRUE(FMessages.isEmpty()) << FMessages.join("; ").toStdString();
}

// Every field the sheet keeps, changed alone (as the property dialog's OK does when only one control
// was touched): a change the comparison overlooks would never reach the disk.
TEST_F(SheetAutosave, EachSavedFieldChangedAloneIsWritten)
{
    // First give player 2 a file and write it, so the loop starts from a written baseline with
    // Check() false; otherwise the first case would also be counting the new file.
    MakeForm();
    TSheetAutosave& autosave = *FForm->Autosave;
    PlayerTable[2].FileName = QStringList{FSound};
    PlayerTable[2].FileCurr = 0;
    ASSERT_TRUE(autosave.Check());
    autosave.WriteNow();
    autosave.Flush();
    ASSERT_FALSE(autosave.Check());

    const QString other = FDir.Write("other.wav", QByteArray());
    // key is the name in section Player02, and written is its expected text; for example Volume
    // 0.5f must appear as "0.5" and Color 0xFF123456 as "FF123456".
    struct Case {
        const char* key;  // in the sheet
        std::function<void(TZAMBOPlayerRec&)> change;
        QString written;
    };
    const Case cases[] = {
        {"Color", [](TZAMBOPlayerRec& r) { r.Color = 0xFF123456; }, "FF123456"},
        {"Key", [](TZAMBOPlayerRec& r) { r.Key = 7; }, "7"},
        {"Volume", [](TZAMBOPlayerRec& r) { r.Volume = 0.5f; }, "0.5"},
        {"isFadeIn", [](TZAMBOPlayerRec& r) { r.isFadeIn = true; }, "1"},
        {"isFadeOut", [](TZAMBOPlayerRec& r) { r.isFadeOut = true; }, "1"},
        {"isSolo", [](TZAMBOPlayerRec& r) { r.isSolo = true; }, "1"},
        {"isRepeat", [](TZAMBOPlayerRec& r) { r.isRepeat = true; }, "1"},
        {"Start", [](TZAMBOPlayerRec& r) { r.PosStart = 1000000; }, "1000000"},
        {"End", [](TZAMBOPlayerRec& r) { r.PosEnd = 2000000; }, "2000000"},
        {"FileName0", [&](TZAMBOPlayerRec& r) { r.FileName = QStringList{other}; }, other},
    };
    // The edits build on each other, since every case copies the record as the previous one left
    // it; each case must be seen, written once, and then be quiet.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        TZAMBOPlayerRec edited;
        CopyPlayerRec(PlayerTable[2], edited);
        c.change(edited);
        CopyPlayerRec(edited, PlayerTable[2]);
        FForm->ZAMBOPlayerUpdate(2);
        EXPECT_TRUE(autosave.Check());
        autosave.WriteNow();
        autosave.Flush();
        // The values are compared as std::string so that gtest prints both sides when they differ.
        EXPECT_EQ(TMemIniFile(Sheet()).ReadString("Player02", c.key, "").toStdString(), c.written.toStdString());
        EXPECT_FALSE(autosave.Check());
    }
}

TEST_F(SheetAutosave, EveryKeyTheSheetStoresCountsAsAChange)
{
    // A second file name, so both the file count and the first name can be changed.
    const QString second = FDir.Write("second.wav", QByteArray());
    MakeForm();
    TSheetAutosave& autosave = *FForm->Autosave;
    // Every field is set away from its default, so each key the sheet can hold appears in Player05
    // once this baseline is written.
    TZAMBOPlayerRec& rec = PlayerTable[5];
    rec.Key = 3;
    rec.FileName = {FSound};
    rec.FileCurr = 0;
    rec.Volume = 0.5f;
    rec.isFadeIn = rec.isFadeOut = rec.isSolo = rec.isRepeat = true;
    rec.PosStart = 100;
    rec.PosEnd = 200;
    rec.Color = 0xFF112233;
    rec.Midi = TMidiBinding{TMidiKind::Note, 1, 60};
    autosave.WriteNow();
    autosave.Flush();

    // One change per key; a key the sheet writes without a line here fails the test, so a field
    // added to the sheet cannot be left out of the autosave unnoticed.
    const std::map<QString, std::function<void(TZAMBOPlayerRec&)>> changes = {
        {"key", [](TZAMBOPlayerRec& r) { r.Key = 4; }},
        {"filecount", [&](TZAMBOPlayerRec& r) { r.FileName.append(second); }},
        {"filename0", [&](TZAMBOPlayerRec& r) { r.FileName[0] = second; }},
        {"volume", [](TZAMBOPlayerRec& r) { r.Volume = 0.25f; }},
        {"isfadein", [](TZAMBOPlayerRec& r) { r.isFadeIn = false; }},
        {"isfadeout", [](TZAMBOPlayerRec& r) { r.isFadeOut = false; }},
        {"issolo", [](TZAMBOPlayerRec& r) { r.isSolo = false; }},
        {"isrepeat", [](TZAMBOPlayerRec& r) { r.isRepeat = false; }},
        {"start", [](TZAMBOPlayerRec& r) { r.PosStart = 150; }},
        {"end", [](TZAMBOPlayerRec& r) { r.PosEnd = 250; }},
        {"color", [](TZAMBOPlayerRec& r) { r.Color = 0xFF445566; }},
        {"midi", [](TZAMBOPlayerRec& r) { r.Midi.Number = 61; }},
    };
    // The keys come from the file, not from a list in the test, so a key added to the sheet shows
    // up here.
    const QStringList keys = TMemIniFile(Sheet()).ReadSection("Player05");
    // Twelve is the number of cases in the map, so fewer keys means some field was not written at
    // all.
    ASSERT_GE(keys.size(), 12);
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        // The lookup uses the lower-case name, so the capitalisation in the file does not matter.
        const auto change = changes.find(key.toLower());
        ASSERT_NE(change, changes.end()) << "the sheet stores a key no case here changes";
        EXPECT_FALSE(autosave.Check());
        // The change is undone after the poll, which returns the record to the written baseline;
        // this is why Check() is false at the top of the next round.
        TZAMBOPlayerRec before;
        CopyPlayerRec(rec, before);
        change->second(rec);
        EXPECT_TRUE(autosave.Check()) << "the change went unseen";
        CopyPlayerRec(before, rec);
        // This stops the write that Check() armed; since the record is back to the baseline, there
        // is nothing to write.
        autosave.WriteTimer.stop();
    }
}

TEST_F(SheetAutosave, AChangeReachesTheDiskAboutTwoSecondsLaterAndNothingElseIsWritten)
{
    MakeForm();
    // Waiting the delay plus three polls with no change must not produce a sheet.
    QTest::qWait(AutosaveDelayMs + 3 * AutosavePollMs);
    EXPECT_FALSE(SheetOnDisk()) << "no write while nothing changed";

    // The clock starts before the click, so the elapsed time includes the whole path from the
    // change to the file.
    QElapsedTimer clock;
    clock.start();
    // Tile 3's SpeedButton3 must come out as isSolo=1 in Player03.
    QTest::mouseClick(FForm->ZAMBOPlayer[3].SpeedButton3, Qt::LeftButton);
    // Not before the delay; the wait's limit is a guard against a write that never comes, not a
    // timing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return SheetOnDisk(); }, AutosaveDelayMs + 5000));
    // A write earlier than the delay minus 100 ms fails; the 100 ms covers the gap between the
    // click and the poll that sees it.
    EXPECT_GE(clock.elapsed(), AutosaveDelayMs - 100);
    EXPECT_TRUE(TMemIniFile(Sheet()).ReadBool("Player03", "isSolo", false));
    // Nothing named vorn.lst.* may remain in the folder after the write.
    EXPECT_TRUE(QDir(FDir.Root()).entryList({"vorn.lst.*"}, QDir::Files).isEmpty()) << "no temporary file left";
}

TEST_F(SheetAutosave, ASheetThatCannotBeWrittenGoesToTheFallbackIsSaidInTheMenuBarAndGoesHomeOnceItCan)
{
    // The sheet's folder does not exist, so the write to the real path cannot succeed.
    SetMainSheetFileName(FDir.Path("show/vorn.lst"));  // the folder is not there (yet)
    MakeForm();
    TSheetAutosave& autosave = *FForm->Autosave;
    PlayerTable[0].Key = 4;
    autosave.WriteNow();
    autosave.Flush();
    QCoreApplication::processEvents();  // the writer's outcome comes back as a queued call
    // An empty LastError after the fallback write means the change was not lost.
    EXPECT_TRUE(autosave.LastError().isEmpty()) << "the fallback took it";
    EXPECT_TRUE(autosave.Notice().contains("vorn.lst")) << autosave.Notice().toStdString();
    EXPECT_TRUE(FForm->LbAutosave->isVisibleTo(FForm.get()));
    EXPECT_TRUE(FForm->LbAutosave->toolTip().contains("vorn.lst")) << FForm->LbAutosave->toolTip().toStdString();
    EXPECT_TRUE(FMessages.isEmpty()) << "no message box in the middle of a show";

    // Once the folder exists, the next changed write goes to the real path and the label is hidden
    // again.
    ASSERT_TRUE(QDir(FDir.Root()).mkdir("show"));
    PlayerTable[0].Key = 5;
    // Key 5 differs from the 4 written to the fallback, so the poll must see a change.
    EXPECT_TRUE(autosave.Check());
    autosave.WriteNow();
    autosave.Flush();
    QCoreApplication::processEvents();
    EXPECT_TRUE(autosave.LastError().isEmpty());
    EXPECT_FALSE(FForm->LbAutosave->isVisibleTo(FForm.get()));
    EXPECT_EQ(TMemIniFile(FDir.Path("show/vorn.lst")).ReadInteger("Player00", "Key", 0), 5) << "home again";
}
