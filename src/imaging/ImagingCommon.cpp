#include "imaging/ImagingCommon.h"

#include "platform/Errors.h"

#include <QIODevice>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORN_X86 1
#endif

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vorn {

namespace {

// Memory for large pictures.  A big picture is touched from end to end as soon as it exists, so its
// memory comes in whole huge pages (one fault per 2 MiB instead of one per 4 KiB, and no small
// pages at the ends); and when a big picture is released its memory is kept for the next one, as a
// program that handles one large picture after another would otherwise have the kernel find and
// clear fresh pages for each.  Kept memory is handed back to the kernel as reclaimable (its pages
// are dropped under memory pressure and come back cleared), so holding it costs nothing the system
// needs.  A block is reused only for a request of at least half its size.
class TLargeMemory {
    struct TBlock {
        uint8_t* data;
        size_t capacity;
    };

public:
    static constexpr size_t Huge = size_t{2} << 20;
    // Requests below this go to the ordinary allocator.
    static constexpr size_t Threshold = size_t{4} << 20;

    static TLargeMemory& Instance()
    {
        // Never destroyed: pictures released while the program exits still give their memory back.
        static TLargeMemory* memory = new TLargeMemory;
        return *memory;
    }

    // A block of at least `size` bytes (`capacity` set to its real size); nullptr when out of memory.
    uint8_t* Take(size_t size, size_t& capacity)
    {
        const size_t rounded = (size + Huge - 1) / Huge * Huge;
        TBlock kept{};
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            auto best = FIdle.end();
            for (auto it = FIdle.begin(); it != FIdle.end(); ++it)
                if (it->capacity >= rounded && it->capacity / 2 <= rounded &&
                    (best == FIdle.end() || it->capacity < best->capacity))
                    best = it;
            if (best != FIdle.end()) {
                kept = *best;
                FIdle.erase(best);
            }
        }
        if (kept.data) {
            capacity = kept.capacity;
            Populate(kept.data, rounded);  // outside the lock: pages the kernel took back are cleared here
            return kept.data;
        }
        auto* data = static_cast<uint8_t*>(std::aligned_alloc(Huge, rounded));
        if (!data)
            return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        ::madvise(data, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
#endif
        capacity = rounded;
        Populate(data, rounded);
        return data;
    }

    // Has the kernel provide every page of a block about to be written from end to end, in one
    // call: far cheaper than faulting them in one by one while writing (and, on two cores at once,
    // than two writers faulting into the same memory).  Pages kept from an earlier picture that
    // are still there cost next to nothing.
    static void Populate(uint8_t* data, size_t size)
    {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        ::madvise(data, size, MADV_POPULATE_WRITE);  // where it fails, the writer faults them in
#else
        (void)data;
        (void)size;
#endif
    }

    void Give(uint8_t* data, size_t capacity)
    {
#if defined(__linux__) && defined(MADV_FREE)
        // The kernel may take the pages back whenever it needs them; until then they stay mapped.
        const bool kept = ::madvise(data, capacity, MADV_FREE) == 0;
#else
        const bool kept = false;
#endif
        if (!kept) {
            std::free(data);
            return;
        }
        TBlock oldest{};
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            if (FIdle.size() == MaxIdle) {
                oldest = FIdle.front();
                FIdle.erase(FIdle.begin());
            }
            FIdle.push_back({data, capacity});
        }
        std::free(oldest.data);
    }

    void ReleaseIdle()
    {
        std::vector<TBlock> idle;
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            idle.swap(FIdle);
        }
        for (const TBlock& block : idle)
            std::free(block.data);
    }

private:
    static constexpr size_t MaxIdle = 2;
    std::mutex FMutex;
    std::vector<TBlock> FIdle;  // oldest first
};

// A picture's cleanup: the last copy of the picture is gone.
void ReleaseBuffer(void* info) { delete static_cast<TLargeBuffer*>(info); }

}  // namespace

void ReleaseKeptMemory() { TLargeMemory::Instance().ReleaseIdle(); }

QImage NewArgbBitmap(int64_t width, int64_t height, bool clear)
{
    if (width == 0 || height == 0)
        return QImage();
    // QImage addresses rows with an int stride; checking here keeps the message ours and the
    // multiplication below from overflowing.
    constexpr int64_t maxSide = std::numeric_limits<int>::max() / 4;
    if (width < 0 || height < 0 || width > maxSide || height > maxSide)
        throw EVornError(QStringLiteral("Cannot make a bitmap of %1 x %2 pixels").arg(width).arg(height));
    const int64_t bytes = width * 4 * height;
    QImage image;
    if (bytes < static_cast<int64_t>(TLargeMemory::Threshold)) {
        image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    } else {
        auto buffer = std::make_unique<TLargeBuffer>(static_cast<size_t>(bytes));
        image = QImage(buffer->Data(), static_cast<int>(width), static_cast<int>(height), width * 4,
                       QImage::Format_ARGB32, ReleaseBuffer, buffer.get());
        if (!image.isNull())
            buffer.release();  // the picture owns its memory now
    }
    if (image.isNull())
        throw EVornError(
            QStringLiteral("Not enough memory for a bitmap of %1 x %2 pixels").arg(width).arg(height));
    if (clear)
        image.fill(0);
    return image;
}

