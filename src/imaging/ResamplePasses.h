#pragma once
// The two passes of the kernel resampler over integer contributor lists (internal to uFMXProc).
// Channel sums are exact 32-bit integers whatever the instruction set and whatever the order of the
// additions, and every path finishes a sum by the same exact truncating division, so the plain, the
// SSE2 and the AVX2 paths give identical bytes.  The instruction set is chosen at run time.

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vorn {

inline uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The pixel rule: a channel sum divided by the weight sum (256 when that is 0), truncated toward
// zero, then clamped to 0..255.  For 0 < d <= 32768 the clamped sum s (0 .. 255*d < 2^23) and d are
// exact floats, and the correctly rounded s / d never reaches the next integer (the gap is at least
// 1/d >= 2^-15, float spacing below 256 at most 2^-16), so truncating the float quotient is exact.
// Other divisors (negative or huge weight sums) take the integer division.
struct TDivisor {
    int32_t d = 256;
    float fd = 256.0f;
    bool floatOk = true;

    // 1 / d for the vector paths, which finish a clamped sum s as Trunc((s + 0.5) * rcp): for
    // 0 < d <= 8192, (s + 0.5) / d lies at least 0.5 / d >= 2^-14 from any integer, and the float
    // product is within (s + 0.5) / d * 2^-23 < 2^-15 of it, so it truncates to Trunc(s / d).
    float rcp = 1.0f / 256.0f;
    bool rcpOk = true;

    explicit TDivisor(int64_t weightSum = 0)
    {
        if (weightSum == 0)
            weightSum = 256;
        d = static_cast<int32_t>(std::clamp<int64_t>(weightSum, INT32_MIN + 1, INT32_MAX));
        floatOk = d > 0 && d <= 32768;
        fd = static_cast<float>(d);
        rcpOk = d > 0 && d <= 8192;
        rcp = static_cast<float>(1.0 / d);
    }

    uint8_t Finish(int32_t sum) const
    {
        if (floatOk) {
            const int32_t s = std::clamp<int32_t>(sum, 0, 255 * d);
            return static_cast<uint8_t>(static_cast<float>(s) / fd);
        }
        return ClampByte(sum / d);
    }
};

struct TContributor {
    int32_t pixel;   // source column or row
    int32_t weight;  // 256 means 1.0
};

// One list per destination column (or row), stored back to back.
struct TCListList {
    std::vector<TContributor> items;
    std::vector<size_t> first;  // list i is items[first[i] .. first[i+1])
    std::vector<TDivisor> divisor;
    bool smallWeights = true;  // every weight fits in 16 bits (always, for the kernel table)
};

struct TBitmapView {
    uint8_t* bits;
    qsizetype pitch;  // bytes per row
    int width;
    int height;

    uint8_t* Row(int y) const { return bits + static_cast<qsizetype>(y) * pitch; }
};

// The instruction sets the passes can use, in increasing order.
enum class TSimdLevel { Plain, Sse2, Avx2 };

// The level the passes use: the best this processor runs, at most the limit below.
TSimdLevel ResampleSimdLevel();
// Caps the level (Avx2, the default, means no cap); tests compare the paths with it.  Not for use
// while a resampling runs.
void LimitResampleSimdLevel(TSimdLevel level);

// What the AVX2 horizontal pass reads for each destination column: the column's weights laid over a
// run of consecutive source pixels (duplicate indices from the edge reflection merged, indices
// without a contributor at weight 0), every run `groups` groups of four pixels long (the longest
// column's), all inside the source row.  Columns where that is impossible (a source narrower than
// the run, a merged weight outside 16 bits) or whose divisor has no exact reciprocal take the
// contributor list instead.
struct THorizontalPlan {
    int32_t groups = 0;
    bool allDense = false;
    std::vector<int32_t> start;    // first source pixel of the run
    std::vector<int16_t> weights;  // per column and group: (w0, w1) four times, then (w2, w3) four times
    std::vector<float> rcp;        // per column, four times: the divisor's reciprocal
    std::vector<float> limit;      // per column, four times: 255 * divisor
    std::vector<uint8_t> dense;    // the column takes the run, not the list
    // Every column is one source pixel at a positive weight (its own divisor), so the pass copies
    // pixels: Trunc(p * w / w) = p.
    bool allCopies = false;
    std::vector<int32_t> copyFrom;  // the source pixel of each column, when allCopies
};

// Whether list i is a single contributor at a positive weight, which the pixel rule gives back
// unchanged.
inline bool IsCopy(const TCListList& lists, size_t i)
{
    return lists.first[i + 1] - lists.first[i] == 1 && lists.items[lists.first[i]].weight > 0;
}

// Empty unless the level is Avx2.
THorizontalPlan PlanHorizontal(const TCListList& lists, int srcWidth);

TBitmapView ViewOf(QImage& image);
TBitmapView ViewOf(const QImage& image);  // for reading only

// Rows startY .. startY+rowCount-1 of src into the same rows of work (work.width columns).
void HorizontalRows(const TBitmapView& src, const TBitmapView& work, const TCListList& lists,
                    const THorizontalPlan& plan, int startY, int rowCount);
// Rows startY .. startY+rowCount-1 of dst from rows of work.
void VerticalRows(const TBitmapView& work, const TBitmapView& dst, const TCListList& lists, int startY,
                  int rowCount);

}  // namespace vorn
