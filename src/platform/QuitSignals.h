#pragma once
// SIGTERM, SIGINT and SIGHUP end the program the way closing its window does, so the sheet and the
// settings are written when the session ends, the machine shuts down or a script stops the board.
//
// CatchQuitSignals installs the handlers; call it first thing in main(), so a signal that arrives
// during start-up is not lost: it is kept and acted on once the event loop runs.  The handler only
// writes a byte into a pipe (async-signal-safe); QuitOnCaughtSignals watches the pipe from the GUI
// thread and then leaves every event loop (an open dialog included) with QCoreApplication::quit.
// After that the signals have their usual effect again, so a second one ends a program that hangs.

namespace vorn {

void CatchQuitSignals();
// Call it just before the main event loop starts: a quit that arrives while no event loop runs
// would be ignored, and start-up runs a few events of its own (the splash).
void QuitOnCaughtSignals();

}  // namespace vorn
