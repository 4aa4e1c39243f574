/*
 * Tests for the setup dialog TFrmSetup, driven through its modal Execute call. The fixture points
 * the settings file at a temporary directory, fixes the screen size, resets and seeds the global
 * SetupRec, and replaces the device list and the audio-apply hook with recorders. Each test queues
 * actions with WhenShown that run while the dialog is open and end with OK (Button1), Cancel
 * (Button2), accept, reject or close. The test then checks the global records SetupRec, RemoteRec
 * and AudioSetupRec and the ini file written. Other tests check clamping and rounding of typed
 * values, the fixed layout, and the texts for the language chosen by the VORN_EXPECT_JAPANESE
 * environment variable.
 */
#include "dialogs/DialogControls.h"
#include "dialogs/RemoteRec.h"
#include "dialogs/SetupRec.h"
#include "dialogs/uFrmSetup.h"
#include "model/FileLocations.h"
#include "platform/ErrorHandler.h"
#include "platform/Errors.h"
#include "platform/MemIniFile.h"

#include "DialogTestUtil.h"
#include "support/TestFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace vorn;
using namespace vorn::test;

namespace {

// gtest builds a new fixture for each test, so every test gets its own temporary directory, form
// and list of applied outputs, while the settings records stay global.
class SetupDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the settings file into the temporary directory, so every write a test causes
        // lands where Ini and ReadAll can read it back.
        SetSetupFileName(dir.Path("vorn.ini"));
        // A fixed screen size keeps the dialog's layout the same on every machine the tests run
        // on.
        SetScreenSizeProvider([] { return QSizeF(1920, 1080); });
        // Resets the record first, so the seeded values below are the only ones a test depends on.
        // The first tests expect 24, 20 and stop style index 1 to appear in the two track bars and
        // ComboBox1.
        ResetSetupRec();
        SetupRec.PlayerMax = 24;
        SetupRec.FadeCount = 20;
        SetupRec.StopStyle = 1;
        // Width and Height are seeded so the first test can show they are written back unchanged.
        SetupRec.Width = 1000.0f;
        SetupRec.Height = 600.0f;
        // The devices a sound system might list; applying the output is recorded, not done.
        form.DeviceNames = [] { return QStringList{QStringLiteral("Null Output A"), QStringLiteral("Null Output B")}; };
        // Records each apply as "device|frames", for example "Null Output B|128", or "|128" for
        // the system default. Tests can then count the applies and check what each one used.
        form.ApplyAudio = [this] { applied.append(AudioSetupRec.OutputDevice + "|" + QString::number(AudioSetupRec.BufferFrames)); };
    }
    void TearDown() override
    {
        // The settings records and providers are global, so they are cleared here so that one
        // test's values cannot leak into the next.
        SetSetupFileName({});
        SetScreenSizeProvider({});
        ResetRemoteRec();
        ResetSetupRec();
    }
    // Selecting all first makes the typed text replace the current entry rather than append to it.
    // Return commits the text, so the track bar's value is updated at once, even when the dialog
    // is not open.
    static void Type(TComboTrackBar* box, const QString& text)
    {
        box->Editor()->selectAll();
        QTest::keyClicks(box->Editor(), text);
        QTest::keyClick(box->Editor(), Qt::Key_Return);
    }
    QString Ini(const QString& key) const
    {
        TMemIniFile ini(dir.Path("vorn.ini"));
        return ini.ReadString(QStringLiteral("Setup"), key, QStringLiteral("<none>"));
    }

    TTempDir dir;
    TFrmSetup form;
    QStringList applied;
};

}  // namespace

