#include "audio/Voice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <exception>

namespace vorn {

namespace {
constexpr uint64_t kRingMask = kRingFrames - 1;
constexpr uint64_t kFrameMask = (uint64_t{1} << kPositionBits) - 1;
constexpr uint32_t kGenerationMask = (1u << (64 - kPositionBits - kLoopBits)) - 1;
constexpr int kHeadShift = kPositionBits;      // request: 3 bits of head (0: none, 1 + index)
constexpr int kRequestGenShift = kPositionBits + 3;
constexpr float kRampStep = 1.0f / kRampFrames;
// A new stream counts as ready once this much of it is decoded (or all of it): less would run dry
// again at once.
constexpr uint64_t kReadyFrames = 1024;

std::atomic<TVoice::THandOffHook> gHandOffHook{nullptr};

void CopyStereo(float* dst, const float* src, int frames)
{
    std::memcpy(dst, src, sizeof(float) * kEngineChannels * static_cast<size_t>(frames));
}
}  // namespace

uint64_t TVoice::PackRequest(uint32_t generation, int64_t frame, int head)
{
    return (static_cast<uint64_t>(generation & kGenerationMask) << kRequestGenShift) |
           (static_cast<uint64_t>(head + 1) << kHeadShift) | (static_cast<uint64_t>(frame) & kFrameMask);
}

TVoice::TReq TVoice::UnpackRequest(uint64_t packed)
{
    return {static_cast<uint32_t>(packed >> kRequestGenShift) & kGenerationMask,
            static_cast<int64_t>(packed & kFrameMask), static_cast<int>((packed >> kHeadShift) & 7u) - 1};
}

TVoice::TVoice(std::unique_ptr<TDecoder> decoder, int64_t cueFrame)
    : FDecoder(std::move(decoder)), FEndFrame(FDecoder->EndFrame()), FDuration(FDecoder->Duration())
{
    for (TSlot& slot : FSlots) {
        // Page-aligned, so a ring's memory can be given back whole; untouched (not resident) until filled.
        void* memory = std::aligned_alloc(4096, sizeof(float) * kEngineChannels * static_cast<size_t>(kRingFrames));
        if (!memory)
            throw std::bad_alloc();
        slot.Data.reset(static_cast<float*>(memory));
    }
    FChunk.resize(static_cast<size_t>(kFillChunkFrames) * kEngineChannels);
    FTail.resize(static_cast<size_t>(kCrossfadeFrames) * kEngineChannels);
    FRangeEnd.store(FEndFrame, std::memory_order_relaxed);
    cueFrame = std::clamp<int64_t>(cueFrame, 0, FEndFrame);
    FCue.store(cueFrame, std::memory_order_relaxed);
    // The head is decoded now, so a Play right after the load sounds at once.  The voice is not visible
    // to any other thread yet; registering it publishes all of this.
    {
        std::lock_guard lock(FDecodeLock);
        BuildHead(cueFrame);
    }
    Request(0, 1);
}

TVoice::~TVoice() = default;

QString TVoice::FailureMessage() const
{
    std::lock_guard lock(FFailureLock);
    return FFailure;
}

// ----- GUI side -----------------------------------------------------------------------------------

void TVoice::SetRange(int64_t start, int64_t end)
{
    end = std::clamp<int64_t>(end, 0, FEndFrame);
    start = std::clamp<int64_t>(start, 0, FEndFrame);
    // Relaxed: published by the release of the Request that follows.
    FRangeStart.store(start, std::memory_order_relaxed);
    FRangeEnd.store(end, std::memory_order_relaxed);
}

void TVoice::Request(int64_t frame, uint32_t generation)
{
    frame = std::clamp<int64_t>(frame, 0, FEndFrame);
    // The head with the most frames from here on, if any holds this frame.
    int best = -1;
    int64_t bestAhead = 0;
    for (int i = 0; i < kMaxHeads; ++i) {
        // Acquire: the head's samples are complete (published with release by the producer); the
        // callback that acquires the request below sees them as well.
        const THead* head = FHeads[i].load(std::memory_order_acquire);
        if (!head)
            continue;
        const int64_t ahead = head->Start + head->Frames - frame;
        if (frame >= head->Start && ahead > bestAhead) {
            best = i;
            bestAhead = ahead;
        }
    }
    // Release: the range stored before and the heads read above travel with the request.
    FRequest.store(PackRequest(generation, frame, best), std::memory_order_release);
}

void TVoice::SetCue(int64_t frame)
{
    FCue.store(std::clamp<int64_t>(frame, 0, FEndFrame), std::memory_order_relaxed);
}

void TVoice::SetHandOffTestHook(THandOffHook hook)
{
    gHandOffHook.store(hook, std::memory_order_relaxed);
}

void TVoice::ArmChain()
{
    // Only the GUI changes the command bits, so its own relaxed read of them is exact.  Release: the
    // callback that acquires the count compares it with the command bits it loads after it.
    FChainArm.store(FControl.load(std::memory_order_relaxed) >> kCommandShift, std::memory_order_release);
}

void TVoice::SetSuccessor(TVoice* next)
{
    TVoice* old = FSuccessor.load(std::memory_order_relaxed);  // only the GUI stores it
    if (old && old != next)
        old->FFollows.store(false, std::memory_order_relaxed);
    if (next) {
        next->ArmChain();
        next->FFollows.store(true, std::memory_order_relaxed);
    }
    FSuccessor.store(next, std::memory_order_seq_cst);
}

void TVoice::SetPlaying(bool playing)
{
    uint32_t expected = FControl.load(std::memory_order_relaxed);
    uint32_t wanted;
    do {
        // Each command counts, so the callback knows a start as a successor has been overridden.
        const uint32_t command = ((expected >> kCommandShift) + 1) << kCommandShift;
        wanted = (expected & ((1u << kCommandShift) - 1)) | command;
        wanted = playing ? (wanted | kPlayBit) : (wanted & ~kPlayBit);
        // Sequentially consistent: see Mix; the engine's release protocol relies on it.
    } while (!FControl.compare_exchange_weak(expected, wanted, std::memory_order_seq_cst, std::memory_order_relaxed));
    // Played again after a stop: the successor may follow again (the stop disarmed it).
    if (playing)
        if (TVoice* next = FSuccessor.load(std::memory_order_relaxed))
            next->ArmChain();
}

void TVoice::SetVolume(float volume, int rampFrames)
{
    ++FVolumeSerial;
    const uint64_t bits = std::bit_cast<uint32_t>(volume);
    const uint64_t ramp = static_cast<uint64_t>(std::clamp(rampFrames, 0, (1 << 24) - 1));
    // Latest value wins; no other data hangs on it, so relaxed is enough.  The serial makes a repeated
    // value a new command (a new ramp from wherever the gain is then).
    FVolumeCmd.store(bits | (ramp << 32) | (static_cast<uint64_t>(FVolumeSerial) << 56), std::memory_order_relaxed);
}

// ----- producer -----------------------------------------------------------------------------------

int64_t TVoice::Urgency() const
{
    if (FFailed.load(std::memory_order_relaxed))
        return INT64_MAX;
    const TReq req = UnpackRequest(FRequest.load(std::memory_order_relaxed));
    if (req.Generation != (FProdGenPublished.load(std::memory_order_relaxed) & kGenerationMask))
        return 0;  // a new stream waits to be set up
    const TSlot& s = FSlots[FProdSlotPublished.load(std::memory_order_relaxed)];
    if (s.Complete.load(std::memory_order_relaxed) && !FRepeat.load(std::memory_order_relaxed))
        return INT64_MAX - 1;
    const int64_t ahead = static_cast<int64_t>(s.Written.load(std::memory_order_relaxed) -
                                               s.Read.load(std::memory_order_relaxed));
    const bool playing = PlayingPriority();
    const int64_t want = playing ? kRingFrames : kIdleAheadFrames;
    // Topped up in whole chunks (decoding in small pieces costs more), so a ring is refilled when it
    // has fallen a chunk short.
    if (ahead > want - kFillChunkFrames)
        return CueWithoutHead() ? kRingFrames : INT64_MAX;  // full enough; a new head is the only work
    return playing ? ahead : ahead + kRingFrames;
}

bool TVoice::PlayingPriority() const
{
    // A successor is as urgent as the voice it follows: it sounds the moment that one ends.
    return (FControl.load(std::memory_order_relaxed) & kPlayBit) != 0 || FFollows.load(std::memory_order_relaxed);
}

int TVoice::Produce(int maxFrames, bool wait)
{
    std::unique_lock lock(FDecodeLock, std::defer_lock);
    if (wait)
        lock.lock();
    else if (!lock.try_lock())
        return -1;
    if (FFailed.load(std::memory_order_relaxed))
        return 0;
    try {
        return ProduceLocked(maxFrames);
    } catch (...) {
        QString message;
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        } catch (...) {
            message = QStringLiteral("The sound could not be decoded.");
        }
        {
            std::lock_guard failure(FFailureLock);
            FFailure = message;
        }
        // What is in the ring still plays; nothing more comes.
        FSlots[FProdSlot].Complete.store(true, std::memory_order_release);
        FFailed.store(true, std::memory_order_release);
        return 0;
    }
}

