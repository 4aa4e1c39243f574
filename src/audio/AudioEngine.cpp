#include "audio/AudioEngine.h"

#include "audio/MediaPlayer.h"
#include "audio/Voice.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>

namespace vorn {

namespace {
using TClock = std::chrono::steady_clock;
constexpr int kRequestedBufferFrames = 256;  // 5.3 ms at 48 kHz
constexpr auto kDeviceCheck = std::chrono::milliseconds(100);
constexpr auto kStallLimit = std::chrono::seconds(2);  // a callback silent this long counts as lost
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(60);
constexpr auto kWorkerPoll = std::chrono::milliseconds(5);
constexpr int kWorkers = 2;
constexpr int64_t kMinFill = 1024;  // smaller top-ups are left for later: decoding in tiny pieces costs more
}  // namespace

TAudioEngine& AudioEngine()
{
    static TAudioEngine engine;
    return engine;
}

TAudioEngine::TAudioEngine()
{
    FStatus = QStringLiteral("Audio output not started");
}

TAudioEngine::~TAudioEngine()
{
    StopThreads();
    CloseDevice();
    if (FSdlAudioUp)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // The mixer no longer runs: every voice can go.
    for (auto& slot : FVoices)
        slot.store(nullptr, std::memory_order_relaxed);
}

int TAudioEngine::SampleRate() const
{
    return kEngineRate;
}

QString TAudioEngine::StatusText() const
{
    std::lock_guard lock(FMutex);
    return FStatus;
}

uint64_t TAudioEngine::Underruns() const
{
    std::lock_guard lock(FMutex);
    uint64_t total = FUnderrunsOfReleased.load(std::memory_order_relaxed);
    for (const auto& voice : FLive)
        total += voice->Underruns();
    for (const auto& dying : FDying)
        total += dying.Voice->Underruns();
    return total;
}

int TAudioEngine::VoiceCount() const
{
    std::lock_guard lock(FMutex);
    return static_cast<int>(FLive.size() + FDying.size());
}

void TAudioEngine::Start()
{
    if (Mode() == TMode::Device || Mode() == TMode::Silent)
        return;
    QString reason;
    const bool opened = OpenDevice(&reason);
    {
        std::lock_guard lock(FMutex);
        FStatus = opened ? QStringLiteral("Audio output: %1").arg(reason)
                         : QStringLiteral("No audio device: running silent (%1)").arg(reason);
    }
    FMode.store(opened ? TMode::Device : TMode::Silent, std::memory_order_release);
    StartThreads();
}

void TAudioEngine::StartOffline()
{
    if (Mode() == TMode::Offline)
        return;
    StopThreads();
    CloseDevice();
    if (FSdlAudioUp) {
        // A later Start chooses the driver afresh (tests switch between SDL's drivers).
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        FSdlAudioUp = false;
    }
    FBufferFrames.store(kRequestedBufferFrames, std::memory_order_relaxed);
    {
        std::lock_guard lock(FMutex);
        FStatus = QStringLiteral("Offline rendering: no audio device");
    }
    FMode.store(TMode::Offline, std::memory_order_release);
}

void TAudioEngine::Render(float* interleavedStereo, int frames)
{
    if (frames <= 0)
        return;
    if (Mode() == TMode::NotStarted)
        StartOffline();
    if (Mode() != TMode::Offline) {
        std::fill_n(interleavedStereo, static_cast<size_t>(frames) * kEngineChannels, 0.0f);
        return;
    }
    const int piece = BufferFrames();
    for (int done = 0; done < frames; done += piece) {
        const int n = std::min(piece, frames - done);
        FillAll(true);
        MixBuffer(interleavedStereo + static_cast<ptrdiff_t>(done) * kEngineChannels, n);
    }
    CollectGarbage();
}

void TAudioEngine::MixBuffer(float* out, int frames)
{
    // Odd while mixing: a voice taken out of FVoices is freed only after this count has moved on.
    FRenderSeq.fetch_add(1, std::memory_order_seq_cst);
    const uint64_t buffer = FBuffersRendered.load(std::memory_order_relaxed);  // only mixers store it
    std::fill_n(out, static_cast<size_t>(frames) * kEngineChannels, 0.0f);
    // Acquire: a voice stored below the high-water mark before it was raised is visible.
    const int count = FHighWater.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        TVoice* voice = FVoices[static_cast<size_t>(i)].load(std::memory_order_seq_cst);
        if (voice && voice->Mix(out, frames, buffer))
            FLastStartBuffer.store(buffer, std::memory_order_release);
    }
    // Many loud voices can add up past full scale; clip rather than let the converter wrap.
    for (int i = 0; i < frames * kEngineChannels; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
    FBuffersRendered.store(buffer + 1, std::memory_order_release);
    FRenderSeq.fetch_add(1, std::memory_order_seq_cst);
}

void TAudioEngine::DeviceCallback(void* user, uint8_t* stream, int len)
{
    auto* engine = static_cast<TAudioEngine*>(user);
    engine->MixBuffer(reinterpret_cast<float*>(stream), len / static_cast<int>(sizeof(float) * kEngineChannels));
}

bool TAudioEngine::OpenDevice(QString* reason)
{
    if (!FSdlAudioUp) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "VORN");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            *reason = QString::fromUtf8(SDL_GetError());
            return false;
        }
        FSdlAudioUp = true;
    }
    SDL_AudioSpec want{};
    want.freq = kEngineRate;
    want.format = AUDIO_F32SYS;
    want.channels = kEngineChannels;
    want.samples = kRequestedBufferFrames;
    want.callback = &TAudioEngine::DeviceCallback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts for the device, and the callback always gets our format.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        *reason = QString::fromUtf8(SDL_GetError());
        // Drop the subsystem so the next attempt picks a driver afresh (a sound server may come up).
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        FSdlAudioUp = false;
        return false;
    }
    FDevice = device;
    FBufferFrames.store(have.samples > 0 ? have.samples : kRequestedBufferFrames, std::memory_order_relaxed);
    *reason = QStringLiteral("%1, %2 Hz, %3 frames per buffer")
                  .arg(QString::fromUtf8(SDL_GetCurrentAudioDriver()))
                  .arg(kEngineRate)
                  .arg(BufferFrames());
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void TAudioEngine::CloseDevice()
{
    if (FDevice != 0) {
        SDL_CloseAudioDevice(FDevice);  // waits for a running callback to return
        FDevice = 0;
    }
}

