#include "audio/AudioDevice.h"

#include "audio/Voice.h"

#include <SDL.h>

#include <condition_variable>
#include <thread>
#include <utility>
#include <vector>

namespace vorn {

namespace {
// An SDL call may have to wait this long for the other output's (a job that cannot have the gate
// fails as busy and is tried again by its caller).
constexpr auto kGateWait = std::chrono::milliseconds(1000);

// SDL's calls that open, close and list devices take turns here (see the header).  A flag under a
// plain mutex rather than std::timed_mutex, whose timed lock ThreadSanitizer cannot follow.  Never
// destroyed: a device thread left inside a driver may come back after the program's statics are gone.
class TSdlGate {
public:
    bool Enter(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(FMutex);
        if (!FFree.wait_for(lock, limit, [this] { return !FBusy; }))
            return false;
        FBusy = true;
        return true;
    }
    void Leave()
    {
        {
            std::lock_guard lock(FMutex);
            FBusy = false;
        }
        FFree.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FFree;
    bool FBusy = false;
};

TSdlGate& SdlGate()
{
    static TSdlGate* gate = new TSdlGate;
    return *gate;
}

// Holds the gate for a scope when it was had within the limit.
class TSdlLock {
public:
    explicit TSdlLock(std::chrono::milliseconds limit) : FHeld(SdlGate().Enter(limit)) {}
    ~TSdlLock()
    {
        if (FHeld)
            SdlGate().Leave();
    }
    TSdlLock(const TSdlLock&) = delete;
    TSdlLock& operator=(const TSdlLock&) = delete;
    bool Held() const { return FHeld; }

private:
    bool FHeld;
};

// The buffer sizes an open tries, nearest to the one asked for first: it, then the four powers of two
// nearest to it (16 .. 4096 frames), the larger first of two as near (fewer underruns).
std::vector<int> NearestBufferSizes(int asked)
{
    std::vector<int> sizes{asked};
    for (int step = 1; sizes.size() < 5 && step <= 8; ++step) {
        for (const int size : {asked << step, asked >> step})
            if (size >= 16 && size <= kMaxMixFrames * 4 && sizes.size() < 5)
                sizes.push_back(size);
    }
    return sizes;
}
}  // namespace

// One device thread and its job slot.  Everything but the thread-only fields is under M.
struct TDeviceJobs::TThread {
    std::mutex M;
    std::condition_variable Wake;
    TJob Job = TJob::None;
    uint64_t Done = 0;
    bool Abandoned = false;
    const TDeviceRequest* Request = nullptr;  // the Open job's, valid while its caller waits
    bool Result = false;
    TDeviceOpened Opened;
    QStringList Names;
    std::shared_ptr<const std::function<void()>> Hook;
    std::atomic<uint32_t>* Published = nullptr;  // the owner's FDevice (the owner lives as long as the engine)