void TVoice::BuildHead(int64_t frame)
{
    int index = 0;
    while (index < kMaxHeads && FHeadStore[index])
        ++index;
    if (index == kMaxHeads)
        return;
    auto head = std::make_unique<THead>();
    head->Start = frame;
    head->Frames = static_cast<int>(std::min<int64_t>(kHeadFrames, FEndFrame - frame));
    head->Data.resize(static_cast<size_t>(head->Frames) * kEngineChannels);
    ReadSource(frame, head->Data.data(), head->Frames);
    FHeadStore[index] = std::move(head);
    // Release: the samples are complete before anyone can find the head.
    FHeads[index].store(FHeadStore[index].get(), std::memory_order_release);
}

void TVoice::ReleaseSlotMemory(TSlot& slot)
{
    if (slot.Written.load(std::memory_order_relaxed) == 0)
        return;  // never filled, or given back already
    // The ring is page-aligned (see the constructor).
    ::madvise(slot.Data.get(), sizeof(float) * kEngineChannels * static_cast<size_t>(kRingFrames), MADV_DONTNEED);
    slot.Written.store(0, std::memory_order_relaxed);
    slot.Read.store(0, std::memory_order_relaxed);
}

void TVoice::ReadSource(int64_t frame, float* dst, int n)
{
    if (FDecoder->Position() != frame)
        FDecoder->Seek(frame);
    int done = 0;
    while (done < n) {
        const int got = FDecoder->Read(dst + static_cast<ptrdiff_t>(done) * kEngineChannels, n - done);
        if (got <= 0)
            break;
        done += got;
    }
    if (done < n)
        std::fill_n(dst + static_cast<ptrdiff_t>(done) * kEngineChannels,
                    static_cast<size_t>(n - done) * kEngineChannels, 0.0f);
}

