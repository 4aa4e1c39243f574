#pragma once
// Keeps decoded sound within full scale without clipping it: where a frame would pass full scale (a
// downmix of many loud channels, a float file above 0 dBFS) the gain dips smoothly below it; everywhere
// else the samples pass unchanged, bit for bit.
//
// The gain at a frame depends only on the frames within kLimiterReach either side of it, and is
// computed in integers, so a decode that starts at a seek point yields the very samples of a decode
// from the start as long as it has those neighbours.  Producer thread only (it keeps scratch buffers).

#include <cstdint>
#include <vector>

namespace vorn {

// The gain follows the smallest gain a frame needs within kLimiterWindow frames, smoothed by two
// moving averages of kLimiterSmooth frames each (an S-shaped curve, no corners): 21 ms of look-ahead
// and release at 48 kHz, longer than half a period of the lowest bass, so a steady tone is held at
// one gain instead of being bent within each cycle.
constexpr int kLimiterSmooth = 512;
constexpr int kLimiterWindow = 2 * kLimiterSmooth - 1;
constexpr int kLimiterReach = kLimiterWindow - 1;  // frames needed before and after the ones limited
// Full scale, the level above which a frame is limited, and the level it is brought to: 0.5 dB of room
// for the peaks a reconstruction filter finds between the samples of a limited passage.
constexpr float kLimiterThreshold = 1.0f;
constexpr float kLimiterTarget = 0.944f;

class TPeakLimiter {
public:
    // Writes `frames` limited stereo frames from `src` to `dst`.  `before` frames before `src` and
    // `after` frames after its `frames` are readable; where there are fewer than kLimiterReach the
    // sound begins or ends there (frames that do not exist count as silent).
    void Process(const float* src, int64_t before, int frames, int64_t after, float* dst);

private:
    std::vector<int32_t> FGain;  // per frame of the window: the largest gain that keeps it within
    std::vector<int32_t> FMin;   // the smallest of kLimiterWindow gains from each frame on
    std::vector<int64_t> FBox;   // FMin averaged once (as a sum)
    std::vector<int> FQueue;     // indices whose gains may still be a window's minimum
};

}  // namespace vorn
