#pragma once
// The decoder workers that keep every voice's ring filled ahead of the mixer.
//
// A read can hang for good (a dead network share), so a worker is never trusted to come back:
// - a worker that has been inside one voice's Produce longer than kStall counts as stuck; while fewer
//   than kWorkers are free, as many again as are stuck are started, so the voices that are not stuck
//   are served within a few checks even when many hang at once; the cap (kMaxWorkers) counts the
//   live workers that are not stuck, and kMaxStuck bounds the stuck ones (beyond it nothing is added);
// - a worker stuck longer than kWriteOff is written off: it leaves the pool (its thread is detached);
// - a written-off worker that comes back ends at once; what it held (the one voice it was decoding)
//   is let go there, which frees the voice if it was released meanwhile;
// - a worker beyond the first kWorkers that has found nothing to decode for a while ends.
// A voice's decode lock admits one worker (the others skip it), so at most one worker is stuck per
// voice whose reads hang: written-off workers are bounded by the voices that hang.
//
// Threads.
// - Start, Stop: the engine's owner (GUI thread), one at a time.
// - Wake: any thread (not the output callback: it takes the pool's mutex briefly).
// - Check: one thread, every 10 ms (the board's supervisor).
// - Workers: each pass takes a snapshot of the voices as weak references (a worker pins a voice only
//   while it decodes it), decodes the most urgent first, one chunk at a time, then runs the after-pass
//   work (collecting released voices; freeing them may close files, which may block too).
// The pool's mutex guards the worker lists and the stop flag; it is never held across a decode.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {

class TVoice;

class TDecoderPool {
public:
    static constexpr int kWorkers = 2;       // live workers to begin with and to keep
    static constexpr int kMaxWorkers = 16;   // live workers at most, the stuck ones not counted
    static constexpr int kMaxStuck = 64;     // stuck workers, written off or not, at most
    // A chunk decodes in a millisecond or two; one that takes this long is waiting on its storage.
    static constexpr auto kStall = std::chrono::milliseconds(50);
    static constexpr auto kWriteOff = std::chrono::milliseconds(1000);

    using TSnapshot = std::function<std::vector<std::weak_ptr<TVoice>>()>;
    using TAfterPass = std::function<void()>;

    TDecoderPool(TSnapshot snapshot, TAfterPass afterPass);
    ~TDecoderPool();
    TDecoderPool(const TDecoderPool&) = delete;
    TDecoderPool& operator=(const TDecoderPool&) = delete;

    void Start();
    // Asks every worker to end and waits for each up to `limit` in all; one still inside a read is
    // written off and left behind.
    void Stop(std::chrono::milliseconds limit);
    void Wake();
    // Writes off stuck workers and adds workers where every live one is stalled.
    void Check();

    int LiveCount() const;   // live workers that are not stuck
    int StuckCount() const;  // stuck ones, written off or not, not yet back

private:
    struct TWorker {
        std::thread Thread;
        std::atomic<int64_t> BusySince{0};  // steady-clock ns when its current decode began, 0: idle
        std::atomic<bool> WrittenOff{false};
        std::atomic<bool> Done{false};
    };

    void StartWorkerLocked();  // under FMutex
    void Run(const std::shared_ptr<TWorker>& self);
    bool Pass(TWorker& self);  // true: it decoded something
    bool Stopping(const TWorker& self);
    int Count(bool stuck) const;

    TSnapshot FSnapshot;
    TAfterPass FAfterPass;
    mutable std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = true;
    std::vector<std::shared_ptr<TWorker>> FLive;
    std::vector<std::shared_ptr<TWorker>> FStuck;
};

}  // namespace vorn
