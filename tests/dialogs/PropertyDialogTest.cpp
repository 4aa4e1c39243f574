/*
 * Tests the property dialog for one player tile. Each test fills an entry of PlayerTable, opens
 * the dialog through Open and drives its controls from inside the modal loop. It then checks the
 * table, the dialog's working copy DZAMBOPlayerRec and its restore point EZAMBOPlayerRec. The
 * fixture replaces the main window with four lambdas that log "FileNameSet i", "Update i" and
 * "Play i" into calls and toggle or report tilePlaying, so the tests see which tile operations
 * each action triggers. Reported errors collect in errors, and TearDown resets the table. Preview
 * playback runs on the offline audio engine: Render advances it, and tests call Timer1Timer by
 * hand so the dialog notices the position.
 */
#include "dialogs/DialogControls.h"
#include "dialogs/WaveformStrip.h"
#include "dialogs/uFrmProperty.h"

#include "audio/AudioEngine.h"
#include "model/KeyTable.h"
#include "platform/ErrorHandler.h"

#include "DialogTestUtil.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QFocusEvent>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vorn;
using namespace vorn::test;

namespace {

QString Fixture(const char* name)
{
    return QStringLiteral(VORN_TEST_DATA "/audio/") + QString::fromLatin1(name);
}

const QString Mp3 = Fixture("sweep_s44_cbr.mp3");  // tagged "Fixture Artist" / "Fixture Title", 1 s
const QString Wav = Fixture("sweep_m48.wav");       // 0.25 s, no tags

// Media times count 100 ns units: one second is 10'000'000, so the 0.25 s wav lasts 2'500'000.
constexpr TMediaTime Second = 10'000'000;

class PropertyDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitPlayerTable();
        // The hooks are, in order, reload of the tile's file, tile update, play and the is-playing
        // query; Play flips tilePlaying, so a second Play reads as a stop.
        form.MainWindow = {
            [this](int i) { calls.push_back("FileNameSet " + std::to_string(i)); },
            [this](int i) { calls.push_back("Update " + std::to_string(i)); },
            [this](int i) {
                calls.push_back("Play " + std::to_string(i));
                tilePlaying = !tilePlaying;
            },
            [this](int) { return tilePlaying; },
        };
        SetErrorReporter([this](const QString& message) { errors.append(message); });
    }
    void TearDown() override
    {
        SetErrorReporter({});
        InitPlayerTable();
    }

    // WhenShown must be armed before Execute, because Execute blocks until the dialog closes; the
    // result is true for OK and false for Cancel, Esc or reject, as the tests below show.
    bool Open(int index, TMediaTime duration, std::function<void()> steps)
    {
        WhenShown(form, std::move(steps));
        return form.Execute(index, duration);
    }
    static void Type(TComboTrackBar* box, const QString& text)
    {
        // Selecting all first makes the typed text replace the value; Return commits it and counts
        // as a change event.
        box->Editor()->selectAll();
        QTest::keyClicks(box->Editor(), text);
        QTest::keyClick(box->Editor(), Qt::Key_Return);
    }
    static void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Advances the offline audio engine by `seconds` of output.
    static void Render(double seconds)
    {
        const int frames = static_cast<int>(seconds * AudioEngine().SampleRate());
        std::vector<float> buffer(static_cast<size_t>(frames) * 2);
        AudioEngine().Render(buffer.data(), frames);
    }
    // Counts exact matches only, so "Update 1" does not count "Update 10".
    int Count(const std::string& call) const
    {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
    // ButtonsEnabled and ButtonsDisabled are not each other's negation: when the five actions
    // differ in state, both return false.
    bool ButtonsEnabled() const
    {
        return form.AcUpdate->isEnabled() && form.AcRestore->isEnabled() && form.Button4->isEnabled() &&
               form.Button8->isEnabled() && form.Button6->isEnabled();
    }
    bool ButtonsDisabled() const
    {
        return !form.AcUpdate->isEnabled() && !form.AcRestore->isEnabled() && !form.Button4->isEnabled() &&
               !form.Button8->isEnabled() && !form.Button6->isEnabled();
    }
    static QStringList ListEntriesOf(const TFrmProperty& f)
    {
        QStringList entries;
        for (int i = 0; i < f.ListBox1->count(); ++i)
            entries.append(f.ListBox1->item(i)->text());
        return entries;
    }
    // Strings starting with "http" stay as web addresses, the rest become file URLs; the caller
    // owns the returned data.
    static QMimeData* FileDrag(const QStringList& files)
    {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& f : files)
            urls.append(f.startsWith(QLatin1String("http")) ? QUrl(f) : QUrl::fromLocalFile(f));
        data->setUrls(urls);
        return data;
    }

    // One dialog serves every Open of a test, so state such as the buttons' enablement carries
    // from one opening to the next, which several tests rely on.
    TFrmProperty form;
    std::vector<std::string> calls;
    bool tilePlaying = false;
    QStringList errors;
};

}  // namespace

