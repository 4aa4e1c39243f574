#pragma once
// The program-wide settings and their file beside the program: section "Setup" (the board) and
// section "Audio" (where the sound goes); the section "Remote" of dialogs/RemoteRec.h is read and
// written with them.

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

// Where the sound goes.  Device names are those the sound system lists (SDL's output devices); empty
// means the system's default output.
struct TAudioSetupRec {
    QString OutputDevice;       // the board's tiles
    QString PreviewDevice;      // the property dialog's Test and Range Test; empty: as OutputDevice
    int32_t BufferFrames = 256; // per output buffer, a power of two, 64 .. 4096
};

extern TAudioSetupRec AudioSetupRec;

// A buffer size the engine can use: the power of two nearest to `frames` (the smaller one on a tie),
// held to 64 .. 4096.
int32_t ValidBufferFrames(int32_t frames);

void ResetSetupRec();
// Clamps SetupRec in place.  The size is bounded by the primary screen in logical pixels; when no
// screen is known the upper bound is skipped (a window size of 0 would be stored otherwise).
void ValidateSetupRec();
// Reads SetupFileName(), both sections; a missing file or key leaves the default.  Throws EFileError
// when the file exists but cannot be read.
void LoadSetup();
// Validates and writes the five keys of "Setup" into SetupFileName(), keeping the rest of the file
// as it was read; the three keys of "Audio" follow in their own section once they differ from the
// defaults or the file has that section already (a board that never chose a device keeps a file of
// one section).  The file is written only over what LoadSetup read (GuardedFile.h): a file that was
// missing or unreadable is not written unless the settings changed, one changed on disk since gets a
// conflict copy.  Returns the notice for the operator when the settings went elsewhere (empty when
// they went to the file, or nothing had to be written).  Throws EFileError with the system's reason
// when no place took them; the old file is then untouched.
QString SaveSetup();

// The settings file, beside the program or in the configuration folder (model/FileLocations.h).
// Tests may point it elsewhere; an empty name restores the default.
QString SetupFileName();
void SetSetupFileName(const QString& fileName);

// Where the screen size comes from (tests replace it); the default asks the primary screen.
using TScreenSizeProvider = std::function<QSizeF()>;
void SetScreenSizeProvider(TScreenSizeProvider provider);

}  // namespace vorn