// Checks that OK stores the edited values in SetupRec and writes them to the Setup section of the
// file.
TEST_F(SetupDialogTest, OpensWithTheSettingsAndOkStoresAndWritesThem)
{
    bool shownRight = false;
    WhenShown(form, [&] {
        // Captured before any typing, so the flag shows what the dialog loaded from SetupRec when
        // it opened.
        shownRight = form.ComboTrackBar1->Value() == 24.0f && form.ComboTrackBar2->Value() == 20.0f &&
                     form.ComboBox1->currentIndex() == 1 &&
                     form.ComboTrackBar1->Editor()->text() == QStringLiteral("24");
        Type(form.ComboTrackBar1, QStringLiteral("30"));
        Type(form.ComboTrackBar2, QStringLiteral("7"));
        form.ComboBox1->setCurrentIndex(0);
        // The dialog's own size differs from the window size in the settings.
        QTest::mouseClick(form.Button1, Qt::LeftButton);
    });
    // Execute returns true when the dialog is closed with OK.
    EXPECT_TRUE(form.Execute());
    EXPECT_TRUE(shownRight);
    EXPECT_EQ(SetupRec.PlayerMax, 30);
    EXPECT_EQ(SetupRec.FadeCount, 7);
    EXPECT_EQ(SetupRec.StopStyle, 0);
    EXPECT_EQ(Ini(QStringLiteral("PlayerMax")), QStringLiteral("30"));
    EXPECT_EQ(Ini(QStringLiteral("FadeCount")), QStringLiteral("7"));
    EXPECT_EQ(Ini(QStringLiteral("StopStyle")), QStringLiteral("0"));
    // The window size written is the one in the settings record, not anything the dialog measured.
    EXPECT_EQ(Ini(QStringLiteral("Width")), QStringLiteral("1000"));
    EXPECT_EQ(Ini(QStringLiteral("Height")), QStringLiteral("600"));
}

// A settings file whose folder is gone: the values are kept and written to the fallback, and the
// operator is told where (never lost, never a crash).
TEST_F(SetupDialogTest, OkWithASettingsFileThatCannotBeWrittenKeepsTheValuesAndSaysWhereTheyWent)
{
    // The folder does not exist, so writing the settings there has to fail.
    SetSetupFileName(dir.Path("no/such/folder/vorn.ini"));
    QStringList messages;
    // Collects every reported error instead of showing it, so the test can require exactly one
    // notice.
    SetErrorReporter([&](const QString& message) { messages.append(message); });
    WhenShown(form, [&] {
        Type(form.ComboTrackBar1, QStringLiteral("12"));
        form.ComboBox1->setCurrentIndex(0);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
    });
    EXPECT_TRUE(form.Execute());
    SetErrorReporter({});
    EXPECT_EQ(SetupRec.PlayerMax, 12);
    EXPECT_EQ(SetupRec.StopStyle, 0);
    // Nothing is created at the requested path; the settings must have gone to a fallback
    // location.
    EXPECT_FALSE(QFileInfo::exists(dir.Path("no/such/folder/vorn.ini")));
    ASSERT_EQ(messages.size(), 1);
    // The notice names the file the settings went to, and that file holds them.
    QString written;
    // The fallback file counts only if it exists and its file name appears in the notice, which
    // ties the message to the file actually written.
    for (const QString& folder : FallbackFolders()) {
        const QString path = folder + QStringLiteral("/vorn.ini");
        if (QFileInfo::exists(path) && messages[0].contains(QFileInfo(path).fileName()))
            written = path;
    }
    ASSERT_FALSE(written.isEmpty()) << messages[0].toStdString();
    EXPECT_EQ(TMemIniFile(written).ReadInteger("Setup", "PlayerMax", 0), 12);
    // Deleted because the fallback file is not inside the fixture's temporary directory.
    QFile::remove(written);
}

