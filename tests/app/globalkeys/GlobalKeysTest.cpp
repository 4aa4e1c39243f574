// Global keys on a real X server: the board's window and another program's window (an X client of
// the test's own) on the same display, the other one holding the focus, and keys typed through the
// XTEST extension (xdotool), as a person's keyboard would type them.

#include "GlobalKeysEnv.h"

#include "app/play/PlayFixture.h"

#include "controls/uFlatBtn.h"
#include "dialogs/RemoteRec.h"
#include "model/KeyTable.h"
#include "model/PlayerTable.h"
#include "platform/GlobalKeys.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <set>

using namespace vorn;
using namespace vorn::test;

namespace {

// Another program's window: its own connection to the X server, a window that takes the focus and
// counts the key presses it gets.
class TOtherWindow {
public:
    TOtherWindow()
    {
        FC = xcb_connect(XDisplay.c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FC)).data;
        FW = xcb_generate_id(FC);
        const uint32_t values[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
        xcb_create_window(FC, XCB_COPY_FROM_PARENT, FW, screen->root, 400, 300, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, values);
        xcb_map_window(FC, FW);
        xcb_flush(FC);
        Focus();
    }
    ~TOtherWindow() { xcb_disconnect(FC); }
    TOtherWindow(const TOtherWindow&) = delete;
    TOtherWindow& operator=(const TOtherWindow&) = delete;