QImage AsArgb(const QImage& image)
{
    if (image.isNull() || image.format() == QImage::Format_ARGB32)
        return image;
    QImage converted = image.convertToFormat(QImage::Format_ARGB32);
    if (converted.isNull())
        throw EVornError(QStringLiteral("Not enough memory to convert a bitmap of %1 x %2 pixels")
                             .arg(image.width())
                             .arg(image.height()));
    return converted;
}

void MakeArgb(QImage& image)
{
    if (!image.isNull() && image.format() != QImage::Format_ARGB32)
        image = AsArgb(image);
}

namespace {
constexpr int64_t ReaderBufferSize = 1 << 16;
}

TStreamReader::TStreamReader(QIODevice& device)
    : FDevice(device), FSize(device.size()), FDevicePos(device.pos()), FBuffer(new uint8_t[ReaderBufferSize]),
      FNext(FBuffer.get()), FEnd(FBuffer.get())
{
}

int64_t TStreamReader::Remaining() const { return FSize > Pos() ? FSize - Pos() : 0; }

bool TStreamReader::Fill()
{
    const qint64 n = FDevice.read(reinterpret_cast<char*>(FBuffer.get()), ReaderBufferSize);
    if (n <= 0)
        return false;
    FDevicePos += n;
    FNext = FBuffer.get();
    FEnd = FNext + n;
    return true;
}

bool TStreamReader::ReadByte(uint8_t& value)
{
    if (FNext == FEnd && !Fill())
        return false;
    value = *FNext++;
    return true;
}

bool TStreamReader::Read(void* dst, int64_t n)
{
    if (n < 0)
        return false;
    uint8_t* out = static_cast<uint8_t*>(dst);
    const int64_t buffered = FEnd - FNext;
    const int64_t first = std::min(buffered, n);
    if (first > 0) {
        std::memcpy(out, FNext, static_cast<size_t>(first));
        FNext += first;
        out += first;
        n -= first;
    }
    // Requests of a few pages or more go straight from the device into the destination: one copy
    // instead of two (rows of raw pixels).
    while (n >= 4096) {
        const qint64 got = FDevice.read(reinterpret_cast<char*>(out), n);
        if (got <= 0)
            return false;
        FDevicePos += got;
        out += got;
        n -= got;
    }
    while (n > 0) {
        if (!Fill())
            return false;
        const int64_t part = std::min<int64_t>(FEnd - FNext, n);
        std::memcpy(out, FNext, static_cast<size_t>(part));
        FNext += part;
        out += part;
        n -= part;
    }
    return true;
}

int64_t TStreamReader::ReadUpTo(void* dst, int64_t n)
{
    if (n <= 0)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(dst);
    const int64_t first = std::min<int64_t>(FEnd - FNext, n);
    if (first > 0) {
        std::memcpy(out, FNext, static_cast<size_t>(first));
        FNext += first;
    }
    int64_t done = first;
    while (done < n) {
        const qint64 got = FDevice.read(reinterpret_cast<char*>(out + done), n - done);
        if (got <= 0)
            break;
        FDevicePos += got;
        done += got;
    }
    return done;
}

bool TStreamReader::Skip(int64_t n)
{
    if (n < 0)
        return false;
    const int64_t buffered = FEnd - FNext;
    if (n <= buffered) {
        FNext += n;
        return true;
    }
    n -= buffered;
    FNext = FEnd = FBuffer.get();
    if (n > FSize - FDevicePos)
        return false;
    if (!FDevice.seek(FDevicePos + n))
        return false;
    FDevicePos += n;
    return true;
}

void WriteAll(QIODevice& device, const void* data, int64_t size, const QString& what)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const qint64 n = device.write(p, size);
        if (n <= 0)
            throw EFileError(QStringLiteral("Cannot write %1: %2").arg(what, device.errorString()));
        p += n;
        size -= n;
    }
}

namespace {

// Owns the threads it is given and waits for all of them on Join or destruction, so an exception
// on the calling thread never leaves a worker writing into freed bitmaps.
class TIEThreadPool {
public:
    TIEThreadPool() = default;
    TIEThreadPool(const TIEThreadPool&) = delete;
    TIEThreadPool& operator=(const TIEThreadPool&) = delete;
    ~TIEThreadPool() { Join(); }

    void Add(std::function<void()> job) { fThreads.emplace_back(std::move(job)); }
    void Join()
    {
        for (std::thread& t : fThreads)
            if (t.joinable())
                t.join();
        fThreads.clear();
    }

private:
    std::vector<std::thread> fThreads;
};

int ThreadsFor(int rows)
{
    int n = ImagingThreads().load(std::memory_order_relaxed);
    if (n <= 0)
        n = static_cast<int>(std::thread::hardware_concurrency());
    n = std::clamp(n, 1, 64);
    return std::max(1, std::min(n, rows));
}

}  // namespace

std::atomic<int>& ImagingThreads()
{
    static std::atomic<int> threads{0};
    return threads;
}

