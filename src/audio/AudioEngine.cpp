#include "audio/AudioEngine.h"

#include "audio/MediaPlayer.h"
#include "audio/Voice.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <chrono>

namespace vorn {

namespace {
using TClock = std::chrono::steady_clock;
constexpr int kRequestedBufferFrames = 256;  // 5.3 ms at 48 kHz: the default
constexpr auto kDeviceCheck = std::chrono::milliseconds(100);
constexpr auto kStallLimit = std::chrono::seconds(2);  // a callback silent this long counts as lost
constexpr auto kRetry = std::chrono::seconds(1);       // reopen attempts after a loss
constexpr auto kDeviceJobLimit = std::chrono::milliseconds(2000);
constexpr auto kWorkerPoll = std::chrono::milliseconds(20);  // rings hold seconds; commands wake it at once
constexpr auto kWorkerStall = std::chrono::milliseconds(200);
constexpr auto kJoinLimit = std::chrono::milliseconds(1000);
constexpr int kWorkers = 2;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
}

// Ends the engine's device and threads when the program ends (the engine itself stays).
struct TEngineShutdown {
    ~TEngineShutdown() { AudioEngine().Shutdown(); }
};
}  // namespace

TAudioEngine& AudioEngine()
{
    static TAudioEngine* engine = new TAudioEngine;
    static TEngineShutdown shutdown;
    return *engine;
}

TAudioEngine::TAudioEngine()
{
    FStatus = QStringLiteral("Audio output not started");
}

TAudioEngine::~TAudioEngine()
{
    Shutdown();
}

void TAudioEngine::Shutdown()
{
    StopThreads();
    if (FDeviceThread.joinable()) {
        QString reason;
        RunDeviceJob(TDeviceJob::Close, kDeviceJobLimit, &reason);
        if (RunDeviceJob(TDeviceJob::Quit, kJoinLimit, &reason))
            FDeviceThread.join();
        else
            FDeviceThread.detach();  // a driver that hangs must not hang the exit
    }
}

void TAudioEngine::SetOutput(const QString& deviceName, int bufferFrames)
{
    {
        std::lock_guard lock(FMutex);
        if (deviceName == FWantedDevice && bufferFrames == FWantedFrames)
            return;
        FWantedDevice = deviceName;
        FWantedFrames = std::clamp(bufferFrames, 16, kMaxMixFrames * 4);
    }
    if (Mode() == TMode::Device || Mode() == TMode::Silent)
        FReopen.store(true, std::memory_order_release);
    else if (Mode() == TMode::Offline)
        FBufferFrames.store(RequestedBufferFrames(), std::memory_order_relaxed);  // Render's piece size
    FWake.notify_all();
}

QString TAudioEngine::OutputDevice() const
{
    std::lock_guard lock(FMutex);
    return FWantedDevice;
}

int TAudioEngine::RequestedBufferFrames() const
{
    std::lock_guard lock(FMutex);
    return FWantedFrames;
}

QString TAudioEngine::Notice() const
{
    std::lock_guard lock(FMutex);
    return FNotice;
}

