#pragma once
// Resampling of 32-bit bitmaps (QImage::Format_ARGB32, bytes B, G, R, A) with twelve filters.
//
// The four bytes of a pixel are four independent 8-bit channels: alpha is filtered exactly like the
// colours and nothing is premultiplied.  Every entry point is synchronous and leaves its results in
// Format_ARGB32; a source in any other format is converted first.  The results are fixed to the bit
// by the integer and double arithmetic documented with each resampler in uFMXProc.cpp, whatever the
// number of threads and whatever instruction set (plain, SSE2, AVX2) the processor offers.
//
// Failures: a bitmap that cannot be allocated (a size too large for memory or for QImage) throws
// EVornError; a thread that cannot be started throws std::system_error.  Degenerate inputs (an empty
// source, both requested sizes negative) return without touching the destination.

#include <QImage>

namespace vorn {

enum class TResampleFilter {
    rfNone,      // index mapping, no filtering
    rfTriangle,  // kernel filters: integer contributor lists, separable, threaded
    rfHermite,
    rfBell,
    rfBSpline,
    rfLanczos3,
    rfMitchell,
    rfNearest,
    rfLinear,
    rfFastLinear,  // 17-bit fixed-point interpolation (enlarging) or integer averages (shrinking)
    rfBilinear,    // area coverage with bilinear sampling
    rfBicubic,     // area coverage with bicubic sampling
};

// Resizes Bitmap in place by the size rules of ResizeBitmapTo.  Nothing happens when the bitmap is
// empty, when (AWidth, AHeight) equals its size, or when both are negative.
void ResampleBitmap(QImage& Bitmap, int AWidth, int AHeight, TResampleFilter Filter);

// Sizes Dst and fills it from Src.  Width: -1 keeps the aspect ratio (Src.width * AHeight / Src.height,
// integer division, with the raw AHeight), 0 keeps Src's width, anything else its absolute value;
// then height: -1 keeps the aspect ratio against the new width, 0 keeps Src's height, else the
// absolute value.  Each is at least 1.  Returns without touching Dst when Src is empty or both
// AWidth and AHeight are negative.  Src and Dst may be the same object.
void ResizeBitmapTo(const QImage& Src, QImage& Dst, int AWidth, int AHeight, TResampleFilter Filter);

// Fills Dst, which keeps its size, from Src: a copy when the sizes are equal (whatever the filter),
// else rfNone maps indices and every other filter goes through FilterResample.
void ResampleBitmapTo(const QImage& Src, QImage& Dst, TResampleFilter Filter);

// The resamplers behind ResampleBitmapTo.  Each fills the whole of Dst at Dst's size.
void StretchNearest(const QImage& Src, QImage& Dst);
// A 1 x 1 source fills Dst with its one pixel (what every filter gives for a uniform picture).
void FilterResample(const QImage& Src, QImage& Dst, TResampleFilter Filter);
void AreaResample(const QImage& Src, QImage& Dst, bool Cubic);
void FastLinearResample(const QImage& Src, QImage& Dst);

// Number of threads the kernel filters, the area resamplers and the fast path split their rows
// over; 0 (the default) means one per core.
// The result does not depend on it.  Safe to call from any thread.
void SetResampleThreadsCount(int count);
int ResampleThreadsCount();

}  // namespace vorn
