#pragma once
// The other resizers bench_imaging times beside ours.  Pictures are 4 independent 8-bit channels
// per pixel (no alpha weighting), edges clamped.

#include <cstdint>

namespace vorn::bench {

enum class TPeerKernel { Lanczos3, Mitchell, Triangle, Hermite, Bell, BSpline, Nearest, Linear };

// stb_image_resize2 on the calling thread.  False when it refuses the job.
bool StbResize(const uint8_t* src, int sw, int sh, int srcStride, uint8_t* dst, int dw, int dh, int dstStride,
               TPeerKernel kernel);

// Whether libvips has the kernel (nearest, linear, Mitchell, Lanczos3).
bool VipsHasKernel(TPeerKernel kernel);

// libvips through its C API, its default thread count.  VipsStart must succeed before VipsResize;
// VipsResize's result is dw x dh (scaled by dw / sw and dh / sh) and is dropped after the work.
bool VipsStart(const char* argv0);
bool VipsAvailable();
bool VipsResize(const uint8_t* src, int sw, int sh, int dw, int dh, TPeerKernel kernel);

}  // namespace vorn::bench
