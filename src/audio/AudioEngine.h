#pragma once
// The process-wide audio engine behind every TMediaPlayer: one output stream (48 kHz, stereo float,
// a small power-of-two buffer) kept open through SDL2, a mixer over all loaded voices, and a decoder
// worker that keeps every voice's ring filled ahead.
//
// Modes:
// - device:  SDL's output callback mixes; a supervisor thread watches the device and reopens it when
//            it disappears (meanwhile the silent clock runs);
// - silent:  no usable device; the supervisor mixes into nothing at the real-time rate, so positions
//            advance and the program works; StatusText says so;
// - offline: for tests and benchmarks: no device, no clock, no worker; the mixer advances only through
//            Render, which first decodes on the calling thread what the voices need (synchronous, so
//            rendering is deterministic).
// The first TMediaPlayer starts the device (or the silent clock) unless StartOffline came first.

#include <QString>

#include <array>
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

    TMode Mode() const { return FMode.load(std::memory_order_acquire); }
    bool HasDevice() const { return FMode.load(std::memory_order_acquire) == TMode::Device; }
    QString StatusText() const;  // e.g. "No audio device: running silent"
    int SampleRate() const;      // 48000
    int BufferFrames() const { return FBufferFrames.load(std::memory_order_relaxed); }
    uint64_t BuffersRendered() const { return FBuffersRendered.load(std::memory_order_acquire); }
    // The buffer index in which a voice last began to sound (its first audible buffer after Play).
    uint64_t LastStartBuffer() const { return FLastStartBuffer.load(std::memory_order_acquire); }
    // Buffers in which a playing voice had fewer decoded frames than it needed (should stay 0).
    uint64_t Underruns() const;
    int VoiceCount() const;  // voices registered, those fading out after release included

    // Test hook: the supervisor treats the device as lost at its next check (device mode only).
    void SimulateDeviceLoss() { FSimulateLoss.store(true, std::memory_order_release); }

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

    void MixBuffer(float* out, int frames);  // the real-time mixer (real-time safe)
    static void DeviceCallback(void* user, uint8_t* stream, int len);
    bool OpenDevice(QString* reason);
    void CloseDevice();
    void StartThreads();
    void StopThreads();
    void WorkerLoop();
    void SupervisorLoop();
    void FillAll(bool offline);
    bool RenderedSince(uint64_t seq) const;

    std::atomic<TMode> FMode{TMode::NotStarted};
    std::atomic<int> FBufferFrames{256};
    std::atomic<uint64_t> FBuffersRendered{0};
    std::atomic<uint64_t> FLastStartBuffer{0};
    std::atomic<uint64_t> FUnderrunsOfReleased{0};
    // Odd while a mixer pass runs; a voice removed from FVoices may be freed once this has moved on
    // from the value read after the removal (sequentially consistent with the removal).
    std::atomic<uint64_t> FRenderSeq{0};
    std::array<std::atomic<TVoice*>, kMaxVoices> FVoices{};
    std::atomic<int> FHighWater{0};
    std::atomic<bool> FSimulateLoss{false};

    mutable std::mutex FMutex;  // everything below; never taken by the mixer
    std::vector<std::shared_ptr<TVoice>> FLive;  // registered and not released
    std::vector<TDying> FDying;
    std::vector<TDead> FDead;
    QString FStatus;
    uint32_t FDevice = 0;  // SDL_AudioDeviceID
    bool FSdlAudioUp = false;

    std::mutex FThreadMutex;  // with FWake: the worker's and supervisor's sleeps
    std::condition_variable FWake;
    bool FStopThreads = false;
    std::vector<std::thread> FWorkers;
    std::thread FSupervisor;
    std::vector<float> FScratch;  // the silent clock's output (supervisor thread only)
};

// The engine of this process (created on first use).
TAudioEngine& AudioEngine();

}  // namespace vorn
