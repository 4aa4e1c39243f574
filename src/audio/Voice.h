#pragma once
// One loaded sound as the mixer sees it: the decoder, a head cache (the first frames from the cue
// point, decoded ahead so a start sounds in the next buffer), three stream slots (rings of decoded
// frames) and the state the output callback keeps while it plays the sound.
//
// A stream is what one SetCurrentTime asks for: from its frame to the range end, then, while repeat
// is on, the range again and again.  The producer writes it into a ring already unrolled, the loop
// joins crossfaded, so the callback only reads on; it counts the frames itself to know the position.
//
// Threads.
// - GUI thread: Request (a new stream), SetPlaying, SetVolume, SetRange, SetRepeat, SetCue.  It never
//   waits for the producer or the callback and never reads the file.
// - Producer (a decoder worker, or the thread that renders offline): Produce.  FDecodeLock keeps a
//   second worker out (try_lock); nothing else takes it, so a read that stalls stalls this voice only.
// - Output callback: Mix.  It never takes a lock.
// They meet only through atomics:
// - FRequest (GUI -> producer, callback): generation, frame and the head buffer to start from; latest
//   value wins; the GUI stores the range before it with release, readers acquire.
// - FControl: which slot the producer wants played (desired, with the slot's fields published by a
//   release), which one the callback reads (active), and whether it should sound.  The callback moves
//   "active" to "desired" with a compare-exchange, so the producer always knows which two slots it
//   must not touch.
// - each slot's Written / Read counters (single-producer single-consumer ring);
// - FHeads (producer -> GUI and callback: each head published once with release, never changed);
// - FVolumeCmd, FRepeat, FFadeInOnLoop (latest value wins), FPublished, FSounding, FFailed.
// - FSuccessor (GUI -> callback) with the successor's FChainArm (GUI -> callback: the command count
//   when the hand-off was set up; release/acquire) and FFollows (GUI -> producer: decode it as a
//   playing voice; relaxed, a matter of priority only).
// The producer alone owns FLoop, the memory copy of a short repeating range.

#include "audio/Decoder.h"

