// The keyboard state kept from the application's key events: the code mapping, left and right
// modifiers, auto-repeat, releases after the character changed, and focus loss.

#include "platform/KeyboardState.h"

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <set>

using namespace vorn;

namespace {

// X11 key symbols and keycodes of a real keyboard, as xcb hands them over.
constexpr quint32 XK_Shift_L = 0xffe1, XK_Shift_R = 0xffe2, XK_Control_L = 0xffe3, XK_Control_R = 0xffe4,
                  XK_Alt_L = 0xffe9, XK_Alt_R = 0xffea, XK_Meta_L = 0xffe7, XK_AltGr = 0xfe03;
// Native scan codes passed with the events; the tests use them only to mark which physical key a
// press or release came from.
constexpr quint32 KC_Shift_L = 50, KC_Shift_R = 62, KC_1 = 10, KC_0 = 19, KC_F1 = 67, KC_Ctrl_L = 37;

// Builds one key press from a Qt key, modifiers, native key symbol and scan code, and returns the
// codes CodesOf maps it to as a set, so order and duplicates do not matter. Zero for keysym or
// scan means no native data, as in a synthesized event.
std::set<int> Codes(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, quint32 keysym = 0,
                    quint32 scan = 0)
{
    // The constructor takes the scan code before the native virtual key (here the X11 symbol); the
    // native modifiers are zero.
    QKeyEvent ev(QEvent::KeyPress, key, mods, scan, keysym, 0);
    const TKeyCodes codes = TKeyboardState::CodesOf(ev);
    std::set<int> out;
    for (int i = 0; i < codes.Count; ++i)
        out.insert(codes.Code[i]);
    return out;
}

// Uses the one process-wide TKeyboardState and releases every key before and after each test, so
// no key held in one test is still down in the next. Events go through the application to a fresh
// widget so the state's application-level watch sees them.
class KeyboardStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        State = &TKeyboardState::Instance();
        State->ReleaseAll();
        Target.reset(new QWidget);
    }
    void TearDown() override { State->ReleaseAll(); }

    // Delivers one key event at once through the application; autoRepeat marks the repeats a held
    // key produces, which the state must not count as presses or releases.
    void Send(QEvent::Type type, int key, quint32 keysym = 0, quint32 scan = 0, bool autoRepeat = false,
              Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent ev(type, key, mods, scan, keysym, 0, QString(), autoRepeat);
        QApplication::sendEvent(Target.get(), &ev);
    }
    void Press(int key, quint32 keysym = 0, quint32 scan = 0) { Send(QEvent::KeyPress, key, keysym, scan); }
    void Release(int key, quint32 keysym = 0, quint32 scan = 0)
    {
        Send(QEvent::KeyRelease, key, keysym, scan);
    }
    // Reads the whole 256-entry array and tests bit 0x80, the only bit ever set for a key that is
    // down.
    bool Down(int code) const
    {
        TKeyboardStateArray s;
        GetKeyboardState(s);
        return (s[code] & 0x80) != 0;
    }

    TKeyboardState* State = nullptr;
    std::unique_ptr<QWidget> Target;
};

}  // namespace

