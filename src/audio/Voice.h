#pragma once
// One loaded sound as the mixer sees it: the decoder, three stream slots (rings of decoded frames) and
// the state the output callback keeps while it plays the sound.
//
// Threads.  The producer side (Seek, Fill, SetPlaying, SetVolume) runs on the GUI thread and on the
// decoder worker, serialised by FProducerLock; the output callback is the single consumer (Mix) and
// never takes a lock.  They meet only through atomics:
// - FControl: which slot the producer wants played (desired), which one the callback reads (active),
//   and whether it should sound.  The callback moves "active" to "desired" with a compare-exchange, so
//   the producer always knows which two slots it must not touch and can refill the third.
// - each slot's Written / Read counters (single-producer single-consumer ring);
// - FVolume (latest value wins), FPublished (the callback's position for the GUI), FSounding.

#include "audio/Decoder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vorn {

constexpr int kRingFrames = 32768;     // per slot: 0.68 s at 48 kHz; a power of two for the index mask
constexpr int kSyncFillFrames = 8192;  // decoded on the GUI thread by a load or seek: 170 ms, many buffers
constexpr int kFillChunkFrames = 4096; // the worker decodes this much per lock, so the GUI never waits long
constexpr int kRampFrames = 240;       // 5 ms: a volume change from 0 to 1 and a stop's fade-out take this
constexpr int kStreamSlots = 3;
constexpr int kPositionBits = 40;      // FPublished: generation above, frames consumed below

class TVoice {
public:
    explicit TVoice(std::unique_ptr<TDecoder> decoder);
    ~TVoice();
    TVoice(const TVoice&) = delete;
    TVoice& operator=(const TVoice&) = delete;

    int64_t EndFrame() const { return FEndFrame; }
    TMediaTime Duration() const { return FDuration; }

    // Producer side (GUI thread or worker).
    // Starts a new stream at `frame` in a free slot, decodes its first kSyncFillFrames at once and
    // publishes it; the callback switches to it at its next buffer.  `generation` comes back in
    // Published() once the callback plays from the new slot.
    void Seek(int64_t frame, uint32_t generation);
    // Tops up the live slot by at most maxFrames.  Returns the frames written (0: full or at the end);
    // with `wait` false, -1 when another thread is filling this voice right now.
    int Fill(int maxFrames, bool wait = true);
    // Frames decoded ahead of the callback in the live slot; kRingFrames when nothing is left to
    // decode.  A snapshot without the lock, for the worker's order of urgency.
    int64_t Buffered() const;
    void SetPlaying(bool playing);
    void SetVolume(float volume);

    // GUI side: generation << kPositionBits | frames the callback has taken from that stream.
    uint64_t Published() const { return FPublished.load(std::memory_order_acquire); }
    // True from the buffer in which the callback starts the sound until its stop fade has ended.
    bool Sounding() const { return FSounding.load(std::memory_order_acquire); }

    // Adds this voice's next `frames` stereo frames into `out` (real-time safe: no lock, no allocation).
    // `buffer` is the index of the output buffer, recorded when the sound starts; returns true when
    // the sound started in this buffer.
    bool Mix(float* out, int frames, uint64_t buffer);
    // The output buffer in which the sound last started (for the latency benchmark).
    uint64_t StartBuffer() const { return FStartBuffer.load(std::memory_order_acquire); }
    uint64_t Underruns() const { return FUnderruns.load(std::memory_order_relaxed); }

private:
    struct TSlot {
        std::unique_ptr<float[]> Data;  // kRingFrames interleaved stereo frames
        // Written: frames the producer has stored; it publishes with release after writing the samples,
        // so the callback's acquire load sees them.  Read: frames the callback has mixed; it publishes
        // with release when done with them, so the producer may overwrite them after its acquire load.
        std::atomic<uint64_t> Written{0};
        std::atomic<uint64_t> Read{0};
        // Set by the producer before the slot is published through FControl (release/acquire).
        int64_t StartFrame = 0;
        uint32_t Generation = 0;
    };

    // FControl bits: desired slot (0-1), active slot (2-3), play (4).
    static constexpr uint32_t kDesiredMask = 3u;
    static constexpr uint32_t kActiveShift = 2;
    static constexpr uint32_t kPlayBit = 16u;
    int FillLocked(int maxFrames);

    std::unique_ptr<TDecoder> FDecoder;
    const int64_t FEndFrame;
    const TMediaTime FDuration;
    TSlot FSlots[kStreamSlots];
    std::atomic<uint32_t> FControl{0};
    std::atomic<float> FVolume{1.0f};
    std::atomic<uint64_t> FPublished{0};
    std::atomic<bool> FSounding{false};
    std::atomic<uint64_t> FStartBuffer{0};
    std::atomic<uint64_t> FUnderruns{0};

    // Producer-only state (under FProducerLock).
    std::mutex FProducerLock;
    std::atomic<int> FLive{0};  // the slot the decoder writes; stored under the lock, read by Buffered
    std::atomic<bool> FLiveComplete{false};  // the live slot has been decoded up to the end

    // Callback-only state.
    int FActive = 0;
    uint32_t FGeneration = 0;
    uint64_t FRead = 0;
    bool FIsSounding = false;
    float FGain = 1.0f;  // current volume, ramping toward FVolume
    int FEnv = 0;        // stop fade in frames: kRampFrames while playing, counts down to 0 after a stop
};

}  // namespace vorn