int TVoice::WriteFrames(TSlot& slot, const float* frames, int n)
{
    const uint64_t written = slot.Written.load(std::memory_order_relaxed);  // only we store it
    const int at = static_cast<int>(written & kRingMask);
    const int first = std::min(n, kRingFrames - at);
    CopyStereo(slot.Data.get() + static_cast<ptrdiff_t>(at) * kEngineChannels, frames, first);
    if (n > first)
        CopyStereo(slot.Data.get(), frames + static_cast<ptrdiff_t>(first) * kEngineChannels, n - first);
    // Release: the samples above are written before the callback can see the new count.
    slot.Written.store(written + static_cast<uint64_t>(n), std::memory_order_release);
    return n;
}

// A loop's join.  Where the file goes on after the range end, the first frames of the next pass are
// a linear crossfade from that continuation into the range start, so the join does not click and
// every pass is exactly the range long.  Linear, not equal-power: the two sides are often the same
// tone (a loop cut in music), and an equal-power sum of them would swell by up to 3 dB.  A range that
// ends with the file joins without a crossfade, gapless, as a whole file does.  Writes the join's
// `fade` frames (of the range start) to `dst`.
void TVoice::ReadJoin(float* dst, int fade)
{
    if (fade <= 0)
        return;
    ReadSource(FProdEnd, FTail.data(), fade);
    ReadSource(FProdStart, dst, fade);
    for (int i = 0; i < fade; ++i) {
        const float in = (static_cast<float>(i) + 0.5f) / static_cast<float>(fade);
        const float out = 1.0f - in;
        for (int c = 0; c < kEngineChannels; ++c) {
            const size_t k = static_cast<size_t>(i) * kEngineChannels + static_cast<size_t>(c);
            dst[k] = in * dst[k] + out * FTail[k];
        }
    }
}

