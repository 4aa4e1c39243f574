#pragma once
// SIGTERM, SIGINT and SIGHUP end the program the way closing its window does, so the sheet and the
// settings are written when the session ends, the machine shuts down or a script stops the board.
//
// CatchQuitSignals installs the handlers; call it first thing in main(), so a signal that arrives
// during start-up is not lost: it is kept and acted on once the event loop runs.  The handler only
// writes a byte into a pipe (async-signal-safe); QuitOnCaughtSignals watches the pipe from the GUI
// thread and then leaves every event loop (an open dialog included) with QCoreApplication::quit.
// After that the signals have their usual effect again, so a second one ends a program that hangs.

#include <functional>

namespace vorn {

void CatchQuitSignals();

// A last chance to save when the program ends without closing its window: the display server went
// away (Qt's X11 platform then calls exit(), its Wayland platform reports a fatal message and
// aborts) or the session manager asks for the data to be saved.  `save` runs at most once per
// setting, on the thread that ends the program (the GUI thread); an empty function disarms it.
void SetLastChanceSave(std::function<void()> save);
// Runs the save now (the session manager's request); it stays armed for a later end.
void RunLastChanceSave();
// Call it just before the main event loop starts: a quit that arrives while no event loop runs
// would be ignored, and start-up runs a few events of its own (the splash).
void QuitOnCaughtSignals();

}  // namespace vorn
