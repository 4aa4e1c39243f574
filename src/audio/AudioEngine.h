#pragma once
// The process-wide audio engine behind every TMediaPlayer: an output stream (48 kHz, stereo float,
// a small power-of-two buffer) kept open through SDL2, a mixer over all loaded voices, and decoder
// workers that keep every voice's ring filled ahead.  A second output, the preview's, runs the same
// way on a device of its own when one is chosen: its own mixer, device thread and silent clock, and
// the preview players' voices only (see SetPreviewOutput).  The modes below hold for each output.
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
// Threads and what each may do (each file of the engine keeps to one of these parts):
// - GUI thread (AudioEngine.cpp): Start, StartOffline, SetOutput, SetPreviewOutput, Render, the
//   queries; AddVoice, ReleaseVoice (AudioVoices.cpp).  It waits on a device job only in Start,
//   StartOffline, OutputDeviceNames and when the preview starts or stops, each bounded by
//   kDeviceJobLimit; it never waits on a decoder worker or the mixer.
// - Output callback / silent clock: MixBuffer only (real-time safe: no lock, no allocation); one
//   mixer per output at a time (TOutput::Mixing).
// - Supervisors (AudioSupervisor.cpp), one per running output: watch the device, run the silent clock,
//   move the output, reopen a lost device through a helper thread (so a hung open never stops the
//   clock); the board's also checks the decoder pool every 10 ms.  They take FMutex for strings only.
// - Device threads (AudioDevice.h): SDL opens, closes and lists, one job at a time per output; a job
//   that overruns is abandoned and the next runs on a fresh thread.
// - Decoder workers (DecoderPool.h): decode into the voices' rings; one stuck in a read is written off
//   and replaced, and pins only the voice it was decoding.
// - Garbage collection (AudioVoices.cpp): a released voice leaves the mixer's table once it has gone
//   silent and been mixed since, and is freed once no mixer pass can still hold it; the freeing (which
//   closes its file) runs on a decoder worker, or inside Render offline.
// Locks: FMutex (voice lists, strings; never held across a driver call, a decode or a wait),
// FThreadMutex with FWake (the supervisors' sleeps), the pool's and each device thread's own, and the
// SDL gate that keeps the two outputs' SDL calls apart (bounded waits only; see AudioDevice.h).