int TVoice::WriteJoin(TSlot& slot, int fade)
{
    ReadJoin(FChunk.data(), fade);
    if (fade > 0)
        WriteFrames(slot, FChunk.data(), fade);
    return fade;
}

void TVoice::BuildLoop(int fade)
{
    const int64_t period = FProdEnd - FProdStart;
    FLoop.assign(static_cast<size_t>(period) * kEngineChannels, 0.0f);
    ReadJoin(FLoop.data(), fade);
    ReadSource(FProdStart + fade, FLoop.data() + static_cast<ptrdiff_t>(fade) * kEngineChannels,
               static_cast<int>(period - fade));
    FLoopStart = FProdStart;
    FLoopEnd = FProdEnd;
}

int TVoice::ProduceLocked(int maxFrames)
{
    const TReq req = UnpackRequest(FRequest.load(std::memory_order_acquire));
    if (req.Generation != FProdGen) {
        // A new stream: a slot the callback neither reads nor is about to switch to is ours (acquire:
        // the callback's last reads of it are done).
        const uint32_t control = FControl.load(std::memory_order_acquire);
        const int desired = static_cast<int>(control & kDesiredMask);
        const int active = static_cast<int>((control >> kActiveShift) & kDesiredMask);
        int slot = 0;
        while (slot == desired || slot == active)
            ++slot;
        TSlot& s = FSlots[slot];
        ReleaseSlotMemory(s);
        s.Written.store(0, std::memory_order_relaxed);
        s.Read.store(0, std::memory_order_relaxed);
        s.Complete.store(false, std::memory_order_relaxed);
        s.Generation.store(req.Generation, std::memory_order_relaxed);
        FProdStart = FRangeStart.load(std::memory_order_relaxed);
        FProdEnd = FRangeEnd.load(std::memory_order_relaxed);
        // The callback reads the head the request names up to its end (or the range end); the ring
        // goes on from there.
        int64_t from = req.Frame;
        if (req.Head >= 0)
            if (const THead* head = FHeads[req.Head].load(std::memory_order_acquire))
                from = head->Start + head->Frames;
        FProdPos = std::min(from, FProdEnd);
        if (req.Frame >= FProdEnd)
            FProdPos = req.Frame;
        FProdFromLoop = false;
        if (FLoopStart != FProdStart || FLoopEnd != FProdEnd) {
            FLoop.clear();
            FLoop.shrink_to_fit();
        }
        FProdGen = req.Generation;
        FProdSlot = slot;
        FProdGenPublished.store(FProdGen, std::memory_order_relaxed);
        FProdSlotPublished.store(FProdSlot, std::memory_order_relaxed);
        // Release: the slot's fields are visible to the callback that acquires the new value.
        uint32_t expected = FControl.load(std::memory_order_relaxed);
        while (!FControl.compare_exchange_weak(expected, (expected & ~kDesiredMask) | static_cast<uint32_t>(slot),
                                               std::memory_order_acq_rel, std::memory_order_relaxed)) {
        }
        // The slot that was desired until now, unless the callback reads it, is never read again:
        // its memory goes back to the system, so a voice holds at most two filled rings.
        const int previous = static_cast<int>(expected & kDesiredMask);
        const int reading = static_cast<int>((expected >> kActiveShift) & kDesiredMask);
        if (previous != reading && previous != slot)
            ReleaseSlotMemory(FSlots[previous]);
    }

    TSlot& s = FSlots[FProdSlot];
    const bool playing = PlayingPriority();
    const int64_t want = playing ? kRingFrames : kIdleAheadFrames;
    int produced = 0;
    while (produced < maxFrames) {
        // Acquire: the callback has finished with the frames it reports read before we overwrite them.
        const int64_t ahead = static_cast<int64_t>(s.Written.load(std::memory_order_relaxed) -
                                                   s.Read.load(std::memory_order_acquire));
        const int64_t room = std::min<int64_t>(want, kRingFrames) - ahead;
        if (FProdPos >= FProdEnd) {
            const int64_t period = FProdEnd - FProdStart;
            if (!FRepeat.load(std::memory_order_relaxed) || period <= 0 || FProdPos > FProdEnd) {
                s.Complete.store(true, std::memory_order_release);
                break;
            }
            const int fade = static_cast<int>(
                std::min<int64_t>({kCrossfadeFrames, period / 2, FEndFrame - FProdEnd}));
            if (room < std::max(fade, 1))
                break;
            s.Complete.store(false, std::memory_order_relaxed);
            if (period < kLoopMemoryFrames) {
                // From memory from now on: the pass there begins with the join.
                if (FLoop.empty() || FLoopStart != FProdStart || FLoopEnd != FProdEnd)
                    BuildLoop(fade);
                FProdFromLoop = true;
                FProdPos = FProdStart;
                continue;
            }
            FProdPos = FProdStart + WriteJoin(s, fade);
            produced += std::max(fade, 1);
            continue;
        }
        if (room <= 0)
            break;
        const int n = static_cast<int>(
            std::min<int64_t>({room, maxFrames - produced, FProdEnd - FProdPos, kFillChunkFrames}));
        if (FProdFromLoop)
            WriteFrames(s, FLoop.data() + (FProdPos - FProdStart) * kEngineChannels, n);
        else {
            ReadSource(FProdPos, FChunk.data(), n);
            WriteFrames(s, FChunk.data(), n);
        }
        FProdPos += n;
        produced += n;
    }
    if (produced == 0 && CueWithoutHead()) {
        // The stream is ahead far enough: decode the head of the next cue point.
        BuildHead(FCue.load(std::memory_order_relaxed));
        return 1;
    }
    return produced;
}

