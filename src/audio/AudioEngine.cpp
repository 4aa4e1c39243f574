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

}  // namespace vorn