QStringList TAudioEngine::OutputDeviceNames()
{
    if (!FDeviceThread.joinable())
        FDeviceThread = std::thread([this] { DeviceLoop(); });
    QString reason;
    RunDeviceJob(TDeviceJob::List, kDeviceJobLimit, &reason);
    std::lock_guard lock(FDeviceMutex);
    return FDeviceList;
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

float TAudioEngine::TakePeakLevel()
{
    return std::bit_cast<float>(FPeakBits.exchange(0, std::memory_order_relaxed));
}

int TAudioEngine::VoiceCount() const
{
    std::lock_guard lock(FMutex);
    return static_cast<int>(FLive.size() + FDying.size());
}

int TAudioEngine::WorkerCount() const
{
    std::lock_guard lock(FThreadMutex);
    return static_cast<int>(FWorkers.size());
}

void TAudioEngine::Start()
{
    if (Mode() == TMode::Device || Mode() == TMode::Silent)
        return;
    if (!FDeviceThread.joinable())
        FDeviceThread = std::thread([this] { DeviceLoop(); });
    // This open takes the latest output settings; a move asked for before it has nothing left to do.
    FReopen.store(false, std::memory_order_release);
    QString reason;
    const bool opened = RunDeviceJob(TDeviceJob::Open, kDeviceJobLimit, &reason);
    {
        std::lock_guard lock(FMutex);
        FStatus = opened ? QStringLiteral("Audio output: %1").arg(reason)
                         : QStringLiteral("No audio device: running silent (%1)").arg(reason);
    }
    if (opened)
        SDL_PauseAudioDevice(FDevice.load(std::memory_order_acquire), 0);
    FMode.store(opened ? TMode::Device : TMode::Silent, std::memory_order_release);
    StartThreads();
}

void TAudioEngine::StartOffline()
{
    if (Mode() == TMode::Offline)
        return;
    StopThreads();
    if (FDeviceThread.joinable()) {
        QString reason;
        RunDeviceJob(TDeviceJob::Close, kDeviceJobLimit, &reason);
    }
    {
        std::lock_guard lock(FMutex);
        // Rendering goes in pieces of the buffer size asked for, as a device would call the mixer.
        FBufferFrames.store(FWantedFrames, std::memory_order_relaxed);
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
        FillAll(true, nullptr);
        MixBuffer(interleavedStereo + static_cast<ptrdiff_t>(done) * kEngineChannels, n);
    }
    CollectGarbage();
    std::vector<std::shared_ptr<TVoice>> freed;
    {
        std::lock_guard lock(FMutex);
        freed.swap(FToFree);
    }
}

void TAudioEngine::MixBuffer(float* out, int frames)
{
    // One mixer at a time: while a lost device's callback may still be running, the silent clock
    // (or the reverse) outputs silence instead of touching the voices.
    if (FMixing.exchange(true, std::memory_order_acquire)) {
        std::fill_n(out, static_cast<size_t>(frames) * kEngineChannels, 0.0f);
        return;
    }
    // Odd while mixing: a voice taken out of FVoices is freed only after this count has moved on.
    FRenderSeq.fetch_add(1, std::memory_order_seq_cst);
    const uint64_t buffer = FBuffersRendered.load(std::memory_order_relaxed);  // only mixers store it
    for (int done = 0; done < frames; done += kMaxMixFrames)
        MixPiece(out + static_cast<ptrdiff_t>(done) * kEngineChannels, std::min(kMaxMixFrames, frames - done), buffer);
    FBuffersRendered.store(buffer + 1, std::memory_order_release);
    FRenderSeq.fetch_add(1, std::memory_order_seq_cst);
    FMixing.store(false, std::memory_order_release);
}

void TAudioEngine::MixPiece(float* out, int frames, uint64_t buffer)
{
    std::fill_n(out, static_cast<size_t>(frames) * kEngineChannels, 0.0f);
    // Acquire: a voice stored below the high-water mark before it was raised is visible.
    const int count = FHighWater.load(std::memory_order_acquire);
    const uint64_t piece = FPieces.fetch_add(1, std::memory_order_relaxed);  // only one mixer at a time
    for (int i = 0; i < count; ++i) {
        TVoice* voice = FVoices[static_cast<size_t>(i)].load(std::memory_order_seq_cst);
        if (voice && voice->Mix(out, frames, buffer, piece))
            FLastStartBuffer.store(buffer, std::memory_order_release);
    }
    // Many loud voices can add up past full scale; clip rather than let the converter wrap.  The
    // meter sees the level before the clip, so an overload shows.
    float peak = 0.0f;
    for (int i = 0; i < frames * kEngineChannels; ++i) {
        peak = std::max(peak, std::fabs(out[i]));
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
    }
    if (!(peak <= 1000.0f))
        peak = 1000.0f;  // NaN or absurd: the bits must stay an ordered, finite value
    const uint32_t bits = std::bit_cast<uint32_t>(peak);
    uint32_t seen = FPeakBits.load(std::memory_order_relaxed);
    while (bits > seen && !FPeakBits.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
    }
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
    QString wanted;
    int frames = kRequestedBufferFrames;
    {
        std::lock_guard lock(FMutex);
        wanted = FWantedDevice;
        frames = FWantedFrames;
    }
    // A named device is opened by its name when the sound system lists it; otherwise the default.
    QByteArray name;
    bool found = wanted.isEmpty();
    if (!wanted.isEmpty()) {
        const int count = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < count && !found; ++i) {
            const char* listed = SDL_GetAudioDeviceName(i, 0);
            if (listed && QString::fromUtf8(listed) == wanted) {
                found = true;
                name = listed;
            }
        }
    }
    SDL_AudioSpec want{};
    want.freq = kEngineRate;
    want.format = AUDIO_F32SYS;
    want.channels = kEngineChannels;
    want.samples = static_cast<Uint16>(frames);
    want.callback = &TAudioEngine::DeviceCallback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts for the device, and the callback always gets our format.  The
    // device opens paused; whoever switches the engine to it unpauses it.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(name.isEmpty() ? nullptr : name.constData(), 0, &want, &have,
                                                         SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
        *reason = QString::fromUtf8(SDL_GetError());
        // Drop the subsystem so the next attempt picks a driver afresh (a sound server may come up).
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        FSdlAudioUp = false;
        return false;
    }
    FDevice.store(device, std::memory_order_release);
    // The mixer runs in pieces of at most kMaxMixFrames, so any size the device settles on works; a
    // different one than asked is said, with what is used instead.
    const int got = have.samples > 0 ? have.samples : frames;
    FBufferFrames.store(got, std::memory_order_relaxed);
    QStringList notices;
    if (!found)
        notices << QStringLiteral("Output device '%1' not found: playing on the default").arg(wanted);
    if (got != frames)
        notices << QStringLiteral("The device did not accept %1 frames per buffer: using %2").arg(frames).arg(got);
    FOnFallback.store(!found, std::memory_order_release);
    {
        std::lock_guard lock(FMutex);
        FNotice = notices.join(QStringLiteral("; "));
    }
    *reason = QStringLiteral("%1, %2 Hz, %3 frames per buffer")
                  .arg(QString::fromUtf8(SDL_GetCurrentAudioDriver()))
                  .arg(kEngineRate)
                  .arg(BufferFrames());
    return true;
}