TEST_F(PropertyDialogTest, OpensWithThePlayersRecordAndCancelChangesNothing)
{
    // Non-default values throughout, so each control's mapping from the record is visible; before
    // keeps a copy for the unchanged check.
    TZAMBOPlayerRec& rec = PlayerTable[3];
    rec.Key = 5;
    rec.Color = 0x80112233;
    rec.FileName = QStringList{Mp3};
    rec.FileCurr = 0;
    rec.isRepeat = true;
    rec.isSolo = true;
    rec.isStartFromTop = false;
    TZAMBOPlayerRec before;
    CopyPlayerRec(rec, before);

    bool checked = false;
    const bool ok = Open(3, 10 * Second, [&] {
        EXPECT_EQ(form.DIndex, 3);
        // The key combo's index is the record's Key.
        EXPECT_EQ(form.ComboBox1->currentIndex(), 5);
        EXPECT_EQ(form.ComboColorBox1->Color(), 0x80112233u);
        ASSERT_EQ(form.ListBox1->count(), 1);
        EXPECT_EQ(form.ListBox1->item(0)->text(), Mp3);
        EXPECT_EQ(form.ListBox1->currentRow(), 0);
        EXPECT_EQ(form.Label5->text(), QStringLiteral("Fixture Artist : Fixture Title"));
        // CheckBox1 shows isRepeat and CheckBox4 isSolo; fade in and fade out are off.
        EXPECT_TRUE(form.CheckBox1->isChecked());
        EXPECT_FALSE(form.CheckBox2->isChecked());
        EXPECT_FALSE(form.CheckBox3->isChecked());
        EXPECT_TRUE(form.CheckBox4->isChecked());
        // One file: the range boxes are enabled up to the tile's duration; unset shows 0 .. maximum.
        EXPECT_TRUE(form.ComboTrackBar1->isEnabled());
        EXPECT_TRUE(form.ComboTrackBar2->isEnabled());
        EXPECT_EQ(form.ComboTrackBar1->Max(), 10.0f * Second);
        EXPECT_EQ(form.ComboTrackBar2->Max(), 10.0f * Second);
        // The record's range is unset, so the boxes show 0 and the maximum; the end box's editor
        // shows the 10 s maximum as the integer 100000000.
        EXPECT_EQ(form.ComboTrackBar1->Value(), 0.0f);
        EXPECT_EQ(form.ComboTrackBar2->Value(), 10.0f * Second);
        EXPECT_EQ(form.ComboTrackBar2->Editor()->text(), QStringLiteral("100000000"));
        // The record's default volume 0.8 shows as 80 on the 0 to 100 scale.
        EXPECT_EQ(form.ComboTrackBar3->Value(), 80.0f);
        EXPECT_EQ(form.ComboTrackBar3->Editor()->text(), QStringLiteral("80"));
        EXPECT_FALSE(form.DisStartFromTop);
        EXPECT_TRUE(form.Timer1.isActive());
        // Showing the record is no change: the tile was not touched.
        EXPECT_TRUE(calls.empty());
        form.CheckBox2->setChecked(true);
        Type(form.ComboTrackBar3, QStringLiteral("10"));
        // Edits reach only the working copy; the table waits for OK or Update.
        EXPECT_TRUE(SamePlayerRec(PlayerTable[3], before));
        checked = true;
        Click(form.Button5);
    });
    // Cancel returns false, writes nothing and sends no update; closing also clears DIndex to -1
    // and stops Timer1.
    EXPECT_FALSE(ok);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(SamePlayerRec(PlayerTable[3], before));
    EXPECT_EQ(Count("Update 3"), 0);
    EXPECT_EQ(form.DIndex, -1);
    EXPECT_FALSE(form.Timer1.isActive());
}

TEST_F(PropertyDialogTest, ASetRangeIsShownAndKeyListHoldsTheKeyTable)
{
    PlayerTable[0].FileName = QStringList{Wav};
    PlayerTable[0].FileCurr = 0;
    // A range of 2 s to 5 s within an 8 s tile shows as the box values 20'000'000 and 50'000'000.
    PlayerTable[0].PosStart = 2 * Second;
    PlayerTable[0].PosEnd = 5 * Second;
    PlayerTable[0].Volume = 0.25f;
    Open(0, 8 * Second, [&] {
        EXPECT_EQ(form.ComboTrackBar1->Value(), 2.0f * Second);
        EXPECT_EQ(form.ComboTrackBar2->Value(), 5.0f * Second);
        EXPECT_EQ(form.ComboTrackBar3->Value(), 25.0f);
        // A file without tags shows its name.
        EXPECT_EQ(form.Label5->text(), QStringLiteral("sweep_m48.wav"));
    });
    // The key combo is filled from KeyTable entry by entry, in the same order.
    ASSERT_EQ(form.ComboBox1->count(), KeyTableSize);
    for (int i = 0; i < KeyTableSize; ++i)
        EXPECT_EQ(form.ComboBox1->itemText(i), KeyTable[i].text) << i;
}

TEST_F(PropertyDialogTest, OkWritesTheControlsAndEveryChangeReloadsTheTilesFirstFile)
{
    PlayerTable[7].FileName = QStringList{Wav};
    PlayerTable[7].FileCurr = 0;
    int reloadsWhileOpen = 0;
    const bool ok = Open(7, 10 * Second, [&] {
        // Five change events: key, colour, fade out, volume and start.
        form.ComboBox1->setCurrentIndex(12);
        form.ComboColorBox1->SetColor(0xFF00FF00);
        form.CheckBox3->setChecked(true);
        Type(form.ComboTrackBar3, QStringLiteral("50"));
        Type(form.ComboTrackBar1, QStringLiteral("1234567"));
        // The table is untouched while the user works; the working copy follows the controls.
        EXPECT_EQ(PlayerTable[7].Key, 0);
        EXPECT_EQ(PlayerTable[7].Volume, 0.8f);
        EXPECT_EQ(form.DZAMBOPlayerRec.Key, 12);
        EXPECT_EQ(form.DZAMBOPlayerRec.Volume, 0.5f);
        EXPECT_EQ(form.DZAMBOPlayerRec.PosStart, 1234567);
        EXPECT_TRUE(ButtonsEnabled());
        reloadsWhileOpen = Count("FileNameSet 7");
        Click(form.Button4);
    });
    EXPECT_TRUE(ok);
    // Five change events, each reloading the tile's first file, then OK's update once more.
    EXPECT_EQ(reloadsWhileOpen, 5);
    EXPECT_EQ(Count("FileNameSet 7"), 6);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Update 7");
    const TZAMBOPlayerRec& rec = PlayerTable[7];
    EXPECT_EQ(rec.Key, 12);
    EXPECT_EQ(rec.Color, 0xFF00FF00u);
    EXPECT_EQ(rec.FileName, QStringList{Wav});
    EXPECT_EQ(rec.FileCurr, 0);
    EXPECT_TRUE(rec.isFadeOut);
    EXPECT_EQ(rec.Volume, 0.5f);
    EXPECT_EQ(rec.PosStart, 1234567);
    // The end box was left at its maximum, so the end is stored as unset (-1).
    EXPECT_EQ(rec.PosEnd, -1);
    EXPECT_TRUE(rec.isStartFromTop);
}