bool TVoice::CueWithoutHead() const
{
    const int64_t cue = FCue.load(std::memory_order_relaxed);
    for (const auto& head : FHeads) {
        const THead* h = head.load(std::memory_order_acquire);
        if (!h)
            return true;
        if (h->Start == cue)
            return false;
    }
    return false;  // no room for another head
}

// ----- output callback ----------------------------------------------------------------------------

bool TVoice::StreamReady(const TReq& req, uint32_t control) const
{
    if (req.Head >= 0)
        return true;
    const TSlot& s = FSlots[control & kDesiredMask];
    if (s.Generation.load(std::memory_order_relaxed) != req.Generation)
        return false;
    // Acquire pairs with the producer's releases of Written and Complete.
    return s.Written.load(std::memory_order_acquire) >= kReadyFrames || s.Complete.load(std::memory_order_acquire);
}

void TVoice::StartStream(const TReq& req)
{
    FGeneration = req.Generation;
    FHaveStream = true;
    FPos = req.Frame;
    FLoops = 0;
    // Stored before the request by the GUI; this callback acquired the request.
    FStart = FRangeStart.load(std::memory_order_relaxed);
    FEnd = FRangeEnd.load(std::memory_order_relaxed);
    FEnded = false;
    FSlotAttached = false;
    FRead = 0;
    FHeadRead = req.Head >= 0 ? FHeads[req.Head].load(std::memory_order_acquire) : nullptr;
    FHeadStop = FHeadRead ? std::min(FHeadRead->Start + FHeadRead->Frames, FEnd) : 0;
}

bool TVoice::AttachSlot(uint32_t& control)
{
    for (;;) {
        const int desired = static_cast<int>(control & kDesiredMask);
        if (FSlots[desired].Generation.load(std::memory_order_relaxed) != FGeneration)
            return false;
        // acq_rel: release tells the producer we are done with the old slot; only the producer changes
        // the desired bits, so this loop ends after at most as many rounds as it publishes meanwhile.
        const uint32_t wanted = (control & ~(kDesiredMask << kActiveShift)) | (static_cast<uint32_t>(desired) << kActiveShift);
        if (FControl.compare_exchange_weak(control, wanted, std::memory_order_acq_rel, std::memory_order_acquire)) {
            control = wanted;
            FControlActive = static_cast<uint32_t>(desired);
            // The slot is ours to read now and the producer leaves it alone; check that it still holds
            // this stream (it may have been prepared anew between the look above and the exchange).
            if (FSlots[desired].Generation.load(std::memory_order_relaxed) != FGeneration)
                return false;
            FSlotAttached = true;
            FRead = 0;
            return true;
        }
    }
}

