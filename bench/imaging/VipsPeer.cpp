// libvips through its C API, or nothing when the benchmark was built without it.

#include "Peers.h"

#if defined(VORN_BENCH_VIPS)
#include <vips/vips.h>
#endif

namespace vorn::bench {

#if defined(VORN_BENCH_VIPS)

namespace {
bool started = false;
}

bool VipsStart(const char* argv0)
{
    if (VIPS_INIT(argv0) != 0)
        return false;
    // Every run computes its result: no operation is answered from the cache.
    vips_cache_set_max(0);
    started = true;
    return true;
}

bool VipsAvailable() { return started; }

bool VipsHasKernel(TPeerKernel kernel)
{
    return kernel == TPeerKernel::Lanczos3 || kernel == TPeerKernel::Mitchell || kernel == TPeerKernel::Triangle ||
           kernel == TPeerKernel::Nearest || kernel == TPeerKernel::Linear;
}

bool VipsResize(const uint8_t* src, int sw, int sh, int dw, int dh, TPeerKernel kernel)
{
    VipsImage* in = vips_image_new_from_memory(src, static_cast<size_t>(sw) * sh * 4, sw, sh, 4, VIPS_FORMAT_UCHAR);
    if (!in)
        return false;
    const VipsKernel k = kernel == TPeerKernel::Lanczos3   ? VIPS_KERNEL_LANCZOS3
                         : kernel == TPeerKernel::Mitchell ? VIPS_KERNEL_MITCHELL
                         : kernel == TPeerKernel::Nearest  ? VIPS_KERNEL_NEAREST
                                                           : VIPS_KERNEL_LINEAR;
    // gap 0: shrinking is the kernel alone, without a box pre-shrink.  Enlarging is libvips' own way
    // (an affine transform with an interpolator chosen from the kernel).
    VipsImage* out = nullptr;
    bool ok = vips_resize(in, &out, static_cast<double>(dw) / sw, "vscale", static_cast<double>(dh) / sh, "kernel",
                          k, "gap", 0.0, nullptr) == 0;
    if (ok) {
        size_t size = 0;
        void* pixels = vips_image_write_to_memory(out, &size);
        ok = pixels && size == static_cast<size_t>(dw) * dh * 4;
        g_free(pixels);
    }
    if (out)
        g_object_unref(out);
    g_object_unref(in);
    return ok;
}

#else

bool VipsStart(const char*) { return false; }
bool VipsAvailable() { return false; }
bool VipsHasKernel(TPeerKernel) { return false; }
bool VipsResize(const uint8_t*, int, int, int, int, TPeerKernel) { return false; }

#endif

}  // namespace vorn::bench