TEST_F(SetupDialogTest, TheRemoteGroupOpensWithItsSettingsOkStoresThemAndCancelDoesNot)
{
    RemoteRec.OscPort = 9000;
    RemoteRec.OscHost = QStringLiteral("127.0.0.1");
    RemoteRec.MidiIn = QStringLiteral("Port 2");
    RemoteRec.GlobalKeys = true;
    // Cancel runs first. The check that no file exists only holds before the OK run writes it.
    for (const bool ok : {false, true}) {
        bool shownRight = false;
        WhenShown(form, [&] {
            shownRight = form.SpinOscPort->value() == 9000 && form.EditOscHost->text() == QStringLiteral("127.0.0.1");
            form.SpinOscPort->selectAll();
            // Typed without pressing Return. The check at the end shows that OK still picks up the
            // uncommitted text.
            QTest::keyClicks(form.SpinOscPort, QStringLiteral("9100"));
            form.EditOscHost->setText(QStringLiteral(" 0.0.0.0 "));
            QTest::mouseClick(ok ? form.Button1 : form.Button2, Qt::LeftButton);
        });
        EXPECT_EQ(form.Execute(), ok);
        EXPECT_TRUE(shownRight) << ok;
        if (!ok) {
            EXPECT_EQ(RemoteRec.OscPort, 9000);
            EXPECT_EQ(RemoteRec.OscHost, QStringLiteral("127.0.0.1"));
            // Cancel writes nothing, so the settings file is never created.
            EXPECT_FALSE(QFile::exists(dir.Path("vorn.ini")));
        }
    }
    // The port typed and not yet confirmed with Return counts at OK.
    EXPECT_EQ(RemoteRec.OscPort, 9100);
    EXPECT_EQ(RemoteRec.OscHost, QStringLiteral("0.0.0.0"));
    // The MIDI input and the global keys, untouched in the dialog, are written as they were.
    EXPECT_EQ(RemoteRec.MidiIn, QStringLiteral("Port 2"));
    EXPECT_TRUE(RemoteRec.GlobalKeys);
    TMemIniFile ini(dir.Path("vorn.ini"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Remote"), QStringLiteral("OscPort"), {}), QStringLiteral("9100"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Remote"), QStringLiteral("OscHost"), {}), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Remote"), QStringLiteral("MidiIn"), {}), QStringLiteral("Port 2"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Remote"), QStringLiteral("GlobalKeys"), {}), QStringLiteral("1"));
    // A port field at 0 says that OSC is off.
    form.SpinOscPort->setValue(0);
    // QSpinBox shows specialValueText when its value equals its minimum. This passes only if the
    // minimum is 0 and the off text is shown there.
    EXPECT_EQ(form.SpinOscPort->text(), form.SpinOscPort->specialValueText());
}