void TAudioEngine::StartThreads()
{
    {
        std::lock_guard lock(FThreadMutex);
        FStopThreads = false;
    }
    // Two decoder workers: a machine under load still gives the decoding its share of time, and a
    // voice being filled by one is skipped by the other.
    for (int i = 0; i < kWorkers; ++i)
        FWorkers.emplace_back([this] { WorkerLoop(); });
    FSupervisor = std::thread([this] { SupervisorLoop(); });
}

void TAudioEngine::StopThreads()
{
    {
        std::lock_guard lock(FThreadMutex);
        FStopThreads = true;
    }
    FWake.notify_all();
    for (std::thread& worker : FWorkers)
        worker.join();
    FWorkers.clear();
    if (FSupervisor.joinable())
        FSupervisor.join();
}

void TAudioEngine::WakeWorker()
{
    FWake.notify_all();
}

void TAudioEngine::FillAll(bool offline)
{
    std::vector<std::shared_ptr<TVoice>> voices;
    {
        std::lock_guard lock(FMutex);
        voices = FLive;
    }
    if (offline) {
        // Everything, on this thread, so what the mixer finds does not depend on timing.
        for (bool wrote = true; wrote;) {
            wrote = false;
            for (const auto& voice : voices)
                if (voice->Fill(kFillChunkFrames) > 0)
                    wrote = true;
        }
        return;
    }
    // Most urgent first, one chunk at a time, so a voice that has just been loaded or moved cannot
    // starve one that is about to run dry.
    std::vector<std::pair<int64_t, TVoice*>> order;
    for (;;) {
        order.clear();
        for (const auto& voice : voices) {
            const int64_t buffered = voice->Buffered();
            if (buffered <= kRingFrames - kMinFill)
                order.emplace_back(buffered, voice.get());
        }
        if (order.empty())
            return;
        std::sort(order.begin(), order.end());
        bool wrote = false;
        for (const auto& [buffered, voice] : order)
            if (voice->Fill(kFillChunkFrames, false) > 0)
                wrote = true;
        if (!wrote)
            return;  // the rest is being filled by the other worker
        std::lock_guard lock(FThreadMutex);
        if (FStopThreads)
            return;
    }
}

void TAudioEngine::WorkerLoop()
{
    for (;;) {
        {
            std::unique_lock lock(FThreadMutex);
            FWake.wait_for(lock, kWorkerPoll);
            if (FStopThreads)
                return;
        }
        FillAll(false);
        CollectGarbage();
    }
}