void TAudioEngine::CloseDevice()
{
    const uint32_t device = FDevice.exchange(0, std::memory_order_acq_rel);
    if (device != 0)
        SDL_CloseAudioDevice(device);  // waits for a running callback to return
    if (FSdlAudioUp) {
        // A later open chooses the driver afresh (tests switch between SDL's drivers).
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        FSdlAudioUp = false;
    }
}

bool TAudioEngine::RunDeviceJob(TDeviceJob job, std::chrono::milliseconds limit, QString* reason)
{
    std::unique_lock lock(FDeviceMutex);
    if (FDeviceThreadStuck) {
        *reason = QStringLiteral("the audio driver does not answer");
        return false;
    }
    // One job at a time; wait for a running one first (bounded as well).
    if (!FDeviceWake.wait_for(lock, limit, [this] { return FDeviceJob == TDeviceJob::None; })) {
        FDeviceThreadStuck = true;
        *reason = QStringLiteral("the audio driver does not answer");
        return false;
    }
    FDeviceJob = job;
    const uint64_t ticket = FDeviceJobsDone + 1;
    FDeviceWake.notify_all();
    if (!FDeviceWake.wait_for(lock, limit, [&] { return FDeviceJobsDone >= ticket; })) {
        FDeviceThreadStuck = true;
        *reason = QStringLiteral("the audio driver does not answer");
        return false;
    }
    *reason = FDeviceReason;
    return FDeviceResult;
}

void TAudioEngine::DeviceLoop()
{
    for (;;) {
        TDeviceJob job;
        {
            std::unique_lock lock(FDeviceMutex);
            FDeviceWake.wait(lock, [this] { return FDeviceJob != TDeviceJob::None; });
            job = FDeviceJob;
        }
        bool result = true;
        QString reason;
        QStringList names;
        if (job == TDeviceJob::Open) {
            CloseDevice();
            result = OpenDevice(&reason);
        } else if (job == TDeviceJob::List) {
            // The list needs the audio subsystem; brought up for the question if the device is closed.
            if (!FSdlAudioUp) {
                SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
                SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "VORN");
                FSdlAudioUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
            }
            const bool up = FSdlAudioUp;
            const int count = up ? SDL_GetNumAudioDevices(0) : 0;
            for (int i = 0; i < count; ++i)
                if (const char* listed = SDL_GetAudioDeviceName(i, 0))
                    names << QString::fromUtf8(listed);
            result = up;
        } else {
            CloseDevice();
        }
        std::lock_guard lock(FDeviceMutex);
        FDeviceResult = result;
        FDeviceReason = reason;
        if (job == TDeviceJob::List)
            FDeviceList = names;
        FDeviceJob = TDeviceJob::None;
        ++FDeviceJobsDone;
        FDeviceWake.notify_all();
        if (job == TDeviceJob::Quit)
            return;
    }
}