TEST_F(PropertyDialogTest, RangeBoxesGiveThePlayRange)
{
    struct TCase {
        const char* what;
        QStringList files;
        TMediaTime duration;
        float start, end;  // typed into the boxes (held to their range)
        TMediaTime posStart, posEnd;
        bool enabled;
    } cases[] = {
        {"start 0 and end at maximum", {Wav}, 10 * Second, 0, 1e8f, -1, -1, true},
        {"inner range", {Wav}, 10 * Second, 12345, 67890, 12345, 67890, true},
        {"end one step below maximum", {Wav}, 10 * Second, 1, 99999992.0f, 1, 99999992, true},
        {"fractions are cut, not rounded", {Wav}, 10 * Second, 1234567.8f, 2345678.7f, 1234567, 2345678, true},
        {"two files ignore the boxes", {Wav, Mp3}, 10 * Second, 100, 200, -1, -1, false},
        {"tile without media", {Wav}, 0, 0, 0, -1, -1, true},
    };
    for (const TCase& c : cases) {
        PlayerTable[2].FileName = c.files;
        PlayerTable[2].FileCurr = 0;
        Open(2, c.duration, [&] {
            EXPECT_EQ(form.ComboTrackBar1->isEnabled(), c.enabled) << c.what;
            EXPECT_EQ(form.ComboTrackBar2->isEnabled(), c.enabled) << c.what;
            EXPECT_EQ(form.ComboTrackBar1->Max(), static_cast<float>(c.duration)) << c.what;
            EXPECT_EQ(form.ComboTrackBar2->Max(), static_cast<float>(c.duration)) << c.what;
            // SetValue alone is no change event; the toggle makes one, so the working copy takes
            // the box values and OK writes them even when an earlier case left the buttons
            // disabled.
            form.ComboTrackBar1->SetValue(c.start);
            form.ComboTrackBar2->SetValue(c.end);
            form.CheckBox1->toggle();
            form.accept();
        });
        EXPECT_EQ(PlayerTable[2].PosStart, c.posStart) << c.what;
        EXPECT_EQ(PlayerTable[2].PosEnd, c.posEnd) << c.what;
    }
}

TEST_F(PropertyDialogTest, UpdateIsANewRestorePointThatCancelKeeps)
{
    PlayerTable[1].FileName = QStringList{Wav};
    PlayerTable[1].FileCurr = 0;
    const bool ok = Open(1, Second, [&] {
        Type(form.ComboTrackBar3, QStringLiteral("50"));
        // Update writes to the table, sends the tile update and makes the working copy the new
        // restore point, while the dialog stays open.
        Click(form.Button8);  // Update
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(PlayerTable[1].Volume, 0.5f);
        EXPECT_EQ(calls.back(), "Update 1");
        EXPECT_EQ(form.EZAMBOPlayerRec.Volume, 0.5f);
        Type(form.ComboTrackBar3, QStringLiteral("30"));
        form.CheckBox2->setChecked(true);
        // Restore goes back to the Update's values, volume 50 with fade in off, not to the record
        // at opening.
        Click(form.Button6);  // Restore: back to what Update applied
        EXPECT_EQ(form.ComboTrackBar3->Value(), 50.0f);
        EXPECT_FALSE(form.CheckBox2->isChecked());
        Type(form.ComboTrackBar3, QStringLiteral("20"));
        Click(form.Button5);
    });
    // Cancel after Update keeps what Update wrote: volume 0.5, fade in off, not the 20 typed
    // later.
    EXPECT_FALSE(ok);
    EXPECT_EQ(PlayerTable[1].Volume, 0.5f);
    EXPECT_FALSE(PlayerTable[1].isFadeIn);
}

TEST_F(PropertyDialogTest, ClearAllThenOkGivesTheDefaultsWithoutReloadingTheTile)
{
    TZAMBOPlayerRec& rec = PlayerTable[4];
    rec.Key = 9;
    rec.Color = 0xFF000080;
    rec.FileName = QStringList{Wav, Mp3};
    rec.FileCurr = 1;
    rec.isFadeIn = rec.isFadeOut = rec.isSolo = rec.isRepeat = true;
    rec.Volume = 0.3f;
    const bool ok = Open(4, 3 * Second, [&] {
        // Clear All resets every control to the defaults; an empty list also disables the range
        // boxes.
        Click(form.Button10);  // Clear All
        EXPECT_EQ(form.ComboBox1->currentIndex(), 0);
        EXPECT_EQ(form.ComboColorBox1->Color(), 0xFFFFFFFFu);
        EXPECT_EQ(form.ListBox1->count(), 0);
        EXPECT_EQ(form.Label5->text(), QString());
        for (QCheckBox* c : {form.CheckBox1, form.CheckBox2, form.CheckBox3, form.CheckBox4})
            EXPECT_FALSE(c->isChecked());
        EXPECT_FALSE(form.ComboTrackBar1->isEnabled());
        EXPECT_FALSE(form.ComboTrackBar2->isEnabled());
        EXPECT_EQ(form.ComboTrackBar1->Value(), 0.0f);
        EXPECT_EQ(form.ComboTrackBar2->Value(), form.ComboTrackBar2->Max());
        EXPECT_EQ(form.ComboTrackBar3->Value(), 80.0f);
        // Clear All is no change event, so the tile is not reloaded.
        EXPECT_EQ(Count("FileNameSet 4"), 0);
        // Clear All does not recompute the buttons; at the first opening they are all enabled.
        EXPECT_TRUE(ButtonsEnabled());
        Click(form.Button4);
    });
    EXPECT_TRUE(ok);
    TZAMBOPlayerRec defaults;
    ResetPlayerRec(defaults);
    // OK writes the defaults; with the list empty FileCurr becomes -1, and the tile gets only the
    // update.
    EXPECT_TRUE(SamePlayerRec(PlayerTable[4], defaults));
    EXPECT_EQ(PlayerTable[4].FileCurr, -1);
    EXPECT_EQ(Count("FileNameSet 4"), 0);
    EXPECT_EQ(Count("Update 4"), 1);
}

