#pragma once
// One output's device jobs: opening, closing and listing SDL audio devices, each on a device thread,
// waited for a bounded time.  A driver may hang inside any of these calls (a sound server that stops
// answering, an interface half unplugged), so the thread is never trusted to come back:
// - a job that overruns its limit is abandoned: the caller gets a failure at once, the thread is left
//   to finish on its own and the next job runs on a fresh thread (an abandoned job never poisons the
//   ones after it);
// - an abandoned thread that comes back closes what it opened late, lets SDL's audio go and ends; it
//   never publishes a device;
// - a job that finds the previous one still running past its limit abandons that thread too.
//
// SDL's device table is not safe for two opens at once (two threads can be given the same device id),
// so the SDL calls of both outputs' device threads take turns through one gate.  The gate is only
// ever waited for a bounded time (a job that cannot have it fails as "busy"), and nothing that keeps
// an output sounding waits on it: the output callback, the silent clock and the supervisor's checks
// never take it.  So a driver that hangs delays the other output's next open by at most the hang,
// never its sound, and never marks its device thread as stuck.
//
// Threads: Open, Close, List, Quit, Device: any thread, concurrent calls take turns (one job at a
// time).  The test hook runs on the device thread, inside the gate, where a driver call would hang.

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vorn {

// What an open asks for.
struct TDeviceRequest {
    QString Wanted;  // the device's name as the sound system lists it; empty: the default
    int Frames = 256;
    std::function<bool(int frames)> Refuses;  // a test's stand-in for a driver that will not open
    void (*Callback)(void* user, uint8_t* stream, int len) = nullptr;
    void* User = nullptr;
};

// What an open got.
struct TDeviceOpened {
    uint32_t Device = 0;  // SDL_AudioDeviceID, opened paused
    int Frames = 0;       // frames per buffer the device settled on
    bool Found = true;    // false: the named device is absent and the default stands in
    QString Reason;       // "driver, rate, frames" on success, the failure otherwise
};

class TDeviceJobs {
public:
    TDeviceJobs();
    ~TDeviceJobs();
    TDeviceJobs(const TDeviceJobs&) = delete;
    TDeviceJobs& operator=(const TDeviceJobs&) = delete;

    // Closes the device this output has open (if any) and opens the one asked for.
    bool Open(const TDeviceRequest& request, TDeviceOpened* opened, std::chrono::milliseconds limit);
    bool Close(std::chrono::milliseconds limit, QString* reason);
    bool List(QStringList* names, std::chrono::milliseconds limit);
    // Ends the device thread (after a Close); false when it did not answer in time (left behind).
    bool Quit(std::chrono::milliseconds limit);
    bool Started() const;
    // The device open now (0: none); published by the device thread with release when an open
    // succeeds in time, cleared before a close.
    uint32_t Device() const { return FDevice.load(std::memory_order_acquire); }
    // Test hook standing in for a driver: run at the start of every open, close and list on the
    // device thread, inside the gate.  Null: none.
    void SetHookForTest(std::function<void()> hook);

private:
    struct TThread;
    enum class TJob { None, Open, Close, List, Quit };
    bool Run(TJob job, const TDeviceRequest* request, std::chrono::milliseconds limit, TDeviceOpened* opened,
             QStringList* names);
    std::shared_ptr<TThread> Current();
    void Abandon(const std::shared_ptr<TThread>& thread);
    static void Loop(const std::shared_ptr<TThread>& self);

    std::atomic<uint32_t> FDevice{0};
    mutable std::mutex FSwap;  // FCurrent and FHook only: never held while waiting
    std::shared_ptr<TThread> FCurrent;
    std::shared_ptr<const std::function<void()>> FHook;
};

}  // namespace vorn
