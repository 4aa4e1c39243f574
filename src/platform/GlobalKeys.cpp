/*
 * Takes chosen keys away from whichever window has the focus on an X11 display and feeds their
 * presses and releases into TKeyboardState. SetCodes turns each key-state code into X key symbols,
 * finds in the keyboard's map the keycode and shift level that type each symbol, and grabs that
 * keycode on the root window once for each lock combination. FByKeycode maps a grabbed keycode
 * back to its codes for nativeEventFilter, which consumes the grabbed events. A release is held
 * back by a short timer so the release-press pairs of key repeat are swallowed. Release undoes
 * every grab and lets held keys up; SetCodes and the destructor call it first.
 */
#include "GlobalKeys.h"

#include "platform/KeyboardState.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vorn {

namespace {

// The X key symbols of a key-state code: the first the key that types it, the others alternatives
// (the keypad's Enter for Return).  Empty for the codes no key grab may take (the modifiers) and
// for codes without a key.
std::vector<uint32_t> KeysymsOf(uint8_t code)
{
    // A letter maps to the lower-case symbol, the one its key types unshifted: 'C' gives 'c'.
    if (code >= 'A' && code <= 'Z')
        return {static_cast<uint32_t>(code - 'A' + 'a')};
    if (code >= '0' && code <= '9')
        return {code};
    // Code 98 gives 0xffb0 + 2 = 0xffb2.
    if (code >= 96 && code <= 105)
        return {0xffb0u + (code - 96u)};  // KP_0 ..
    // Code 115 gives 0xffbe + 3 = 0xffc1.
    if (code >= 112 && code <= 123)
        return {0xffbeu + (code - 112u)};  // F1 ..
    switch (code) {
    case 8: return {0xff08};    // BackSpace
    case 9: return {0xff09};    // Tab
    case 12: return {0xff0b};   // Clear
    case 13: return {0xff0d, 0xff8d};  // Return, KP_Enter
    case 19: return {0xff13};   // Pause
    case 27: return {0xff1b};   // Escape
    case 32: return {0x20};     // space
    case 33: return {0xff55};   // Prior
    case 34: return {0xff56};   // Next
    case 35: return {0xff57};   // End
    case 36: return {0xff50};   // Home
    case 37: return {0xff51};   // Left
    case 38: return {0xff52};   // Up
    case 39: return {0xff53};   // Right
    case 40: return {0xff54};   // Down
    case 106: return {0xffaa};  // KP_Multiply
    case 107: return {0xffab};  // KP_Add
    case 108: return {0xffac};  // KP_Separator
    case 109: return {0xffad};  // KP_Subtract
    case 110: return {0xffae};  // KP_Decimal
    case 111: return {0xffaf};  // KP_Divide
    case 145: return {0xff14};  // Scroll_Lock
    case 44: case 45: case 46: case 47: case 58: case 59: case 64: case 91: case 92: case 93: case 94:
        return {code};  // the characters: their Latin-1 key symbols are their codes
    // Any code not listed yields nothing and is therefore never grabbed.
    default: return {};
    }
}

constexpr uint32_t XK_Num_Lock = 0xff7f;

struct TX11 {
    xcb_connection_t* Connection = nullptr;
    xcb_window_t Root = 0;
};

// Looked up afresh on each call; a null connection means there is no X11 display, which
// Unavailable, Release and SetCodes all test.
TX11 X11()
{
    TX11 x;
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!app || !app->connection())
        return x;
    x.Connection = app->connection();
    const xcb_setup_t* setup = xcb_get_setup(x.Connection);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // The root window of the first screen; it stays 0 when the server reports no screen.
    if (it.rem > 0)
        x.Root = it.data->root;
    return x;
}

// The keyboard's map: for each keycode its key symbols by shift level.
struct TKeyboardMap {
    uint8_t MinKeycode = 0;
    int PerKeycode = 0;
    std::vector<uint32_t> Syms;
    uint16_t NumLockMask = 0;