TEST_F(SetupDialogTest, TheMidiInputIsChosenFromThePortsOrTypedAndGlobalKeysSayWhyTheyCannotWork)
{
    // Port names with a client prefix. The stored "pads" matches none of them exactly.
    form.MidiPorts = [] { return QStringList{QStringLiteral("Pads:Pads MIDI 1"), QStringLiteral("Keys:out")}; };
    RemoteRec.MidiIn = QStringLiteral("pads");
    // Each case: what is done in the box, and the name stored.
    struct Case {
        const char* what;
        std::function<void()> act;
        QString stored;
    };
    // Indices count the off item at 0, so 2 picks "Keys:out". The typed " keys " is stored trimmed
    // as "keys" and is not resolved to a listed port.
    const Case cases[] = {
        {"left alone", [] {}, QStringLiteral("pads")},
        {"a listed port", [this] { form.ComboMidiIn->setCurrentIndex(2); }, QStringLiteral("Keys:out")},
        {"the off item", [this] { form.ComboMidiIn->setCurrentIndex(0); }, QString()},
        {"part of a name typed", [this] {
             form.ComboMidiIn->lineEdit()->selectAll();
             QTest::keyClicks(form.ComboMidiIn->lineEdit(), QStringLiteral(" keys "));
         }, QStringLiteral("keys")},
    };
    for (const Case& c : cases) {
        // Reset before each case, because the previous case's OK changed the stored input.
        RemoteRec.MidiIn = QStringLiteral("pads");
        QStringList offered;
        QString shown;
        WhenShown(form, [&] {
            for (int i = 0; i < form.ComboMidiIn->count(); ++i)
                offered << form.ComboMidiIn->itemText(i);
            shown = form.ComboMidiIn->currentText();
            c.act();
            QTest::mouseClick(form.Button1, Qt::LeftButton);
        });
        ASSERT_TRUE(form.Execute()) << c.what;
        // Item 0 is the off entry, so the listed ports follow from index 1 in the order MidiPorts
        // returned them.
        EXPECT_EQ(offered.mid(1), (QStringList{QStringLiteral("Pads:Pads MIDI 1"), QStringLiteral("Keys:out")})) << c.what;
        // The stored name is shown as it was saved, not replaced by the similar listed port
        // "Pads:Pads MIDI 1".
        EXPECT_EQ(shown, QStringLiteral("pads")) << c.what;
        EXPECT_EQ(RemoteRec.MidiIn, c.stored) << c.what;
    }

    // Global keys that cannot work here: the box is disabled, keeps its value, and the reason is
    // shown with the status.
    for (const bool on : {false, true}) {
        // Both values are tried, to show that a disabled box neither clears nor sets the stored
        // value.
        RemoteRec.GlobalKeys = on;
        form.SetRemoteStatus(QStringLiteral("OSC off"));
        form.SetGlobalKeysUnavailable(QStringLiteral("no X11 display here"));
        bool enabled = true;
        // Starting with values opposite to those expected means the checks pass only if the lambda
        // actually ran and read the box.
        bool checked = !on;
        WhenShown(form, [&] {
            enabled = form.CheckGlobalKeys->isEnabled();
            checked = form.CheckGlobalKeys->isChecked();
            // The point is aimed at the check box's indicator, so the click would toggle an
            // enabled box.
            QTest::mouseClick(form.CheckGlobalKeys, Qt::LeftButton, {}, QPoint(8, 10));  // a disabled box does not change
            QTest::mouseClick(form.Button1, Qt::LeftButton);
        });
        ASSERT_TRUE(form.Execute());
        EXPECT_FALSE(enabled);
        EXPECT_EQ(checked, on);
        EXPECT_EQ(RemoteRec.GlobalKeys, on);
        // The status label carries both the remote status and the reason the global keys cannot
        // work.
        EXPECT_TRUE(form.LabelRemoteStatus->text().contains(QStringLiteral("OSC off")));
        EXPECT_TRUE(form.LabelRemoteStatus->text().contains(QStringLiteral("no X11 display here")));
    }
    // Where they can, the box is the setting.
    form.SetGlobalKeysUnavailable(QString());
    WhenShown(form, [&] {
        // GlobalKeys is true after the last loop pass, so this click turns it off, and OK stores
        // and writes 0.
        QTest::mouseClick(form.CheckGlobalKeys, Qt::LeftButton, {}, QPoint(8, 10));  // on its box
        QTest::mouseClick(form.Button1, Qt::LeftButton);
    });
    ASSERT_TRUE(form.Execute());
    EXPECT_FALSE(RemoteRec.GlobalKeys);
    EXPECT_FALSE(form.LabelRemoteStatus->text().contains(QStringLiteral("no X11 display here")));
    EXPECT_EQ(TMemIniFile(dir.Path("vorn.ini")).ReadString(QStringLiteral("Remote"), QStringLiteral("GlobalKeys"), {}),
              QStringLiteral("0"));
}

// Checks that OK writes the file even when no setting was changed.
TEST_F(SetupDialogTest, OkWithoutChangesStillWritesTheFile)
{
    WhenShown(form, [&] { QTest::mouseClick(form.Button1, Qt::LeftButton); });
    EXPECT_TRUE(form.Execute());
    // The seeded values 24 and 1 reach the file even though nothing was edited.
    EXPECT_EQ(Ini(QStringLiteral("PlayerMax")), QStringLiteral("24"));
    EXPECT_EQ(Ini(QStringLiteral("StopStyle")), QStringLiteral("1"));
}

TEST_F(SetupDialogTest, CancelAndCloseBoxChangeNothingAndTheNextOpeningStartsFromTheSettings)
{
    // CRLF line endings and the extra Keep key make the byte comparison below show the file is
    // left exactly as it was.
    const QByteArray before = "[Setup]\r\nPlayerMax=24\r\nKeep=me\r\n";
    WriteAll(dir.Path("vorn.ini"), before);
    // Cancel and the window's close box must behave alike: both return false and store nothing.
    for (const bool viaCloseBox : {false, true}) {
        WhenShown(form, [&] {
            Type(form.ComboTrackBar1, QStringLiteral("5"));
            // 999 is within the fade range, so only the close path prevents it from being stored.
            Type(form.ComboTrackBar2, QStringLiteral("999"));
            form.ComboBox1->setCurrentIndex(0);
            if (viaCloseBox)
                form.close();
            else
                QTest::mouseClick(form.Button2, Qt::LeftButton);
        });
        EXPECT_FALSE(form.Execute()) << viaCloseBox;
        EXPECT_EQ(SetupRec.PlayerMax, 24);
        EXPECT_EQ(SetupRec.FadeCount, 20);
        EXPECT_EQ(SetupRec.StopStyle, 1);
        // Compared byte for byte, so even a rewrite with the same values would fail.
        EXPECT_EQ(ReadAll(dir.Path("vorn.ini")), before);
    }
    // What was typed before the Cancel is gone at the next opening.
    float shown = 0.0f;
    // Reopening shows 24 from SetupRec, not the 5 typed before the Cancel.
    WhenShown(form, [&] { shown = form.ComboTrackBar1->Value(); });
    EXPECT_FALSE(form.Execute());
    EXPECT_EQ(shown, 24.0f);
}