#include <QString>

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn {

constexpr int kRingFrames = 1 << 17;    // per slot: 2.7 s at 48 kHz; a power of two for the index mask
constexpr int kHeadFrames = 8192;       // decoded from the cue point ahead of any Play: 171 ms
constexpr int kFillChunkFrames = 4096;  // the producer decodes this much at a time
constexpr int kIdleAheadFrames = 16384; // decoded ahead of a voice that is not playing
constexpr int kRampFrames = 240;        // 5 ms: a stop's fade-out, the ramp before an end or a dry ring
constexpr int kStartRampFrames = 96;    // 2 ms: the ramp of a start (or a return after a dry ring)
constexpr int kCrossfadeFrames = 192;   // 4 ms: a seek of a playing voice and a loop's join
constexpr int kMaxMixFrames = 1024;     // the engine hands Mix at most this many frames at a time
constexpr int kStreamSlots = 3;
// A repeating range shorter than this is decoded once into memory and every pass after the first is
// copied from there: a seek per pass (with its pre-roll for lossy formats) cannot keep up with a range
// of a few tens of milliseconds.  2 s of stereo float: 768 KB, for such voices only.
constexpr int kLoopMemoryFrames = 96000;
constexpr int kPositionBits = 40;       // FPublished: generation, loops, frame position
constexpr int kLoopBits = 4;

class TVoice {
public:
    // Takes the opened decoder and decodes the head from `cueFrame` (on the calling thread).
    TVoice(std::unique_ptr<TDecoder> decoder, int64_t cueFrame = 0);
    ~TVoice();
    TVoice(const TVoice&) = delete;
    TVoice& operator=(const TVoice&) = delete;

    int64_t EndFrame() const { return FEndFrame; }
    TMediaTime Duration() const { return FDuration; }

    // ----- GUI side (never blocks) -----
    // The range the next Request plays: from `start` (where a loop goes back to) to `end` (exclusive).
    void SetRange(int64_t start, int64_t end);
    // A new stream from `frame`; `generation` comes back in Published() once the callback plays it.
    void Request(int64_t frame, uint32_t generation);
    // The producer decodes a new head from this frame when it has time (the next cue point).
    void SetCue(int64_t frame);
    void SetPlaying(bool playing);
    // 0..1.  rampFrames 0: the short click-free ramp (1/kRampFrames of full scale per frame); otherwise
    // a straight line that reaches the volume after rampFrames frames.
    void SetVolume(float volume, int rampFrames = 0);
    uint32_t VolumeBits() const { return static_cast<uint32_t>(FVolumeCmd.load(std::memory_order_relaxed)); }
    void SetRepeat(bool repeat) { FRepeat.store(repeat, std::memory_order_relaxed); }
    // At every loop join the volume drops to 0 (the play control then fades it in again).
    void SetFadeInOnLoop(bool on) { FFadeInOnLoop.store(on, std::memory_order_relaxed); }

    // The voice that takes over, gapless, when this one's stream reaches its end without repeat (the
    // next file of a list): it starts in the same buffer, on the frame after this one's last, without a
    // start ramp, and sounds until the GUI gives it a play command of its own.  Null: none.  The GUI
    // clears it before it releases the successor.
    // The successor counts the play commands it is given from now on (and from each SetPlaying(true)
    // of this voice): any command in between (a stop, a release) keeps the callback from starting it,
    // however late the callback reaches the hand-off.  From now on it is also decoded as a playing
    // voice is, so it is ready when the hand-off comes.
    void SetSuccessor(TVoice* next);
    // The callback has started this voice as a successor.
    bool ChainStarted() const { return FChainStarted.load(std::memory_order_acquire); }
    // For tests of the hand-off: called on the mixing thread between the moment a voice's stream is
    // found to end into its successor and the successor's start.  A plain function pointer, so the
    // callback reads it with one relaxed load; null removes it.
    using THandOffHook = void (*)();
    static void SetHandOffTestHook(THandOffHook hook);

    // generation << (kPositionBits + kLoopBits) | (loops mod 16) << kPositionBits | frame position.
    uint64_t Published() const { return FPublished.load(std::memory_order_acquire); }
    // True from the buffer in which the callback starts the sound until its fade-out has ended.
    bool Sounding() const { return FSounding.load(std::memory_order_acquire); }
    // The producer met an error; the voice is silent from then on.  The message names file and reason.
    bool Failed() const { return FFailed.load(std::memory_order_acquire); }
    QString FailureMessage() const;

    // ----- producer side (a worker, or the offline renderer) -----
    // Decodes what this voice needs next, at most maxFrames.  Returns the frames written (0: nothing
    // to do), -1 when another thread is working on this voice.  Never throws: an error marks the
    // voice failed.
    int Produce(int maxFrames, bool wait = true);
    // How urgently this voice needs decoding: frames ready ahead of the callback (large: nothing to do).
    int64_t Urgency() const;

    // ----- output callback -----
    // Adds this voice's next `frames` (<= kMaxMixFrames) stereo frames into `out` (real-time safe: no
    // lock, no allocation).  `buffer` is the index of the output buffer, recorded when the sound starts;
    // returns true when the sound started in this buffer.
    // `piece` numbers the mixer's calls; a voice mixes at most once per piece.  Two outputs' mixers may
    // reach the same voice while the preview changes device: the one that finds it being mixed skips
    // it (a try-lock on FMixSeq; neither waits).
    bool Mix(float* out, int frames, uint64_t buffer, uint64_t piece);
    // Which output's mixer plays this voice: 0 the board's, 1 the preview's (the engine decides which
    // mixer takes which; a voice is mixed by one mixer at a time whatever happens, see Mix).
    void SetBus(int bus) { FBus.store(bus, std::memory_order_relaxed); }
    int Bus() const { return FBus.load(std::memory_order_relaxed); }
    // Odd while a mixer is inside Mix; a whole Mix call has begun and ended after the count was `seq`.
    uint64_t MixSeq() const { return FMixSeq.load(std::memory_order_seq_cst); }
    bool MixedSince(uint64_t seq) const;
    uint64_t StartBuffer() const { return FStartBuffer.load(std::memory_order_acquire); }
    uint64_t Underruns() const { return FUnderruns.load(std::memory_order_relaxed); }

private:
    struct TSlot {
        struct TFree {
            void operator()(float* p) const { std::free(p); }
        };
        std::unique_ptr<float, TFree> Data;  // kRingFrames interleaved stereo frames
        // Written: frames the producer has stored; it publishes with release after writing the samples,
        // so the callback's acquire load sees them.  Read: frames the callback has taken; it publishes
        // with release when done with them, so the producer may overwrite them after its acquire load.
        std::atomic<uint64_t> Written{0};
        std::atomic<uint64_t> Read{0};
        std::atomic<bool> Complete{false};  // nothing more will be written (end of a stream without repeat)
        // Set by the producer before the slot is published through FControl (release/acquire); atomic
        // because the callback may look at a slot the producer is already preparing anew.
        std::atomic<uint32_t> Generation{0};
    };
    // A head never changes once published, so the GUI may pick one and the callback read it without
    // any further handshake; a voice keeps at most kMaxHeads (new cue points beyond that start from
    // the ring, a few ms later).
    struct THead {
        std::vector<float> Data;  // interleaved stereo
        int64_t Start = 0;
        int Frames = 0;
    };
    static constexpr int kMaxHeads = 4;
    struct TReq {
        uint32_t Generation;
        int64_t Frame;
        int Head;  // head to start from, -1: none
    };

    static constexpr uint32_t kDesiredMask = 3u;
    static constexpr uint32_t kActiveShift = 2;
    static constexpr uint32_t kPlayBit = 16u;
    static constexpr int kCommandShift = 5;  // above the play bit: counts the GUI's play commands

    static uint64_t PackRequest(uint32_t generation, int64_t frame, int head);
    static TReq UnpackRequest(uint64_t packed);
    void BuildHead(int64_t frame);                            // producer
    int ProduceLocked(int maxFrames);                         // producer, under FDecodeLock
    int WriteFrames(TSlot& slot, const float* frames, int n); // producer: into the ring, wrapping
    static void ReleaseSlotMemory(TSlot& slot);               // producer: a slot no one reads
    void ReadSource(int64_t frame, float* dst, int n);        // producer: decoder at frame, n frames
    void ReadJoin(float* dst, int fade);                      // producer: a loop's crossfaded join
    int WriteJoin(TSlot& slot, int fade);                     // producer: the same into the ring
    void BuildLoop(int fade);                                 // producer: one pass into FLoop

    // Callback helpers.
    bool StreamReady(const TReq& req, uint32_t control) const;
    void StartStream(const TReq& req);
    bool AttachSlot(uint32_t& control);
    int64_t Available(bool repeat) const;
    int ReadStream(float* dst, int n, bool repeat);
    void WrapAtEnd(bool repeat);
    void Publish();
    bool CueWithoutHead() const;
    void StartChained(float* out, int frames, uint64_t buffer, uint64_t piece);
    void ArmChain();                // GUI: count play commands from now on (see SetSuccessor)
    bool PlayingPriority() const;   // producer: decode as for a playing voice
    // One Mix, in the order it happens: the play and volume commands, a switch to a new stream (with
    // the old one's crossfade), the start of the sound, its frames and the crossfade's, the hand-off to
    // a successor at the end, and the end of the sound after a stop or at the stream's end.  All of
    // them run on the mixing thread only, inside EnterMix/LeaveMix, and are real-time safe.
    bool MixLocked(float* out, int frames, uint64_t buffer, uint64_t piece);
    bool PlayCommand(uint32_t control);
    void TakeVolumeCommand();
    void SwitchStream(uint32_t control, bool play, bool repeat);
    void BeginCrossfade(bool repeat);
    bool StartSound(bool play, bool repeat, uint64_t buffer);
    void MixStream(float* out, int n, bool play, bool handOff, int64_t available);
    void MixCrossfade(float* out, int frames);
    void HandOff(TVoice* successor, float* out, int frames, uint64_t buffer, uint64_t piece);
    void EndSoundIfDone(bool play, int n, bool repeat);
    bool EnterMix();
    void LeaveMix();

    std::unique_ptr<TDecoder> FDecoder;
    const int64_t FEndFrame;
    const TMediaTime FDuration;
    TSlot FSlots[kStreamSlots];
    std::atomic<const THead*> FHeads[kMaxHeads]{};
    std::unique_ptr<THead> FHeadStore[kMaxHeads];  // owners; filled by the producer, in order

    std::atomic<uint64_t> FRequest{0};
    std::atomic<int64_t> FRangeStart{0};
    std::atomic<int64_t> FRangeEnd{0};
    std::atomic<int64_t> FCue{0};
    std::atomic<uint32_t> FControl{0};
    std::atomic<uint64_t> FVolumeCmd{0};   // float bits | ramp frames << 32 (24 bits) | serial << 56
    uint8_t FVolumeSerial = 0;             // GUI side
    std::atomic<bool> FRepeat{false};
    std::atomic<bool> FFadeInOnLoop{false};
    std::atomic<uint64_t> FPublished{0};
    std::atomic<bool> FSounding{false};
    std::atomic<uint64_t> FStartBuffer{0};
    std::atomic<uint64_t> FUnderruns{0};
    std::atomic<bool> FFailed{false};
    std::atomic<TVoice*> FSuccessor{nullptr};
    std::atomic<bool> FChainStarted{false};
    // GUI -> callback: the play-command count when this voice was made a successor (or its predecessor
    // was played again); the callback starts the chain only while the count is still the same.
    std::atomic<uint32_t> FChainArm{0};
    std::atomic<bool> FFollows{false};  // GUI -> producer: a successor, decoded at playing priority
    std::atomic<int> FBus{0};
    std::atomic<uint64_t> FMixSeq{0};
    mutable std::mutex FFailureLock;  // FFailure only; held for the copy of a string, never across a read
    QString FFailure;

    // Producer-only state (under FDecodeLock).
    std::mutex FDecodeLock;
    uint32_t FProdGen = 0;      // the stream the live slot holds
    std::atomic<uint32_t> FProdGenPublished{0};  // copies of the two for Urgency (relaxed snapshots)
    std::atomic<int> FProdSlotPublished{0};
    int FProdSlot = 0;
    int64_t FProdPos = 0;       // the file frame the next written frame comes from
    int64_t FProdStart = 0;     // the range of the live stream
    int64_t FProdEnd = 0;
    bool FProdWrapPending = false;  // the next frames are a loop's join
    std::vector<float> FChunk;  // decoded frames on their way into a ring
    std::vector<float> FTail;   // the frames after a range end, for the join's crossfade
    // One pass of a short repeating range as it plays after a join (the crossfade first), and the
    // range it holds; empty while none.
    std::vector<float> FLoop;
    int64_t FLoopStart = 0;
    int64_t FLoopEnd = 0;
    bool FProdFromLoop = false;  // the live stream has passed a join and reads FLoop

    // Callback-only state.
    uint32_t FControlActive = 0;
    uint64_t FMixedPiece = UINT64_MAX;
    bool FHandedOff = false;     // this stream's end has started the successor
    bool FChainPlay = false;     // sounding as a successor, until the GUI's next play command
    uint32_t FChainCommand = 0;
    uint32_t FGeneration = 0;
    bool FHaveStream = false;
    int64_t FPos = 0;           // file frame of the next frame the stream yields
    uint32_t FLoops = 0;
    int64_t FStart = 0;         // the stream's range
    int64_t FEnd = 0;
    bool FEnded = false;        // reached the end without repeat; holds there
    const THead* FHeadRead = nullptr;  // reading a head: which one, up to which file frame
    int64_t FHeadStop = 0;
    bool FSlotAttached = false; // the ring part of the stream is the active slot
    uint64_t FRead = 0;         // frames taken from the active slot
    bool FIsSounding = false;
    float FGain = 0.0f;         // current volume, moving toward FTarget
    float FTarget = 0.0f;
    float FStep = 1.0f / kRampFrames;
    uint8_t FSeenVolumeSerial = 0;
    float FEnv = 0.0f;          // start ramp / stop fade / dry-ring envelope, 0..1
    float FUpStep = 1.0f / kStartRampFrames;
    float FScratch[kMaxMixFrames * kEngineChannels];
    float FFade[kCrossfadeFrames * kEngineChannels];  // the old stream's last frames during a seek
    int FFadeLen = 0;
    int FFadePos = 0;
    float FFadeGain = 0.0f;
};

}  // namespace vorn
