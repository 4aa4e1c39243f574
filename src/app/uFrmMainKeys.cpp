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

namespace vorn {

namespace {

// The window property that marks the key-down hook as connected (it is made once per window).
constexpr const char* KeyHookProperty = "vornKeyDownHook";

// One polling step.  processPending: let pending events run between setting a latch and the click,
// as the timer's step does; the step run from a key-down comes straight from the event loop and has
// nothing to wait for.
void PollKeys(TFrmMain& form, bool processPending) {
    TKeyboardStateArray state;
    GetKeyboardState(state);
    // ZAMBOPlayerCount is read at every turn: the events processed below may rebuild the tiles.
    for (int i = 0; i < form.ZAMBOPlayerCount; ++i) {
        const int k = PlayerTable[i].Key;
        if (k <= 0 || k >= KeyTableSize) continue;
        const bool down = (state[KeyTable[k].code] & 0x80) != 0;
        bool& latch = KeyLatches[k - 1];
        if (down && !latch) {
            // Set before other events run, so a step inside them does not fire this press again.
            latch = true;
            if (processPending) {
                QCoreApplication::processEvents();
                if (i >= form.ZAMBOPlayerCount) break;
            }
            form.SpeedButton1Click(form.ZAMBOPlayer[i].SpeedButton1);
        } else {
            latch = down;
        }
    }
}

} // namespace

std::array<bool, KeyLatchCount> KeyLatches{};

void ClearKeyLatches() {
    KeyLatches.fill(false);
}

void TFrmMain::FlatBtn4Execute(QObject*) {
    if (!property(KeyHookProperty).toBool()) {
        setProperty(KeyHookProperty, true);
        // Queued: the step runs as an event of its own right after the key event, never inside its
        // delivery, so an error it raises reaches the error handler like any other handler's.
        connect(&TKeyboardState::Instance(), &TKeyboardState::KeyDown, this, [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Polling is off while key mode is off and while the property dialog is open.
                    if (Timer2.isActive()) PollKeys(*this, false);
                },
                Qt::QueuedConnection);
        });
    }
    FlatBtn4->SetDown(!FlatBtn4->Down());
    if (FlatBtn4->Down()) {
        ClearKeyLatches();
        Timer2.start();
    } else {
        Timer2.stop();
    }
}

void TFrmMain::Timer2Timer() {
    PollKeys(*this, true);
}

} // namespace vorn
