// Key triggering on the real main window: key events go through the application's keyboard layer,
// the polling step runs as the timer would run it, and the key-down path runs it at once.

#include "PlayFixture.h"

#include "audio/AudioEngine.h"
#include "controls/uFlatBtn.h"
#include "model/PlayerTable.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QToolButton>

using namespace vorn;
using namespace vorn::test;

namespace {

// X11 key symbols and keycodes, as a real keyboard delivers them.
constexpr quint32 XK_Shift_L = 0xffe1, XK_Shift_R = 0xffe2, XK_F1 = 0xffbe, XK_backslash = '\\';
constexpr quint32 KC_Shift_L = 50, KC_Shift_R = 62, KC_F1 = 67, KC_backslash = 51;

constexpr int KeyF1 = 71, KeyF2 = 72, KeyShift = 41, KeyLShift = 84, KeyRShift = 85, KeyBackslash = 98,
              KeyBackslash2 = 101;

class KeyTrigger : public PlayFixture {
protected:
    // Tiles 0..n-1, each with its own tone, bound to the given keys.
    void Bind(std::initializer_list<int> keys)
    {
        int i = 0;
        for (int key : keys) {
            Load(i, {Tone(QStringLiteral("k%1.wav").arg(i), 5.0)});
            PlayerTable[i].Key = key;
            Form->ZAMBOPlayerUpdate(i);
            ++i;
        }
    }
    void Key(QEvent::Type type, int key, quint32 keysym = 0, quint32 scan = 0, bool autoRepeat = false)
    {
        QKeyEvent ev(type, key, Qt::NoModifier, scan, keysym, 0, QString(), autoRepeat);
        QApplication::sendEvent(Form.get(), &ev);
    }
    void Press(int key, quint32 keysym = 0, quint32 scan = 0) { Key(QEvent::KeyPress, key, keysym, scan); }
    void Release(int key, quint32 keysym = 0, quint32 scan = 0)
    {
        Key(QEvent::KeyRelease, key, keysym, scan);
    }
    void Poll() { Form->Timer2Timer(); }
    // The key-down path only (posted events, no timers).
    void RunPosted() { QCoreApplication::sendPostedEvents(); }

    void TearDown() override
    {
        QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
        QCoreApplication::sendEvent(qApp, &inactive);  // nothing stays down for the next test
        PlayFixture::TearDown();
    }
};

}  // namespace

TEST_F(KeyTrigger, HeldKeyFiresOncePerPress)
{
    MakeForm(4, 10, 0);
    Bind({KeyF1});
    Press(Qt::Key_F1, XK_F1, KC_F1);
    Poll();
    EXPECT_TRUE(Playing(0));
    for (int k = 0; k < 40; ++k)  // two seconds of polling while the key is held
        Poll();
    EXPECT_TRUE(Playing(0));
    Release(Qt::Key_F1, XK_F1, KC_F1);
    Poll();
    EXPECT_TRUE(Playing(0));
    Press(Qt::Key_F1, XK_F1, KC_F1);
    Poll();
    EXPECT_EQ(Player(0).State(), TMediaState::Stopped) << "the second press runs the click again";
}

TEST_F(KeyTrigger, AutoRepeatDoesNotFireAgain)
{
    MakeForm(4, 10, 0);
    Bind({KeyF1});
    Press(Qt::Key_F1, XK_F1, KC_F1);
    Poll();
    ASSERT_TRUE(Playing(0));
    for (int k = 0; k < 10; ++k) {
        Key(QEvent::KeyRelease, Qt::Key_F1, XK_F1, KC_F1, true);
        Poll();
        Key(QEvent::KeyPress, Qt::Key_F1, XK_F1, KC_F1, true);
        RunPosted();
        Poll();
    }
    EXPECT_TRUE(Playing(0));
}