// Checks how typed text is rounded and limited in the two track bars.
TEST_F(SetupDialogTest, TypedValuesAreRoundedAndHeldToTheirRanges)
{
    // Players run from 1 to 64 and fades from 1 to 1000. Halves round to even: 12.5 gives 12 and
    // 13.5 gives 14. 0 and -7 give 1, and 1e30 gives the maximum.
    struct TCase {
        const char* typed;
        float player;
        float fade;
    } cases[] = {
        {"0", 1.0f, 1.0f},        {"-7", 1.0f, 1.0f},      {"65", 64.0f, 65.0f},
        {"100000", 64.0f, 1000.0f}, {"12.5", 12.0f, 12.0f}, {"13.5", 14.0f, 14.0f},
        {"1e30", 64.0f, 1000.0f},
    };
    for (const TCase& c : cases) {
        // Both values are set to 10 before each case, so a failed parse would leave 10 and show as
        // a mismatch.
        form.ComboTrackBar1->SetValue(10.0f);
        form.ComboTrackBar2->SetValue(10.0f);
        Type(form.ComboTrackBar1, QString::fromLatin1(c.typed));
        Type(form.ComboTrackBar2, QString::fromLatin1(c.typed));
        EXPECT_EQ(form.ComboTrackBar1->Value(), c.player) << c.typed;
        EXPECT_EQ(form.ComboTrackBar2->Value(), c.fade) << c.typed;
    }
    // Text that is no number leaves the value and shows it again.
    Type(form.ComboTrackBar1, QStringLiteral("abc"));
    EXPECT_EQ(form.ComboTrackBar1->Value(), 64.0f);
    EXPECT_EQ(form.ComboTrackBar1->Editor()->text(), QStringLiteral("64"));
}

// Checks that a fractional track bar value is cut down to a whole number when OK is pressed.
TEST_F(SetupDialogTest, ATrackBarValueWithAFractionIsTruncatedAtOk)
{
    WhenShown(form, [&] {
        // The track bar lives in the drop-down, which is opened through its button first.
        form.ComboTrackBar1->DropButton()->click();
        EXPECT_TRUE(form.ComboTrackBar1->IsDroppedDown());
        // Positions are finer than whole numbers: 1 + 63 * 0.4999 = 32.49...
        form.ComboTrackBar1->TrackBar()->setValue(4999);
        EXPECT_GT(form.ComboTrackBar1->Value(), 32.0f);
        EXPECT_LT(form.ComboTrackBar1->Value(), 33.0f);
        // The editor shows the value rounded: 32.49 shows as 32, and 999.99 below shows as 1000.
        EXPECT_EQ(form.ComboTrackBar1->Editor()->text(), QStringLiteral("32"));
        form.ComboTrackBar2->SetValue(999.99f);
        EXPECT_EQ(form.ComboTrackBar2->Editor()->text(), QStringLiteral("1000"));
        // Accepting directly follows the same store path as clicking OK.
        form.accept();
    });
    EXPECT_TRUE(form.Execute());
    // Stored values are truncated, not rounded: 32.49 gives 32 and 999.99 gives 999, while the
    // editor showed 1000.
    EXPECT_EQ(SetupRec.PlayerMax, 32);
    EXPECT_EQ(SetupRec.FadeCount, 999);
}

