#include "audio/AudioEngine.h"

#include "audio/Voice.h"

#include <SDL.h>

namespace vorn {

namespace {
using TClock = std::chrono::steady_clock;
constexpr auto kDeviceCheck = std::chrono::milliseconds(100);
constexpr auto kStallLimit = std::chrono::seconds(2);  // a callback silent this long counts as lost
constexpr auto kRetry = std::chrono::seconds(1);       // reopen attempts after a loss
constexpr auto kWorkerCheck = std::chrono::milliseconds(10);
}  // namespace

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

}  // namespace vorn
