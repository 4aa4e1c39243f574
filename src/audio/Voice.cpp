#include "audio/Voice.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {
constexpr uint64_t kRingMask = kRingFrames - 1;
constexpr uint64_t kPositionMask = (uint64_t{1} << kPositionBits) - 1;
constexpr float kRampStep = 1.0f / kRampFrames;

float StepToward(float value, float target)
{
    if (value < target)
        return std::min(value + kRampStep, target);
    if (value > target)
        return std::max(value - kRampStep, target);
    return value;
}
}  // namespace

TVoice::TVoice(std::unique_ptr<TDecoder> decoder)
    : FDecoder(std::move(decoder)), FEndFrame(FDecoder->EndFrame()), FDuration(FDecoder->Duration())
{
    for (TSlot& slot : FSlots)
        slot.Data.reset(new float[static_cast<size_t>(kRingFrames) * kEngineChannels]);  // untouched until filled
    // Slot 0 holds the start of the file, decoded now so a Play right after the load sounds at once.
    // The voice is not visible to the callback yet; registering it publishes all of this.
    FSlots[0].Generation = 1;
    FGeneration = 1;
    FPublished.store(uint64_t{1} << kPositionBits, std::memory_order_relaxed);
    std::lock_guard lock(FProducerLock);
    FillLocked(kSyncFillFrames);
}

TVoice::~TVoice() = default;