TEST_F(PropertyDialogTest, OnlyAChangeEventDecidesTheButtons)
{
    QStringList browsed{Mp3};
    // Browse calls OpenDialog1 instead of a file dialog; returning the list stands for the user's
    // choice.
    form.OpenDialog1 = [&] { return browsed; };
    PlayerTable[7].FileName = QStringList{Wav};
    PlayerTable[7].FileCurr = 0;
    // Leave the buttons disabled for the openings that follow.
    Open(7, Second, [&] {
        // A change and its undo leave the controls equal to the entry copy, so the buttons end
        // disabled and stay so at the next opening.
        form.CheckBox1->toggle();
        form.CheckBox1->toggle();
        ASSERT_TRUE(ButtonsDisabled());
        form.reject();
    });

    // Adding a file is no change event: the working copy and the buttons wait for the next one.
    // Clear All is none either, although the controls then differ from the entry copy.
    Open(7, Second, [&] {
        ASSERT_TRUE(ButtonsDisabled());
        Click(form.Button9);  // Clear, then one file: the range boxes keep their state
        Click(form.Button1);
        ASSERT_EQ(form.ListBox1->count(), 1);
        // The list now holds the browsed file, but the working copy keeps the wav until the next
        // change event.
        EXPECT_EQ(form.DZAMBOPlayerRec.FileName, QStringList{Wav});
        EXPECT_TRUE(ButtonsDisabled()) << "after adding a file";
        Click(form.Button10);  // Clear All
        EXPECT_EQ(form.ListBox1->count(), 0);
        EXPECT_TRUE(ButtonsDisabled()) << "after Clear All";
        form.reject();
    });

    // Restore and Update leave the buttons as the change before them left them, although the
    // controls then equal the entry copy.
    Open(7, Second, [&] {
        ASSERT_TRUE(ButtonsDisabled());
        form.CheckBox2->toggle();
        ASSERT_TRUE(ButtonsEnabled());
        Click(form.Button6);  // Restore
        EXPECT_FALSE(form.CheckBox2->isChecked());
        // Restore makes the controls equal to the entry copy but does not re-decide the buttons.
        EXPECT_TRUE(ButtonsEnabled()) << "after Restore";
        form.CheckBox2->toggle();
        Click(form.Button8);  // Update
        EXPECT_TRUE(PlayerTable[7].isFadeIn);
        // After Update the working copy and the restore point are equal, yet the buttons stay
        // enabled.
        EXPECT_TRUE(SamePlayerRec(form.DZAMBOPlayerRec, form.EZAMBOPlayerRec));
        EXPECT_TRUE(ButtonsEnabled()) << "after Update";
        form.reject();
    });
}

TEST_F(PropertyDialogTest, AddingFilesIsNoChangeEventAlsoWhenTheRangeBoxesAreReset)
{
    // Files added by Browse or a drop leave the working copy, the three buttons and the tile alone,
    // also when the add resets the range boxes (two or more files); the next change event catches up.
    struct TCase {
        const char* what;
        bool clearFirst;
        QStringList added;
        bool dropped;
        QStringList list;  // the list after the add
        bool rangeReset;
    };
    const TCase cases[] = {
        {"one file to an empty list", true, {Mp3}, false, {Mp3}, false},
        {"a second file by Browse", false, {Mp3}, false, {Wav, Mp3}, true},
        {"a second file by a drop", false, {Mp3}, true, {Wav, Mp3}, true},
        {"two files to an empty list", true, {Mp3, Wav}, false, {Mp3, Wav}, true},
    };
    QStringList browsed;
    form.OpenDialog1 = [&] { return browsed; };
    for (const TCase& c : cases) {
        PlayerTable[4].FileName = QStringList{Wav};
        PlayerTable[4].FileCurr = 0;
        // The range 0.2 s to 0.8 s of a 1 s tile; with one file the end box keeps 8'000'000, while
        // two or more files reset the maxima to 1000.
        PlayerTable[4].PosStart = Second / 5;
        PlayerTable[4].PosEnd = Second * 4 / 5;
        Open(4, Second, [&] {
            // A change and its undo: the working copy equals the entry copy, the buttons are off.
            form.CheckBox1->toggle();
            form.CheckBox1->toggle();
            ASSERT_TRUE(ButtonsDisabled()) << c.what;
            if (c.clearFirst)
                Click(form.Button9);
            TZAMBOPlayerRec working;
            CopyPlayerRec(form.DZAMBOPlayerRec, working);
            // Cleared so the checks below see only what the add itself calls.
            calls.clear();

            if (c.dropped) {
                std::unique_ptr<QMimeData> data(FileDrag(c.added));
                form.ListBox1DragDrop(data.get());
            } else {
                browsed = c.added;
                Click(form.Button1);
            }
            ASSERT_EQ(ListEntriesOf(form), c.list) << c.what;
            EXPECT_EQ(form.ComboTrackBar2->Value(), c.rangeReset ? 1000.0f : Second * 4.0f / 5) << c.what;
            EXPECT_TRUE(SamePlayerRec(form.DZAMBOPlayerRec, working)) << c.what << ": the working copy waits";
            EXPECT_TRUE(ButtonsDisabled()) << c.what;
            EXPECT_TRUE(calls.empty()) << c.what << ": the tile is not reloaded";

            // The next change event takes the new list in and re-decides the buttons.
            form.CheckBox1->toggle();
            form.CheckBox1->toggle();
            EXPECT_EQ(form.DZAMBOPlayerRec.FileName, c.list) << c.what;
            // After a reset the start box holds 0, which the next change event stores as unset
            // (-1).
            EXPECT_EQ(form.DZAMBOPlayerRec.PosStart, c.rangeReset ? -1 : Second / 5) << c.what;
            EXPECT_TRUE(ButtonsEnabled()) << c.what;
            // Two toggles make two change events, each reloading the tile.
            EXPECT_EQ(Count("FileNameSet 4"), 2) << c.what;
            form.reject();
        });
    }
}

TEST_F(PropertyDialogTest, UpdateRestoreAndOkFollowTheDifferenceFromTheEntryCopy)
{
    PlayerTable[5].FileName = QStringList{Wav};
    PlayerTable[5].FileCurr = 0;
    Open(5, Second, [&] {
        // A new dialog starts with the buttons enabled before any change event has compared
        // anything.
        EXPECT_TRUE(ButtonsEnabled());  // the very first opening
        form.CheckBox1->setChecked(true);
        EXPECT_TRUE(ButtonsEnabled());
        form.CheckBox1->setChecked(false);  // equal to the entry copy again
        EXPECT_TRUE(ButtonsDisabled());
        // OK is disabled, so the click leaves the dialog open.
        Click(form.Button4);                // disabled: does not close
        EXPECT_TRUE(form.isVisible());
        form.reject();
    });
    // The next opening starts with the buttons as the last change event left them.
    Open(5, Second, [&] {
        EXPECT_TRUE(ButtonsDisabled());
        form.ComboBox1->setCurrentIndex(3);
        EXPECT_TRUE(ButtonsEnabled());
        form.ComboBox1->setCurrentIndex(0);
        EXPECT_TRUE(ButtonsDisabled());
    });

    // A player that was fading or stood on a later file differs at the first change event, although
    // nothing was edited.
    struct TCase {
        const char* what;
        int fadeIning, fadeOuting, fileCurr;
    } cases[] = {{"fading in", 3, 0, 0}, {"fading out", 0, 7, 0}, {"later file", 0, 0, 1}};
    for (const TCase& c : cases) {
        PlayerTable[6].FileName = QStringList{Wav, Mp3};
        PlayerTable[6].FileCurr = c.fileCurr;
        PlayerTable[6].FadeIning = c.fadeIning;
        PlayerTable[6].FadeOuting = c.fadeOuting;
        Open(6, Second, [&] {
            form.CheckBox4->toggle();
            form.CheckBox4->toggle();
            EXPECT_TRUE(ButtonsEnabled()) << c.what;
        });
    }
}

