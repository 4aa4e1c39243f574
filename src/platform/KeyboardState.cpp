#include "KeyboardState.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>

namespace vorn {

namespace {

// Virtual-key codes of the modifier families: plain, left, right.
constexpr uint8_t ModifierCodes[3][3] = {{16, 160, 161}, {17, 162, 163}, {18, 164, 165}};

// X11 key symbols (the native virtual key of xcb and Wayland key events).
constexpr quint32 XK_Shift_L = 0xffe1;
constexpr quint32 XK_Shift_R = 0xffe2;
constexpr quint32 XK_Control_L = 0xffe3;
constexpr quint32 XK_Control_R = 0xffe4;
constexpr quint32 XK_Meta_L = 0xffe7;  // Alt_L while Shift is held, on many layouts
constexpr quint32 XK_Meta_R = 0xffe8;
constexpr quint32 XK_Alt_L = 0xffe9;
constexpr quint32 XK_Alt_R = 0xffea;
constexpr quint32 XK_ISO_Level3_Shift = 0xfe03;  // AltGr, the right Alt of many layouts

// X keycodes (evdev scan code + 8) of the main keyboard's digit row "1".."9", "0".
constexpr quint32 XKeycodeDigit1 = 10;
constexpr quint32 XKeycodeDigit0 = 19;

// Family 0..2 and side 0 left, 1 right, 2 unknown; -1 when the event is no modifier.
struct TModifierKey {
    int Family = -1;
    int Side = 2;
};

TModifierKey ModifierOf(const QKeyEvent& event)
{
    switch (event.nativeVirtualKey()) {
    case XK_Shift_L: return {0, 0};
    case XK_Shift_R: return {0, 1};
    case XK_Control_L: return {1, 0};
    case XK_Control_R: return {1, 1};
    case XK_Alt_L:
    case XK_Meta_L: return {2, 0};
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift: return {2, 1};
    default: break;
    }
    // Without a native symbol (a synthesized event) the side cannot be told.
    if (event.nativeVirtualKey() == 0) {
        switch (event.key()) {
        case Qt::Key_Shift: return {0, 2};
        case Qt::Key_Control: return {1, 2};
        case Qt::Key_Alt: return {2, 2};
        case Qt::Key_AltGr: return {2, 1};
        default: break;
        }
    }
    return {};
}

// The code of a key that is neither a modifier nor on the keypad; 0 for none.
uint8_t MainKeyCode(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<uint8_t>(key);  // Qt's letters are the virtual-key codes 65..90
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<uint8_t>(key);  // 48..57
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<uint8_t>(112 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Clear: return 12;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Pause: return 19;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_ScrollLock: return 145;
    // Characters: the codes of the characters they type.
    case Qt::Key_Colon: return 58;
    case Qt::Key_Semicolon: return 59;
    case Qt::Key_Comma: return 44;
    case Qt::Key_Minus: return 45;
    case Qt::Key_Period: return 46;
    case Qt::Key_Slash: return 47;
    case Qt::Key_At: return 64;
    case Qt::Key_BracketLeft: return 91;
    case Qt::Key_Backslash:
    case Qt::Key_yen: return 92;
    case Qt::Key_BracketRight: return 93;
    case Qt::Key_AsciiCircum: return 94;
    // Insert (45), Delete (46), Print (44), Help (47), Meta/Super (91, 92) and Menu (93) share
    // their virtual-key numbers with the characters above; they must not fire those entries.
    default: return 0;
    }
}

// A key of the numeric keypad; 0 for none.  With Num Lock off the keypad's digits arrive as the
// navigation keys and take their codes from MainKeyCode.
uint8_t KeypadCode(int key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<uint8_t>(96 + (key - Qt::Key_0));
    switch (key) {
    case Qt::Key_Asterisk: return 106;
    case Qt::Key_Plus: return 107;
    case Qt::Key_Comma: return 108;
    case Qt::Key_Minus: return 109;
    case Qt::Key_Period: return 110;
    case Qt::Key_Slash: return 111;
    default: return 0;
    }
}

QPointer<TKeyboardState> TheInstance;

}  // namespace

void TKeyCodes::Add(uint8_t code)
{
    if (code == 0 || Contains(code) || Count >= static_cast<int>(Code.size()))
        return;
    Code[Count++] = code;
}

bool TKeyCodes::Contains(uint8_t code) const
{
    for (int i = 0; i < Count; ++i)
        if (Code[i] == code)
            return true;
    return false;
}

TKeyboardState& TKeyboardState::Instance()
{
    if (!TheInstance) {
        auto* app = QCoreApplication::instance();
        Q_ASSERT(app);
        TheInstance = new TKeyboardState(app);
    }
    return *TheInstance;
}

TKeyboardState::TKeyboardState(QObject* parent) : QObject(parent)
{
    parent->installEventFilter(this);
    if (auto* gui = qobject_cast<QGuiApplication*>(parent)) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                ReleaseAll();
        });
    }
}

