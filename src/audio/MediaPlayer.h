#pragma once
// The media player of one tile (and of the property dialog's preview), and the registry of file
// extensions it can open.  GUI thread only: every call below is made from the thread that owns the
// player; the engine behind it (AudioEngine.h) does the decoding and mixing on its own threads.

#include "platform/Errors.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace vorn {

using TMediaTime = int64_t;  // 100 ns ticks, 10,000,000 per second

enum class TMediaState { Unavailable, Playing, Stopped };

// A file that cannot be opened or decoded; the message names the file and the reason.
class EMediaError : public EVornError {
public:
    using EVornError::EVornError;
};

class TMediaPlayer {
public:
    TMediaPlayer();
    ~TMediaPlayer();  // ends its sound
    TMediaPlayer(const TMediaPlayer&) = delete;
    TMediaPlayer& operator=(const TMediaPlayer&) = delete;

    // Releases what was loaded (its sound ends) and opens the file synchronously, so Duration is
    // known on return.  With no codec registered for the extension the player holds nothing
    // (Unavailable, Duration 0).  A file that cannot be opened or decoded throws EMediaError and
    // leaves the player holding nothing; so does one that is not a regular file, or one whose opening
    // has not answered within 3 seconds (the attempt is left behind; it never blocks anything).
    // The empty string unloads.
    void SetFileName(const QString& fileName);
    QString FileName() const;

    // A preview player plays on the engine's preview output (the operator's headphones) instead of
    // the board's; it takes effect at once, for what is loaded and what is loaded later.
    void SetPreview(bool preview);

    TMediaState State() const;
    void Play();  // from CurrentTime; the sound is in the next output buffer, ramped in over 2 ms
    void Stop();  // keeps the position; the sound fades over a few ms so it does not click

    // Position in media time.  Reads back what was set at once; while playing it advances with the
    // frames handed to the output.  At the end of the range (or of the media) the player outputs
    // silence, holds the position there and stays Playing until stopped.  A new position while
    // playing crossfades from the old one over a few ms.
    TMediaTime CurrentTime() const;
    void SetCurrentTime(TMediaTime time);
    TMediaTime Duration() const;  // 0 while nothing is loaded

    // The play range, from the next SetCurrentTime on: the sound ends exactly at `end` (negative or
    // beyond the duration: the end of the media), ramped out over its last few ms; with repeat it goes
    // back to `start` sample-exactly, the join crossfaded, so a pass is exactly end - start long.  The
    // start is also the cue point: its first frames are decoded ahead so a start there is immediate.
    void SetRange(TMediaTime start, TMediaTime end);
    // Takes effect at once, also while playing.
    void SetRepeat(bool repeat);
    // At each loop join the volume drops to 0, for a fade-in that starts again with every pass.
    void SetFadeInOnLoop(bool on);
    // Passes through the range start since the last SetCurrentTime, modulo 16.
    uint32_t LoopCount() const;

    // 0.0 .. 1.0 (values outside are clamped).  Changes ramp over a few ms; the volume set before
    // Play applies from the first sample.
    float Volume() const;
    void SetVolume(float volume);
    // The same, but the sound reaches the volume in a straight line over `over` (a fade step).
    void FadeVolume(float volume, TMediaTime over);

    // The file that follows the loaded one, gapless: it is opened now (as SetFileName opens, errors
    // included) and starts on the frame after the loaded file's last, at `volume`, when the loaded
    // file plays to its end without repeat.  The empty string: none.
    void SetNextFileName(const QString& fileName, float volume);
    QString NextFileName() const;
    // The next file has started (the loaded one ended into it).
    bool NextStarted() const;
    // Makes the next file the loaded one, playing on from where it is; nothing follows it until a
    // SetNextFileName.  Does nothing while the next file has not started.
    void AdvanceToNext();

    // The error that ended the decoding of the loaded file, once: the player then holds nothing.
    // Empty while there is none.
    QString TakeError();
    // Output buffers in which the loaded file ran dry since it was loaded (should stay 0).
    uint64_t Underruns() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// The extensions the media player opens, matched without regard to case (".wav", ".MP3").
class TMediaCodecManager {
public:
    // Adds an extension (with its dot) handled by the platform's decoder.
    static void RegisterMediaCodecClass(const QString& extension, const QString& description);
    static bool IsRegistered(const QString& extension);
    static QStringList Extensions();
};

}  // namespace vorn
