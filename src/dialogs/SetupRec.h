#pragma once
// The program-wide settings and their file beside the program (section "Setup").

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>

namespace vorn {

struct TSetupRec {
    int32_t PlayerMax = 24;  // 1..64 tiles
    int32_t FadeCount = 20;  // 1..1000 ticks of the 100 ms playback tick
    int32_t StopStyle = 1;   // 0 "Forced Stop", 1 "Stop with Fade Option"
    float Width = 1240.0f;   // 640 .. screen width, logical pixels
    float Height = 680.0f;   // 400 .. screen height, logical pixels
};

extern TSetupRec SetupRec;

void ResetSetupRec();
// Clamps SetupRec in place.  The size is bounded by the primary screen in logical pixels; when no
// screen is known the upper bound is skipped (a window size of 0 would be stored otherwise).
void ValidateSetupRec();
// Reads SetupFileName(); a missing file or key leaves the default.  Throws EFileError when the file
// exists but cannot be read.
void LoadSetup();
// Validates and writes the five keys into SetupFileName(), keeping the rest of the file.  Throws
// EFileError with the system's reason; the old file is then untouched.
void SaveSetup();

// The settings file, beside the program or in the configuration folder (model/FileLocations.h).
// Tests may point it elsewhere; an empty name restores the default.
QString SetupFileName();
void SetSetupFileName(const QString& fileName);

// Where the screen size comes from (tests replace it); the default asks the primary screen.
using TScreenSizeProvider = std::function<QSizeF()>;
void SetScreenSizeProvider(TScreenSizeProvider provider);

}  // namespace vorn