TKeyCodes TKeyboardState::CodesOf(const QKeyEvent& event)
{
    TKeyCodes codes;
    const TModifierKey modifier = ModifierOf(event);
    if (modifier.Family >= 0) {
        // Sided code when known, else the plain one; the plain entry is derived from the sides.
        codes.Add(ModifierCodes[modifier.Family][modifier.Side == 2 ? 0 : modifier.Side + 1]);
        return codes;
    }
    const int key = event.key();
    // Windows' own keys, whatever the layout calls them, give nothing.
    if (key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_Menu ||
        key == Qt::Key_Hyper_L || key == Qt::Key_Hyper_R)
        return codes;
    if (event.modifiers() & Qt::KeypadModifier) {
        const uint8_t code = KeypadCode(key);
        codes.Add(code != 0 ? code : MainKeyCode(key));
    } else {
        codes.Add(MainKeyCode(key));
    }
    // The digit row keeps its digit under Shift (a virtual key is a key, not a character), which
    // only a real key event can tell: its native symbol is set and its scan code names the key.
    const quint32 scan = event.nativeScanCode();
    if (event.nativeVirtualKey() != 0 && scan >= XKeycodeDigit1 && scan <= XKeycodeDigit0 &&
        !(event.modifiers() & Qt::KeypadModifier))
        codes.Add(static_cast<uint8_t>(scan == XKeycodeDigit0 ? '0' : '1' + (scan - XKeycodeDigit1)));
    return codes;
}

void TKeyboardState::SetCode(uint8_t code, bool down)
{
    for (int family = 0; family < 3; ++family) {
        for (int side = 0; side < 3; ++side) {
            if (code != ModifierCodes[family][side])
                continue;
            if (side == 0 && !down) {
                // A release whose side is unknown: the side that went down cannot be told apart,
                // so the whole family goes up rather than stick.
                FModifier[family] = {false, false, false};
            } else {
                FModifier[family][side == 0 ? 2 : side - 1] = down;
            }
            UpdateModifier(family);
            return;
        }
    }
    FState[code] = down ? 0x80 : 0;
}

void TKeyboardState::UpdateModifier(int family)
{
    const auto& m = FModifier[family];
    FState[ModifierCodes[family][1]] = m[0] ? 0x80 : 0;
    FState[ModifierCodes[family][2]] = m[1] ? 0x80 : 0;
    FState[ModifierCodes[family][0]] = (m[0] || m[1] || m[2]) ? 0x80 : 0;
}

void TKeyboardState::Press(const QKeyEvent& event)
{
    const TKeyCodes codes = CodesOf(event);
    if (codes.Count == 0)
        return;
    const TKeyboardStateArray before = FState;
    for (int i = 0; i < codes.Count; ++i)
        SetCode(codes.Code[i], true);
    const quint32 scan = event.nativeScanCode();
    if (scan > 0 && scan < FPressedByScanCode.size()) {
        TKeyCodes& pressed = FPressedByScanCode[scan];
        for (int i = 0; i < codes.Count; ++i)
            pressed.Add(codes.Code[i]);
    }
    Notify(before);
}

void TKeyboardState::Release(const QKeyEvent& event)
{
    TKeyCodes codes = CodesOf(event);
    const quint32 scan = event.nativeScanCode();
    if (scan > 0 && scan < FPressedByScanCode.size()) {
        // What the press set goes up too, even when Shift changed the key's character meanwhile.
        TKeyCodes& pressed = FPressedByScanCode[scan];
        for (int i = 0; i < pressed.Count; ++i)
            codes.Add(pressed.Code[i]);
        pressed = TKeyCodes{};
    }
    const TKeyboardStateArray before = FState;
    for (int i = 0; i < codes.Count; ++i)
        SetCode(codes.Code[i], false);
    Notify(before);
}

void TKeyboardState::SetExternal(uint8_t code, bool down)
{
    const TKeyboardStateArray before = FState;
    SetCode(code, down);
    Notify(before);
}

void TKeyboardState::ReleaseAll()
{
    const TKeyboardStateArray before = FState;
    FState.fill(0);
    FModifier = {};
    FPressedByScanCode.fill(TKeyCodes{});
    Notify(before);
}

void TKeyboardState::Notify(const TKeyboardStateArray& before)
{
    // Only transitions are reported: the same key event passes the filter once per receiver on its
    // way up the widgets, and a second pass changes nothing.
    for (int code = 0; code < static_cast<int>(FState.size()); ++code) {
        if (before[code] == FState[code])
            continue;
        if (FState[code] != 0)
            emit KeyDown(code);
        else
            emit KeyUp(code);
    }
}

bool TKeyboardState::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // The same event passes the filter once per receiver on its way up, which Press
        // tolerates because it only reports transitions.
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (!key->isAutoRepeat())
            Press(*key);
        break;
    }
    case QEvent::ShortcutOverride: {
        // A press that a shortcut takes never arrives as KeyPress; its ShortcutOverride does.  Qt
        // makes that event anew for a posted or sent press, without the native symbol, so a
        // modifier would lose its side: modifiers alone trigger no shortcut and are left to
        // KeyPress.
        const auto* key = static_cast<const QKeyEvent*>(event);
        const int k = key->key();
        const bool modifier = k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt ||
                              k == Qt::Key_AltGr || k == Qt::Key_Meta;
        if (!key->isAutoRepeat() && !modifier)
            Press(*key);
        break;
    }
    case QEvent::KeyRelease: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (!key->isAutoRepeat())
            Release(*key);
        break;
    }
    case QEvent::ApplicationStateChange:
        if (static_cast<const QApplicationStateChangeEvent*>(event)->applicationState() !=
            Qt::ApplicationActive)
            ReleaseAll();
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void GetKeyboardState(TKeyboardStateArray& state)
{
    TKeyboardState::Instance().GetKeyboardState(state);
}

}  // namespace vorn