int64_t TVoice::Available(bool repeat) const
{
    if (FEnded)
        return 0;
    int64_t frames = 0;
    if (FHeadRead)
        frames += FHeadStop - FPos;
    if (FSlotAttached) {
        const TSlot& s = FSlots[FControlActive];
        frames += static_cast<int64_t>(s.Written.load(std::memory_order_acquire) - FRead);
    } else {
        const uint32_t control = FControl.load(std::memory_order_acquire);
        const TSlot& s = FSlots[control & kDesiredMask];
        if (s.Generation.load(std::memory_order_relaxed) == FGeneration)
            frames += static_cast<int64_t>(s.Written.load(std::memory_order_acquire));
    }
    if (!repeat)
        frames = std::min(frames, std::max<int64_t>(FEnd - FPos, 0));
    return frames;
}

void TVoice::WrapAtEnd(bool repeat)
{
    // At once, so the position never rests on the end of a range that repeats: the ring goes on with
    // the join the producer has crossfaded.
    if (FPos != FEnd || !repeat || FEnd - FStart <= 0)
        return;
    FPos = FStart;
    ++FLoops;
    FHeadRead = nullptr;
    if (FFadeInOnLoop.load(std::memory_order_relaxed)) {
        FTarget = 0.0f;
        FStep = 1.0f / kCrossfadeFrames;
    }
}

int TVoice::ReadStream(float* dst, int n, bool repeat)
{
    int done = 0;
    uint32_t control = FControl.load(std::memory_order_acquire);
    while (done < n && !FEnded) {
        if (FPos >= FEnd) {
            FEnded = true;
            break;
        }
        int k = static_cast<int>(std::min<int64_t>(n - done, FEnd - FPos));
        if (FHeadRead) {
            k = static_cast<int>(std::min<int64_t>(k, FHeadStop - FPos));
            if (k > 0) {
                CopyStereo(dst + static_cast<ptrdiff_t>(done) * kEngineChannels,
                           FHeadRead->Data.data() + (FPos - FHeadRead->Start) * kEngineChannels, k);
                FPos += k;
                done += k;
                WrapAtEnd(repeat);
                continue;
            }
            FHeadRead = nullptr;
            continue;
        }
        if (!FSlotAttached && !AttachSlot(control))
            break;
        TSlot& s = FSlots[FControlActive];
        // Acquire: pairs with the producer's release of Written, so the samples below are complete.
        const uint64_t available = s.Written.load(std::memory_order_acquire) - FRead;
        k = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(k), available));
        if (k == 0)
            break;
        const int at = static_cast<int>(FRead & kRingMask);
        const int first = std::min(k, kRingFrames - at);
        float* to = dst + static_cast<ptrdiff_t>(done) * kEngineChannels;
        CopyStereo(to, s.Data.get() + static_cast<ptrdiff_t>(at) * kEngineChannels, first);
        if (k > first)
            CopyStereo(to + static_cast<ptrdiff_t>(first) * kEngineChannels, s.Data.get(), k - first);
        FRead += static_cast<uint64_t>(k);
        FPos += k;
        done += k;
        WrapAtEnd(repeat);
    }
    if (FSlotAttached)
        FSlots[FControlActive].Read.store(FRead, std::memory_order_release);  // the producer may reuse them
    if (FPos >= FEnd)
        FEnded = true;
    return done;
}

void TVoice::Publish()
{
    FPublished.store((static_cast<uint64_t>(FGeneration & kGenerationMask) << (kPositionBits + kLoopBits)) |
                         (static_cast<uint64_t>(FLoops & ((1u << kLoopBits) - 1)) << kPositionBits) |
                         (static_cast<uint64_t>(FPos) & kFrameMask),
                     std::memory_order_release);
}

bool TVoice::EnterMix()
{
    // Sequentially consistent, as the engine's read of the count after a release (see MixedSince).
    uint64_t seq = FMixSeq.load(std::memory_order_seq_cst);
    return (seq & 1) == 0 && FMixSeq.compare_exchange_strong(seq, seq + 1, std::memory_order_seq_cst);
}

