// Key mode and key triggering of the main window: the Key button switches polling of the keyboard
// state (Timer2, every 50 ms); a bound key fires its tile's play click once per press.  A key-down
// event also runs the polling step at once, so a cue does not wait up to 50 ms for the next poll;
// the latches make both paths fire each press exactly once.

#include "app/uFrmMain.h"

#include "controls/uFlatBtn.h"
#include "model/KeyTable.h"
#include "platform/KeyboardState.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QToolButton>

#include <bitset>

namespace vorn {

namespace {

// The window property that marks the key hooks as connected (they are made once per window).
constexpr const char* KeyHookProperty = "vornKeyHooks";

// Entries that went down since the last key-down step ran.  The step runs from the event loop a
// moment after the key event; a press released before that moment still counts as a press.
std::bitset<256> PendingDown;
bool StepPosted = false;

// One polling step over the given state.  processPending: let pending events run between setting
// a latch and the click, as the timer's step does; the key-down step comes straight from the event
// loop and has nothing to wait for.  The events run there may release keys and clear their latches,
// so the state is read afresh after them: testing the later players against the copy taken before
// would fire a key that has just gone up a second time.
void PollKeys(TFrmMain& form, TKeyboardStateArray& state, bool processPending)
{
    // ZAMBOPlayerCount is read at every turn: the events processed below may rebuild the tiles.
    for (int i = 0; i < form.ZAMBOPlayerCount; ++i) {
        const int k = PlayerTable[i].Key;
        if (k <= 0 || k >= KeyTableSize)
            continue;
        const bool down = (state[KeyTable[k].code] & 0x80) != 0;
        bool& latch = KeyLatches[k - 1];
        if (down && !latch) {
            // Set before other events run, so a step inside them does not fire this press again.
            latch = true;
            if (processPending) {
                QCoreApplication::processEvents();
                GetKeyboardState(state);
                if (i >= form.ZAMBOPlayerCount)
                    break;
            }
            form.PlayerToggle(i);
        } else {
            latch = down;
        }
    }
}

void KeyDownStep(TFrmMain& form)
{
    StepPosted = false;
    TKeyboardStateArray state;
    GetKeyboardState(state);
    for (size_t code = 0; code < state.size(); ++code)
        if (PendingDown.test(code))
            state[code] |= 0x80;
    PendingDown.reset();
    // Polling is off while key mode is off and while the property dialog is open.
    if (!form.TriggersArmed())
        return;
    PollKeys(form, state, false);
    // A press that was already released fired above; its latch follows the key up, as the next
    // poll would do, so the key's next press fires.
    GetKeyboardState(state);
    for (int k = 1; k < KeyTableSize; ++k)
        if ((state[KeyTable[k].code] & 0x80) == 0)
            KeyLatches[k - 1] = false;
}

}  // namespace

std::array<bool, KeyLatchCount> KeyLatches{};

void ClearKeyLatches()
{
    KeyLatches.fill(false);
}

void TFrmMain::FlatBtn4Execute(QObject*)
{
    if (!property(KeyHookProperty).toBool()) {
        setProperty(KeyHookProperty, true);
        TKeyboardState& keyboard = TKeyboardState::Instance();
        connect(&keyboard, &TKeyboardState::KeyDown, this, [this](int code) {
            PendingDown.set(static_cast<size_t>(code) & 0xFF);
            if (StepPosted)
                return;
            StepPosted = true;
            // Queued: the step runs as an event of its own right after the key event, never inside
            // its delivery, so an error it raises reaches the error handler like any other
            // handler's.
            QMetaObject::invokeMethod(
                this, [this] { KeyDownStep(*this); }, Qt::QueuedConnection);
        });
        connect(&keyboard, &TKeyboardState::KeyUp, this, [this](int code) {
            // What the next poll would do for this key: its latches follow it up.  Done at once, so
            // a quick second press is not lost to a poll that never saw the key up.
            if (!Timer2.isActive())
                return;
            for (int k = 1; k < KeyTableSize; ++k)
                if (KeyTable[k].code == code)
                    KeyLatches[k - 1] = false;
        });
    }
    FlatBtn4->SetDown(!FlatBtn4->Down());
    if (FlatBtn4->Down()) {
        ClearKeyLatches();
        // Presses made while key mode was off are not replayed; a key still held fires at the first
        // poll.  (A step posted for a window that is gone never ran; the flag starts afresh.)
        PendingDown.reset();
        StepPosted = false;
        Timer2.start();
    } else {
        Timer2.stop();
    }
    GlobalKeysSync();
}

bool TFrmMain::TriggersArmed() const
{
    return Timer2.isActive();
}

void TFrmMain::Timer2Timer()
{
    TKeyboardStateArray state;
    GetKeyboardState(state);
    PollKeys(*this, state, true);
}

}  // namespace vorn
