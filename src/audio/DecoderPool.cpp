#include "audio/DecoderPool.h"

#include "audio/Voice.h"

#include <algorithm>
#include <utility>

namespace vorn {

namespace {
using TClock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(20);  // rings hold seconds; commands wake it at once
constexpr auto kRetireAfter = std::chrono::seconds(5);

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
}

int64_t Ns(std::chrono::milliseconds d)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}
}  // namespace

TDecoderPool::TDecoderPool(TSnapshot snapshot, TAfterPass afterPass)
    : FSnapshot(std::move(snapshot)), FAfterPass(std::move(afterPass))
{
}

TDecoderPool::~TDecoderPool()
{
    Stop(std::chrono::milliseconds(1000));
}

void TDecoderPool::Start()
{
    std::lock_guard lock(FMutex);
    FStop = false;
    while (static_cast<int>(FLive.size()) < kWorkers)
        StartWorkerLocked();
}

void TDecoderPool::StartWorkerLocked()
{
    auto worker = std::make_shared<TWorker>();
    // The thread holds the record too: a worker written off outlives its place in the lists.
    worker->Thread = std::thread([this, worker] { Run(worker); });
    FLive.push_back(std::move(worker));
}

void TDecoderPool::Stop(std::chrono::milliseconds limit)
{
    std::vector<std::shared_ptr<TWorker>> workers;
    {
        std::lock_guard lock(FMutex);
        FStop = true;
        workers.swap(FLive);
    }
    FWake.notify_all();
    const auto deadline = TClock::now() + limit;
    for (auto& worker : workers) {
        while (!worker->Done.load(std::memory_order_acquire) && TClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (worker->Done.load(std::memory_order_acquire)) {
            worker->Thread.join();
            continue;
        }
        // Inside a read that does not return: it ends when it does, even if the pool runs again.
        worker->WrittenOff.store(true, std::memory_order_release);
        worker->Thread.detach();
        std::lock_guard lock(FMutex);
        FStuck.push_back(std::move(worker));
    }
}

void TDecoderPool::Wake()
{
    FWake.notify_all();
}

bool TDecoderPool::Stopping(const TWorker& self)
{
    return self.WrittenOff.load(std::memory_order_acquire) || FStop;
}

void TDecoderPool::Run(const std::shared_ptr<TWorker>& self)
{
    auto usefulAt = TClock::now();
    for (;;) {
        {
            std::unique_lock lock(FMutex);
            FWake.wait_for(lock, kPoll);
            if (Stopping(*self))
                break;
            if (TClock::now() - usefulAt > kRetireAfter && static_cast<int>(FLive.size()) > kWorkers) {
                // Added for a stall that is over: the pool shrinks back.
                const auto it = std::find(FLive.begin(), FLive.end(), self);
                if (it != FLive.end()) {
                    FLive.erase(it);
                    self->Thread.detach();
                    break;
                }
            }
        }
        if (Pass(*self))
            usefulAt = TClock::now();
        if (self->WrittenOff.load(std::memory_order_acquire))
            break;
        // Collecting and freeing released voices closes their files, which may block as a read does.
        self->BusySince.store(NowNs(), std::memory_order_relaxed);
        FAfterPass();
        self->BusySince.store(0, std::memory_order_relaxed);
    }
    std::lock_guard lock(FMutex);
    FStuck.erase(std::remove(FStuck.begin(), FStuck.end(), self), FStuck.end());
    self->Done.store(true, std::memory_order_release);
}

bool TDecoderPool::Pass(TWorker& self)
{
    const std::vector<std::weak_ptr<TVoice>> voices = FSnapshot();
    // Most urgent first, one chunk at a time, so a voice that has just been loaded or moved cannot
    // starve one that is about to run dry.
    std::vector<std::pair<int64_t, size_t>> order;
    bool any = false;
    for (;;) {
        order.clear();
        for (size_t i = 0; i < voices.size(); ++i) {
            if (const std::shared_ptr<TVoice> voice = voices[i].lock()) {
                const int64_t urgency = voice->Urgency();
                if (urgency < INT64_MAX)
                    order.emplace_back(urgency, i);
            }
        }
        if (order.empty())
            return any;
        std::sort(order.begin(), order.end());
        bool wrote = false;
        for (const auto& [urgency, i] : order) {
            const std::shared_ptr<TVoice> voice = voices[i].lock();
            if (!voice)
                continue;
            self.BusySince.store(NowNs(), std::memory_order_relaxed);
            // Without waiting: a voice another worker decodes (or is stuck in) is skipped.
            const int written = voice->Produce(kFillChunkFrames, false);
            self.BusySince.store(0, std::memory_order_relaxed);
            if (self.WrittenOff.load(std::memory_order_acquire))
                return any;  // came back from a hung read: let go of everything at once
            wrote = wrote || written > 0;
        }
        any = any || wrote;
        if (!wrote)
            return any;  // the rest is being decoded by another worker
        std::lock_guard lock(FMutex);
        if (FStop)
            return any;
    }
}

void TDecoderPool::Check()
{
    std::lock_guard lock(FMutex);
    if (FStop)
        return;
    const int64_t now = NowNs();
    int stalled = 0;
    for (size_t i = 0; i < FLive.size();) {
        const std::shared_ptr<TWorker>& worker = FLive[i];
        const int64_t since = worker->BusySince.load(std::memory_order_relaxed);
        if (since != 0 && now - since > Ns(kWriteOff)) {
            worker->WrittenOff.store(true, std::memory_order_release);
            worker->Thread.detach();
            FStuck.push_back(worker);
            FLive.erase(FLive.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        if (since != 0 && now - since > Ns(kStall))
            ++stalled;
        ++i;
    }
    // Fewer than kWorkers free: as many more as are stalled (at least enough for kWorkers free).  When a
    // share dies under many voices at once, each new worker may meet one more of its voices before a
    // voice it can serve; doubling takes up n hung voices in log2(n) checks.
    const int live = static_cast<int>(FLive.size());
    const int free = live - stalled;
    if (free >= kWorkers)
        return;
    int add = std::max(kWorkers - free, stalled);
    add = std::min(add, kMaxWorkers - free);
    add = std::min(add, kMaxStuck + kMaxWorkers - live - static_cast<int>(FStuck.size()));
    for (int i = 0; i < add; ++i)
        StartWorkerLocked();
}

int TDecoderPool::LiveCount() const
{
    return Count(false);
}

int TDecoderPool::StuckCount() const
{
    return Count(true);
}

int TDecoderPool::Count(bool stuck) const
{
    std::lock_guard lock(FMutex);
    const int64_t now = NowNs();
    int stalled = 0;
    for (const auto& worker : FLive) {
        const int64_t since = worker->BusySince.load(std::memory_order_relaxed);
        stalled += since != 0 && now - since > Ns(kStall) ? 1 : 0;
    }
    return stuck ? stalled + static_cast<int>(FStuck.size()) : static_cast<int>(FLive.size()) - stalled;
}

}  // namespace vorn
