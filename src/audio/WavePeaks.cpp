#include "audio/WavePeaks.h"

#include "audio/Decoder.h"

#include <algorithm>

namespace vorn {

int TWavePeaks::BucketAt(TMediaTime time) const
{
    if (Low.empty())
        return 0;
    const int64_t frame = TimeToFrames(std::max<TMediaTime>(time, 0));
    return static_cast<int>(std::clamp<int64_t>(frame / FramesPerBucket, 0, Buckets() - 1));
}

TMediaTime TWavePeaks::TimeOfBucket(int bucket) const
{
    return FramesToTime(static_cast<int64_t>(bucket) * FramesPerBucket);
}

TWavePeaks ComputeWavePeaks(const QString& fileName, int buckets, const std::atomic<bool>* cancel)
{
    TDecoder decoder(fileName);
    TWavePeaks peaks;
    peaks.FileName = fileName;
    peaks.Duration = decoder.Duration();
    const int64_t frames = decoder.EndFrame();
    buckets = std::max(buckets, 1);
    peaks.FramesPerBucket = std::max<int64_t>(1, (frames + buckets - 1) / buckets);
    const auto count = static_cast<size_t>(std::max<int64_t>(1, (frames + peaks.FramesPerBucket - 1) / peaks.FramesPerBucket));
    peaks.Low.assign(count, 0.0f);
    peaks.High.assign(count, 0.0f);

    constexpr int kChunk = 16384;
    std::vector<float> chunk(static_cast<size_t>(kChunk) * kEngineChannels);
    int64_t at = 0;
    while (at < frames) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return peaks;
        const int got = decoder.Read(chunk.data(), static_cast<int>(std::min<int64_t>(kChunk, frames - at)));
        if (got <= 0)
            break;
        // Walk the chunk bucket by bucket, so the inner loop is a plain min/max over samples.
        int i = 0;
        while (i < got) {
            const int64_t frame = at + i;
            const auto bucket = static_cast<size_t>(frame / peaks.FramesPerBucket);
            const int64_t bucketEnd = (static_cast<int64_t>(bucket) + 1) * peaks.FramesPerBucket;
            const int n = static_cast<int>(std::min<int64_t>(got - i, bucketEnd - frame));
            const float* s = chunk.data() + static_cast<ptrdiff_t>(i) * kEngineChannels;
            float lo = peaks.Low[bucket];
            float hi = peaks.High[bucket];
            for (int k = 0; k < n * kEngineChannels; ++k) {
                lo = std::min(lo, s[k]);
                hi = std::max(hi, s[k]);
            }
            peaks.Low[bucket] = lo;
            peaks.High[bucket] = hi;
            i += n;
        }
        at += got;
    }
    peaks.Frames = frames;
    return peaks;
}

}  // namespace vorn
