// stb_image_resize2 built for the benchmark only, with its default instruction set for x86-64 (SSE2).

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include "../third_party/stb_image_resize2.h"

#include "Peers.h"

#include <cmath>

namespace vorn::bench {
namespace {

// Normalized sinc, sin(pi t) / (pi t); t = 0 returns its limit 1 instead of dividing zero by zero.
float Sinc(float t)
{
    if (t == 0.0f)
        return 1.0f;
    t *= 3.14159265358979323846f;
    return std::sin(t) / t;
}

// Lanczos3 kernel: sinc windowed by a three-times-wider sinc, zero from |x| = 3 on, matching
// Support3; the scale and user-data arguments go unused.
float Lanczos3(float x, float, void*)
{
    x = std::fabs(x);
    return x < 3.0f ? Sinc(x) * Sinc(x / 3.0f) : 0.0f;
}

float Hermite(float x, float, void*)
{
    x = std::fabs(x);
    return x < 1.0f ? (2.0f * x - 3.0f) * x * x + 1.0f : 0.0f;
}

// Quadratic bell in two pieces that meet at |x| = 0.5: 0.75 - 0.25 = 0.5 and 0.5 * 1 * 1 = 0.5.
float Bell(float x, float, void*)
{
    x = std::fabs(x);
    if (x < 0.5f)
        return 0.75f - x * x;
    if (x < 1.5f)
        return 0.5f * (x - 1.5f) * (x - 1.5f);
    return 0.0f;
}

// Support radii, each covering where its kernel is nonzero: Hermite 1, Bell 1.5, Lanczos3 3.
float Support1(float, void*) { return 1.0f; }
float Support15(float, void*) { return 1.5f; }
float Support3(float, void*) { return 3.0f; }

}  // namespace

bool StbResize(const uint8_t* src, int sw, int sh, int srcStride, uint8_t* dst, int dw, int dh, int dstStride,
               TPeerKernel kernel)
{
    STBIR_RESIZE r;
    stbir_resize_init(&r, src, sw, sh, srcStride, dst, dw, dh, dstStride, STBIR_4CHANNEL, STBIR_TYPE_UINT8);
    stbir_set_edgemodes(&r, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP);
    // Each case sets the same filter horizontally and vertically; Triangle and Linear share stb's
    // triangle filter.
    switch (kernel) {
    case TPeerKernel::Lanczos3: stbir_set_filter_callbacks(&r, Lanczos3, Support3, Lanczos3, Support3); break;
    case TPeerKernel::Mitchell: stbir_set_filters(&r, STBIR_FILTER_MITCHELL, STBIR_FILTER_MITCHELL); break;
    case TPeerKernel::Triangle:
    case TPeerKernel::Linear: stbir_set_filters(&r, STBIR_FILTER_TRIANGLE, STBIR_FILTER_TRIANGLE); break;
    case TPeerKernel::Hermite: stbir_set_filter_callbacks(&r, Hermite, Support1, Hermite, Support1); break;
    case TPeerKernel::Bell: stbir_set_filter_callbacks(&r, Bell, Support15, Bell, Support15); break;
    case TPeerKernel::BSpline: stbir_set_filters(&r, STBIR_FILTER_CUBICBSPLINE, STBIR_FILTER_CUBICBSPLINE); break;
    case TPeerKernel::Nearest: stbir_set_filters(&r, STBIR_FILTER_POINT_SAMPLE, STBIR_FILTER_POINT_SAMPLE); break;
    }
    return stbir_resize_extended(&r) != 0;
}

}  // namespace vorn::bench