void TAudioEngine::StartThreads()
{
    {
        std::lock_guard lock(FThreadMutex);
        FStopThreads = false;
    }
    // Two decoder workers to begin with: a machine under load still gives the decoding its share of
    // time, and a voice being decoded by one is skipped by the other.
    for (int i = 0; i < kWorkers; ++i)
        StartWorker();
    FSupervisor = std::thread([this] { SupervisorLoop(); });
}

void TAudioEngine::StartWorker()
{
    std::lock_guard lock(FThreadMutex);
    if (static_cast<int>(FWorkers.size()) >= kMaxWorkers)
        return;
    auto worker = std::make_unique<TWorker>();
    TWorker* self = worker.get();
    worker->Thread = std::thread([this, self] { WorkerLoop(self); });
    FWorkers.push_back(std::move(worker));
}

void TAudioEngine::StopThreads()
{
    std::vector<std::unique_ptr<TWorker>> workers;
    {
        std::lock_guard lock(FThreadMutex);
        FStopThreads = true;
        workers.swap(FWorkers);
    }
    FWake.notify_all();
    if (FSupervisor.joinable())
        FSupervisor.join();
    const auto deadline = TClock::now() + kJoinLimit;
    for (auto& worker : workers) {
        while (!worker->Done.load(std::memory_order_acquire) && TClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (worker->Done.load(std::memory_order_acquire)) {
            worker->Thread.join();
        } else {
            // Stuck in a read: left behind with its record (it still writes Done when it returns).
            worker->Thread.detach();
            worker.release();
        }
    }
}

void TAudioEngine::WakeWorker()
{
    FWake.notify_all();
}

void TAudioEngine::FillAll(bool offline, TWorker* self)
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
                if (voice->Urgency() < INT64_MAX && voice->Produce(kFillChunkFrames) > 0)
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
            const int64_t urgency = voice->Urgency();
            if (urgency < INT64_MAX)
                order.emplace_back(urgency, voice.get());
        }
        if (order.empty())
            return;
        std::sort(order.begin(), order.end());
        bool wrote = false;
        for (const auto& [urgency, voice] : order) {
            self->BusySince.store(NowNs(), std::memory_order_relaxed);
            if (voice->Produce(kFillChunkFrames, false) > 0)
                wrote = true;
            self->BusySince.store(0, std::memory_order_relaxed);
        }
        if (!wrote)
            return;  // the rest is being decoded by another worker
        std::lock_guard lock(FThreadMutex);
        if (FStopThreads)
            return;
    }
}

void TAudioEngine::WorkerLoop(TWorker* self)
{
    for (;;) {
        {
            std::unique_lock lock(FThreadMutex);
            FWake.wait_for(lock, kWorkerPoll);
            if (FStopThreads)
                break;
        }
        FillAll(false, self);
        CollectGarbage();
        std::vector<std::shared_ptr<TVoice>> freed;  // closing files happens here, not on the GUI thread
        {
            std::lock_guard lock(FMutex);
            freed.swap(FToFree);
        }
    }
    self->Done.store(true, std::memory_order_release);
}

