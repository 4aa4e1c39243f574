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
constexpr auto kDeviceCheck = std::chrono::milliseconds(100);
constexpr auto kStallLimit = std::chrono::seconds(2);  // a callback silent this long counts as lost
constexpr auto kRetry = std::chrono::seconds(1);       // reopen attempts after a loss
constexpr auto kDeviceJobLimit = std::chrono::milliseconds(2000);
constexpr auto kWorkerCheck = std::chrono::milliseconds(50);
constexpr auto kJoinLimit = std::chrono::milliseconds(1000);

bool SameDevice(const QString& a, const QString& b)
{
    return a == b;
}

bool ApartFrom(const QString& main, const QString& preview)
{
    return !preview.isEmpty() && !SameDevice(main, preview);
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
    : FPool([this] { return LiveVoices(); }, [this] { AfterDecodePass(); })
{
    for (int i = 0; i < kOutputs; ++i) {
        FOutputs[static_cast<size_t>(i)].Engine = this;
        FOutputs[static_cast<size_t>(i)].Index = i;
        FOutputs[static_cast<size_t>(i)].Status = QStringLiteral("Audio output not started");
    }
}

TAudioEngine::~TAudioEngine()
{
    Shutdown();
}

void TAudioEngine::Shutdown()
{
    StopThreads();
    for (TOutput& output : FOutputs) {
        if (!output.Jobs.Started())
            continue;
        output.Jobs.Close(kDeviceJobLimit, nullptr);
        output.Jobs.Quit(kJoinLimit);  // a driver that hangs must not hang the exit: left behind
    }
}

void TAudioEngine::SetOutput(const QString& deviceName, int bufferFrames)
{
    TOutput& main = Out(TOutputId::Main);
    TOutput& preview = Out(TOutputId::Preview);
    bool framesChanged = false;
    {
        std::lock_guard lock(FMutex);
        if (deviceName == main.WantedDevice && bufferFrames == main.WantedFrames)
            return;
        framesChanged = bufferFrames != main.WantedFrames;
        main.WantedDevice = deviceName;
        main.WantedFrames = std::clamp(bufferFrames, 16, kMaxMixFrames * 4);
        preview.WantedFrames = main.WantedFrames;
    }
    const TMode mode = Mode();
    if (mode == TMode::Device || mode == TMode::Silent) {
        main.Reopen.store(true, std::memory_order_release);
        if (framesChanged)
            preview.Reopen.store(true, std::memory_order_release);
    } else if (mode == TMode::Offline) {
        main.BufferFrames.store(RequestedBufferFrames(), std::memory_order_relaxed);  // Render's piece size
        preview.BufferFrames.store(RequestedBufferFrames(), std::memory_order_relaxed);
    }
    SetPreviewOutput(PreviewDevice());  // apart or not may have changed with the board's device
    FWake.notify_all();
}

void TAudioEngine::SetPreviewOutput(const QString& deviceName)
{
    std::lock_guard switching(FPreviewSwitch);
    TOutput& preview = Out(TOutputId::Preview);
    bool apart = false;
    bool moved = false;
    {
        std::lock_guard lock(FMutex);
        moved = deviceName != FPreviewWanted;
        FPreviewWanted = deviceName;
        preview.WantedDevice = deviceName;
        apart = ApartFrom(Out(TOutputId::Main).WantedDevice, deviceName);
    }
    const TMode mode = Mode();
    if (mode != TMode::Device && mode != TMode::Silent) {
        // Not running: Start (or Render) takes it from here.
        FPreviewApart.store(apart, std::memory_order_release);
        if (mode == TMode::Offline)
            preview.Mode.store(TMode::Offline, std::memory_order_release);
        return;
    }
    const bool running = preview.Mode.load(std::memory_order_acquire) == TMode::Device ||
                         preview.Mode.load(std::memory_order_acquire) == TMode::Silent;
    if (apart && !running)
        StartPreview();
    else if (!apart && running)
        StopPreview();
    else if (apart && moved)
        preview.Reopen.store(true, std::memory_order_release);
    FWake.notify_all();
}

QString TAudioEngine::OutputDevice() const
{
    std::lock_guard lock(FMutex);
    return Out(TOutputId::Main).WantedDevice;
}

QString TAudioEngine::PreviewDevice() const
{
    std::lock_guard lock(FMutex);
    return FPreviewWanted;
}

int TAudioEngine::RequestedBufferFrames() const
{
    std::lock_guard lock(FMutex);
    return Out(TOutputId::Main).WantedFrames;
}

QString TAudioEngine::Notice(TOutputId output) const
{
    std::lock_guard lock(FMutex);
    return Out(output).Notice;
}

void TAudioEngine::SetBufferRefusalForTest(std::function<bool(int frames)> refuses)
{
    std::lock_guard lock(FMutex);
    FRefusesFrames = std::move(refuses);
}

void TAudioEngine::SetDeviceHookForTest(std::function<void(TOutputId output)> hook)
{
    for (TOutput& output : FOutputs) {
        const auto id = static_cast<TOutputId>(output.Index);
        output.Jobs.SetHookForTest(hook ? std::function<void()>([hook, id] { hook(id); }) : nullptr);
    }
}

QStringList TAudioEngine::OutputDeviceNames()
{
    QStringList names;
    Out(TOutputId::Main).Jobs.List(&names, kDeviceJobLimit);
    return names;
}

int TAudioEngine::SampleRate() const
{
    return kEngineRate;
}

QString TAudioEngine::StatusText(TOutputId output) const
{
    std::lock_guard lock(FMutex);
    return Out(output).Status;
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

float TAudioEngine::TakePeakLevel(TOutputId output)
{
    return std::bit_cast<float>(Out(output).PeakBits.exchange(0, std::memory_order_relaxed));
}

int TAudioEngine::VoiceCount() const
{
    std::lock_guard lock(FMutex);
    return static_cast<int>(FLive.size() + FDying.size());
}

int TAudioEngine::WorkerCount() const
{
    return FPool.LiveCount();
}

int TAudioEngine::StuckWorkerCount() const
{
    return FPool.StuckCount();
}

void TAudioEngine::Start()
{
    if (Mode() == TMode::Device || Mode() == TMode::Silent)
        return;
    TOutput& main = Out(TOutputId::Main);
    // This open takes the latest output settings; a move asked for before it has nothing left to do.
    main.Reopen.store(false, std::memory_order_release);
    QString reason;
    const bool opened = OpenOutput(main, &reason);
    {
        std::lock_guard lock(FMutex);
        main.Status = opened ? QStringLiteral("Audio output: %1").arg(reason)
                             : QStringLiteral("No audio device: running silent (%1)").arg(reason);
    }
    if (opened)
        SDL_PauseAudioDevice(main.Jobs.Device(), 0);
    main.Mode.store(opened ? TMode::Device : TMode::Silent, std::memory_order_release);
    StartThreads();
    Out(TOutputId::Preview).Mode.store(TMode::NotStarted, std::memory_order_release);
    SetPreviewOutput(PreviewDevice());
}

void TAudioEngine::StartOffline()
{
    if (Mode() == TMode::Offline)
        return;
    StopThreads();
    for (TOutput& output : FOutputs) {
        if (output.Jobs.Started())
            output.Jobs.Close(kDeviceJobLimit, nullptr);
        std::lock_guard lock(FMutex);
        // Rendering goes in pieces of the buffer size asked for, as a device would call the mixer.
        output.BufferFrames.store(output.WantedFrames, std::memory_order_relaxed);
        output.Status = QStringLiteral("Offline rendering: no audio device");
        output.Notice.clear();
    }
    for (TOutput& output : FOutputs)
        output.Mode.store(TMode::Offline, std::memory_order_release);
    {
        std::lock_guard lock(FMutex);
        FPreviewApart.store(ApartFrom(Out(TOutputId::Main).WantedDevice, FPreviewWanted), std::memory_order_release);
    }
}

void TAudioEngine::Render(float* interleavedStereo, int frames, TOutputId which)
{
    if (frames <= 0)
        return;
    if (Mode() == TMode::NotStarted)
        StartOffline();
    TOutput& output = Out(which);
    if (Mode() != TMode::Offline) {
        std::fill_n(interleavedStereo, static_cast<size_t>(frames) * kEngineChannels, 0.0f);
        return;
    }
    const int piece = output.BufferFrames.load(std::memory_order_relaxed);
    for (int done = 0; done < frames; done += piece) {
        const int n = std::min(piece, frames - done);
        FillOffline();
        MixBuffer(output, interleavedStereo + static_cast<ptrdiff_t>(done) * kEngineChannels, n);
    }
    CollectGarbage();
    std::vector<std::shared_ptr<TVoice>> freed;
    {
        std::lock_guard lock(FMutex);
        freed.swap(FToFree);
    }
}

void TAudioEngine::MixBuffer(TOutput& output, float* out, int frames)
{
    // One mixer per output at a time: while a lost device's callback may still be running, the silent
    // clock (or the reverse) outputs silence instead of touching the voices.
    if (output.Mixing.exchange(true, std::memory_order_acquire)) {
        std::fill_n(out, static_cast<size_t>(frames) * kEngineChannels, 0.0f);
        return;
    }
    // Odd while mixing: a voice taken out of FVoices is freed only after this count has moved on.
    output.RenderSeq.fetch_add(1, std::memory_order_seq_cst);
    const uint64_t buffer = output.BuffersRendered.load(std::memory_order_relaxed);  // only its mixers store it
    for (int done = 0; done < frames; done += kMaxMixFrames)
        MixPiece(output, out + static_cast<ptrdiff_t>(done) * kEngineChannels, std::min(kMaxMixFrames, frames - done),
                 buffer);
    output.BuffersRendered.store(buffer + 1, std::memory_order_release);
    output.RenderSeq.fetch_add(1, std::memory_order_seq_cst);
    output.Mixing.store(false, std::memory_order_release);
}

void TAudioEngine::MixPiece(TOutput& output, float* out, int frames, uint64_t buffer)
{
    std::fill_n(out, static_cast<size_t>(frames) * kEngineChannels, 0.0f);
    // Acquire: a voice stored below the high-water mark before it was raised is visible.
    const int count = FHighWater.load(std::memory_order_acquire);
    const uint64_t piece = FPieces.fetch_add(1, std::memory_order_relaxed);  // unique across the outputs
    // The board's mixer plays the preview's voices too while the preview has no device of its own.
    const bool apart = FPreviewApart.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        TVoice* voice = FVoices[static_cast<size_t>(i)].load(std::memory_order_seq_cst);
        if (!voice)
            continue;
        const bool mine = output.Index == 0 ? (voice->Bus() == 0 || !apart) : (voice->Bus() == 1 && apart);
        if (mine && voice->Mix(out, frames, buffer, piece))
            output.LastStartBuffer.store(buffer, std::memory_order_release);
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
    uint32_t seen = output.PeakBits.load(std::memory_order_relaxed);
    while (bits > seen && !output.PeakBits.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
    }
}

void TAudioEngine::DeviceCallback(void* user, uint8_t* stream, int len)
{
    auto* output = static_cast<TOutput*>(user);
    output->Engine->MixBuffer(*output, reinterpret_cast<float*>(stream),
                              len / static_cast<int>(sizeof(float) * kEngineChannels));
}

bool TAudioEngine::OpenOutput(TOutput& output, QString* reason)
{
    TDeviceRequest request;
    {
        std::lock_guard lock(FMutex);
        request.Wanted = output.WantedDevice;
        request.Frames = output.WantedFrames;
        request.Refuses = FRefusesFrames;
    }
    request.Callback = &TAudioEngine::DeviceCallback;
    request.User = &output;
    TDeviceOpened opened;
    const bool ok = output.Jobs.Open(request, &opened, kDeviceJobLimit);
    *reason = opened.Reason;
    if (!ok)
        return false;
    // The mixer runs in pieces of at most kMaxMixFrames, so any size the device settles on works; a
    // different one than asked is said, with what is used instead.
    output.BufferFrames.store(opened.Frames, std::memory_order_relaxed);
    const bool isPreview = output.Index == 1;
    QStringList notices;
    if (!opened.Found)
        notices << (isPreview ? QStringLiteral("Preview device '%1' not found: previewing on the default")
                              : QStringLiteral("Output device '%1' not found: playing on the default"))
                       .arg(request.Wanted);
    if (opened.Frames != request.Frames)
        notices << QStringLiteral("The device did not accept %1 frames per buffer: using %2")
                       .arg(request.Frames)
                       .arg(opened.Frames);
    output.OnFallback.store(!opened.Found, std::memory_order_release);
    std::lock_guard lock(FMutex);
    output.Notice = notices.join(QStringLiteral("; "));
    return true;
}

void TAudioEngine::StartThreads()
{
    {
        std::lock_guard lock(FThreadMutex);
        FStopThreads = false;
    }
    FPool.Start();
    TOutput& main = Out(TOutputId::Main);
    main.Supervisor = std::thread([this, &main] { SupervisorLoop(main); });
}

void TAudioEngine::StartPreview()
{
    TOutput& preview = Out(TOutputId::Preview);
    StopSupervisor(preview);
    {
        std::lock_guard lock(FMutex);
        preview.Status = QStringLiteral("Preview output: opening the device");
        preview.BufferFrames.store(preview.WantedFrames, std::memory_order_relaxed);
    }
    // Its silent clock runs at once and its supervisor opens the device in the background, so the
    // caller (the GUI) never waits on a driver.
    preview.Reopen.store(false, std::memory_order_release);
    preview.Mode.store(TMode::Silent, std::memory_order_release);
    {
        std::lock_guard lock(FThreadMutex);
        preview.StopSupervisor = false;
    }
    preview.Supervisor = std::thread([this, &preview] { SupervisorLoop(preview); });
    // Only now do the preview's voices leave the board's mixer.
    FPreviewApart.store(true, std::memory_order_release);
}

void TAudioEngine::StopPreview()
{
    TOutput& preview = Out(TOutputId::Preview);
    // Back to the board's mixer first; while the preview's mixer finishes its pass, the voice it holds
    // is skipped by the other.
    FPreviewApart.store(false, std::memory_order_release);
    StopSupervisor(preview);
    if (preview.Jobs.Started())
        preview.Jobs.Close(kDeviceJobLimit, nullptr);
    preview.Mode.store(TMode::NotStarted, std::memory_order_release);
    std::lock_guard lock(FMutex);
    preview.Status = QStringLiteral("Previewing on the board's output");
    preview.Notice.clear();
}

void TAudioEngine::StopSupervisor(TOutput& output)
{
    {
        std::lock_guard lock(FThreadMutex);
        output.StopSupervisor = true;
    }
    FWake.notify_all();
    if (output.Supervisor.joinable())
        output.Supervisor.join();
    std::lock_guard lock(FThreadMutex);
    output.StopSupervisor = false;
}

void TAudioEngine::StopThreads()
{
    {
        std::lock_guard lock(FThreadMutex);
        FStopThreads = true;
    }
    FWake.notify_all();
    for (TOutput& output : FOutputs)
        if (output.Supervisor.joinable())
            output.Supervisor.join();
    FPreviewApart.store(false, std::memory_order_release);
    FPool.Stop(kJoinLimit);
}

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

void TAudioEngine::SupervisorLoop(TOutput& output)
{
    const bool isMain = output.Index == 0;
    const QString what = isMain ? QStringLiteral("Audio output") : QStringLiteral("Preview output");
    auto next = TClock::now();
    auto retryAt = TClock::now();  // the preview starts on its clock and opens its device at once
    if (isMain)
        retryAt += kRetry;
    auto workersCheckedAt = TClock::now();
    uint64_t lastCount = output.BuffersRendered.load(std::memory_order_acquire);
    auto lastProgress = TClock::now();
    std::thread opener;
    std::atomic<int> openResult{-1};  // the opener's answer: -1 none yet, 0 failed, 1 opened (paused)
    QString openReason;
    auto fallbackCheckedAt = TClock::now();
    const auto stopping = [this, &output] { return FStopThreads || output.StopSupervisor; };
    for (;;) {
        const auto now = TClock::now();
        if (isMain && now - workersCheckedAt >= kWorkerCheck) {
            workersCheckedAt = now;
            FPool.Check();
        }
        // The output was changed (SetOutput), or the named device has appeared while the default
        // stands in for it: the output moves, through the same path as a lost device.
        bool move = output.Reopen.exchange(false, std::memory_order_acq_rel);
        if (!move && output.OnFallback.load(std::memory_order_acquire) && now - fallbackCheckedAt >= kRetry) {
            fallbackCheckedAt = now;
            QString wanted;
            {
                std::lock_guard lock(FMutex);
                wanted = output.WantedDevice;
            }
            QStringList names;
            if (output.Jobs.List(&names, kDeviceJobLimit))
                move = names.contains(wanted);
        }
        const TMode mode = output.Mode.load(std::memory_order_acquire);
        if (move && mode == TMode::Silent && !opener.joinable())
            retryAt = now;  // no device yet: try the new choice at once
        if (mode == TMode::Device) {
            const uint32_t device = output.Jobs.Device();
            bool lost = output.SimulateLoss.exchange(false, std::memory_order_acq_rel) || move ||
                        SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED;
            const uint64_t count = output.BuffersRendered.load(std::memory_order_acquire);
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
                    SDL_PauseAudioDevice(device, 1);
                {
                    std::lock_guard lock(FMutex);
                    output.Status = move ? QStringLiteral("%1 moving to another device").arg(what)
                                         : isMain ? QStringLiteral("Audio device lost: running silent, trying to reopen it")
                                                  : QStringLiteral("Preview device lost: running silent, trying to reopen it");
                }
                // The silent clock takes over at once; the device is closed and reopened on the
                // device thread, which may hang in a broken driver without holding up the clock.
                output.Mode.store(TMode::Silent, std::memory_order_release);
                retryAt = now;
                next = now;
                continue;
            }
            std::unique_lock lock(FThreadMutex);
            if (FWake.wait_for(lock, isMain ? kWorkerCheck : kDeviceCheck, stopping))
                break;
            continue;
        }

        // Silent clock: mix into nothing at the real-time rate, so positions advance.
        if (opener.joinable() && openResult.load(std::memory_order_acquire) >= 0) {
            opener.join();
            if (openResult.load(std::memory_order_relaxed) == 1) {
                {
                    std::lock_guard lock(FMutex);
                    output.Status = QStringLiteral("%1: %2").arg(what, openReason);
                }
                output.Mode.store(TMode::Device, std::memory_order_release);
                SDL_PauseAudioDevice(output.Jobs.Device(), 0);
                lastCount = output.BuffersRendered.load(std::memory_order_acquire);
                lastProgress = TClock::now();
                continue;
            }
            retryAt = TClock::now() + kRetry;
        }
        if (!opener.joinable() && now >= retryAt) {
            openResult.store(-1, std::memory_order_relaxed);
            opener = std::thread([this, &output, &openResult, &openReason] {
                QString reason;
                const bool opened = OpenOutput(output, &reason);
                openReason = reason;
                openResult.store(opened ? 1 : 0, std::memory_order_release);
            });
        }
        // The buffer size may change with the output; the clock follows what it mixes.
        const int frames = output.BufferFrames.load(std::memory_order_relaxed);
        output.Scratch.resize(static_cast<size_t>(frames) * kEngineChannels);
        MixBuffer(output, output.Scratch.data(), frames);
        next += std::chrono::duration_cast<TClock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / kEngineRate));
        if (TClock::now() - next > std::chrono::milliseconds(200))
            next = TClock::now();  // after a stall, go on from now instead of rushing to catch up
        std::unique_lock lock(FThreadMutex);
        if (FWake.wait_until(lock, next, stopping))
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
