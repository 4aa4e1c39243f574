#pragma once
// The keyboard state the key trigger polls: 256 entries indexed by the key table's codes (Windows
// virtual-key codes), the high bit (0x80) set while the key is down.  An application-wide event
// filter keeps it from the key events that reach the program, so it follows the keyboard while the
// program has the focus, and every key reads as up once the application loses it.
//
// Rules of the mapping (one key event may set more than one code):
// - letters, digits, the named keys and F1..F12 give their virtual-key codes; the keypad's digits
//   and operators give the keypad codes 96..111;
// - Shift, Ctrl and Alt are told apart by the native key symbol (left 160/162/164, right
//   161/163/165); the plain code 16/17/18 is down while either side is;
// - the characters ":" ";" "," "-" "." "/" "@" "[" "\" "]" "^" give their character codes (58, 59,
//   44, 45, 46, 47, 64, 91, 92, 93, 94) on the key that types them; the yen key gives 92.  Insert,
//   Delete, Print Screen, Help, the Windows keys and the Menu key give no code at all, because
//   their virtual-key codes are the same numbers;
// - a key of the main keyboard's digit row also gives its digit while Shift changes its character;
// - auto-repeated events neither release nor press a key; a release clears what its press set,
//   even when the modifiers changed in between.
//
// GUI thread only.

#include <QObject>

#include <array>
#include <cstdint>

class QKeyEvent;

namespace vorn {

using TKeyboardStateArray = std::array<uint8_t, 256>;

// Up to four codes of one key event.
struct TKeyCodes {
    std::array<uint8_t, 4> Code{};
    int Count = 0;
    void Add(uint8_t code);
    bool Contains(uint8_t code) const;
};

class TKeyboardState : public QObject {
    Q_OBJECT
public:
    // The one instance, created on first use and installed on the running QApplication (which
    // owns it).  Requires a QCoreApplication.
    static TKeyboardState& Instance();

    // Copies the state: 0x80 while a key is down, 0 otherwise.
    void GetKeyboardState(TKeyboardStateArray& state) const { state = FState; }
    bool IsDown(uint8_t code) const { return (FState[code] & 0x80) != 0; }

    // Every key up (focus loss).
    void ReleaseAll();
    // A key that went down or up outside the program's windows (a global key grab): the entry
    // changes and KeyDown / KeyUp are emitted as for a key event.
    void SetExternal(uint8_t code, bool down);

    // The codes a key event stands for (see the rules above); public so the mapping can be tested
    // without the event loop.
    static TKeyCodes CodesOf(const QKeyEvent& event);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // An entry went from up to down (never for auto-repeat; one event may set several entries, such
    // as a side's code and the plain modifier code).  Emitted after the state was updated,
    // synchronously inside the key event's delivery.
    void KeyDown(int code);
    // An entry went from down to up (also when the focus loss released it).
    void KeyUp(int code);

private:
    explicit TKeyboardState(QObject* parent);
    void Press(const QKeyEvent& event);
    void Release(const QKeyEvent& event);
    void SetCode(uint8_t code, bool down);
    void UpdateModifier(int family);
    // Emits KeyDown / KeyUp for every entry that differs from `before`.
    void Notify(const TKeyboardStateArray& before);

    TKeyboardStateArray FState{};
    // Per modifier family (Shift, Ctrl, Alt): left, right, and "side unknown" (an event without a
    // native key symbol).
    std::array<std::array<bool, 3>, 3> FModifier{};
    // The codes each physical key (by native scan code) set when it went down, so its release
    // clears exactly those.
    std::array<TKeyCodes, 256> FPressedByScanCode{};
};

// The platform call the key trigger makes: fills the 256 entries from TKeyboardState::Instance().
void GetKeyboardState(TKeyboardStateArray& state);

}  // namespace vorn
