#pragma once
// TGlobalKeys: trigger keys that work while another program's window has the focus.  On X11 the
// keys are grabbed on the root window, so the X server hands their presses to the board whichever
// window is active; each press and release is put into TKeyboardState as if the board's own window
// had it, and from there the key trigger takes it as it takes any key.
//
// A grab is made for each Num Lock and Caps Lock state (the grab names the modifiers exactly), and
// with Shift for a character that the key types only with Shift.  Shift, Ctrl and Alt themselves are
// never grabbed: every other program would lose them.
//
// Wayland lets no program grab keys, and the offscreen platform has no keyboard: Unavailable says
// why there.  GUI thread only.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace vorn {

class TGlobalKeys : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit TGlobalKeys(QObject* parent = nullptr);
    ~TGlobalKeys() override;

    // Why keys cannot be grabbed on this platform; empty when they can.
    static QString Unavailable();

    // Grabs exactly the keys of these key-state codes (the key table's codes) and releases the
    // others.  An empty set releases every grab.  Codes with no key on this keyboard are left out.
    void SetCodes(const std::set<uint8_t>& codes);
    const std::set<uint8_t>& Codes() const { return FCodes; }
    // The codes another program holds a grab on, from the last SetCodes.
    const std::set<uint8_t>& Refused() const { return FRefused; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct TGrab {
        uint8_t Keycode;
        uint16_t Modifiers;
    };
    void Release();
    void KeyUp(uint8_t keycode);
    void ApplyPendingUps();

    std::set<uint8_t> FCodes;
    std::set<uint8_t> FRefused;
    std::vector<TGrab> FGrabs;
    // X keycode -> the key-state codes its grabs stand for.
    std::map<uint8_t, std::vector<uint8_t>> FByKeycode;
    std::set<uint8_t> FDown;  // keycodes whose press came through a grab and whose release has not
    // A held key repeats as a release and a press with the same time stamp.  A release waits here a
    // moment for such a press; the press then is no new press and the release never happened.
    std::map<uint8_t, uint32_t> FPendingUp;  // keycode -> time of its release
    QTimer FUpTimer;
};

}  // namespace vorn