TEST_F(PropertyDialogTest, FilesFromBrowseAndDropSetTheRangeBoxes)
{
    QStringList browsed;
    form.OpenDialog1 = [&] { return browsed; };
    PlayerTable[8].FileName = QStringList{Wav};
    PlayerTable[8].FileCurr = 0;
    Open(8, 4 * Second, [&] {
        // Clear empties the list only: the range boxes keep their state and the 4 s maximum from
        // the opening.
        Click(form.Button9);  // Clear: the list only
        EXPECT_EQ(form.ListBox1->count(), 0);
        EXPECT_TRUE(form.ComboTrackBar1->isEnabled());
        EXPECT_EQ(form.ComboTrackBar2->Max(), 4.0f * Second);

        // An empty list from OpenDialog1 is a cancelled browse: nothing is added.
        Click(form.Button1);  // Browse, cancelled
        EXPECT_EQ(form.ListBox1->count(), 0);

        browsed = QStringList{Mp3};
        Click(form.Button1);  // one file: the maxima from the opening stay
        EXPECT_EQ(form.ListBox1->count(), 1);
        EXPECT_TRUE(form.ComboTrackBar1->isEnabled());
        EXPECT_EQ(form.ComboTrackBar1->Max(), 4.0f * Second);
        EXPECT_EQ(form.ComboTrackBar2->Max(), 4.0f * Second);

        // A drop without files changes nothing.
        QMimeData text;
        text.setText(QStringLiteral("hello"));
        form.ListBox1DragDrop(&text);
        EXPECT_EQ(form.ListBox1->count(), 1);

        // A real drop on the list: every drag is accepted as a link; files are appended in order,
        // duplicates kept, other addresses left out; two or more files reset both maxima to 1000.
        std::unique_ptr<QMimeData> files(FileDrag({Wav, QStringLiteral("https://example.invalid/a.mp3"), Mp3}));
        const QPoint at = form.ListBox1->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, files.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.ListBox1->viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        // The drag is accepted as a link although a copy is also offered.
        EXPECT_EQ(enter.dropAction(), Qt::LinkAction);
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::LinkAction, files.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.ListBox1->viewport(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        ASSERT_EQ(form.ListBox1->count(), 3);
        EXPECT_EQ(form.ListBox1->item(0)->text(), Mp3);
        EXPECT_EQ(form.ListBox1->item(1)->text(), Wav);
        EXPECT_EQ(form.ListBox1->item(2)->text(), Mp3);
        EXPECT_FALSE(form.ComboTrackBar1->isEnabled());
        EXPECT_FALSE(form.ComboTrackBar2->isEnabled());
        // Three entries reset both maxima to 1000 and the values to 0 and 1000.
        EXPECT_EQ(form.ComboTrackBar1->Max(), 1000.0f);
        EXPECT_EQ(form.ComboTrackBar2->Max(), 1000.0f);
        EXPECT_EQ(form.ComboTrackBar1->Value(), 0.0f);
        EXPECT_EQ(form.ComboTrackBar2->Value(), 1000.0f);

        // The selected entry's title.
        form.ListBox1->setCurrentRow(1);
        EXPECT_EQ(form.Label5->text(), QStringLiteral("sweep_m48.wav"));
        form.ListBox1->setCurrentRow(2);
        EXPECT_EQ(form.Label5->text(), QStringLiteral("Fixture Artist : Fixture Title"));
        Click(form.Button4);
    });
    // OK writes the dropped list; with the range boxes disabled both positions are stored unset.
    EXPECT_EQ(PlayerTable[8].FileName, (QStringList{Mp3, Wav, Mp3}));
    EXPECT_EQ(PlayerTable[8].FileCurr, 0);
    EXPECT_EQ(PlayerTable[8].PosStart, -1);
    EXPECT_EQ(PlayerTable[8].PosEnd, -1);
}

TEST_F(PropertyDialogTest, TheListFollowsTheSelectionAndClearEmptiesOnlyTheList)
{
    QStringList browsed{Wav, Mp3};
    form.OpenDialog1 = [&] { return browsed; };
    PlayerTable[9].FileName = QStringList{Wav, Mp3};
    PlayerTable[9].FileCurr = 0;
    // The tile plays so the test can check that the focus-in case below does not stop it.
    tilePlaying = true;
    Open(9, Second, [&] {
        ASSERT_EQ(form.ListBox1->selectedItems().size(), 1);
        EXPECT_EQ(form.Label5->text(), QStringLiteral("sweep_m48.wav"));
        calls.clear();

        // Ctrl+click on the selected entry clears the selection: no title, no Test; the change
        // event ran once for it.
        const QPoint first = form.ListBox1->visualItemRect(form.ListBox1->item(0)).center();
        // Ctrl+click on the only selected entry deselects it; Test then has nothing to play and
        // the click below does nothing.
        QTest::mouseClick(form.ListBox1->viewport(), Qt::LeftButton, Qt::ControlModifier, first);
        EXPECT_TRUE(form.ListBox1->selectedItems().isEmpty());
        EXPECT_EQ(form.Label5->text(), QString());
        form.UpdateActions();
        EXPECT_FALSE(form.Button3->isEnabled());
        Click(form.Button3);
        EXPECT_NE(form.MediaPlayer1->State(), TMediaState::Playing);

        // Clear: the list only.  No change event: the title line, the buttons and the tile stay.
        form.ListBox1->setCurrentRow(1);
        ASSERT_EQ(form.Label5->text(), QStringLiteral("Fixture Artist : Fixture Title"));
        // A toggle and its undo leave the buttons disabled before Clear, so it shows whether Clear
        // re-decides them.
        form.CheckBox1->setChecked(!form.CheckBox1->isChecked());  // a difference: buttons enabled
        ASSERT_TRUE(form.AcUpdate->isEnabled());
        form.CheckBox1->setChecked(!form.CheckBox1->isChecked());  // none again: disabled
        ASSERT_FALSE(form.AcUpdate->isEnabled());
        TZAMBOPlayerRec working;
        CopyPlayerRec(form.DZAMBOPlayerRec, working);
        calls.clear();
        // Clear empties the list but leaves the title of the entry that was selected.
        Click(form.Button9);
        EXPECT_EQ(form.ListBox1->count(), 0);
        EXPECT_TRUE(SamePlayerRec(form.DZAMBOPlayerRec, working)) << "the working copy waits";
        EXPECT_EQ(form.Label5->text(), QStringLiteral("Fixture Artist : Fixture Title"));
        EXPECT_FALSE(form.AcUpdate->isEnabled()) << "not re-decided although the list now differs";
        EXPECT_FALSE(form.AcRestore->isEnabled());
        EXPECT_FALSE(form.Button4->isEnabled());
        EXPECT_TRUE(calls.empty());

        // Entries without a selection: focus coming in by Tab makes a row current but selects
        // nothing, so nothing runs and the playing tile is left alone.
        Click(form.Button1);
        ASSERT_EQ(form.ListBox1->count(), 2);
        // No current row and no selection, so the focus-in below starts from a list without
        // either.
        form.ListBox1->setCurrentItem(nullptr);
        form.ListBox1->clearSelection();
        calls.clear();
        QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(form.ListBox1, &focusIn);
        ASSERT_EQ(form.ListBox1->currentRow(), 0) << "Qt makes the first row current";
        EXPECT_TRUE(form.ListBox1->selectedItems().isEmpty());
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(tilePlaying);
        form.UpdateActions();
        EXPECT_FALSE(form.Button3->isEnabled()) << "a current row is not a selected entry";
        Click(form.Button5);
    });
}

TEST_F(PropertyDialogTest, PlayStartsTheTileAndFollowsTheEntryCopysList)
{
    PlayerTable[9].FileName = QStringList{Wav};
    PlayerTable[9].FileCurr = 0;
    form.OpenDialog1 = [] { return QStringList{Mp3}; };
    Open(9, Second, [&] {
        form.UpdateActions();
        EXPECT_TRUE(form.Button2->isEnabled());
        EXPECT_EQ(form.Button2->text(), QStringLiteral("Play"));
        Click(form.Button2);
        // Play calls the tile's play hook; the dialog's preview player is not used.
        EXPECT_EQ(calls.back(), "Play 9");
        form.UpdateActions();
        EXPECT_EQ(form.Button2->text(), QStringLiteral("Stop"));
        // Once the list differs from the entry copy's, Play waits for Update.
        Click(form.Button1);
        form.UpdateActions();
        EXPECT_FALSE(form.Button2->isEnabled());
        Click(form.Button8);
        form.UpdateActions();
        EXPECT_TRUE(form.Button2->isEnabled());
        // The second Play flips tilePlaying back, so the text returns to Play; the third leaves
        // the tile playing.
        Click(form.Button2);
        form.UpdateActions();
        EXPECT_EQ(form.Button2->text(), QStringLiteral("Play"));
        Click(form.Button2);
    });
    // A tile started from the dialog keeps playing after it closes.
    EXPECT_TRUE(tilePlaying);
    EXPECT_EQ(Count("Play 9"), 3);
}

TEST_F(PropertyDialogTest, TestPlaysTheSelectedFileUntilItsEnd)
{
    PlayerTable[10].FileName = QStringList{Mp3, Wav};
    PlayerTable[10].FileCurr = 0;
    Open(10, Second, [&] {
        // Row 1 is the wav; the preview takes the volume box, set to 50 here.
        form.ListBox1->setCurrentRow(1);
        Type(form.ComboTrackBar3, QStringLiteral("50"));
        form.UpdateActions();
        EXPECT_TRUE(form.Button3->isEnabled());
        // Range Test needs a single file; with two it stays disabled.
        EXPECT_FALSE(form.Button7->isEnabled());  // two files: no range test
        Click(form.Button3);
        TMediaPlayer& preview = *form.MediaPlayer1;
        ASSERT_EQ(preview.State(), TMediaState::Playing);
        EXPECT_EQ(preview.FileName(), Wav);
        EXPECT_EQ(preview.Volume(), 0.5f);
        // Test starts at the beginning of the file, whatever the range boxes hold.
        EXPECT_EQ(preview.CurrentTime(), 0);
        form.UpdateActions();
        EXPECT_EQ(form.Button3->text(), QStringLiteral("Stop"));
        EXPECT_EQ(form.Button7->text(), QStringLiteral("Stop"));
        // The volume is taken when the preview starts.
        Type(form.ComboTrackBar3, QStringLiteral("90"));
        EXPECT_EQ(preview.Volume(), 0.5f);

        // 0.1 s rendered is still inside the 0.25 s file, so the tick leaves it playing.
        Render(0.1);
        form.Timer1Timer();
        EXPECT_EQ(preview.State(), TMediaState::Playing);
        Render(0.3);  // past the 0.25 s file
        EXPECT_EQ(preview.CurrentTime(), preview.Duration());
        form.Timer1Timer();
        EXPECT_NE(preview.State(), TMediaState::Playing);
        EXPECT_EQ(form.Button3->text(), QStringLiteral("Test"));

        // Pressed again while playing, Test stops.
        Click(form.Button3);
        EXPECT_EQ(preview.State(), TMediaState::Playing);
        Click(form.Button3);
        EXPECT_NE(preview.State(), TMediaState::Playing);
        // The dialog's own 100 ms timer sees the end.
        Click(form.Button3);
        ASSERT_EQ(preview.State(), TMediaState::Playing);
        Render(0.3);
        EXPECT_TRUE(QTest::qWaitFor([&] { return preview.State() != TMediaState::Playing; }, 1000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.Button3->text() == QStringLiteral("Test"); }, 1000));
        // Closing the dialog stops the preview.
        Click(form.Button3);
        EXPECT_EQ(preview.State(), TMediaState::Playing);
        // Cancel stops the running preview; isTestRange is false after the dialog closes.
        Click(form.Button5);
    });
    EXPECT_NE(form.MediaPlayer1->State(), TMediaState::Playing);
    EXPECT_FALSE(form.isTestRange);
}

