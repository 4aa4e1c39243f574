#pragma once
// One opened sound file, decoded and resampled to the engine's format: 48 kHz, interleaved stereo
// float.  Not thread-safe: the voice that owns it serialises every call (GUI thread or decoder worker,
// never the output callback).

#include "audio/MediaPlayer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace vorn {

constexpr int kEngineRate = 48000;
constexpr int kEngineChannels = 2;
constexpr TMediaTime kTicksPerSecond = 10'000'000;

// Media time <-> frames at the engine rate.  Frames to time floors, time to frames rounds to the
// nearest frame, so a time that was set reads back unchanged as long as nothing has played.
int64_t TimeToFrames(TMediaTime time);
TMediaTime FramesToTime(int64_t frames);

class TDecoder {
public:
    // Opens and probes the file and decodes its first frame, so a file that cannot be decoded fails
    // here.  Throws EMediaError naming the file and the reason.
    explicit TDecoder(const QString& fileName);
    ~TDecoder();
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;

    // The length of the decoded sound.  Exact (what the decoder yields with encoder delay, priming and
    // padding trimmed) for PCM, FLAC, MP3 and MP4/AAC; taken from the container for the others.
    TMediaTime Duration() const { return FDuration; }
    int64_t EndFrame() const { return FEndFrame; }  // Duration in engine frames

    int SourceRate() const;
    int SourceChannels() const;

    // The next Read starts exactly at this engine frame (0 <= frame <= EndFrame).  Where the codec needs
    // it the decoder starts earlier and discards, so the samples equal those of a decode from the start.
    void Seek(int64_t frame);
    int64_t Position() const { return FPos; }

    // Writes up to `frames` stereo frames and returns how many; fewer only at EndFrame.  A stream that
    // ends early is padded with silence and one that runs on is cut, so exactly EndFrame frames come out.
    // More than two channels are downmixed by the standard coefficients (centre and surrounds at -3 dB);
    // wherever a frame would pass full scale a smooth limiter (PeakLimiter.h) brings it below, and NaN
    // and infinity in a float file come out as silence.
    int Read(float* dst, int frames);

    // For tests of stalled and failing storage: called with the file's name when a decoder is opened
    // (opening true) and before each Read (false), on the thread doing it; it may block or throw.  An
    // empty function removes it.
    using TTestHook = std::function<void(const QString& fileName, bool opening)>;
    static void SetTestHook(TTestHook hook);

private:
    struct TState;
    std::unique_ptr<TState> F;
    TMediaTime FDuration = 0;
    int64_t FEndFrame = 0;
    int64_t FPos = 0;
};

}  // namespace vorn