    explicit TKeyboardMap(xcb_connection_t* c)
    {
        const xcb_setup_t* setup = xcb_get_setup(c);
        MinKeycode = setup->min_keycode;
        // One request fetches the map of every keycode from min to max: with min 8 and max 255
        // that is 248 keycodes.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map =
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
        if (map) {
            PerKeycode = map->keysyms_per_keycode;
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
            Syms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map));
            std::free(map);
        }
        // Num Lock is whichever modifier its key is mapped to (Mod2 on most keyboards).
        xcb_get_modifier_mapping_reply_t* mods =
            xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
        if (mods) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods);
            for (int m = 0; m < 8; ++m)
                for (int k = 0; k < mods->keycodes_per_modifier; ++k) {
                    const xcb_keycode_t kc = codes[m * mods->keycodes_per_modifier + k];
                    // Only level 0 is checked. The mask is the bit of modifier row m, so a Num
                    // Lock key in row 4 gives 1 << 4, the same bit as XCB_MOD_MASK_2.
                    if (kc != 0 && Level(kc, 0) == XK_Num_Lock)
                        NumLockMask = static_cast<uint16_t>(1u << m);
                }
            std::free(mods);
        }
        // Without a Num Lock key or without a reply the mask falls back to Mod2, so the four lock
        // combinations stay distinct.
        if (NumLockMask == 0)
            NumLockMask = XCB_MOD_MASK_2;
    }

    uint32_t Level(uint8_t keycode, int level) const
    {
        // Syms holds PerKeycode symbols per keycode, one row after another: with MinKeycode 8 and
        // PerKeycode 4, keycode 10 at level 1 is Syms[9].
        const size_t at = static_cast<size_t>(keycode - MinKeycode) * static_cast<size_t>(PerKeycode) + static_cast<size_t>(level);
        // Gives 0 for a keycode below MinKeycode, a level past PerKeycode or an index past the
        // reply.
        return keycode >= MinKeycode && level < PerKeycode && at < Syms.size() ? Syms[at] : 0;
    }

    // The keycode and the shift it needs to type `sym`; keycode 0 when no key types it.
    std::pair<uint8_t, bool> Find(uint32_t sym) const
    {
        if (PerKeycode <= 0)
            return {0, false};
        const size_t keys = Syms.size() / static_cast<size_t>(PerKeycode);
        // Every key is searched at level 0 before any key at level 1. A symbol that some key types
        // unshifted is therefore grabbed without Shift, even when another key types it shifted.
        for (int level = 0; level < 2; ++level)
            for (size_t k = 0; k < keys; ++k) {
                if (Level(static_cast<uint8_t>(MinKeycode + k), level) == sym)
                    return {static_cast<uint8_t>(MinKeycode + k), level == 1};
            }
        return {0, false};
    }
};

}  // namespace

// The filter is installed at once but takes nothing until grabs exist. The 30 ms single-shot timer
// is how long a release waits for a repeat's press.
TGlobalKeys::TGlobalKeys(QObject* parent) : QObject(parent)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
    FUpTimer.setSingleShot(true);
    FUpTimer.setInterval(30);
    connect(&FUpTimer, &QTimer::timeout, this, &TGlobalKeys::ApplyPendingUps);
}