TEST_F(SetupDialogTest, WindowAndTextsFollowTheInterfaceLanguage)
{
    // The output's rows and then the remote group come below the original controls, which keep
    // their places.
    EXPECT_GE(form.width(), 275);
    // The original controls keep their designed places. The output, preview and buffer rows follow
    // at 136, 168 and 200, 32 pixels apart.
    EXPECT_EQ(form.ComboBox2->geometry(), QRect(136, 136, 129, 22));
    EXPECT_EQ(form.ComboBox4->geometry(), QRect(136, 168, 129, 22));
    // The buffer-size box lines up with the boxes above and may be wider (its items are long); the
    // window keeps its right margin beside it.
    EXPECT_EQ(form.ComboBox3->geometry().topLeft(), QPoint(136, 200));
    EXPECT_EQ(form.ComboBox3->height(), 22);
    EXPECT_GE(form.ComboBox3->width(), 129);
    // The width is the buffer box's right edge plus a 10-pixel margin, and at least 275. A
    // 129-wide box at x 136 gives 136 + 129 + 10 = 275.
    EXPECT_EQ(form.width(), std::max(275, form.ComboBox3->geometry().right() + 1 + 10));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.ComboTrackBar1->geometry(), QRect(136, 8, 129, 22));
    EXPECT_EQ(form.ComboTrackBar2->geometry(), QRect(136, 40, 129, 22));
    EXPECT_EQ(form.ComboBox1->geometry(), QRect(136, 72, 129, 22));
    EXPECT_EQ(form.Button1->geometry(), QRect(56, 104, 80, 22));
    EXPECT_EQ(form.Button2->geometry(), QRect(144, 104, 80, 22));
    EXPECT_GE(form.GroupRemote->geometry().top(), form.ComboBox3->geometry().bottom());
    EXPECT_LE(form.GroupRemote->geometry().bottom(), form.height());
    EXPECT_EQ(form.ComboBox1->count(), 2);
    // The environment variable selects which language's texts are expected. Without it, the
    // English texts must be shown.
    const bool japanese = std::getenv("VORN_EXPECT_JAPANESE") != nullptr;
    if (japanese) {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("設定"));
        EXPECT_EQ(form.Label1->text(), QStringLiteral("プレイヤーの数:"));
        EXPECT_EQ(form.Label2->text(), QStringLiteral("フェードの程度:"));
        EXPECT_EQ(form.Label3->text(), QStringLiteral("全ての音を止める方法:"));
        EXPECT_EQ(form.ComboBox1->itemText(0), QStringLiteral("強制停止"));
        EXPECT_EQ(form.ComboBox1->itemText(1), QStringLiteral("フェードアウトできる"));
        EXPECT_EQ(form.Button2->text(), QStringLiteral("キャンセル"));
        EXPECT_EQ(form.GroupRemote->title(), QStringLiteral("リモート"));
    } else {
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Setup"));
        EXPECT_EQ(form.Label1->text(), QStringLiteral("Media Player Count:"));
        EXPECT_EQ(form.Label2->text(), QStringLiteral("Fade Count:"));
        EXPECT_EQ(form.Label3->text(), QStringLiteral("Stop All Style:"));
        EXPECT_EQ(form.ComboBox1->itemText(0), QStringLiteral("Forced Stop"));
        EXPECT_EQ(form.ComboBox1->itemText(1), QStringLiteral("Stop with Fade Option"));
        EXPECT_EQ(form.Button2->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(form.GroupRemote->title(), QStringLiteral("Remote"));
    }
    EXPECT_EQ(form.Button1->text(), QStringLiteral("OK"));
    // Every stop style is read whole in the closed box, which stays where it was designed.
    EXPECT_EQ(form.ComboBox1->geometry(), QRect(136, 72, 129, 22));
    // The edit field's rectangle comes from the style, so the check measures the space actually
    // left beside the drop arrow.
    QStyleOptionComboBox opt;
    opt.initFrom(form.ComboBox1);
    const QRect field = form.ComboBox1->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                                QStyle::SC_ComboBoxEditField, form.ComboBox1);
    const QFontMetrics metrics(form.ComboBox1->font());
    for (int i = 0; i < form.ComboBox1->count(); ++i)
        EXPECT_LE(metrics.horizontalAdvance(form.ComboBox1->itemText(i)), field.width())
            << form.ComboBox1->itemText(i).toStdString();
    // QFont::pixelSize is -1 for a font sized in points. This check therefore also requires the
    // box's font to be set in pixels.
    EXPECT_GE(form.ComboBox1->font().pixelSize(), 8);
    // Every buffer size with its latency is read whole in the closed box, at the dialog's own text size.
    opt.initFrom(form.ComboBox3);
    const QRect bufferField = form.ComboBox3->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                                      QStyle::SC_ComboBoxEditField, form.ComboBox3);
    const QFontMetrics bufferMetrics(form.ComboBox3->font());
    EXPECT_EQ(form.ComboBox3->font().pixelSize(), 12);
    // Seven buffer sizes are offered. The next test shows they run in doubling steps from 64 to
    // 4096 frames.
    ASSERT_EQ(form.ComboBox3->count(), 7);
    for (int i = 0; i < form.ComboBox3->count(); ++i)
        EXPECT_LE(bufferMetrics.horizontalAdvance(form.ComboBox3->itemText(i)), bufferField.width())
            << form.ComboBox3->itemText(i).toStdString();
}