void TVoice::LeaveMix()
{
    FMixSeq.fetch_add(1, std::memory_order_seq_cst);
}

bool TVoice::MixedSince(uint64_t seq) const
{
    const uint64_t now = FMixSeq.load(std::memory_order_seq_cst);
    return now >= seq + (seq % 2 == 0 ? 2 : 3);
}

void TVoice::StartChained(float* out, int frames, uint64_t buffer, uint64_t piece)
{
    if (!EnterMix())
        return;
    // Acquire: pairs with ArmChain.  Any play command given since this voice was armed (a stop, a
    // release, a panic) means the GUI has spoken to it after the hand-off was set up: it stays silent.
    const uint32_t armed = FChainArm.load(std::memory_order_acquire);
    if (!FIsSounding && !FChainPlay && (FControl.load(std::memory_order_seq_cst) >> kCommandShift) == armed) {
        FChainPlay = true;
        FChainCommand = armed;
        FChainStarted.store(true, std::memory_order_release);
        FMixedPiece = UINT64_MAX;  // mixed below even if its own turn in this piece has passed
        MixLocked(out, frames, buffer, piece);
    }
    LeaveMix();
}

bool TVoice::Mix(float* out, int frames, uint64_t buffer, uint64_t piece)
{
    if (!EnterMix())
        return false;  // another output's mixer has it this moment
    const bool started = MixLocked(out, frames, buffer, piece);
    LeaveMix();
    return started;
}

bool TVoice::PlayCommand(uint32_t control)
{
    if (FChainPlay && (control >> kCommandShift) != FChainCommand)
        FChainPlay = false;  // the GUI has spoken since
    return (control & kPlayBit) != 0 || FChainPlay;
}

void TVoice::TakeVolumeCommand()
{
    const uint64_t cmd = FVolumeCmd.load(std::memory_order_relaxed);
    const auto serial = static_cast<uint8_t>(cmd >> 56);
    if (serial == FSeenVolumeSerial)
        return;
    FSeenVolumeSerial = serial;
    FTarget = std::bit_cast<float>(static_cast<uint32_t>(cmd));
    const int ramp = static_cast<int>((cmd >> 32) & 0xFFFFFF);
    FStep = ramp > 0 ? std::fabs(FTarget - FGain) / static_cast<float>(ramp) : kRampStep;
    if (!FIsSounding)
        FGain = FTarget;  // the volume set before Play applies from the first sample
}

void TVoice::SwitchStream(uint32_t control, bool play, bool repeat)
{
    // A stop fade of the old stream runs to its end first; while the new one is not decoded yet, the
    // old one plays on.
    const TReq req = UnpackRequest(FRequest.load(std::memory_order_acquire));
    if ((FHaveStream && req.Generation == FGeneration) || !(play || !FIsSounding) || !StreamReady(req, control))
        return;
    if (FIsSounding && !FEnded)
        BeginCrossfade(repeat);
    StartStream(req);
    FHandedOff = false;
}

void TVoice::BeginCrossfade(bool repeat)
{
    // The old stream's next frames fade out while the new one fades in.
    FFadeLen = ReadStream(FFade, kCrossfadeFrames, repeat);
    FFadePos = 0;
    FFadeGain = FGain * FEnv;
    FEnv = 0.0f;
    FUpStep = 1.0f / kCrossfadeFrames;
}

bool TVoice::StartSound(bool play, bool repeat, uint64_t buffer)
{
    if (!play || FEnded || (Available(repeat) == 0 && FFadePos >= FFadeLen))
        return false;
    FIsSounding = true;
    FGain = FTarget;
    // A successor follows its predecessor's last frame as the file goes on: no ramp.
    FEnv = FChainPlay ? 1.0f : 0.0f;
    FUpStep = 1.0f / kStartRampFrames;
    FSounding.store(true, std::memory_order_release);
    FStartBuffer.store(buffer, std::memory_order_release);
    return true;
}

