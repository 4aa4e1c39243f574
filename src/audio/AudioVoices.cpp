#include "audio/AudioEngine.h"

#include "audio/MediaPlayer.h"
#include "audio/Voice.h"

#include <algorithm>

namespace vorn {

void TAudioEngine::WakeWorker()
{
    FPool.Wake();
}

std::vector<std::weak_ptr<TVoice>> TAudioEngine::LiveVoices() const
{
    std::lock_guard lock(FMutex);
    return {FLive.begin(), FLive.end()};
}

void TAudioEngine::AfterDecodePass()
{
    CollectGarbage();
    std::vector<std::shared_ptr<TVoice>> freed;  // closing files happens here, not on the GUI thread
    std::lock_guard lock(FMutex);
    freed.swap(FToFree);
}

void TAudioEngine::FillOffline()
{
    std::vector<std::shared_ptr<TVoice>> voices;
    {
        std::lock_guard lock(FMutex);
        voices = FLive;
    }
    // Everything, on this thread, so what the mixer finds does not depend on timing.
    for (bool wrote = true; wrote;) {
        wrote = false;
        for (const auto& voice : voices)
            if (voice->Urgency() < INT64_MAX && voice->Produce(kFillChunkFrames) > 0)
                wrote = true;
    }
}

void TAudioEngine::AddVoice(const std::shared_ptr<TVoice>& voice)
{
    std::lock_guard lock(FMutex);
    int index = 0;
    while (index < kMaxVoices && FVoices[static_cast<size_t>(index)].load(std::memory_order_relaxed))
        ++index;
    if (index == kMaxVoices)
        throw EMediaError(QStringLiteral("Too many sounds are loaded at once (at most %1).").arg(kMaxVoices));
    FLive.push_back(voice);
    // Sequentially consistent, like the removal in CollectGarbage; it also publishes the voice's
    // prepared state to the mixer.
    FVoices[static_cast<size_t>(index)].store(voice.get(), std::memory_order_seq_cst);
    if (index >= FHighWater.load(std::memory_order_relaxed))
        FHighWater.store(index + 1, std::memory_order_release);
    FWake.notify_all();
}

void TAudioEngine::ReleaseVoice(std::shared_ptr<TVoice> voice)
{
    if (!voice)
        return;
    voice->SetPlaying(false);
    {
        std::lock_guard lock(FMutex);
        FLive.erase(std::remove(FLive.begin(), FLive.end(), voice), FLive.end());
        int index = 0;
        while (index < kMaxVoices && FVoices[static_cast<size_t>(index)].load(std::memory_order_relaxed) != voice.get())
            ++index;
        if (index == kMaxVoices)
            return;
        // Read after the play bit was cleared: a Mix of this voice that starts later sees the stop.
        const uint64_t seq = voice->MixSeq();
        FDying.push_back({std::move(voice), index, seq});
    }
    CollectGarbage();
}

void TAudioEngine::CollectGarbage()
{
    {
        std::lock_guard lock(FMutex);
        // Offline, the mixer runs only inside Render on the caller's thread, never concurrently.
        const bool offline = Mode() == TMode::Offline || Mode() == TMode::NotStarted;
        for (size_t i = 0; i < FDying.size();) {
            TDying& dying = FDying[i];
            if (!dying.Voice->Sounding() && (offline || dying.Voice->MixedSince(dying.Seq))) {
                FVoices[static_cast<size_t>(dying.Index)].store(nullptr, std::memory_order_seq_cst);
                std::array<uint64_t, kOutputs> seq{};
                for (int k = 0; k < kOutputs; ++k)
                    seq[static_cast<size_t>(k)] = FOutputs[static_cast<size_t>(k)].RenderSeq.load(std::memory_order_seq_cst);
                FDead.push_back({std::move(dying.Voice), seq});
                FDying.erase(FDying.begin() + static_cast<ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        std::array<uint64_t, kOutputs> now{};
        for (int k = 0; k < kOutputs; ++k)
            now[static_cast<size_t>(k)] = FOutputs[static_cast<size_t>(k)].RenderSeq.load(std::memory_order_seq_cst);
        for (size_t i = 0; i < FDead.size();) {
            // For each output, an even count when removed: no pass was running; odd: wait until that
            // pass has ended.
            bool free = true;
            for (size_t k = 0; k < static_cast<size_t>(kOutputs); ++k)
                free = free && (FDead[i].Seq[k] % 2 == 0 || now[k] != FDead[i].Seq[k]);
            if (free) {
                FUnderrunsOfReleased.fetch_add(FDead[i].Voice->Underruns(), std::memory_order_relaxed);
                FToFree.push_back(std::move(FDead[i].Voice));
                FDead.erase(FDead.begin() + static_cast<ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
}

}  // namespace vorn
