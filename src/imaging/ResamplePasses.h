#pragma once
// The two passes of the kernel resampler over integer contributor lists (internal to uFMXProc).
// Channel sums are exact 32-bit integers whatever the instruction set, so the SSE2 and the plain
// paths give identical bytes.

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

    explicit TDivisor(int64_t weightSum = 0)
    {
        if (weightSum == 0)
            weightSum = 256;
        d = static_cast<int32_t>(std::clamp<int64_t>(weightSum, INT32_MIN + 1, INT32_MAX));
        floatOk = d > 0 && d <= 32768;
        fd = static_cast<float>(d);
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

TBitmapView ViewOf(QImage& image);
TBitmapView ViewOf(const QImage& image);  // for reading only

// Rows startY .. startY+rowCount-1 of src into the same rows of work (work.width columns).
void HorizontalRows(const TBitmapView& src, const TBitmapView& work, const TCListList& lists, int startY,
                    int rowCount);
// Rows startY .. startY+rowCount-1 of dst from rows of work.
void VerticalRows(const TBitmapView& work, const TBitmapView& dst, const TCListList& lists, int startY,
                  int rowCount);

}  // namespace vorn
