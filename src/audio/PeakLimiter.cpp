#include "audio/PeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace vorn {

namespace {
// Gains in fixed point: integer sums are exact, so they do not depend on where a decode began.
constexpr int32_t kOne = 1 << 24;

float FramePeak(const float* frame)
{
    return std::max(std::fabs(frame[0]), std::fabs(frame[1]));
}
}  // namespace

void TPeakLimiter::Process(const float* src, int64_t before, int frames, int64_t after, float* dst)
{
    const int lo = -static_cast<int>(std::min<int64_t>(before, kLimiterReach));
    const int hi = frames + static_cast<int>(std::min<int64_t>(after, kLimiterReach));
    bool loud = false;
    for (int t = lo; t < hi && !loud; ++t)
        loud = FramePeak(src + 2 * static_cast<std::ptrdiff_t>(t)) > kLimiterThreshold;
    if (!loud) {
        std::memcpy(dst, src, sizeof(float) * 2 * static_cast<size_t>(frames));
        return;
    }
    // The raw gain of frames -reach .. frames + reach - 1 (index 0 of FGain is frame -reach); a frame
    // that is not there, or within full scale, needs none.
    constexpr int reach = kLimiterReach;
    const int span = frames + 2 * reach;
    FGain.assign(static_cast<size_t>(span), kOne);
    for (int t = lo; t < hi; ++t) {
        const float peak = FramePeak(src + 2 * static_cast<std::ptrdiff_t>(t));
        if (peak > kLimiterThreshold)  // floor: the gain applied never exceeds the one that fits
            FGain[static_cast<size_t>(t + reach)] =
                static_cast<int32_t>(std::floor(static_cast<double>(kLimiterTarget) / peak * kOne));
    }
    // FMin[u] (u from frame -reach): the smallest gain of the kLimiterWindow frames from u on, a
    // sliding minimum kept in a queue of increasing gains.
    const int mins = frames + reach;
    FMin.resize(static_cast<size_t>(mins));
    FQueue.resize(static_cast<size_t>(span));
    int head = 0, tail = 0;
    for (int i = span - 1; i >= 0; --i) {
        while (tail > head && FGain[static_cast<size_t>(FQueue[static_cast<size_t>(tail - 1)])] >= FGain[static_cast<size_t>(i)])
            --tail;
        FQueue[static_cast<size_t>(tail++)] = i;
        while (FQueue[static_cast<size_t>(head)] >= i + kLimiterWindow)
            ++head;
        if (i < mins)
            FMin[static_cast<size_t>(i)] = FGain[static_cast<size_t>(FQueue[static_cast<size_t>(head)])];
    }
    // FBox[v] (v from frame -reach + kLimiterSmooth - 1): the sum of the kLimiterSmooth minima up to
    // v; the gain at frame t is the mean of the kLimiterSmooth boxes up to t, a weighted mean of the
    // minima of frames t - reach .. t.  Every one of those windows holds frame t, so the gain is at
    // most t's own.  Sums of integers: exact whatever the order.
    constexpr int box = kLimiterSmooth;
    const int boxes = frames + box - 1;
    FBox.resize(static_cast<size_t>(boxes));
    int64_t sum = 0;
    for (int u = 0; u < box - 1; ++u)
        sum += FMin[static_cast<size_t>(u)];
    for (int v = 0; v < boxes; ++v) {
        sum += FMin[static_cast<size_t>(v + box - 1)];
        FBox[static_cast<size_t>(v)] = sum;
        sum -= FMin[static_cast<size_t>(v)];
    }
    sum = 0;
    for (int v = 0; v < box - 1; ++v)
        sum += FBox[static_cast<size_t>(v)];
    constexpr double scale = 1.0 / (static_cast<double>(kOne) * box * box);
    for (int t = 0; t < frames; ++t) {
        sum += FBox[static_cast<size_t>(t + box - 1)];
        const auto gain = static_cast<float>(static_cast<double>(sum) * scale);
        sum -= FBox[static_cast<size_t>(t)];
        dst[2 * t] = src[2 * t] * gain;
        dst[2 * t + 1] = src[2 * t + 1] * gain;
    }
}

}  // namespace vorn