// Each Qt key, with the keypad modifier where given, must give exactly the listed virtual-key
// codes; an empty set means no code at all. For example, Key_0 gives 48 but 96 with the keypad
// modifier, and Backtab still gives Tab's 9.
TEST(KeyboardMapping, KeysGiveTheirVirtualKeyCodes)
{
    struct TCase {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        std::set<int> codes;
    };
    const Qt::KeyboardModifiers kp = Qt::KeypadModifier;
    const TCase cases[] = {
        {"A", Qt::Key_A, {}, {65}},
        {"Z with Shift", Qt::Key_Z, Qt::ShiftModifier, {90}},
        {"0", Qt::Key_0, {}, {48}},
        {"9", Qt::Key_9, {}, {57}},
        {"keypad 0", Qt::Key_0, kp, {96}},
        {"keypad 9", Qt::Key_9, kp, {105}},
        {"keypad *", Qt::Key_Asterisk, kp, {106}},
        {"keypad +", Qt::Key_Plus, kp, {107}},
        {"keypad -", Qt::Key_Minus, kp, {109}},
        {"keypad .", Qt::Key_Period, kp, {110}},
        {"keypad /", Qt::Key_Slash, kp, {111}},
        {"keypad Enter", Qt::Key_Enter, kp, {13}},
        {"keypad 5 without Num Lock", Qt::Key_Clear, kp, {12}},
        {"keypad 1 without Num Lock", Qt::Key_End, kp, {35}},
        {"F1", Qt::Key_F1, {}, {112}},
        {"F12", Qt::Key_F12, {}, {123}},
        {"Backspace", Qt::Key_Backspace, {}, {8}},
        {"Tab", Qt::Key_Tab, {}, {9}},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, {9}},
        {"Return", Qt::Key_Return, {}, {13}},
        {"Pause", Qt::Key_Pause, {}, {19}},
        {"Esc", Qt::Key_Escape, {}, {27}},
        {"Space", Qt::Key_Space, {}, {32}},
        {"PageUp", Qt::Key_PageUp, {}, {33}},
        {"PageDown", Qt::Key_PageDown, {}, {34}},
        {"Home", Qt::Key_Home, {}, {36}},
        {"Left", Qt::Key_Left, {}, {37}},
        {"Up", Qt::Key_Up, {}, {38}},
        {"Right", Qt::Key_Right, {}, {39}},
        {"Down", Qt::Key_Down, {}, {40}},
        {"Scroll Lock", Qt::Key_ScrollLock, {}, {145}},
        // Characters fire the entries of the characters they type.
        {":", Qt::Key_Colon, Qt::ShiftModifier, {58}},
        {";", Qt::Key_Semicolon, {}, {59}},
        {",", Qt::Key_Comma, {}, {44}},
        {"-", Qt::Key_Minus, {}, {45}},
        {".", Qt::Key_Period, {}, {46}},
        {"/", Qt::Key_Slash, {}, {47}},
        {"@", Qt::Key_At, {}, {64}},
        {"[", Qt::Key_BracketLeft, {}, {91}},
        {"backslash", Qt::Key_Backslash, {}, {92}},
        {"yen", Qt::Key_yen, {}, {92}},
        {"]", Qt::Key_BracketRight, {}, {93}},
        {"^", Qt::Key_AsciiCircum, {}, {94}},
        // Keys whose virtual-key numbers the characters above reuse give nothing.
        {"Insert", Qt::Key_Insert, {}, {}},
        {"Delete", Qt::Key_Delete, {}, {}},
        {"keypad Delete", Qt::Key_Delete, kp, {}},
        {"Print", Qt::Key_Print, {}, {}},
        {"Help", Qt::Key_Help, {}, {}},
        {"Meta", Qt::Key_Meta, {}, {}},
        {"Super_L", Qt::Key_Super_L, {}, {}},
        {"Super_R", Qt::Key_Super_R, {}, {}},
        {"Menu", Qt::Key_Menu, {}, {}},
        // Unbound characters give nothing.
        {"!", Qt::Key_Exclam, Qt::ShiftModifier, {}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Codes(c.key, c.mods), c.codes) << c.name;
}

// The same Qt key gives the left or right code according to its X11 symbol. Without a symbol it
// gives the plain code 16, 17 or 18. Meta_L counts as left Alt and AltGr as right Alt.
TEST(KeyboardMapping, ModifiersAreToldApartByTheirNativeSymbol)
{
    struct TCase {
        const char* name;
        int key;
        quint32 keysym;
        int code;
    };
    const TCase cases[] = {
        {"left Shift", Qt::Key_Shift, XK_Shift_L, 160},
        {"right Shift", Qt::Key_Shift, XK_Shift_R, 161},
        {"left Ctrl", Qt::Key_Control, XK_Control_L, 162},
        {"right Ctrl", Qt::Key_Control, XK_Control_R, 163},
        {"left Alt", Qt::Key_Alt, XK_Alt_L, 164},
        {"right Alt", Qt::Key_Alt, XK_Alt_R, 165},
        {"left Alt under Shift (Meta_L)", Qt::Key_Meta, XK_Meta_L, 164},
        {"AltGr", Qt::Key_AltGr, XK_AltGr, 165},
        {"Shift without a native symbol", Qt::Key_Shift, 0, 16},
        {"Ctrl without a native symbol", Qt::Key_Control, 0, 17},
        {"Alt without a native symbol", Qt::Key_Alt, 0, 18},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Codes(c.key, {}, c.keysym), std::set<int>{c.code}) << c.name;
}

TEST(KeyboardMapping, DigitRowKeepsItsDigitUnderShift)
{
    // "!" on the "1" key of a real keyboard still holds the key "1" down.
    EXPECT_EQ(Codes(Qt::Key_Exclam, Qt::ShiftModifier, '!', KC_1), (std::set<int>{49}));
    // The shifted 0 key likewise keeps the code 48 of the digit 0.
    EXPECT_EQ(Codes(Qt::Key_ParenRight, Qt::ShiftModifier, ')', KC_0), (std::set<int>{48}));
    // "@" typed with Shift+2 (US layout) is both the "@" entry and the key "2".
    EXPECT_EQ(Codes(Qt::Key_At, Qt::ShiftModifier, '@', KC_1 + 1), (std::set<int>{64, 50}));
    // A synthesized event (no native symbol) says nothing about the physical key.
    EXPECT_EQ(Codes(Qt::Key_Exclam, Qt::ShiftModifier, 0, KC_1), std::set<int>{});
}