TEST_F(KeyTrigger, WhichPlayersAKeyFires)
{
    struct TCase {
        const char* name;
        std::vector<int> keys;  // the tiles' keys
        int qtKey;
        quint32 keysym;
        quint32 scan;
        std::vector<bool> fired;
    };
    const TCase cases[] = {
        {"two players on F1: the lower index only",
         {KeyF2, KeyF1, KeyF1},
         Qt::Key_F1,
         XK_F1,
         KC_F1,
         {false, true, false}},
        {"98 and 101 have their own latches",
         {KeyBackslash, KeyBackslash2, KeyF1},
         Qt::Key_Backslash,
         XK_backslash,
         KC_backslash,
         {true, true, false}},
        {"left Shift",
         {KeyLShift, KeyRShift, KeyShift},
         Qt::Key_Shift,
         XK_Shift_L,
         KC_Shift_L,
         {true, false, true}},
        {"right Shift",
         {KeyLShift, KeyRShift, KeyShift},
         Qt::Key_Shift,
         XK_Shift_R,
         KC_Shift_R,
         {false, true, true}},
        {"key 0 never fires", {0, KeyF1}, Qt::Key_F1, XK_F1, KC_F1, {false, true}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeForm(4, 10, 0);
        for (size_t i = 0; i < c.keys.size(); ++i) {
            Load(static_cast<int>(i), {Tone(QStringLiteral("k%1.wav").arg(i), 5.0)});
            PlayerTable[i].Key = c.keys[i];
        }
        Press(c.qtKey, c.keysym, c.scan);
        Poll();
        for (size_t i = 0; i < c.fired.size(); ++i)
            EXPECT_EQ(Playing(static_cast<int>(i)), c.fired[i]) << "tile " << i;
        Release(c.qtKey, c.keysym, c.scan);
        Form.reset();
        InitPlayerTable();
    }
}

TEST_F(KeyTrigger, KeyModeOffIgnoresKeys)
{
    MakeForm(4, 10, 0);
    Bind({KeyF1, KeyF2});
    ASSERT_TRUE(Form->FlatBtn4->Down());
    Form->FlatBtn4Execute(Form->FlatBtn4);
    EXPECT_FALSE(Form->FlatBtn4->Down());
    EXPECT_FALSE(Form->Timer2.isActive());

    // A press and release made while key mode is off is not replayed when it goes on.
    Press(Qt::Key_F2);
    QTest::qWait(120);
    Release(Qt::Key_F2);
    EXPECT_FALSE(Playing(1));
    // A key still held when key mode goes on fires at the first poll (the latches were cleared).
    Press(Qt::Key_F1);
    QTest::qWait(120);
    EXPECT_FALSE(Playing(0));
    Form->FlatBtn4Execute(Form->FlatBtn4);
    EXPECT_TRUE(Form->Timer2.isActive());
    Poll();
    EXPECT_TRUE(Playing(0));
    EXPECT_FALSE(Playing(1));
}

TEST_F(KeyTrigger, LosingTheFocusReleasesHeldKeys)
{
    MakeForm(4, 10, 0);
    Bind({KeyF1});
    Press(Qt::Key_F1, XK_F1, KC_F1);
    Poll();
    ASSERT_TRUE(Playing(0));
    // The release happens in another program's window; this one only learns it lost the focus.
    QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
    QCoreApplication::sendEvent(qApp, &inactive);
    Poll();
    EXPECT_TRUE(Playing(0));
    QApplicationStateChangeEvent active(Qt::ApplicationActive);
    QCoreApplication::sendEvent(qApp, &active);
    // Back in the window, the next press is a new press.
    Press(Qt::Key_F1, XK_F1, KC_F1);
    Poll();
    EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
}

TEST_F(KeyTrigger, KeyDownStartsTheCueWithoutWaitingForThePoll)
{
    MakeForm(4, 10, 0);
    Bind({KeyF1, KeyF1});
    Render(100);
    Press(Qt::Key_F1, XK_F1, KC_F1);
    RunPosted();
    EXPECT_TRUE(Playing(0));
    EXPECT_FALSE(Playing(1)) << "the same latch rules as the poll";
    // The sound is in the very next output buffer.
    const int frames = AudioEngine().BufferFrames();
    std::vector<float> buffer(static_cast<size_t>(frames) * 2);
    AudioEngine().Render(buffer.data(), frames);
    EXPECT_NEAR(buffer[2 * static_cast<size_t>(frames) - 2], 0.4, 1e-4);
    // The poll that follows sees the latch set and does not fire the press again.
    Poll();
    RunPosted();
    EXPECT_TRUE(Playing(0));
}

TEST_F(KeyTrigger, PressesShorterThanTheStepStillFire)
{
    MakeForm(4, 10, 0);
    Bind({KeyF1, KeyF2});
    // Down and up before the event loop gets to the step: the press still counts.
    Press(Qt::Key_F1, XK_F1, KC_F1);
    Release(Qt::Key_F1, XK_F1, KC_F1);
    RunPosted();
    EXPECT_TRUE(Playing(0));
    // The next press fires again without a poll having seen the key up.
    Press(Qt::Key_F1, XK_F1, KC_F1);
    RunPosted();
    EXPECT_EQ(Player(0).State(), TMediaState::Stopped);
    Release(Qt::Key_F1, XK_F1, KC_F1);
    Press(Qt::Key_F1, XK_F1, KC_F1);
    RunPosted();
    EXPECT_TRUE(Playing(0));
    // Another key's press and release in between leaves the held key's latch alone.
    Press(Qt::Key_F2);
    Release(Qt::Key_F2);
    RunPosted();
    Poll();
    EXPECT_TRUE(Playing(0));
    EXPECT_TRUE(Playing(1));
}

TEST_F(KeyTrigger, KeysAreIgnoredWhileThePropertyDialogIsOpen)
{
    MakeForm(4, 10, 0);
    Bind({KeyF1});
    bool sawPlay = true;
    Form->PropertyExecute = [&](int, TMediaTime) {
        Press(Qt::Key_F1, XK_F1, KC_F1);
        RunPosted();
        QTest::qWait(120);
        sawPlay = Playing(0);
        Release(Qt::Key_F1, XK_F1, KC_F1);
        return false;
    };
    Form->SpeedButton5Click(Tile(0).SpeedButton5);
    EXPECT_FALSE(sawPlay);
    EXPECT_TRUE(Form->Timer2.isActive());
    Press(Qt::Key_F1, XK_F1, KC_F1);
    RunPosted();
    EXPECT_TRUE(Playing(0));
}

TEST_F(KeyTrigger, AKeyReleasedWhileAPollLetsEventsRunDoesNotFireAgain)
{
    // Tile 1's key is held and has fired.  The next poll fires tile 0's new press and lets pending
    // events run; among them is tile 1's release, which clears its latch.  The poll must test tile 1
    // against the state after those events (key up), not the copy it took before (key down).
    constexpr quint32 XK_F2 = 0xffbf, KC_F2 = 68;
    MakeForm(4, 10, 0);
    Bind({KeyF1, KeyF2});
    Press(Qt::Key_F2, XK_F2, KC_F2);
    RunPosted();
    Poll();
    ASSERT_TRUE(Playing(1));
    ASSERT_FALSE(Playing(0));

    Press(Qt::Key_F1, XK_F1, KC_F1);  // its key-down step is posted and runs inside the poll
    QCoreApplication::postEvent(Form.get(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_F2, Qt::NoModifier,
                                                          KC_F2, XK_F2, 0));
    Poll();
    EXPECT_TRUE(Playing(0));
    EXPECT_TRUE(Playing(1)) << "the released key fired its cue a second time";

    // The key's next real press still fires.
    Release(Qt::Key_F1, XK_F1, KC_F1);
    Press(Qt::Key_F2, XK_F2, KC_F2);
    Poll();
    EXPECT_EQ(Player(1).State(), TMediaState::Stopped);
}
