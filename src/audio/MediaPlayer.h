#pragma once
// The media player of one tile (and of the property dialog's preview), and the registry of file
// extensions it can open.  GUI thread only: every call below is made from the thread that owns the
// player; the engine behind it (AudioEngine.h) does the decoding and mixing on its own threads.

#include "platform/Errors.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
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
    // known on return.  The content decides, not the name: any file in which FFmpeg finds a stream of
    // sound it can decode plays (a video plays its sound).  A file without sound (a text, a picture, a
    // silent video) throws EMediaError saying "no sound in this file".  A file that cannot be opened or
    // decoded throws EMediaError and
    // leaves the player holding nothing; so does one that is not a regular file, or one whose opening
    // has stopped answering (nothing read for 3 seconds; a long file still being read is waited for;
    // the attempt given up is left behind and never blocks anything).
    // The empty string unloads.  The list's first file kept open (SetKeepFileName) is taken as it is,
    // without waiting for anything.
    void SetFileName(const QString& fileName);
    // Starts opening the file in the background (never waits), for the next SetFileName with this
    // name to take instead of opening it then: loading many players, start them all first, so the
    // loads wait for the openings together rather than one after another.  Only the next SetFileName
    // takes it; any other name there drops it.
    void PrepareFileName(const QString& fileName);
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

    // The file that follows the loaded one, gapless: it is opened in the background (this call never
    // waits) and, once open, starts on the frame after the loaded file's last, at `volume`, when the
    // loaded file plays to its end without repeat.  The same name again only sets the volume.  The
    // empty string: none.
    void SetNextFileName(const QString& fileName, float volume);
    QString NextFileName() const;
    // The next file is still being opened (within the opening bound).
    bool NextPending() const;
    // Why the next file could not be opened, once (it is then dropped); empty while there is no error.
    QString TakeNextError();
    // The loaded file has ended before its next file was open: the next file (open now) becomes the
    // loaded one and plays from its start, as a gapless step would have (TakeStep reports it).  False
    // when there is no open next file or the player is not playing.
    bool GoToNext();
    // A list's first file: while the list plays its other files it stays open, so SetFileName with this
    // name (a new start of the list) opens nothing and the start sounds in the next buffer.  Empty:
    // nothing is kept.
    void SetKeepFileName(const QString& fileName);
    // The volume the next file starts at, while it has not started (a fade running on into it).
    void SetNextVolume(float volume);
    // Once the next file has started the player follows it by itself: from then on every call acts on
    // the file that sounds (it is the loaded one, playing on from where it is; nothing follows it until
    // a SetNextFileName).  The owner learns of the step through OnStep and TakeStep.
    //
    // Called on this thread, within a few ms of the step and never from inside another call of this
    // player, so it may call the player freely.  It should call TakeStep.
    void SetOnStep(std::function<void()> onStep);
    // True once for each step into the next file not taken yet (it follows first, if it has started).
    bool TakeStep();

    // The error that ended the decoding of the loaded file, once: the player then holds nothing.
    // Empty while there is none.
    QString TakeError();
    // Output buffers in which the loaded file ran dry since it was loaded (should stay 0).
    uint64_t Underruns() const;

private:
    struct TImpl;
    friend struct TStepWatch;
    std::unique_ptr<TImpl> FImpl;
};

// The extensions sound files usually carry, matched without regard to case (".wav", ".MP3"): a hint
// for the file dialogs.  The player does not ask it; it opens whatever holds sound.
class TMediaCodecManager {
public:
    // Adds an extension (with its dot) to the list.
    static void RegisterMediaCodecClass(const QString& extension, const QString& description);
    static bool IsRegistered(const QString& extension);
    static QStringList Extensions();
};

}  // namespace vorn
