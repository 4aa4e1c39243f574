#pragma once
// The process-wide audio engine behind every TMediaPlayer: one output stream (48 kHz, stereo float,
// a small power-of-two buffer) kept open through SDL2, a mixer over all loaded voices, and a decoder
// worker that keeps every voice's ring filled ahead.
//
// Modes:
// - device:  SDL's output callback mixes; a supervisor thread watches the device; when it disappears
//            the silent clock runs and a device thread tries to reopen it every second (opening and
//            closing happen on that thread only, so a driver that hangs there holds up nothing else);
// - silent:  no usable device; the supervisor mixes into nothing at the real-time rate, so positions
//            advance and the program works; StatusText says so;
// - offline: for tests and benchmarks: no device, no clock, no worker; the mixer advances only through
//            Render, which first decodes on the calling thread what the voices need (synchronous, so
//            rendering is deterministic).
// The first TMediaPlayer starts the device (or the silent clock) unless StartOffline came first.
//
// Decoder workers: two, and one more (up to kMaxWorkers) whenever every worker has been inside one
// voice's decoding for longer than kWorkerStall, so a file that stalls (a hung network share) starves
// only its own voice.  A worker that never comes back is left behind, never joined; the engine lives
// until the process ends for that reason.

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {

class TVoice;

class TAudioEngine {
public:
    enum class TMode { NotStarted, Device, Silent, Offline };
    static constexpr int kMaxVoices = 1024;
    static constexpr int kMaxWorkers = 16;

    TAudioEngine();
    ~TAudioEngine();
    TAudioEngine(const TAudioEngine&) = delete;
    TAudioEngine& operator=(const TAudioEngine&) = delete;

    // Opens the output device, or the silent clock when there is none (SDL_AUDIODRIVER chooses the
    // driver as usual).  Does nothing while already running; from offline mode it goes real-time.
    void Start();
    // Stops the device, the clock and the worker (if running) and switches to offline rendering.  The
    // loaded players keep their voices.
    void StartOffline();

    // Offline mode: renders `frames` frames of interleaved stereo at 48 kHz into `interleavedStereo`,
    // in pieces of BufferFrames() through the same mixer the device callback runs, each piece counting
    // as one buffer.  In the other modes the real-time mixer owns the voices: the output is silence.
    void Render(float* interleavedStereo, int frames);

    // Where and how the output goes: the device's name as the sound system lists it (empty: the system
    // default) and the frames per buffer (a power of two).  Before Start this only takes note; while
    // running, the output moves: the silent clock carries the sounds on (positions keep advancing)
    // while the device thread closes the old device and opens the new one, a gap of a few buffers.
    // A named device that is not there gives the default, Notice() says so, and the engine moves to
    // the named one once it appears (checked every second).
    void SetOutput(const QString& deviceName, int bufferFrames);
    QString OutputDevice() const;          // the name asked for
    int RequestedBufferFrames() const;
    // The output devices the sound system lists now (asked on the device thread, bounded wait).
    QStringList OutputDeviceNames();
    // What the operator should know about the output besides the mode: a named device that was not
    // found, a buffer size the device did not accept.  Empty when all is as asked.
    QString Notice() const;

    TMode Mode() const { return FMode.load(std::memory_order_acquire); }
    bool HasDevice() const { return FMode.load(std::memory_order_acquire) == TMode::Device; }
    QString StatusText() const;  // e.g. "No audio device: running silent"
    int SampleRate() const;      // 48000
    int BufferFrames() const { return FBufferFrames.load(std::memory_order_relaxed); }
    uint64_t BuffersRendered() const { return FBuffersRendered.load(std::memory_order_acquire); }
    // The buffer index in which a voice last began to sound (its first audible buffer after Play).
    uint64_t LastStartBuffer() const { return FLastStartBuffer.load(std::memory_order_acquire); }
    // The highest sample magnitude of the output (both channels, before the clip to full scale, so an
    // overload reads above 1.0) since the last call, which starts the next period at 0.  For a level
    // meter: the mixer raises it, the GUI takes it at its own pace.
    float TakePeakLevel();
    // Buffers in which a playing voice had fewer decoded frames than it needed (should stay 0).
    uint64_t Underruns() const;
    int VoiceCount() const;  // voices registered, those fading out after release included

    // Test hook: the supervisor treats the device as lost at its next check (device mode only).
    void SimulateDeviceLoss() { FSimulateLoss.store(true, std::memory_order_release); }
    int WorkerCount() const;  // decoder workers started, stuck ones included
    // Ends the device and the threads, waiting a bounded time for each (at exit).
    void Shutdown();

    // For TMediaPlayer.  AddVoice makes a loaded voice audible to the mixer (throws EMediaError when
    // kMaxVoices are in use); ReleaseVoice lets it fade out and frees it once the mixer is done with it.
    void AddVoice(const std::shared_ptr<TVoice>& voice);
    void ReleaseVoice(std::shared_ptr<TVoice> voice);
    void WakeWorker();
    // Frees released voices the mixer no longer touches.  Runs from the players, worker and Render.
    void CollectGarbage();

private:
    struct TDying {
        std::shared_ptr<TVoice> Voice;
        int Index;
        uint64_t Seq;
    };
    struct TDead {
        std::shared_ptr<TVoice> Voice;
        uint64_t Seq;
    };

    struct TWorker {
        std::thread Thread;
        std::atomic<int64_t> BusySince{0};  // steady-clock ns when its current Produce began, 0: idle
        std::atomic<bool> Done{false};
    };
    // The device thread's one job at a time (guarded by FDeviceMutex).
    enum class TDeviceJob { None, Open, Close, List, Quit };

    void MixBuffer(float* out, int frames);  // the real-time mixer (real-time safe)
    void MixPiece(float* out, int frames, uint64_t buffer);
    static void DeviceCallback(void* user, uint8_t* stream, int len);
    bool OpenDevice(QString* reason);   // device thread (or the caller before it runs)
    void CloseDevice();                 // device thread
    bool RunDeviceJob(TDeviceJob job, std::chrono::milliseconds limit, QString* reason);
    void DeviceLoop();
    void StartThreads();
    void StopThreads();
    void StartWorker();
    void WorkerLoop(TWorker* self);
    void SupervisorLoop();
    void FillAll(bool offline, TWorker* self);
    bool RenderedSince(uint64_t seq) const;
    std::atomic<TMode> FMode{TMode::NotStarted};
    std::atomic<int> FBufferFrames{256};
    std::atomic<uint64_t> FBuffersRendered{0};
    std::atomic<uint64_t> FPieces{0};
    std::atomic<uint64_t> FLastStartBuffer{0};
    std::atomic<uint64_t> FUnderrunsOfReleased{0};
    // The output's peak since the GUI last took it, as float bits: a non-negative float's bits order
    // as the value does, so the mixer raises it with a compare-exchange (lock-free, the GUI's exchange
    // is the only other writer) and nothing else travels with it (relaxed).
    std::atomic<uint32_t> FPeakBits{0};
    // Odd while a mixer pass runs; a voice removed from FVoices may be freed once this has moved on
    // from the value read after the removal (sequentially consistent with the removal).
    std::atomic<uint64_t> FRenderSeq{0};
    std::array<std::atomic<TVoice*>, kMaxVoices> FVoices{};
    std::atomic<int> FHighWater{0};
    std::atomic<bool> FSimulateLoss{false};
    std::atomic<bool> FMixing{false};  // one mixer pass at a time (the device callback or the silent clock)
    std::atomic<uint32_t> FDevice{0};  // SDL_AudioDeviceID; set by the device thread
    std::atomic<bool> FReopen{false};  // the output was changed: the supervisor moves it
    std::atomic<bool> FOnFallback{false};  // playing on the default because the named device is absent

    mutable std::mutex FMutex;  // everything below; never taken by the mixer
    std::vector<std::shared_ptr<TVoice>> FLive;  // registered and not released
    std::vector<TDying> FDying;
    std::vector<TDead> FDead;
    QString FStatus;
    QString FNotice;
    QString FWantedDevice;        // SetOutput's choice
    int FWantedFrames = 256;
    std::vector<std::shared_ptr<TVoice>> FToFree;  // destroyed by a worker (closing a file may block)
    bool FSdlAudioUp = false;  // device thread

    std::mutex FDeviceMutex;  // with FDeviceWake: the device thread's job and its result
    std::condition_variable FDeviceWake;
    TDeviceJob FDeviceJob = TDeviceJob::None;
    uint64_t FDeviceJobsDone = 0;
    bool FDeviceResult = false;
    QString FDeviceReason;
    QStringList FDeviceList;  // the List job's answer
    std::thread FDeviceThread;
    bool FDeviceThreadStuck = false;

    mutable std::mutex FThreadMutex;  // with FWake: the worker's and supervisor's sleeps
    std::condition_variable FWake;
    bool FStopThreads = false;
    std::vector<std::unique_ptr<TWorker>> FWorkers;  // under FThreadMutex
    std::thread FSupervisor;
    std::vector<float> FScratch;  // the silent clock's output (supervisor thread only)
};

// The engine of this process (created on first use, never destroyed: a worker stuck in a read may
// still hold on to it at exit).  Its device and threads end at exit, each waited for a bounded time.
TAudioEngine& AudioEngine();

}  // namespace vorn