#include "audio/AudioDevice.h"
#include "audio/DecoderPool.h"

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {

class TVoice;

class TAudioEngine {
public:
    enum class TMode { NotStarted, Device, Silent, Offline };
    // The board's output, and the preview's (the property dialog's Test), each with a device and a
    // mixer of its own.  While the preview has no device of its own, the board's mixer plays it too.
    enum class TOutputId { Main = 0, Preview = 1 };
    static constexpr int kMaxVoices = 1024;
    static constexpr int kMaxWorkers = TDecoderPool::kMaxWorkers;  // live decoder workers at most, the stuck not counted

    TAudioEngine();
    ~TAudioEngine();
    TAudioEngine(const TAudioEngine&) = delete;
    TAudioEngine& operator=(const TAudioEngine&) = delete;

    // Opens the output device, or the silent clock when there is none (SDL_AUDIODRIVER chooses the
    // driver as usual).  Does nothing while already running; from offline mode it goes real-time.  A
    // preview device of its own starts on its silent clock and is opened in the background.
    void Start();
    // Stops the devices, the clocks and the worker (if running) and switches to offline rendering.  The
    // loaded players keep their voices.
    void StartOffline();

    // Offline mode: renders `frames` frames of interleaved stereo at 48 kHz into `interleavedStereo`,
    // in pieces of BufferFrames() through the same mixer the device callback runs, each piece counting
    // as one buffer.  In the other modes the real-time mixer owns the voices: the output is silence.
    // Each output renders its own voices: the preview's while it has a device of its own, nothing else.
    void Render(float* interleavedStereo, int frames, TOutputId output = TOutputId::Main);

    // Where and how the output goes: the device's name as the sound system lists it (empty: the system
    // default) and the frames per buffer (a power of two).  A size the device will not open at gives
    // the nearest size it opens at (of the four nearest powers of two; the larger first when two are as
    // near), and Notice() says so; so does a size the driver changes by itself.  Before Start this only takes note; while
    // running, the output moves: the silent clock carries the sounds on (positions keep advancing)
    // while the device thread closes the old device and opens the new one, a gap of a few buffers.
    // A named device that is not there gives the default, Notice() says so, and the engine moves to
    // the named one once it appears (checked every second).
    void SetOutput(const QString& deviceName, int bufferFrames);
    QString OutputDevice() const;          // the name asked for
    int RequestedBufferFrames() const;
    // Where the preview players go: empty (or the board's device): the board's output; otherwise a
    // second device with its own mixer, silent clock and device thread, at the board's buffer size.  It
    // falls back, moves and is reopened as the board's output is, and nothing that happens to it (a
    // driver that hangs included) waits on or holds up the board's output.
    void SetPreviewOutput(const QString& deviceName);
    QString PreviewDevice() const;
    // The preview plays on a device of its own (a preview device is chosen and differs from the board's).
    bool PreviewApart() const { return FPreviewApart.load(std::memory_order_acquire); }
    // The output devices the sound system lists now (asked on the device thread, bounded wait).
    QStringList OutputDeviceNames();
    // What the operator should know about the output besides the mode: a named device that was not
    // found, a buffer size the device did not accept.  Empty when all is as asked.
    QString Notice(TOutputId output = TOutputId::Main) const;

    TMode Mode(TOutputId output = TOutputId::Main) const { return Out(output).Mode.load(std::memory_order_acquire); }
    bool HasDevice(TOutputId output = TOutputId::Main) const { return Mode(output) == TMode::Device; }
    QString StatusText(TOutputId output = TOutputId::Main) const;  // e.g. "No audio device: running silent"
    int SampleRate() const;      // 48000
    int BufferFrames(TOutputId output = TOutputId::Main) const
    {
        return Out(output).BufferFrames.load(std::memory_order_relaxed);
    }
    uint64_t BuffersRendered(TOutputId output = TOutputId::Main) const
    {
        return Out(output).BuffersRendered.load(std::memory_order_acquire);
    }
    // The buffer index in which a voice last began to sound (its first audible buffer after Play).
    uint64_t LastStartBuffer(TOutputId output = TOutputId::Main) const
    {
        return Out(output).LastStartBuffer.load(std::memory_order_acquire);
    }
    // The highest sample magnitude of the output (both channels, before the clip to full scale, so an
    // overload reads above 1.0) since the last call, which starts the next period at 0.  For a level
    // meter: the mixer raises it, the GUI takes it at its own pace.
    float TakePeakLevel(TOutputId output = TOutputId::Main);
    // Buffers in which a playing voice had fewer decoded frames than it needed (should stay 0).
    uint64_t Underruns() const;
    int VoiceCount() const;  // voices registered, those fading out after release included

    // Test hook standing in for a driver that will not open at some buffer sizes: `refuses(frames)`
    // true makes an open at that size fail as the driver's would.  Null: none.  Read at each open.
    void SetBufferRefusalForTest(std::function<bool(int frames)> refuses);
    // Test hook standing in for a driver that hangs: run on an output's device thread at the start of
    // every open, close and list, where the driver would be called.  Null: none.
    void SetDeviceHookForTest(std::function<void(TOutputId output)> hook);
    // Test hook: the supervisor treats the device as lost at its next check (device mode only).
    void SimulateDeviceLoss(TOutputId output = TOutputId::Main)
    {
        Out(output).SimulateLoss.store(true, std::memory_order_release);
    }
    int WorkerCount() const;       // live decoder workers, those stuck in a read not counted
    int StuckWorkerCount() const;  // decoder workers stuck in a read (written off or not)
    // Ends the devices and the threads, waiting a bounded time for each (at exit).
    void Shutdown();

    // For TMediaPlayer.  AddVoice makes a loaded voice audible to the mixer (throws EMediaError when
    // kMaxVoices are in use); ReleaseVoice lets it fade out and frees it once the mixer is done with it.
    void AddVoice(const std::shared_ptr<TVoice>& voice);
    void ReleaseVoice(std::shared_ptr<TVoice> voice);
    void WakeWorker();
    // Frees released voices the mixer no longer touches.  Runs from the players, worker and Render.
    void CollectGarbage();

private:
    static constexpr int kOutputs = 2;
    static constexpr auto kDeviceJobLimit = std::chrono::milliseconds(2000);  // a device job that overruns is abandoned
    static constexpr auto kJoinLimit = std::chrono::milliseconds(1000);       // waits for threads at a stop
    struct TDying {
        std::shared_ptr<TVoice> Voice;
        int Index;
        uint64_t Seq;  // the voice's MixSeq after the release
    };
    struct TDead {
        std::shared_ptr<TVoice> Voice;
        std::array<uint64_t, kOutputs> Seq;  // each output's RenderSeq after the removal
    };


    // One output: a device (or its silent clock), the mixer that feeds it, the thread that opens and
    // closes the device and the supervisor that watches it.  The two outputs share nothing but the
    // voices (each voice is mixed by one of them at a time) and the decoder workers.
    struct TOutput {
        TAudioEngine* Engine = nullptr;
        int Index = 0;
        std::atomic<TMode> Mode{TMode::NotStarted};
        std::atomic<int> BufferFrames{256};
        std::atomic<uint64_t> BuffersRendered{0};
        std::atomic<uint64_t> LastStartBuffer{0};
        // The output's peak since the GUI last took it, as float bits: a non-negative float's bits
        // order as the value does, so the mixer raises it with a compare-exchange (lock-free, the GUI's
        // exchange is the only other writer) and nothing else travels with it (relaxed).
        std::atomic<uint32_t> PeakBits{0};
        // Odd while this output's mixer pass runs; a voice removed from FVoices may be freed once every
        // output's count has moved on from the value read after the removal (sequentially consistent
        // with the removal).
        std::atomic<uint64_t> RenderSeq{0};
        std::atomic<bool> SimulateLoss{false};
        std::atomic<bool> Mixing{false};    // one mixer pass at a time (the device callback or the silent clock)
        std::atomic<bool> Reopen{false};    // the output was changed: the supervisor moves it
        std::atomic<bool> OnFallback{false};  // playing on the default because the named device is absent

        // Under the engine's FMutex.
        QString Status;
        QString Notice;
        QString WantedDevice;
        int WantedFrames = 256;

        TDeviceJobs Jobs;  // opens, closes and lists on a device thread; Jobs.Device() is the device open

        std::thread Supervisor;
        bool StopSupervisor = false;  // under the engine's FThreadMutex
        std::vector<float> Scratch;   // the silent clock's output (supervisor thread only)
    };

    TOutput& Out(TOutputId id) { return FOutputs[static_cast<size_t>(id)]; }
    const TOutput& Out(TOutputId id) const { return FOutputs[static_cast<size_t>(id)]; }
    void MixBuffer(TOutput& output, float* out, int frames);  // the real-time mixer (real-time safe)
    void MixPiece(TOutput& output, float* out, int frames, uint64_t buffer);
    static void DeviceCallback(void* user, uint8_t* stream, int len);
    // Opens the output's device as asked now (bounded wait) and takes over its size and notices.
    bool OpenOutput(TOutput& output, QString* reason);
    void StartThreads();
    void StopThreads();
    void StartPreview();  // the preview's own output, from its silent clock
    void StopPreview();
    void StopSupervisor(TOutput& output);
    void SupervisorLoop(TOutput& output);
    void FillOffline();
    std::vector<std::weak_ptr<TVoice>> LiveVoices() const;
    void AfterDecodePass();  // a worker's: collects released voices and frees them off the GUI thread

    std::array<TOutput, kOutputs> FOutputs;
    std::atomic<bool> FPreviewApart{false};
    std::atomic<uint64_t> FPieces{0};  // numbers every mixer piece of both outputs
    std::atomic<uint64_t> FUnderrunsOfReleased{0};
    std::array<std::atomic<TVoice*>, kMaxVoices> FVoices{};
    std::atomic<int> FHighWater{0};

    mutable std::mutex FMutex;  // everything below and the outputs' strings; never taken by a mixer
    std::vector<std::shared_ptr<TVoice>> FLive;  // registered and not released
    std::vector<TDying> FDying;
    std::vector<TDead> FDead;
    QString FPreviewWanted;  // SetPreviewOutput's choice
    std::function<bool(int)> FRefusesFrames;
    std::vector<std::shared_ptr<TVoice>> FToFree;  // destroyed by a worker (closing a file may block)
    std::mutex FPreviewSwitch;  // GUI-side: starting and stopping the preview's output, one at a time

    mutable std::mutex FThreadMutex;  // with FWake: the workers' and supervisors' sleeps
    std::condition_variable FWake;
    bool FStopThreads = false;
    bool FThreadsUp = false;
    TDecoderPool FPool;
};

// The engine of this process (created on first use, never destroyed: a worker stuck in a read may
// still hold on to it at exit).  Its device and threads end at exit, each waited for a bounded time.
TAudioEngine& AudioEngine();

}  // namespace vorn