    // Thread-only.
    bool SdlUp = false;
    uint32_t Device = 0;  // what this thread has open
    bool SdlUpFor();      // brings SDL's audio up for this thread (under the gate)
    void CloseOwn();      // under the gate
    bool OpenOwn(const TDeviceRequest& request, TDeviceOpened* opened);  // under the gate
};

bool TDeviceJobs::TThread::SdlUpFor()
{
    if (!SdlUp) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "VORN");
        SdlUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    return SdlUp;
}

void TDeviceJobs::TThread::CloseOwn()
{
    if (Device != 0)
        SDL_CloseAudioDevice(Device);  // waits for a running callback to return
    Device = 0;
    if (SdlUp) {
        // A later open chooses the driver afresh (a sound server may have come up; tests switch
        // between SDL's drivers).  SDL counts the subsystem's users, so other threads' devices stay.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SdlUp = false;
    }
}

bool TDeviceJobs::TThread::OpenOwn(const TDeviceRequest& request, TDeviceOpened* opened)
{
    if (!SdlUpFor()) {
        opened->Reason = QString::fromUtf8(SDL_GetError());
        return false;
    }
    // A named device is opened by its name when the sound system lists it; otherwise the default.
    QByteArray name;
    bool found = request.Wanted.isEmpty();
    if (!found) {
        const int count = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < count && !found; ++i) {
            const char* listed = SDL_GetAudioDeviceName(i, 0);
            if (listed && QString::fromUtf8(listed) == request.Wanted) {
                found = true;
                name = listed;
            }
        }
    }
    SDL_AudioSpec have{};
    SDL_AudioDeviceID device = 0;
    QString failure;
    // The size asked for, then the nearest others: a driver that will not open at one size often does
    // at the next.  No changes allowed but the size: SDL converts for the device, and the callback
    // always gets our format.  The device opens paused; whoever switches the engine to it unpauses it.
    for (const int size : NearestBufferSizes(request.Frames)) {
        if (request.Refuses && request.Refuses(size)) {
            failure = QStringLiteral("the device does not open at %1 frames per buffer").arg(size);
            continue;
        }
        SDL_AudioSpec want{};
        want.freq = kEngineRate;
        want.format = AUDIO_F32SYS;
        want.channels = kEngineChannels;
        want.samples = static_cast<Uint16>(size);
        want.callback = request.Callback;
        want.userdata = request.User;
        device = SDL_OpenAudioDevice(name.isEmpty() ? nullptr : name.constData(), 0, &want, &have,
                                     SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (device != 0) {
            if (have.samples == 0)
                have.samples = static_cast<Uint16>(size);
            break;
        }
        failure = QString::fromUtf8(SDL_GetError());
    }
    if (device == 0) {
        opened->Reason = failure;
        CloseOwn();  // drops the subsystem, so the next attempt picks a driver afresh
        return false;
    }
    Device = device;
    opened->Device = device;
    opened->Frames = have.samples;
    opened->Found = found;
    opened->Reason = QStringLiteral("%1, %2 Hz, %3 frames per buffer")
                         .arg(QString::fromUtf8(SDL_GetCurrentAudioDriver()))
                         .arg(kEngineRate)
                         .arg(have.samples);
    return true;
}

TDeviceJobs::TDeviceJobs() = default;

TDeviceJobs::~TDeviceJobs()
{
    // The engine lives until the process ends; should an owner go earlier, its thread is left to end.
    std::shared_ptr<TThread> thread;
    {
        std::lock_guard lock(FSwap);
        thread.swap(FCurrent);
    }
    if (thread) {
        std::lock_guard lock(thread->M);
        thread->Abandoned = true;
        thread->Published = nullptr;
        thread->Wake.notify_all();
    }
}

void TDeviceJobs::SetHookForTest(std::function<void()> hook)
{
    std::lock_guard lock(FSwap);
    FHook = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
}

bool TDeviceJobs::Started() const
{
    std::lock_guard lock(FSwap);
    return FCurrent != nullptr;
}

std::shared_ptr<TDeviceJobs::TThread> TDeviceJobs::Current()
{
    std::lock_guard lock(FSwap);
    if (!FCurrent) {
        FCurrent = std::make_shared<TThread>();
        FCurrent->Published = &FDevice;
        // Detached from the start: a thread inside a driver is never waited for; the record lives as
        // long as the thread or its owner needs it.
        std::thread([self = FCurrent] { Loop(self); }).detach();
    }
    return FCurrent;
}

void TDeviceJobs::Abandon(const std::shared_ptr<TThread>& thread)
{
    // Under thread->M (the caller's).  The device it may still publish is no longer this output's.
    thread->Abandoned = true;
    thread->Published = nullptr;
    thread->Wake.notify_all();
    std::lock_guard lock(FSwap);
    if (FCurrent == thread)
        FCurrent.reset();
    // What it had open stays its own: it closes it when it comes back.  The output has none now.
    FDevice.store(0, std::memory_order_release);
}

bool TDeviceJobs::Run(TJob job, const TDeviceRequest* request, std::chrono::milliseconds limit,
                      TDeviceOpened* opened, QStringList* names)
{
    std::shared_ptr<TThread> thread = Current();
    std::unique_lock lock(thread->M);
    const auto ready = [&] { return thread->Job == TJob::None || thread->Abandoned; };
    if (!thread->Wake.wait_for(lock, limit, ready))
        Abandon(thread);  // the job before is still inside the driver: it is left to it
    if (thread->Abandoned) {
        lock.unlock();
        thread = Current();
        lock = std::unique_lock(thread->M);
        if (!thread->Wake.wait_for(lock, limit, ready) || thread->Abandoned) {
            if (opened)
                opened->Reason = QStringLiteral("the audio driver does not answer");
            return false;
        }
    }
    thread->Job = job;
    thread->Request = request;
    {
        std::lock_guard swap(FSwap);
        thread->Hook = FHook;
    }
    const uint64_t ticket = thread->Done + 1;
    thread->Wake.notify_all();
    if (!thread->Wake.wait_for(lock, limit, [&] { return thread->Done >= ticket || thread->Abandoned; }) ||
        thread->Done < ticket) {
        if (!thread->Abandoned)
            Abandon(thread);
        thread->Request = nullptr;
        if (opened)
            opened->Reason = QStringLiteral("the audio driver does not answer");
        return false;
    }
    if (opened)
        *opened = thread->Opened;
    if (names && thread->Result)
        *names = thread->Names;
    return thread->Result;
}

bool TDeviceJobs::Open(const TDeviceRequest& request, TDeviceOpened* opened, std::chrono::milliseconds limit)
{
    return Run(TJob::Open, &request, limit, opened, nullptr);
}

bool TDeviceJobs::Close(std::chrono::milliseconds limit, QString* reason)
{
    TDeviceOpened result;
    const bool done = Run(TJob::Close, nullptr, limit, &result, nullptr);
    if (reason)
        *reason = result.Reason;
    return done;
}

bool TDeviceJobs::List(QStringList* names, std::chrono::milliseconds limit)
{
    return Run(TJob::List, nullptr, limit, nullptr, names);
}

bool TDeviceJobs::Quit(std::chrono::milliseconds limit)
{
    if (!Started())
        return true;
    const bool done = Run(TJob::Quit, nullptr, limit, nullptr, nullptr);
    std::lock_guard lock(FSwap);
    FCurrent.reset();
    return done;
}

void TDeviceJobs::Loop(const std::shared_ptr<TThread>& self)
{
    for (;;) {
        TJob job;
        TDeviceRequest request;
        std::shared_ptr<const std::function<void()>> hook;
        {
            std::unique_lock lock(self->M);
            self->Wake.wait(lock, [&] { return self->Job != TJob::None || self->Abandoned; });
            if (self->Abandoned)
                break;  // given up on before it began: nothing to undo
            job = self->Job;
            if (self->Request)
                request = *self->Request;  // a copy: the caller may give up waiting and go
            hook = self->Hook;
        }
        bool result = true;
        TDeviceOpened opened;
        QStringList names;
        if (job != TJob::Quit) {
            const TSdlLock sdl(kGateWait);
            if (!sdl.Held()) {
                result = false;
                opened.Reason = QStringLiteral("the audio system is busy with another device");
            } else {
                if (hook && *hook)
                    (*hook)();
                if (job == TJob::List) {
                    // The list needs the audio subsystem; brought up for the question if no device is open.
                    result = self->SdlUpFor();
                    const int count = result ? SDL_GetNumAudioDevices(0) : 0;
                    for (int i = 0; i < count; ++i)
                        if (const char* listed = SDL_GetAudioDeviceName(i, 0))
                            names << QString::fromUtf8(listed);
                } else {
                    {
                        std::lock_guard lock(self->M);
                        if (self->Published && !self->Abandoned)
                            self->Published->store(0, std::memory_order_release);
                    }
                    self->CloseOwn();
                    bool abandoned = false;
                    {
                        std::lock_guard lock(self->M);
                        abandoned = self->Abandoned;
                    }
                    // A close that hung past the job's limit: the fresh thread opens in its place.
                    if (job == TJob::Open && !abandoned)
                        result = self->OpenOwn(request, &opened);
                }
            }
        }
        std::unique_lock lock(self->M);
        if (self->Abandoned) {
            // Came back after its caller gave up: nothing it opened belongs to anyone.
            lock.unlock();
            // Bounded like every wait for the gate; should another driver hang all that time, what
            // this thread holds is left open (paused unless it was playing) rather than raced for.
            const TSdlLock sdl(kGateWait * 60);
            if (sdl.Held())
                self->CloseOwn();
            break;
        }
        if (job == TJob::Open && result && self->Published)
            self->Published->store(opened.Device, std::memory_order_release);
        self->Result = result;
        self->Opened = opened;
        self->Names = names;
        self->Request = nullptr;
        self->Job = TJob::None;
        ++self->Done;
        self->Wake.notify_all();
        if (job == TJob::Quit)
            break;
    }
}

}  // namespace vorn