// Checks that the output device and buffer size are offered, kept when absent, stored, written and
// applied.
TEST_F(SetupDialogTest, OutputDeviceAndBufferSizeAreOfferedStoredAndApplied)
{
    const bool ja = std::getenv("VORN_EXPECT_JAPANESE") != nullptr;
    // A stored device missing from DeviceNames is appended as the last item. Here that makes 4
    // items: system default, the two listed devices, and "Gone USB".
    AudioSetupRec.OutputDevice = QStringLiteral("Gone USB");  // stored, but no longer listed
    AudioSetupRec.BufferFrames = 512;
    WhenShown(form, [&] {
        ASSERT_EQ(form.ComboBox2->count(), 4);
        EXPECT_EQ(form.ComboBox2->itemText(0), ja ? QStringLiteral("システムの既定") : QStringLiteral("System default"));
        // The system default item carries the empty name as its data; that empty name is what gets
        // stored.
        EXPECT_EQ(form.ComboBox2->itemData(0).toString(), QString());
        EXPECT_EQ(form.ComboBox2->itemText(1), QStringLiteral("Null Output A"));
        EXPECT_EQ(form.ComboBox2->itemData(3).toString(), QStringLiteral("Gone USB"));
        EXPECT_EQ(form.ComboBox2->currentIndex(), 3);  // the stored choice is kept, marked as absent
        EXPECT_TRUE(form.ComboBox2->currentText().startsWith(QStringLiteral("Gone USB (")));
        ASSERT_EQ(form.ComboBox3->count(), 7);
        EXPECT_EQ(form.ComboBox3->currentData().toInt(), 512);
        // The latency of one buffer at 48 kHz.
        EXPECT_EQ(form.ComboBox3->itemText(0), ja ? QStringLiteral("64 フレーム (1.3 ms)") : QStringLiteral("64 frames (1.3 ms)"));
        EXPECT_EQ(form.ComboBox3->itemText(2), ja ? QStringLiteral("256 フレーム (5.3 ms)") : QStringLiteral("256 frames (5.3 ms)"));
        EXPECT_EQ(form.ComboBox3->itemText(6), ja ? QStringLiteral("4096 フレーム (85.3 ms)") : QStringLiteral("4096 frames (85.3 ms)"));
        // Index 2 is "Null Output B", and buffer index 1 is 128 frames.
        form.ComboBox2->setCurrentIndex(2);
        form.ComboBox3->setCurrentIndex(1);
        form.accept();
    });
    ASSERT_TRUE(form.Execute());
    EXPECT_EQ(AudioSetupRec.OutputDevice, QStringLiteral("Null Output B"));
    EXPECT_EQ(AudioSetupRec.BufferFrames, 128);
    // OK applied the new output once, with the values just stored.
    EXPECT_EQ(applied, QStringList{QStringLiteral("Null Output B|128")});
    TMemIniFile ini(dir.Path("vorn.ini"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Audio"), QStringLiteral("OutputDevice"), {}), QStringLiteral("Null Output B"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Audio"), QStringLiteral("BufferFrames"), 0), 128);

    // Cancel changes nothing and applies nothing; "System default" stores the empty name.
    WhenShown(form, [&] {
        // "Null Output B" is listed, so no extra absent item is added.
        EXPECT_EQ(form.ComboBox2->count(), 3);  // listed again: nothing absent to keep
        EXPECT_EQ(form.ComboBox2->currentIndex(), 2);
        form.ComboBox2->setCurrentIndex(0);
        form.reject();
    });
    // Cancel leaves the stored device alone and does not call ApplyAudio; the count of 2 below
    // shows this.
    EXPECT_FALSE(form.Execute());
    EXPECT_EQ(AudioSetupRec.OutputDevice, QStringLiteral("Null Output B"));
    WhenShown(form, [&] {
        form.ComboBox2->setCurrentIndex(0);
        form.accept();
    });
    EXPECT_TRUE(form.Execute());
    EXPECT_EQ(AudioSetupRec.OutputDevice, QString());
    EXPECT_EQ(applied.size(), 2);
    // The system default is applied with an empty device name, which gives "|128".
    EXPECT_EQ(applied.last(), QStringLiteral("|128"));
}