void TVoice::MixStream(float* out, int n, bool play, bool handOff, int64_t available)
{
    for (int i = 0; i < n; ++i) {
        // While a stop fades, the gain may follow a lower volume but never a higher one: the caller may
        // restore the volume right after stopping (end of a fade-out), and that must not swell.
        const float next = FGain < FTarget ? std::min(FGain + FStep, FTarget) : std::max(FGain - FStep, FTarget);
        FGain = play ? next : std::min(FGain, next);
        FEnv = play ? std::min(FEnv + FUpStep, 1.0f) : std::max(FEnv - kRampStep, 0.0f);
        if (FEnv < 0.5f * kRampStep)
            FEnv = 0.0f;  // float steps would leave a remainder that costs a frame more
        // Ramp out before the data ends (the range end, or a ring that runs dry), never cut.
        if (!handOff)
            FEnv = std::min(FEnv, static_cast<float>(available - i) * kRampStep);
        const float gain = FGain * FEnv;
        out[2 * i] += gain * FScratch[2 * i];
        out[2 * i + 1] += gain * FScratch[2 * i + 1];
    }
    if (FEnv >= 1.0f)
        FUpStep = 1.0f / kStartRampFrames;
}

void TVoice::MixCrossfade(float* out, int frames)
{
    // After the new stream's frames of the same output frame: the order of the sums is the one a
    // single pass over both had.
    for (int i = 0; i < frames && FFadePos < FFadeLen; ++i) {
        const float g = FFadeGain * static_cast<float>(FFadeLen - FFadePos - 1) / static_cast<float>(FFadeLen);
        out[2 * i] += g * FFade[2 * FFadePos];
        out[2 * i + 1] += g * FFade[2 * FFadePos + 1];
        ++FFadePos;
    }
}

void TVoice::HandOff(TVoice* successor, float* out, int frames, uint64_t buffer, uint64_t piece)
{
    FHandedOff = true;
    if (const THandOffHook hook = gHandOffHook.load(std::memory_order_relaxed))
        hook();
    successor->StartChained(out, frames, buffer, piece);
}

void TVoice::EndSoundIfDone(bool play, int n, bool repeat)
{
    if (n == 0 && FFailed.load(std::memory_order_acquire) && Available(repeat) == 0)
        FEnded = true;
    // A stop ends the sound when its fade has run out; the end of the stream ends it as well.
    if ((!play && (FEnv <= 0.0f || n == 0)) || (FEnded && FFadePos >= FFadeLen)) {
        FIsSounding = false;
        FEnv = 0.0f;
        FSounding.store(false, std::memory_order_release);
    }
}

bool TVoice::MixLocked(float* out, int frames, uint64_t buffer, uint64_t piece)
{
    if (piece == FMixedPiece)
        return false;  // started as a successor earlier in this piece, and mixed then
    FMixedPiece = piece;
    frames = std::min(frames, kMaxMixFrames);
    // Sequentially consistent so that a release by the engine (play bit cleared, then the render counter
    // read) is seen by every mixer pass that starts after it.
    const uint32_t control = FControl.load(std::memory_order_seq_cst);
    const bool play = PlayCommand(control);
    const bool repeat = FRepeat.load(std::memory_order_relaxed);
    TakeVolumeCommand();
    SwitchStream(control, play, repeat);
    if (!FHaveStream)
        return false;
    bool started = false;
    if (!FIsSounding) {
        started = StartSound(play, repeat, buffer);
        if (!started) {
            Publish();
            return false;
        }
    }

    const int64_t available = Available(repeat);
    TVoice* successor = FSuccessor.load(std::memory_order_acquire);
    // The stream's end is near and a successor takes over there: no ramp-out, the sound goes on.
    const bool handOff = play && !repeat && successor && !FHandedOff && FPos + available >= FEnd;
    int want = static_cast<int>(std::min<int64_t>(frames, available));
    if (!play)
        want = std::min(want, static_cast<int>(std::ceil(FEnv * kRampFrames)));
    const int n = ReadStream(FScratch, want, repeat);
    MixStream(out, n, play, handOff, available);
    MixCrossfade(out, frames);
    if (play && n < frames && !FEnded && !FFailed.load(std::memory_order_relaxed))
        FUnderruns.fetch_add(1, std::memory_order_relaxed);
    if (handOff && FEnded)
        HandOff(successor, out + static_cast<ptrdiff_t>(n) * kEngineChannels, frames - n, buffer, piece);
    EndSoundIfDone(play, n, repeat);
    Publish();
    return started;
}

}  // namespace vorn