void TAudioEngine::SupervisorLoop()
{
    auto next = TClock::now();
    auto retryAt = TClock::now() + kRetry;
    auto workersCheckedAt = TClock::now();
    uint64_t lastCount = BuffersRendered();
    auto lastProgress = TClock::now();
    std::thread opener;
    std::atomic<int> openResult{-1};  // the opener's answer: -1 none yet, 0 failed, 1 opened (paused)
    QString openReason;
    auto fallbackCheckedAt = TClock::now();
    for (;;) {
        const auto now = TClock::now();
        if (now - workersCheckedAt >= kDeviceCheck) {
            workersCheckedAt = now;
            // Every worker inside one voice for too long (stalled reads): one more takes the rest.
            bool allStuck = true;
            {
                std::lock_guard lock(FThreadMutex);
                const int64_t limit = NowNs() - std::chrono::duration_cast<std::chrono::nanoseconds>(kWorkerStall).count();
                for (const auto& worker : FWorkers) {
                    const int64_t since = worker->BusySince.load(std::memory_order_relaxed);
                    allStuck = allStuck && since != 0 && since < limit;
                }
            }
            if (allStuck)
                StartWorker();
        }
        // The output was changed (SetOutput), or the named device has appeared while the default
        // stands in for it: the output moves, through the same path as a lost device.
        bool move = FReopen.exchange(false, std::memory_order_acq_rel);
        if (!move && FOnFallback.load(std::memory_order_acquire) && now - fallbackCheckedAt >= kRetry) {
            fallbackCheckedAt = now;
            const QString wanted = OutputDevice();
            QString reason;
            if (RunDeviceJob(TDeviceJob::List, kDeviceJobLimit, &reason)) {
                std::lock_guard lock(FDeviceMutex);
                move = FDeviceList.contains(wanted);
            }
        }
        if (move && Mode() == TMode::Silent && !opener.joinable())
            retryAt = now;  // no device yet: try the new choice at once
        if (Mode() == TMode::Device) {
            bool lost = FSimulateLoss.exchange(false, std::memory_order_acq_rel) || move ||
                        SDL_GetAudioDeviceStatus(FDevice.load(std::memory_order_acquire)) == SDL_AUDIO_STOPPED;
            const uint64_t count = BuffersRendered();
            if (count != lastCount) {
                lastCount = count;
                lastProgress = now;
            } else if (now - lastProgress > kStallLimit) {
                lost = true;
            }
            if (lost) {
                // A healthy device that is being left stops calling the mixer first, so it and the
                // silent clock never both advance the sounds.
                if (move)
                    SDL_PauseAudioDevice(FDevice.load(std::memory_order_acquire), 1);
                {
                    std::lock_guard lock(FMutex);
                    FStatus = move ? QStringLiteral("Audio output moving to another device")
                                   : QStringLiteral("Audio device lost: running silent, trying to reopen it");
                }
                // The silent clock takes over at once; the device is closed and reopened on the
                // device thread, which may hang in a broken driver without holding up the clock.
                FMode.store(TMode::Silent, std::memory_order_release);
                retryAt = now;
                next = now;
                continue;
            }
            std::unique_lock lock(FThreadMutex);
            if (FWake.wait_for(lock, kDeviceCheck, [this] { return FStopThreads; }))
                break;
            continue;
        }

        // Silent clock: mix into nothing at the real-time rate, so positions advance.
        if (opener.joinable() && openResult.load(std::memory_order_acquire) >= 0) {
            opener.join();
            if (openResult.load(std::memory_order_relaxed) == 1) {
                {
                    std::lock_guard lock(FMutex);
                    FStatus = QStringLiteral("Audio output: %1").arg(openReason);
                }
                FMode.store(TMode::Device, std::memory_order_release);
                SDL_PauseAudioDevice(FDevice.load(std::memory_order_acquire), 0);
                lastCount = BuffersRendered();
                lastProgress = TClock::now();
                continue;
            }
            retryAt = TClock::now() + kRetry;
        }
        if (!opener.joinable() && now >= retryAt) {
            openResult.store(-1, std::memory_order_relaxed);
            opener = std::thread([this, &openResult, &openReason] {
                QString reason;
                const bool opened = RunDeviceJob(TDeviceJob::Open, kDeviceJobLimit, &reason);
                openReason = reason;
                openResult.store(opened ? 1 : 0, std::memory_order_release);
            });
        }
        // The buffer size may change with the output; the clock follows what it mixes.
        const int frames = BufferFrames();
        FScratch.resize(static_cast<size_t>(frames) * kEngineChannels);
        MixBuffer(FScratch.data(), frames);
        next += std::chrono::duration_cast<TClock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / kEngineRate));
        if (TClock::now() - next > std::chrono::milliseconds(200))
            next = TClock::now();  // after a stall, go on from now instead of rushing to catch up
        std::unique_lock lock(FThreadMutex);
        if (FWake.wait_until(lock, next, [this] { return FStopThreads; }))
            break;
    }
    if (opener.joinable())
        opener.join();  // bounded: the device job gives up after kDeviceJobLimit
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
                FToFree.push_back(std::move(FDead[i].Voice));
                FDead.erase(FDead.begin() + static_cast<ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
}

}  // namespace vorn