// Test plays where the operator listens: on the preview device when one is chosen, never on the
// board's output; without one, on the board's output.
TEST_F(PropertyDialogTest, TestPlaysOnThePreviewDeviceNotOnTheBoards)
{
    PlayerTable[10].FileName = QStringList{Wav};
    PlayerTable[10].FileCurr = 0;
    struct TCase {
        const char* previewDevice;
        bool onBoard;
    };
    // A named preview device takes the test sound off the main output; an empty name leaves it on
    // the main output.
    for (const TCase c : {TCase{"Headphones", false}, TCase{"", true}}) {
        SCOPED_TRACE(c.previewDevice);
        AudioEngine().SetOutput(QStringLiteral("Speakers"), 256);
        AudioEngine().SetPreviewOutput(QString::fromUtf8(c.previewDevice));
        Open(10, Second, [&] {
            form.ListBox1->setCurrentRow(0);
            form.UpdateActions();
            Click(form.Button3);
            ASSERT_EQ(form.MediaPlayer1->State(), TMediaState::Playing);
            const int frames = 4800;  // 0.1 s of the 0.25 s sweep
            std::vector<float> board(frames * 2);
            std::vector<float> preview(frames * 2);
            AudioEngine().Render(board.data(), frames, TAudioEngine::TOutputId::Main);
            AudioEngine().Render(preview.data(), frames, TAudioEngine::TOutputId::Preview);
            const auto peak = [](const std::vector<float>& v) {
                float p = 0.0f;
                for (const float x : v)
                    p = std::max(p, std::fabs(x));
                return p;
            };
            // A peak above 0.05 counts as sound, anything below as silence.
            EXPECT_EQ(peak(board) > 0.05f, c.onBoard) << peak(board);
            EXPECT_EQ(peak(preview) > 0.05f, !c.onBoard) << peak(preview);
            Click(form.Button3);
            Click(form.Button5);
        });
    }
    // Back to the default outputs so later tests render on the main output as before.
    AudioEngine().SetPreviewOutput(QString());
    AudioEngine().SetOutput(QString(), 256);
}