// Collects the key code, the first argument of each signal the spy recorded, in emission order.
std::vector<int> Codes(const QSignalSpy& spy)
{
    std::vector<int> out;
    for (const QList<QVariant>& args : spy)
        out.push_back(args.at(0).toInt());
    return out;
}

// A press sets the high bit and emits KeyDown once; a release clears it and emits KeyUp. Once both
// keys are up, every byte of the array is zero.
TEST_F(KeyboardStateTest, PressAndReleaseFollowTheEvents)
{
    QSignalSpy downs(State, &TKeyboardState::KeyDown);
    QSignalSpy ups(State, &TKeyboardState::KeyUp);
    Press(Qt::Key_F1);
    EXPECT_TRUE(Down(112));
    Press(Qt::Key_A);
    EXPECT_TRUE(Down(112));
    EXPECT_TRUE(Down(65));
    EXPECT_EQ(Codes(downs), (std::vector<int>{112, 65}));
    Release(Qt::Key_F1);
    EXPECT_FALSE(Down(112));
    EXPECT_TRUE(Down(65));
    Release(Qt::Key_A);
    EXPECT_FALSE(Down(65));
    EXPECT_EQ(Codes(downs), (std::vector<int>{112, 65}));
    EXPECT_EQ(Codes(ups), (std::vector<int>{112, 65}));
    Release(Qt::Key_A);  // a release of a key that is up reports nothing
    EXPECT_EQ(ups.count(), 2);
    // Only the high bit is ever used.
    TKeyboardStateArray s;
    GetKeyboardState(s);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(s[i], 0) << i;
}

// A side press holds both its own code and the plain 16. The plain code goes down only with the
// first side and up only with the last. On the first press it goes down before the side code, on
// the last release up before it, hence 16, 160, 161 down and 160, 16, 161 up.
TEST_F(KeyboardStateTest, PlainModifierIsDownWhileEitherSideIs)
{
    QSignalSpy downs(State, &TKeyboardState::KeyDown);
    QSignalSpy ups(State, &TKeyboardState::KeyUp);
    Press(Qt::Key_Shift, XK_Shift_L, KC_Shift_L);
    EXPECT_TRUE(Down(16));
    EXPECT_TRUE(Down(160));
    EXPECT_FALSE(Down(161));
    Press(Qt::Key_Shift, XK_Shift_R, KC_Shift_R);
    EXPECT_TRUE(Down(161));
    EXPECT_EQ(Codes(downs), (std::vector<int>{16, 160, 161})) << "the plain entry went down once";
    Release(Qt::Key_Shift, XK_Shift_L, KC_Shift_L);
    EXPECT_FALSE(Down(160));
    EXPECT_TRUE(Down(161));
    EXPECT_TRUE(Down(16)) << "the right Shift still holds the plain entry";
    Release(Qt::Key_Shift, XK_Shift_R, KC_Shift_R);
    EXPECT_FALSE(Down(16));
    EXPECT_FALSE(Down(161));
    EXPECT_EQ(Codes(ups), (std::vector<int>{160, 16, 161}));

    // Ctrl and Alt families are separate from Shift and from each other.
    Press(Qt::Key_Control, XK_Control_R);
    Press(Qt::Key_Alt, XK_Alt_L);
    EXPECT_TRUE(Down(17));
    EXPECT_TRUE(Down(163));
    EXPECT_FALSE(Down(162));
    EXPECT_TRUE(Down(18));
    EXPECT_TRUE(Down(164));
    // Shift's plain entry stays up while Ctrl and Alt are down, so each family counts only its own
    // sides.
    EXPECT_FALSE(Down(16));
    Release(Qt::Key_Control, XK_Control_R);
    Release(Qt::Key_Alt, XK_Alt_L);
    EXPECT_FALSE(Down(17));
    EXPECT_FALSE(Down(18));
}

// Pressed with the left symbol and released with none, the key must still clear both the plain 17
// and the left side's 162.
TEST_F(KeyboardStateTest, ReleaseWithoutSideNeverLeavesAModifierStuck)
{
    Press(Qt::Key_Control, XK_Control_L, KC_Ctrl_L);
    Release(Qt::Key_Control);  // a synthesized release cannot say which side
    EXPECT_FALSE(Down(17));
    EXPECT_FALSE(Down(162));
}