// Checks that the preview device is offered below the output, then stored, written and applied.
TEST_F(SetupDialogTest, PreviewDeviceIsOfferedBelowTheOutputStoredAndApplied)
{
    const bool ja = std::getenv("VORN_EXPECT_JAPANESE") != nullptr;
    EXPECT_EQ(form.Label6->text(), ja ? QStringLiteral("試聴装置:") : QStringLiteral("Preview Device:"));
    // The preview box sits wholly below the output box.
    EXPECT_LT(form.ComboBox2->geometry().bottom(), form.ComboBox4->geometry().top());
    struct TCase {
        const char* stored;
        int count;         // items offered
        int current;       // the stored choice
        int pick;
        const char* kept;  // what OK stores
    };
    // Items are "Same as output" at 0, then A at 1 and B at 2, with an absent stored device added
    // at 3. Picking index 0 stores the empty name.
    const TCase cases[] = {
        {"", 3, 0, 2, "Null Output B"},           // as the output, then a device of its own
        {"Null Output B", 3, 2, 0, ""},           // back to the output's device
        {"Gone Phones", 4, 3, 3, "Gone Phones"},  // absent, kept and marked
        {"Gone Phones", 4, 3, 1, "Null Output A"},
    };
    for (const TCase& c : cases) {
        // The trace also labels failures inside the lambda, because the lambda runs within Execute
        // while this scope is active.
        SCOPED_TRACE(c.stored);
        // Reset on each pass, so every case starts from the same output device.
        AudioSetupRec.OutputDevice = QStringLiteral("Null Output A");
        AudioSetupRec.PreviewDevice = QString::fromUtf8(c.stored);
        WhenShown(form, [&] {
            ASSERT_EQ(form.ComboBox4->count(), c.count);
            EXPECT_EQ(form.ComboBox4->itemText(0), ja ? QStringLiteral("出力装置と同じ") : QStringLiteral("Same as output"));
            EXPECT_EQ(form.ComboBox4->itemData(0).toString(), QString());
            EXPECT_EQ(form.ComboBox4->currentIndex(), c.current);
            if (c.count == 4) {
                EXPECT_TRUE(form.ComboBox4->itemText(3).startsWith(QStringLiteral("Gone Phones (")));
            }
            // Changing the preview choice must not move the output box's selection.
            EXPECT_EQ(form.ComboBox2->currentData().toString(), QStringLiteral("Null Output A"));
            form.ComboBox4->setCurrentIndex(c.pick);
            form.accept();
        });
        ASSERT_TRUE(form.Execute());
        EXPECT_EQ(AudioSetupRec.PreviewDevice, QString::fromUtf8(c.kept));
        EXPECT_EQ(AudioSetupRec.OutputDevice, QStringLiteral("Null Output A"));
        TMemIniFile ini(dir.Path("vorn.ini"));
        EXPECT_EQ(ini.ReadString(QStringLiteral("Audio"), QStringLiteral("PreviewDevice"), QStringLiteral("<none>")),
                  QString::fromUtf8(c.kept));
    }
    // Every OK applies the outputs, even when only the preview changed. Four cases therefore give
    // four applies.
    EXPECT_EQ(applied.size(), 4);  // every OK applies the outputs
}