TEST_F(PropertyDialogTest, RangeTestPlaysFromTheStartAndStopsAtTheEnd)
{
    PlayerTable[11].FileName = QStringList{Wav};
    PlayerTable[11].FileCurr = 0;
    // A duration of 2'500'000 is the 0.25 s file, so both boxes reach up to its end.
    Open(11, 2'500'000, [&] {
        TMediaPlayer& preview = *form.MediaPlayer1;
        // Start 500'000 is 50 ms, end 1'000'000 is 100 ms.
        form.ComboTrackBar1->SetValue(500'000.0f);    // 50 ms
        form.ComboTrackBar2->SetValue(1'000'000.0f);  // 100 ms
        form.UpdateActions();
        EXPECT_TRUE(form.Button7->isEnabled());
        Click(form.Button7);
        ASSERT_EQ(preview.State(), TMediaState::Playing);
        EXPECT_TRUE(form.isTestRange);
        // Range Test starts at the start box, not at the beginning of the file.
        EXPECT_EQ(preview.CurrentTime(), 500'000);
        // 30 ms past the start the position is 80 ms, before the end, so the tick keeps playing;
        // another 30 ms passes 100 ms and the next tick stops.
        Render(0.03);
        form.Timer1Timer();
        EXPECT_EQ(preview.State(), TMediaState::Playing);
        Render(0.03);
        form.Timer1Timer();
        EXPECT_NE(preview.State(), TMediaState::Playing);
        EXPECT_FALSE(form.isTestRange);

        // An end before the start stops at the first tick.
        form.ComboTrackBar1->SetValue(2'000'000.0f);
        Click(form.Button7);
        ASSERT_EQ(preview.State(), TMediaState::Playing);
        form.Timer1Timer();
        EXPECT_NE(preview.State(), TMediaState::Playing);

        // Nothing selected: neither preview is offered.
        form.ListBox1->setCurrentRow(-1);
        form.UpdateActions();
        EXPECT_FALSE(form.Button3->isEnabled());
        EXPECT_FALSE(form.Button7->isEnabled());
    });
}

TEST_F(PropertyDialogTest, PreviewOfAFileThatCannotPlay)
{
    TTempDir dir;
    // The file exists with an extension no codec handles; the missing path is never written.
    const QString unknown = dir.Write(QStringLiteral("sound.xyz"), "a text, not a sound");
    const QString missing = dir.Path(QStringLiteral("gone.wav"));
    PlayerTable[12].FileName = QStringList{unknown, missing};
    PlayerTable[12].FileCurr = 0;
    Open(12, 0, [&] {
        // No sound in the file: the error says so, nothing plays and the text stays.
        Click(form.Button3);
        form.UpdateActions();
        EXPECT_NE(form.MediaPlayer1->State(), TMediaState::Playing);
        EXPECT_EQ(form.Button3->text(), QStringLiteral("Test"));
        // The failure goes through the error reporter once, with no exception out of the dialog.
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().contains(QStringLiteral("no sound in this file"))) << errors.first().toStdString();
        // A missing file: the error reaches the handler, the dialog stays.
        form.ListBox1->setCurrentRow(1);
        Click(form.Button3);
        EXPECT_EQ(errors.size(), 2);
        EXPECT_TRUE(form.isVisible());
        EXPECT_NE(form.MediaPlayer1->State(), TMediaState::Playing);
    });
}

TEST_F(PropertyDialogTest, WindowAnchorsAndTextsFollowTheInterfaceLanguage)
{
    // The dialog's designed size; growing it by 100 in each direction shows the anchors below.
    EXPECT_EQ(form.size(), QSize(576, 345));
    // A hidden window gets its resize event only when shown.
    form.show();
    form.resize(676, 445);
    // The list is anchored on all four sides: 474 by 89 at the designed size becomes 574 by 189.
    EXPECT_EQ(form.ListBox1->geometry(), QRect(8, 72, 574, 189));
    // Cancel and Browse keep their distance from the right edge and move 100 to the right.
    EXPECT_EQ(form.Button5->geometry(), QRect(589, 416, 80, 22));
    EXPECT_EQ(form.Button1->geometry(), QRect(589, 9, 80, 22));
    EXPECT_EQ(form.Button9->geometry(), QRect(488, 40, 80, 22));
    EXPECT_EQ(form.CheckBox4->geometry(), QRect(252, 268, 181, 19));
    EXPECT_EQ(form.Label5->geometry(), QRect(8, 44, 473, 17));
    // The waveform strip widens with the window and keeps its place above the range boxes.
    EXPECT_EQ(form.Waveform1->geometry(), QRect(8, 294, 661, 54));
    EXPECT_EQ(form.ComboTrackBar1->geometry(), QRect(80, 356, 145, 22));
    form.resize(576, 345);
    EXPECT_EQ(form.ComboColorBox1->geometry(), QRect(401, 8, 81, 22));
    EXPECT_EQ(form.ListBox1->geometry(), QRect(8, 72, 474, 89));
    form.hide();

    // The expected language comes from the environment, so the same test checks either
    // translation.
    const bool ja = std::getenv("VORN_EXPECT_JAPANESE") != nullptr;
    auto pick = [ja](const char* en, const char* jp) { return QString::fromUtf8(ja ? jp : en); };
    EXPECT_EQ(form.windowTitle(), pick("Property", "プロパティ"));
    EXPECT_EQ(form.Label4->text(), pick("Key:", "キー:"));
    EXPECT_EQ(form.Label1->text(), pick("Play Range:", "再生範囲:"));
    EXPECT_EQ(form.Label2->text(), pick("Volume:", "ﾎﾞﾘｭｰﾑ:"));
    EXPECT_EQ(form.CheckBox1->text(), pick("Repeat", "繰り返し"));
    EXPECT_EQ(form.CheckBox2->text(), pick("Fade In", "ﾌｪｰﾄﾞｲﾝ"));
    EXPECT_EQ(form.CheckBox3->text(), pick("Fade Out", "ﾌｪｰﾄﾞｱｳﾄ"));
    EXPECT_EQ(form.CheckBox4->text(), pick("Stop Other Sounds", "他の音を全て止める"));
    EXPECT_EQ(form.Button1->text(), pick("Browse", "参照"));
    EXPECT_EQ(form.Button9->text(), pick("Clear", "クリア"));
    EXPECT_EQ(form.Button10->text(), pick("Clear All", "全クリア"));
    EXPECT_EQ(form.Button5->text(), pick("Cancel", "キャンセル"));
    EXPECT_EQ(form.Button8->text(), pick("Update", "更新"));
    EXPECT_EQ(form.Button6->text(), pick("Restore", "元に戻す"));
    EXPECT_EQ(form.Button4->text(), QStringLiteral("OK"));
    // Before any opening the title line and Label3 hold these texts in both languages.
    EXPECT_EQ(form.Label5->text(), QStringLiteral("None"));
    EXPECT_EQ(form.Label3->text(), QStringLiteral("-"));

    PlayerTable[0].FileName = QStringList{Wav};
    PlayerTable[0].FileCurr = 0;
    // A playing tile makes Play read as Stop at the opening.
    tilePlaying = true;
    Open(0, Second, [&] {
        form.UpdateActions();
        EXPECT_EQ(form.Button2->text(), pick("Stop", "停止"));
        EXPECT_EQ(form.Button3->text(), pick("Test", "チェック"));
        EXPECT_EQ(form.Button7->text(), pick("Range Test", "範囲チェック"));
        Click(form.Button3);
        form.UpdateActions();
        EXPECT_EQ(form.Button3->text(), pick("Stop", "停止"));
        EXPECT_EQ(form.Button7->text(), pick("Stop", "停止"));
        tilePlaying = false;
        form.UpdateActions();
        EXPECT_EQ(form.Button2->text(), pick("Play", "再生"));
    });
}

TEST_F(PropertyDialogTest, ColourChoiceIsAChangeAndEscIsCancel)
{
    PlayerTable[13].FileName = QStringList{Wav};
    PlayerTable[13].FileCurr = 0;
    std::optional<TAlphaColor> choice;
    // The chooser gets the current colour; returning nothing stands for a cancelled choice.
    form.ComboColorBox1->Chooser = [&](TAlphaColor current) {
        EXPECT_EQ(current, 0xFFFFFFFFu);
        return choice;
    };
    const bool ok = Open(13, Second, [&] {
        // A cancelled choice is no change: colour and tile stay as they were.
        QTest::mouseClick(form.ComboColorBox1, Qt::LeftButton);  // chooser cancelled
        EXPECT_EQ(form.ComboColorBox1->Color(), 0xFFFFFFFFu);
        EXPECT_EQ(Count("FileNameSet 13"), 0);
        // A chosen colour is a change event: the working copy takes it and the tile is reloaded
        // once.
        choice = 0x7F123456;
        QTest::mouseClick(form.ComboColorBox1, Qt::LeftButton);
        EXPECT_EQ(form.ComboColorBox1->Color(), 0x7F123456u);
        EXPECT_EQ(form.DZAMBOPlayerRec.Color, 0x7F123456u);
        EXPECT_EQ(Count("FileNameSet 13"), 1);
        // Esc works as Cancel: Execute returns false and the table keeps its colour.
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(PlayerTable[13].Color, 0xFFFFFFFFu);
}

TEST_F(PropertyDialogTest, AnErrorAtOkStillEndsTheSession)
{
    PlayerTable[14].FileName = QStringList{Wav};
    PlayerTable[14].FileCurr = 0;
    bool failReload = false;
    // The reload hook throws on demand, standing for a tile that cannot reload its file at OK.
    form.MainWindow.ZAMBOPlayerFileNameSet = [&](int) {
        if (failReload)
            throw EMediaError("cannot open");
    };
    // The exception thrown inside OK leaves Execute and reaches the test through Open.
    EXPECT_THROW(Open(14, Second, [&] {
                     // The change enables OK; the running preview shows whether closing still
                     // stops it.
                     form.CheckBox1->setChecked(true);
                     Click(form.Button3);  // a preview runs
                     ASSERT_EQ(form.MediaPlayer1->State(), TMediaState::Playing);
                     failReload = true;
                     Click(form.Button4);
                 }),
                 EMediaError);
    // The file list went in before the reload failed; the rest of the update did not.
    EXPECT_EQ(PlayerTable[14].FileCurr, 0);
    EXPECT_FALSE(PlayerTable[14].isRepeat);
    // The dialog is closed for the player, its timer off and the preview stopped all the same.
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.DIndex, -1);
    EXPECT_FALSE(form.Timer1.isActive());
    EXPECT_NE(form.MediaPlayer1->State(), TMediaState::Playing);
}
