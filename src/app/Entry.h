#pragma once
// The program's start-up and shutdown, in the order the rest of the program relies on:
//   ModuleStart   player table, key table, check overlays, banner index, ".m4a" codec; then, once
//                 the application object exists (the program's own path needs it on this
//                 platform), the settings file beside the program is read
//   RunEntry      splash shown and painted; main window, (setup, property,) about window created in
//                 that order; the splash stays for a while and closes; the event loop runs until the
//                 main window is closed; then the windows are destroyed, the main window first
//                 saving its sheet and storing its size into the settings record
//   ModuleEnd     the settings file is written (so it holds the size stored just before), the
//                 overlays are freed
// Errors at start-up and shutdown are shown and the program goes on as far as it can.

#include <QString>

#include <functional>

namespace vorn {

class TFrmMain;

// Runs before the application object exists.  Never throws.
void ModuleStart();
// Reads the settings (the window size bounded by the screen); a file that cannot be read leaves the
// defaults, and its message waits in TakeStartNotice for the main window's notice.  Needs the
// application object; never throws.
void ModuleStartSettings();
// What went wrong at start before the main window existed (empty when nothing); taken once.
QString TakeStartNotice();

// Hands the main window, once it is created, to an observer (tests close it from there).
using TMainWindowObserver = std::function<void(TFrmMain&)>;

// splashMs: how long the splash stays after the windows are created (the program uses 1500).
// Returns the event loop's exit code.
int RunEntry(int splashMs, const TMainWindowObserver& observer = {});

void ModuleEnd();

}  // namespace vorn