    void Focus()
    {
        // The window must be viewable to take the focus.
        WaitFor([this] {
            auto* a = xcb_get_window_attributes_reply(FC, xcb_get_window_attributes(FC, FW), nullptr);
            const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
            return viewable;
        });
        xcb_set_input_focus(FC, XCB_INPUT_FOCUS_POINTER_ROOT, FW, XCB_CURRENT_TIME);
        xcb_flush(FC);
    }
    bool HasFocus()
    {
        auto* r = xcb_get_input_focus_reply(FC, xcb_get_input_focus(FC), nullptr);
        const bool mine = r && r->focus == FW;
        std::free(r);
        return mine;
    }
    // Takes a key from the whole display, as a program with its own global shortcut does.
    bool GrabKeycode(uint8_t keycode)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(FC)).data->root;
        xcb_generic_error_t* e = xcb_request_check(
            FC, xcb_grab_key_checked(FC, 0, root, 0, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(e);
        return e == nullptr;
    }
    // The keycode that types `sym` without Shift; 0 when none does.
    uint8_t Keycode(uint32_t sym)
    {
        const xcb_setup_t* setup = xcb_get_setup(FC);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map = xcb_get_keyboard_mapping_reply(
            FC, xcb_get_keyboard_mapping(FC, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
        uint8_t found = 0;
        if (map) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
            for (int k = 0; k < count && !found; ++k)
                if (syms[k * map->keysyms_per_keycode] == sym)
                    found = static_cast<uint8_t>(setup->min_keycode + k);
            std::free(map);
        }
        return found;
    }
    // Key presses that reached the window since the last call.
    int TakePresses()
    {
        xcb_aux_sync();
        int n = 0;
        while (xcb_generic_event_t* e = xcb_poll_for_event(FC)) {
            if ((e->response_type & 0x7f) == XCB_KEY_PRESS)
                ++n;
            std::free(e);
        }
        return n;
    }

private:
    void xcb_aux_sync()
    {
        std::free(xcb_get_input_focus_reply(FC, xcb_get_input_focus(FC), nullptr));
    }
    xcb_connection_t* FC = nullptr;
    xcb_window_t FW = 0;
};

int KeyIndex(uint8_t code)
{
    for (int k = 1; k < KeyTableSize; ++k)
        if (KeyTable[k].code == code)
            return k;
    return 0;
}

class GlobalKeysTest : public PlayFixture {
protected:
    void SetUp() override
    {
        if (!XMissing.empty())
            GTEST_SKIP() << "no X server for the global key tests: " << XMissing;
        Xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (Xdotool.isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        PlayFixture::SetUp();
        MakeForm(3, 10, 0);
        Load(0, {Tone(QStringLiteral("a.wav"), 30.0)});
        Load(1, {Tone(QStringLiteral("f5.wav"), 30.0)});
        PlayerTable[0].Key = KeyIndex('A');
        PlayerTable[1].Key = KeyIndex(116);  // F5
        Other = std::make_unique<TOtherWindow>();
        ASSERT_TRUE(WaitFor([this] { return Other->HasFocus(); }));
        Other->TakePresses();
    }
    void TearDown() override
    {
        Other.reset();
        if (XMissing.empty() && !Xdotool.isEmpty())
            PlayFixture::TearDown();
    }
    // Types one key (press and release) on the display's keyboard, as xdotool names it; `how` may
    // be "keydown" or "keyup" for half of it.
    void Type(const char* key, const char* how = "key")
    {
        QProcess p;
        p.start(Xdotool, {QString::fromLatin1(how), QString::fromLatin1(key)});
        ASSERT_TRUE(p.waitForFinished(10000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    // Types a key the other window gets (it is not grabbed) and waits until it has it; what the board
    // would have done with it has had time to happen by then.
    void TypeToOther(const char* key)
    {
        Type(key);
        int presses = 0;
        EXPECT_TRUE(WaitFor([&] { return (presses += Other->TakePresses()) > 0; })) << key << " did not reach the other window";
        QTest::qWait(50);
    }

    QString Xdotool;
    std::unique_ptr<TOtherWindow> Other;
};

}  // namespace

TEST_F(GlobalKeysTest, BoundKeysFireWhileAnotherWindowHasTheFocusWhateverTheLockKeys)
{
    EXPECT_TRUE(TGlobalKeys::Unavailable().isEmpty()) << TGlobalKeys::Unavailable().toStdString();
    RemoteRec.GlobalKeys = true;
    Form->RemoteApply();
    ASSERT_TRUE(Form->GlobalKeys);
    EXPECT_EQ(Form->GlobalKeys->Codes(), (std::set<uint8_t>{'A', 116}));
    EXPECT_TRUE(Form->GlobalKeys->Refused().empty());
    EXPECT_TRUE(Form->RemoteStatus.contains(QStringLiteral("global keys on"))) << Form->RemoteStatus.toStdString();

    Type("a");
    ASSERT_TRUE(WaitFor([this] { return Playing(0); }));
    EXPECT_FALSE(Playing(1));
    EXPECT_EQ(Other->TakePresses(), 0);  // the board took the key
    EXPECT_TRUE(Other->HasFocus());      // and the other window kept the focus
    Type("F5");
    ASSERT_TRUE(WaitFor([this] { return Playing(1); }));
    Type("a");  // a second press toggles, as a key in the window does
    ASSERT_TRUE(WaitFor([this] { return !Playing(0); }));
    EXPECT_TRUE(Playing(1));

    // With Caps Lock and then Num Lock on as well: the grabs cover those states.
    TypeToOther("Caps_Lock");
    Type("a");
    EXPECT_TRUE(WaitFor([this] { return Playing(0); })) << "with Caps Lock";
    TypeToOther("Num_Lock");
    Type("a");
    EXPECT_TRUE(WaitFor([this] { return !Playing(0); })) << "with Caps Lock and Num Lock";
    TypeToOther("Caps_Lock");
    Type("F5");
    EXPECT_TRUE(WaitFor([this] { return !Playing(1); })) << "with Num Lock";
    TypeToOther("Num_Lock");
    EXPECT_EQ(Other->TakePresses(), 0);
    // Keys no tile is bound to stay with the other window.
    TypeToOther("b");
    EXPECT_FALSE(Playing(0) || Playing(1) || Playing(2));
    EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(GlobalKeysTest, WithoutTheSettingTheKeysStayWithTheOtherWindow)
{
    RemoteRec.GlobalKeys = false;
    Form->RemoteApply();
    EXPECT_TRUE(!Form->GlobalKeys || Form->GlobalKeys->Codes().empty());
    TypeToOther("a");
    TypeToOther("F5");
    EXPECT_FALSE(Playing(0));
    EXPECT_FALSE(Playing(1));
    // Switched on, the same key fires; switched off again, it goes back to the other window.
    RemoteRec.GlobalKeys = true;
    Form->RemoteApply();
    Type("a");
    ASSERT_TRUE(WaitFor([this] { return Playing(0); }));
    RemoteRec.GlobalKeys = false;
    Form->RemoteApply();
    TypeToOther("a");
    EXPECT_TRUE(Playing(0));
}

TEST_F(GlobalKeysTest, TheGrabsAreReleasedWhileKeyModeIsOffAndWhileThePropertyDialogIsOpen)
{
    RemoteRec.GlobalKeys = true;
    Form->RemoteApply();
    Form->FlatBtn4Execute(Form->FlatBtn4);  // key mode off
    ASSERT_FALSE(Form->TriggersArmed());
    TypeToOther("a");
    EXPECT_FALSE(Playing(0));
    Form->FlatBtn4Execute(Form->FlatBtn4);  // on again
    Type("a");
    ASSERT_TRUE(WaitFor([this] { return Playing(0); }));

    bool typedInDialog = false;
    bool playingInDialog = true;
    Form->PropertyExecute = [&](int, TMediaTime) {
        TypeToOther("F5");
        typedInDialog = true;
        playingInDialog = Playing(1);
        return false;
    };
    Form->SpeedButton5Click(Tile(1).SpeedButton5);
    EXPECT_TRUE(typedInDialog);
    EXPECT_FALSE(playingInDialog);
    // Closed again: the keys are the board's.
    Type("F5");
    EXPECT_TRUE(WaitFor([this] { return Playing(1); }));
    EXPECT_EQ(Other->TakePresses(), 0);
    // A key changed in a tile is grabbed at the next tick.
    PlayerTable[2].Key = KeyIndex('C');
    Load(2, {Tone(QStringLiteral("c.wav"), 30.0)});
    Tick();
    EXPECT_TRUE(Form->GlobalKeys->Codes().count('C'));
    Type("c");
    EXPECT_TRUE(WaitFor([this] { return Playing(2); }));
}

TEST_F(GlobalKeysTest, AHeldKeyFiresOnceAndAKeyAnotherProgramHoldsIsSaid)
{
    RemoteRec.GlobalKeys = true;
    Form->RemoteApply();
    // Held past the keyboard's repeat delay: the repeats are no new presses.
    Type("a", "keydown");
    ASSERT_TRUE(WaitFor([this] { return Playing(0); }));
    int flips = 0;
    bool was = true;
    for (int t = 0; t < 60; ++t) {
        QTest::qWait(20);
        flips += Playing(0) != was;
        was = Playing(0);
    }
    EXPECT_EQ(flips, 0);
    EXPECT_TRUE(Playing(0));
    Type("a", "keyup");
    QTest::qWait(100);
    EXPECT_TRUE(Playing(0));
    Type("a");
    EXPECT_TRUE(WaitFor([this] { return !Playing(0); }));

    // Another program took F5 first: the board leaves it there and says so.
    RemoteRec.GlobalKeys = false;
    Form->RemoteApply();
    const uint8_t f5 = Other->Keycode(0xffc2);
    ASSERT_NE(f5, 0);
    ASSERT_TRUE(Other->GrabKeycode(f5));
    RemoteRec.GlobalKeys = true;
    Form->RemoteApply();
    ASSERT_TRUE(Form->GlobalKeys);
    EXPECT_EQ(Form->GlobalKeys->Refused(), (std::set<uint8_t>{116}));
    EXPECT_TRUE(Form->RemoteStatus.contains(QStringLiteral("F5"))) << Form->RemoteStatus.toStdString();
    EXPECT_TRUE(Form->LbRemote->isVisibleTo(Form.get()));
    TypeToOther("F5");
    EXPECT_FALSE(Playing(1));
    Type("a");  // the others are the board's all the same
    EXPECT_TRUE(WaitFor([this] { return Playing(0); }));
}