TGlobalKeys::~TGlobalKeys()
{
    Release();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

QString TGlobalKeys::Unavailable()
{
    if (X11().Connection)
        return {};
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return QCoreApplication::translate("TGlobalKeys", "a Wayland session lets no program take keys from other windows");
    return QCoreApplication::translate("TGlobalKeys", "only on an X11 display (this is \"%1\")").arg(platform);
}

void TGlobalKeys::Release()
{
    const TX11 x = X11();
    if (x.Connection) {
        for (const TGrab& g : FGrabs)
            xcb_ungrab_key(x.Connection, g.Keycode, x.Root, g.Modifiers);
        xcb_flush(x.Connection);
    }
    FGrabs.clear();
    FCodes.clear();
    FRefused.clear();
    // A key held while its grab goes is let up, so it does not stay down in the key state.
    FUpTimer.stop();
    FPendingUp.clear();
    // The held keycodes and their codes are taken out first. Clearing after the move makes the
    // members empty for certain, since a moved-from container is only left valid.
    const auto held = std::move(FDown);
    const auto byKeycode = std::move(FByKeycode);
    FDown.clear();
    FByKeycode.clear();
    // Every code of a keycode still down is set up. Releases that were waiting in FPendingUp are
    // among these keycodes and are made here.
    for (const uint8_t keycode : held)
        if (const auto found = byKeycode.find(keycode); found != byKeycode.end())
            for (const uint8_t code : found->second)
                TKeyboardState::Instance().SetExternal(code, false);
}

void TGlobalKeys::SetCodes(const std::set<uint8_t>& codes)
{
    // An unchanged set keeps the current grabs, so a refused code is not tried again until the set
    // changes.
    if (codes == FCodes)
        return;
    // Everything is released first, so a code dropped from the set loses its grab. With no
    // connection or an empty set, FCodes stays empty.
    Release();
    const TX11 x = X11();
    if (!x.Connection || codes.empty())
        return;
    const TKeyboardMap map(x.Connection);
    // An X grab matches its modifiers exactly, so each key is grabbed four times: with no lock,
    // with Caps Lock, with Num Lock and with both.
    const uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, map.NumLockMask, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | map.NumLockMask)};
    for (const uint8_t code : codes) {
        bool any = false;
        bool refused = false;
        // Each symbol of the code is tried, so code 13 can grab both the Return key and the keypad
        // Enter key, making up to eight grabs.
        for (const uint32_t sym : KeysymsOf(code)) {
            const auto [keycode, shift] = map.Find(sym);
            if (keycode == 0)
                continue;
            for (const uint16_t lock : locks) {
                const uint16_t mods = static_cast<uint16_t>(lock | (shift ? XCB_MOD_MASK_SHIFT : 0));
                const xcb_void_cookie_t cookie = xcb_grab_key_checked(x.Connection, 0, x.Root, mods, keycode,
                                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                // The checked request waits for the server's answer, so a key held by another
                // program is known at once.
                if (xcb_generic_error_t* error = xcb_request_check(x.Connection, cookie)) {
                    // Another program holds this key: it is left to it.
                    std::free(error);
                    refused = true;
                    continue;
                }
                FGrabs.push_back({keycode, mods});
                any = true;
            }
            if (any) {
                auto& list = FByKeycode[keycode];
                if (std::find(list.begin(), list.end(), code) == list.end())
                    list.push_back(code);
            }
        }
        // A single refused grab marks the code as refused, even when other grabs for it succeeded.
        if (refused)
            FRefused.insert(code);
    }
    // Recorded even when some codes found no key, so a later call with the same set changes
    // nothing.
    FCodes = codes;
    xcb_flush(x.Connection);
}

bool TGlobalKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    // Qt's xcb platform names its raw events with this type string. Returning false passes an
    // event on to Qt; returning true consumes it.
    if (FGrabs.empty() || eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The high bit only marks an event that another client sent; masking it makes such key events
    // count as well.
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    const TX11 x = X11();
    // Only events reported on the root window, where the grabs were made, are taken.
    if (key->event != x.Root)
        return false;
    const auto found = FByKeycode.find(key->detail);
    if (found == FByKeycode.end())
        return false;
    const uint8_t keycode = key->detail;
    if (type == XCB_KEY_RELEASE) {
        // A release of a key that is not recorded as down is consumed but changes nothing. A
        // recorded release waits, and each new release restarts the timer.
        if (FDown.count(keycode)) {
            FPendingUp[keycode] = key->time;
            FUpTimer.start();
        }
        return true;
    }
    if (const auto pending = FPendingUp.find(keycode); pending != FPendingUp.end()) {
        // Key repeat sends a release and the next press with the same time stamp. A release at
        // 5000 followed by a press at 5000 is a repeat; a press at 5010 is a new press.
        const bool repeat = pending->second == key->time;
        FPendingUp.erase(pending);
        if (repeat)
            return true;  // the key is held: no release, no new press
        KeyUp(keycode);   // released a moment ago and pressed again
    }
    // A press for a key already down sets nothing again but is still consumed.
    if (!FDown.insert(keycode).second)
        return true;
    for (const uint8_t code : found->second)
        TKeyboardState::Instance().SetExternal(code, true);
    return true;
}

void TGlobalKeys::KeyUp(uint8_t keycode)
{
    if (FDown.erase(keycode) == 0)
        return;
    if (const auto found = FByKeycode.find(keycode); found != FByKeycode.end())
        for (const uint8_t code : found->second)
            TKeyboardState::Instance().SetExternal(code, false);
}

void TGlobalKeys::ApplyPendingUps()
{
    // The pending releases are taken out and cleared before the loop.
    const auto pending = std::move(FPendingUp);
    FPendingUp.clear();
    for (const auto& [keycode, time] : pending)
        KeyUp(keycode);
}

}  // namespace vorn