void TAudioEngine::SupervisorLoop()
{
    const auto period = std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(
        static_cast<double>(BufferFrames()) / kEngineRate));
    auto next = TClock::now();
    auto retryDelay = std::chrono::duration_cast<TClock::duration>(kFirstRetry);
    auto retryAt = TClock::now() + retryDelay;
    uint64_t lastCount = BuffersRendered();
    auto lastProgress = TClock::now();
    for (;;) {
        const auto now = TClock::now();
        if (Mode() == TMode::Device) {
            bool lost = FSimulateLoss.exchange(false, std::memory_order_acq_rel) ||
                        SDL_GetAudioDeviceStatus(FDevice) == SDL_AUDIO_STOPPED;
            const uint64_t count = BuffersRendered();
            if (count != lastCount) {
                lastCount = count;
                lastProgress = now;
            } else if (now - lastProgress > kStallLimit) {
                lost = true;
            }
            if (lost) {
                CloseDevice();
                {
                    std::lock_guard lock(FMutex);
                    FStatus = QStringLiteral("Audio device lost: running silent, trying to reopen it");
                }
                FMode.store(TMode::Silent, std::memory_order_release);
                retryDelay = std::chrono::duration_cast<TClock::duration>(kFirstRetry);
                retryAt = now + retryDelay;
                next = now;
                continue;
            }
            std::unique_lock lock(FThreadMutex);
            if (FWake.wait_for(lock, kDeviceCheck, [this] { return FStopThreads; }))
                return;
            continue;
        }

        // Silent clock: mix into nothing at the real-time rate, so positions advance.
        if (now >= retryAt) {
            QString reason;
            if (OpenDevice(&reason)) {
                {
                    std::lock_guard lock(FMutex);
                    FStatus = QStringLiteral("Audio output: %1").arg(reason);
                }
                FMode.store(TMode::Device, std::memory_order_release);
                lastCount = BuffersRendered();
                lastProgress = TClock::now();
                continue;
            }
            retryDelay = std::min(retryDelay * 2, std::chrono::duration_cast<TClock::duration>(kLongestRetry));
            retryAt = TClock::now() + retryDelay;
        }
        const int frames = BufferFrames();
        FScratch.resize(static_cast<size_t>(frames) * kEngineChannels);
        MixBuffer(FScratch.data(), frames);
        next += period;
        if (TClock::now() - next > std::chrono::milliseconds(200))
            next = TClock::now();  // after a stall, go on from now instead of rushing to catch up
        std::unique_lock lock(FThreadMutex);
        if (FWake.wait_until(lock, next, [this] { return FStopThreads; }))
            return;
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
        // Read after the play bit was cleared: a mixer pass that starts later sees the stop.
        FDying.push_back({std::move(voice), index, FRenderSeq.load(std::memory_order_seq_cst)});
    }
    CollectGarbage();
}

bool TAudioEngine::RenderedSince(uint64_t seq) const
{
    // A whole mixer pass has begun and ended after `seq` was read.
    const uint64_t now = FRenderSeq.load(std::memory_order_seq_cst);
    return now >= seq + (seq % 2 == 0 ? 2 : 3);
}

void TAudioEngine::CollectGarbage()
{
    std::vector<std::shared_ptr<TVoice>> freed;  // destroyed outside the lock
    {
        std::lock_guard lock(FMutex);
        // Offline, the mixer runs only inside Render on the caller's thread, never concurrently.
        const bool offline = Mode() == TMode::Offline || Mode() == TMode::NotStarted;
        for (size_t i = 0; i < FDying.size();) {
            TDying& dying = FDying[i];
            if (!dying.Voice->Sounding() && (offline || RenderedSince(dying.Seq))) {
                FVoices[static_cast<size_t>(dying.Index)].store(nullptr, std::memory_order_seq_cst);
                FDead.push_back({std::move(dying.Voice), FRenderSeq.load(std::memory_order_seq_cst)});
                FDying.erase(FDying.begin() + static_cast<ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        const uint64_t now = FRenderSeq.load(std::memory_order_seq_cst);
        for (size_t i = 0; i < FDead.size();) {
            // An even count when removed: no pass was running; odd: wait until that pass has ended.
            if (FDead[i].Seq % 2 == 0 || now != FDead[i].Seq) {
                FUnderrunsOfReleased.fetch_add(FDead[i].Voice->Underruns(), std::memory_order_relaxed);
                freed.push_back(std::move(FDead[i].Voice));
                FDead.erase(FDead.begin() + static_cast<ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
}

}  // namespace vorn