void TVoice::Seek(int64_t frame, uint32_t generation)
{
    std::lock_guard lock(FProducerLock);
    // The callback only ever reads the desired or the active slot, and only moves active to desired,
    // so the third slot is ours until we publish it (acquire: its last reads of that slot are done).
    const uint32_t control = FControl.load(std::memory_order_acquire);
    const int desired = static_cast<int>(control & kDesiredMask);
    const int active = static_cast<int>((control >> kActiveShift) & kDesiredMask);
    int slot = 0;
    while (slot == desired || slot == active)
        ++slot;
    TSlot& s = FSlots[slot];
    s.Written.store(0, std::memory_order_relaxed);
    s.Read.store(0, std::memory_order_relaxed);
    s.StartFrame = std::clamp<int64_t>(frame, 0, FEndFrame);
    s.Generation = generation;
    FDecoder->Seek(s.StartFrame);
    FLive.store(slot, std::memory_order_relaxed);
    FLiveComplete.store(false, std::memory_order_relaxed);
    FillLocked(kSyncFillFrames);
    // Release: the slot's fields and samples are visible to the callback that acquires the new value.
    uint32_t expected = FControl.load(std::memory_order_relaxed);
    while (!FControl.compare_exchange_weak(expected, (expected & ~kDesiredMask) | static_cast<uint32_t>(slot),
                                           std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

int TVoice::Fill(int maxFrames, bool wait)
{
    std::unique_lock lock(FProducerLock, std::defer_lock);
    if (wait)
        lock.lock();
    else if (!lock.try_lock())
        return -1;
    return FillLocked(maxFrames);
}

int64_t TVoice::Buffered() const
{
    const TSlot& s = FSlots[FLive.load(std::memory_order_relaxed)];
    const uint64_t written = s.Written.load(std::memory_order_relaxed);
    const uint64_t read = s.Read.load(std::memory_order_relaxed);
    if (FLiveComplete.load(std::memory_order_relaxed) || read > written)
        return kRingFrames;
    return static_cast<int64_t>(written - read);
}

int TVoice::FillLocked(int maxFrames)
{
    TSlot& s = FSlots[FLive.load(std::memory_order_relaxed)];
    const uint64_t written = s.Written.load(std::memory_order_relaxed);  // only we store it
    // Acquire: the callback has finished with the frames it reports read before we overwrite them.
    const uint64_t read = s.Read.load(std::memory_order_acquire);
    const int64_t space = kRingFrames - static_cast<int64_t>(written - read);
    const int64_t left = FEndFrame - (s.StartFrame + static_cast<int64_t>(written));
    const int frames = static_cast<int>(std::min<int64_t>({space, left, maxFrames}));
    if (left <= frames)
        FLiveComplete.store(true, std::memory_order_relaxed);
    if (frames <= 0)
        return 0;
    const int at = static_cast<int>(written & kRingMask);
    const int first = std::min(frames, kRingFrames - at);
    int done = FDecoder->Read(s.Data.get() + static_cast<ptrdiff_t>(at) * kEngineChannels, first);
    if (done == first && frames > first)
        done += FDecoder->Read(s.Data.get(), frames - first);
    // Release: the samples above are written before the callback can see the new count.
    s.Written.store(written + static_cast<uint64_t>(done), std::memory_order_release);
    return done;
}

void TVoice::SetPlaying(bool playing)
{
    uint32_t expected = FControl.load(std::memory_order_relaxed);
    uint32_t wanted;
    do {
        wanted = playing ? (expected | kPlayBit) : (expected & ~kPlayBit);
        // Sequentially consistent: see Mix; the engine's release protocol relies on it.
    } while (!FControl.compare_exchange_weak(expected, wanted, std::memory_order_seq_cst, std::memory_order_relaxed));
}

void TVoice::SetVolume(float volume)
{
    // Latest value wins; no other data hangs on it, so relaxed is enough.
    FVolume.store(volume, std::memory_order_relaxed);
}

bool TVoice::Mix(float* out, int frames, uint64_t buffer)
{
    // Acquire pairs with the producer's release in Seek, so a newly desired slot is fully prepared;
    // sequentially consistent so that a release by the engine (play bit cleared, then the render
    // counter read) is seen by every mixer pass that starts after it.
    uint32_t control = FControl.load(std::memory_order_seq_cst);
    const bool wantPlay = (control & kPlayBit) != 0;
    const int desired = static_cast<int>(control & kDesiredMask);
    // Switch to a new stream unless a stop fade of the old one is still running.
    if (desired != FActive && (!FIsSounding || wantPlay)) {
        // acq_rel: release tells the producer we are done with the old slot; only the producer changes
        // the other bits, so this loop ends after at most as many rounds as it publishes meanwhile.
        while (!FControl.compare_exchange_weak(
            control, (control & ~(kDesiredMask << kActiveShift)) | ((control & kDesiredMask) << kActiveShift),
            std::memory_order_acq_rel, std::memory_order_acquire)) {
        }
        FActive = static_cast<int>(control & kDesiredMask);
        FRead = 0;
        FGeneration = FSlots[FActive].Generation;
    }
    const bool play = (control & kPlayBit) != 0;
    TSlot& s = FSlots[FActive];
    const float volume = FVolume.load(std::memory_order_relaxed);
    bool started = false;

    if (!FIsSounding) {
        if (!play) {
            FPublished.store(static_cast<uint64_t>(FGeneration) << kPositionBits | FRead, std::memory_order_release);
            return false;
        }
        // The volume set before Play applies from the first sample; no fade-in, the sound starts at once.
        FIsSounding = true;
        FGain = volume;
        FEnv = kRampFrames;
        FSounding.store(true, std::memory_order_release);
        FStartBuffer.store(buffer, std::memory_order_release);
        started = true;
    }

    const int64_t position = s.StartFrame + static_cast<int64_t>(FRead);
    // Acquire: pairs with the producer's release of Written, so the samples below are complete.
    const uint64_t available = s.Written.load(std::memory_order_acquire) - FRead;
    const int64_t toEnd = FEndFrame - position;
    const int n = static_cast<int>(std::min<int64_t>({frames, static_cast<int64_t>(available), toEnd}));
    const int envStep = play ? 1 : -1;
    const float* data = s.Data.get();
    int used = 0;
    for (; used < n; ++used) {
        // While a stop fades, the gain may follow a lower volume but never a higher one: the caller
        // may restore the volume right after stopping (end of a fade-out), and that must not swell.
        const float next = StepToward(FGain, volume);
        FGain = play ? next : std::min(FGain, next);
        FEnv = std::clamp(FEnv + envStep, 0, kRampFrames);
        const float gain = FGain * static_cast<float>(FEnv) * kRampStep;
        const size_t at = static_cast<size_t>((FRead + static_cast<uint64_t>(used)) & kRingMask) * kEngineChannels;
        out[2 * used] += gain * data[at];
        out[2 * used + 1] += gain * data[at + 1];
        if (FEnv == 0) {
            ++used;
            break;
        }
    }
    if (used < frames && used == n && n < toEnd && (play || FEnv > 0))
        FUnderruns.fetch_add(1, std::memory_order_relaxed);
    FRead += static_cast<uint64_t>(used);
    // Release: we are done with these frames; the producer may reuse their space.
    s.Read.store(FRead, std::memory_order_release);
    // A stop ends the sound when its fade has run out, or at once when there is nothing left to fade.
    if (!play && (FEnv == 0 || used == 0)) {
        FIsSounding = false;
        FEnv = 0;
        FSounding.store(false, std::memory_order_release);
    }
    FPublished.store(static_cast<uint64_t>(FGeneration) << kPositionBits | (FRead & kPositionMask),
                     std::memory_order_release);
    return started;
}

}  // namespace vorn