void RunSplit(int rows, const std::function<void(int, int)>& job)
{
    const int threads = ThreadsFor(rows);
    if (threads == 1) {
        job(0, rows);
        return;
    }
    const int per = rows / threads;
    // A worker's exception is kept and thrown here once every worker has finished.
    std::vector<std::exception_ptr> failures(static_cast<size_t>(threads));
    {
        TIEThreadPool pool;
        int start = 0;
        for (int k = 0; k < threads - 1; ++k) {
            pool.Add([&job, &failures, k, start, per] {
                try {
                    job(start, per);
                } catch (...) {
                    failures[static_cast<size_t>(k)] = std::current_exception();
                }
            });
            start += per;
        }
        try {
            job(start, rows - start);
        } catch (...) {
            failures.back() = std::current_exception();
        }
    }
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

void RunPipeline(int buffers, bool parallel, const std::function<bool(int)>& produce,
                 const std::function<void(int)>& consume)
{
    const int workers = parallel ? std::min(ThreadsFor(buffers), buffers) - 1 : 0;
    if (workers <= 0) {
        while (produce(0))
            consume(0);
        return;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> filled;
    std::vector<int> idle;
    for (int k = buffers - 1; k >= 0; --k)
        idle.push_back(k);
    bool finished = false;
    std::exception_ptr failure;
    // Runs consume on a slot taken from `filled` (lock held on entry and on return).
    auto decode = [&](std::unique_lock<std::mutex>& lock) {
        const int slot = filled.front();
        filled.pop_front();
        lock.unlock();
        try {
            consume(slot);
        } catch (...) {
            lock.lock();
            if (!failure)
                failure = std::current_exception();
            lock.unlock();
        }
        lock.lock();
        idle.push_back(slot);
        changed.notify_all();
    };
    {
        TIEThreadPool pool;
        for (int k = 0; k < workers; ++k) {
            pool.Add([&] {
                std::unique_lock<std::mutex> lock(mutex);
                for (;;) {
                    changed.wait(lock, [&] { return !filled.empty() || finished; });
                    if (filled.empty())
                        return;
                    decode(lock);
                }
            });
        }
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // While every buffer waits for decoding, the reader decodes one itself.
            while (idle.empty()) {
                if (!filled.empty())
                    decode(lock);
                else
                    changed.wait(lock, [&] { return !idle.empty() || !filled.empty(); });
            }
            if (failure)
                break;
            const int slot = idle.back();
            idle.pop_back();
            lock.unlock();
            bool more = false;
            try {
                more = produce(slot);
            } catch (...) {
                lock.lock();
                if (!failure)
                    failure = std::current_exception();
                idle.push_back(slot);
                break;
            }
            lock.lock();
            if (!more) {
                idle.push_back(slot);
                break;
            }
            filled.push_back(slot);
            changed.notify_one();
        }
        finished = true;
        changed.notify_all();
        while (!filled.empty())
            decode(lock);
        lock.unlock();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TLargeBuffer::TFree::operator()(uint8_t* p) const
{
    if (capacity > 0)
        TLargeMemory::Instance().Give(p, capacity);
    else
        std::free(p);
}

TLargeBuffer::TLargeBuffer(size_t size) : FData(nullptr, TFree{}), FSize(size)
{
    size_t capacity = 0;
    uint8_t* p = size >= TLargeMemory::Threshold ? TLargeMemory::Instance().Take(size, capacity)
                                                 : static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
    if (!p)
        throw EVornError(QStringLiteral("Not enough memory for %1 bytes of picture data").arg(size));
    FData = std::unique_ptr<uint8_t, TFree>(p, TFree{capacity});
}

namespace {

void Expand24Plain(const uint8_t* src, uint8_t* dst, size_t n)
{
    for (size_t i = 0; i < n; ++i, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
}

#if defined(VORN_X86)
// Four pixels per shuffle; returns how many pixels it did (the rest is left to the plain loop).  Each
// 16-byte load covers the 12 bytes of four pixels, so it stops 4 bytes before srcEnd.
__attribute__((target("ssse3"))) size_t Expand24Ssse3(const uint8_t* src, const uint8_t* srcEnd, uint8_t* dst,
                                                      size_t n)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const size_t readable = static_cast<size_t>(srcEnd - src);
    const size_t loadable = readable >= 16 ? (readable - 16) / 12 * 4 + 4 : 0;
    const size_t groups = std::min(n, loadable) / 4;
    for (size_t g = 0; g < groups; ++g) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12 * g));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * g),
                         _mm_or_si128(_mm_shuffle_epi8(in, spread), alpha));
    }
    return groups * 4;
}

bool HasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

void Expand24To32(const uint8_t* src, const uint8_t* srcEnd, uint8_t* dst, size_t n)
{
    size_t done = 0;
#if defined(VORN_X86)
    if (HasSsse3())
        done = Expand24Ssse3(src, srcEnd, dst, n);
#else
    (void)srcEnd;
#endif
    Expand24Plain(src + 3 * done, dst + 4 * done, n - done);
}

}  // namespace vorn