// The repeat pairs change nothing: the key reads as down between them and KeyDown fires once in
// all.
TEST_F(KeyboardStateTest, AutoRepeatNeitherReleasesNorPresses)
{
    QSignalSpy downs(State, &TKeyboardState::KeyDown);
    Press(Qt::Key_F1, 0xffbe, KC_F1);
    for (int i = 0; i < 5; ++i) {
        // X11 reports a held key as release/press pairs flagged as auto-repeat.
        Send(QEvent::KeyRelease, Qt::Key_F1, 0xffbe, KC_F1, true);
        EXPECT_TRUE(Down(112));
        Send(QEvent::KeyPress, Qt::Key_F1, 0xffbe, KC_F1, true);
    }
    EXPECT_EQ(downs.count(), 1);
    Release(Qt::Key_F1, 0xffbe, KC_F1);
    EXPECT_FALSE(Down(112));
    // An auto-repeated press of a key not known as down does not press it either.
    Send(QEvent::KeyPress, Qt::Key_F2, 0, 0, true);
    EXPECT_FALSE(Down(113));
    EXPECT_EQ(downs.count(), 1);
}

// A release is matched to its press by scan code. The key pressed as ";" (59) and released as ":"
// (58) with the same scan code must clear 59, and 58 must never become set.
TEST_F(KeyboardStateTest, ReleaseClearsWhatThePressSetAfterTheCharacterChanged)
{
    // ";" goes down, Shift goes down, the same key comes up as ":".
    Press(Qt::Key_Semicolon, ';', 47);
    Press(Qt::Key_Shift, XK_Shift_L, KC_Shift_L);
    Send(QEvent::KeyRelease, Qt::Key_Colon, ':', 47, false, Qt::ShiftModifier);
    EXPECT_FALSE(Down(59));
    EXPECT_FALSE(Down(58));
    // "1" goes down, then comes up as "!".
    Press(Qt::Key_1, '1', KC_1);
    EXPECT_TRUE(Down(49));
    Send(QEvent::KeyRelease, Qt::Key_Exclam, '!', KC_1, false, Qt::ShiftModifier);
    EXPECT_FALSE(Down(49));
    Release(Qt::Key_Shift, XK_Shift_L, KC_Shift_L);
    EXPECT_FALSE(Down(16));
}

// Leaving the active state releases every held key, plain and side codes alike. Once active again,
// a new press emits exactly one KeyDown.
TEST_F(KeyboardStateTest, LosingTheFocusReleasesEveryKey)
{
    Press(Qt::Key_F1);
    Press(Qt::Key_Shift, XK_Shift_R, KC_Shift_R);
    Press(Qt::Key_Backslash, '\\', 51);
    ASSERT_TRUE(Down(112));
    ASSERT_TRUE(Down(16));
    QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
    QCoreApplication::sendEvent(qApp, &inactive);
    // 161 is the right Shift that held the plain 16, and 92 the backslash entry.
    for (int code : {112, 16, 161, 92})
        EXPECT_FALSE(Down(code)) << code;
    // The keys are pressed anew once the program has the keyboard again.
    QSignalSpy downs(State, &TKeyboardState::KeyDown);
    QApplicationStateChangeEvent active(Qt::ApplicationActive);
    QCoreApplication::sendEvent(qApp, &active);
    Press(Qt::Key_F1);
    EXPECT_TRUE(Down(112));
    EXPECT_EQ(downs.count(), 1);
}

TEST_F(KeyboardStateTest, OneNoticePerPressWhileTheEventTravelsUpTheWidgets)
{
    // An ignored key event is offered to every parent in turn, and each offer passes the
    // application's filter.
    QWidget parent;
    auto* child = new QWidget(&parent);
    QSignalSpy downs(State, &TKeyboardState::KeyDown);
    QKeyEvent ev(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(child, &ev);
    // ignore() leaves the event unaccepted, as a child that does not handle it would, before the
    // same event is offered to the parent.
    ev.ignore();
    QApplication::sendEvent(&parent, &ev);
    EXPECT_TRUE(Down(32));
    // The second pass of the same press must not count as another KeyDown.
    EXPECT_EQ(downs.count(), 1);
}

// A press taken by a QShortcut must still be recorded as down and then up. The window has to be
// active for the shortcut to fire, hence the wait.
TEST_F(KeyboardStateTest, PressTakenByAShortcutStillCounts)
{
    QWidget window;
    QShortcut shortcut(QKeySequence(Qt::Key_F5), &window);
    int fired = 0;
    QObject::connect(&shortcut, &QShortcut::activated, [&] { ++fired; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyPress(&window, Qt::Key_F5);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(Down(116));
    QTest::keyRelease(&window, Qt::Key_F5);
    EXPECT_FALSE(Down(116));
}
