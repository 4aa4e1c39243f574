#pragma once
// A slow, straightforward second implementation of the resampling arithmetic, written apart from
// src/imaging so that the tests compare two codings of the same rules rather than the code with
// itself.  Pictures are plain B, G, R, A byte arrays without row padding.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::test {

struct TPic {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> px;  // w * h * 4 bytes, B, G, R, A

    uint8_t At(int x, int y, int c) const { return px[(static_cast<size_t>(y) * w + x) * 4 + c]; }
    uint8_t& At(int x, int y, int c) { return px[(static_cast<size_t>(y) * w + x) * 4 + c]; }
};

// filter is the ordinal of TResampleFilter; the destination size is dw x dh.
TPic RefResample(const TPic& src, int dw, int dh, int filter);

}  // namespace vorn::test
