/*
 * Resizes 32-bit B, G, R, A bitmaps. ResizeBitmapTo works out the new size and ResampleBitmapTo
 * picks a path by filter: a nearest-pixel stretch, an area-coverage pass (rfBilinear, rfBicubic),
 * a fixed-point fast linear pass, or the kernel resampler. The kernel resampler turns a kernel
 * into integer contributor lists per axis and runs the horizontal pass into a work bitmap (new
 * width, old height), then the vertical pass into the destination. The two-pass paths split rows
 * over threads with RunSplit, whose thread count is the shared value set by
 * SetResampleThreadsCount.
 */
#include "imaging/uFMXProc.h"

#include "imaging/ImagingCommon.h"
#include "imaging/ResamplePasses.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

namespace vorn {

namespace {

// Round half to even (the default rounding mode), never half away from zero.
inline int64_t RoundEven(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

// Clamps to 0 .. n-1, e.g. with n = 10, -3 gives 0 and 12 gives 9.
inline int ClampIndex(int64_t v, int n) { return static_cast<int>(v < 0 ? 0 : (v >= n ? n - 1 : v)); }

// ---- kernels (distance x in source pixels, evaluated in double) ----

double TriangleKernel(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// Smoothstep: 1 at 0, 0 at 1, flat at both ends; x = 0.5 gives (1 - 3) * 0.25 + 1 = 0.5.
double HermiteKernel(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? (2.0 * x - 3.0) * x * x + 1.0 : 0.0;
}

// Quadratic B-spline: both pieces give 0.5 at x = 0.5, so the curve is continuous there.
double BellKernel(double x)
{
    x = std::fabs(x);
    if (x < 0.5)
        return 0.75 - x * x;
    if (x < 1.5) {
        const double t = x - 1.5;
        return 0.5 * (t * t);
    }
    return 0.0;
}

// Cubic B-spline: 2/3 at 0 and 1/6 at 1 from either piece; it never goes negative, so it blurs but
// never overshoots.
double BSplineKernel(double x)
{
    x = std::fabs(x);
    const double tt = x * x;
    if (x < 1.0)
        return 0.5 * tt * x - tt + 2.0 / 3.0;
    if (x < 2.0) {
        const double t = 2.0 - x;
        return t * t * (1.0 / 6.0) * t;
    }
    return 0.0;
}

// Normalized sinc, sin(pi t) / (pi t); t = 0 returns the limit 1 instead of dividing zero by zero.
double Sinc(double t)
{
    if (t == 0.0)
        return 1.0;
    t *= std::numbers::pi;
    return std::sin(t) / t;
}

double Lanczos3Kernel(double x)
{
    x = std::fabs(x);
    return x < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
}

// The Mitchell-Netravali cubic with B = C = 1/3: 8/9 at 0, slightly negative between 1 and 2.
double MitchellKernel(double x)
{
    x = std::fabs(x);
    const double tt = x * x;
    if (x < 1.0)
        return (7.0 * (x * tt) + (-12.0 * tt) + 16.0 / 3.0) / 6.0;
    if (x < 2.0)
        return ((-7.0 / 3.0) * (x * tt) + 12.0 * tt + (-20.0 * x) + 32.0 / 3.0) / 6.0;
    return 0.0;
}

double NearestKernel(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

double LinearKernel(double x)
{
    if (x >= -1.0 && x < 0.0)
        return x + 1.0;
    if (x >= 0.0 && x < 1.0)
        return 1.0 - x;
    return 0.0;
}

// K is the kernel and S its radius in source pixels; BuildContributors samples K only within S of
// each centre (S / scale when shrinking).
struct TKernel {
    double (*K)(double);
    double S;
};

// Filters without a kernel of their own fall back to the triangle.
TKernel KernelOf(TResampleFilter filter)
{
    switch (filter) {
    case TResampleFilter::rfTriangle: return {TriangleKernel, 1.0};
    case TResampleFilter::rfHermite: return {HermiteKernel, 1.0};
    case TResampleFilter::rfBell: return {BellKernel, 1.5};
    case TResampleFilter::rfBSpline: return {BSplineKernel, 2.0};
    case TResampleFilter::rfLanczos3: return {Lanczos3Kernel, 3.0};
    case TResampleFilter::rfMitchell: return {MitchellKernel, 2.0};
    case TResampleFilter::rfNearest: return {NearestKernel, 1.0};
    case TResampleFilter::rfLinear: return {LinearKernel, 1.0};
    default: return {TriangleKernel, 1.0};
    }
}

// ---- contributor lists ----

TCListList BuildContributors(int dstLen, int srcLen, double scale, const TKernel& kernel)
{
    // Builds one contributor list per destination index, in 256ths. When shrinking, the kernel is
    // stretched by 1/scale and its values divided by the same factor so a list still sums to about
    // 256. Example, triangle at scale 0.5, i = 1: centre 2, width 2, j = 0 .. 4 gives weights 0,
    // 64, 128, 64, 0; the zeros are dropped and the divisor is 256.
    TCListList lists;
    lists.first.reserve(static_cast<size_t>(dstLen) + 1);
    lists.divisor.reserve(static_cast<size_t>(dstLen));
    const bool shrinking = scale < 1.0;
    const double width = shrinking ? kernel.S / scale : kernel.S;
    const double fscale = shrinking ? 1.0 / scale : 1.0;
    lists.first.push_back(0);
    for (int i = 0; i < dstLen; ++i) {
        // The destination index mapped into source coordinates.
        const double center = i / scale;
        // std::floor / std::ceil equal the Trunc-based Floor and Ceil for every finite value.
        const int64_t left = static_cast<int64_t>(std::floor(center - width));
        const int64_t right = static_cast<int64_t>(std::ceil(center + width));
        int64_t weightSum = 0;
        for (int64_t j = left; j <= right; ++j) {
            const double dj = static_cast<double>(j);
            // Rounded half to even to whole 256ths, so the lists do not depend on the rounding of
            // values exactly halfway.
            const int64_t weight = shrinking ? RoundEven(kernel.K((center - dj) / fscale) * 256.0 / fscale)
                                             : RoundEven(kernel.K(center - dj) * 256.0);
            if (weight == 0)
                continue;
            // Reflects indices outside the source: -1 becomes 1, and with srcLen 10, 10 becomes 9
            // and 11 becomes 8. A reflection can land on a pixel already in the list, giving
            // duplicates, and ClampIndex catches reflections still outside a very narrow source.
            int64_t n = j;
            if (n < 0)
                n = -n;
            else if (n >= srcLen)
                n = 2 * int64_t{srcLen} - 1 - n;
            // One weight outside 16 bits clears the flag for the whole set of lists.
            if (weight < -32768 || weight > 32767)
                lists.smallWeights = false;
            lists.items.push_back({ClampIndex(n, srcLen), static_cast<int32_t>(weight)});
            weightSum += weight;
        }
        lists.first.push_back(lists.items.size());
        // A weight sum of 0 becomes the divisor 256 inside TDivisor.
        lists.divisor.emplace_back(weightSum);
    }
    return lists;
}

// ---- workers ----

void KernelResample(const QImage& src, QImage& dst, const TKernel& kernel)
{
    const int sw = src.width(), sh = src.height();
    const int dw = dst.width(), dh = dst.height();
    // With (D-1)/(S-1) the first and last destination pixels sit exactly on the first and last source
    // pixels.
    const double xscale =
        (sw == 1 || dw == 1) ? static_cast<double>(dw) / sw : static_cast<double>(dw - 1) / (sw - 1);
    const double yscale =
        (sh == 1 || dh == 1) ? static_cast<double>(dh) / sh : static_cast<double>(dh - 1) / (sh - 1);
    // The horizontal result: new width, source height; the vertical pass reads it, so it must be
    // complete first.
    QImage work = NewArgbBitmap(dw, sh, false);  // every pixel is written
    const TBitmapView srcView = ViewOf(src);
    const TBitmapView workView = ViewOf(work);
    const TBitmapView dstView = ViewOf(dst);
    {
        // Scoped so the horizontal lists and plan are released before the vertical lists are
        // built.
        const TCListList across = BuildContributors(dw, sw, xscale, kernel);
        const THorizontalPlan plan = PlanHorizontal(across, sw);
        RunSplit(sh,
                 [&](int start, int count) { HorizontalRows(srcView, workView, across, plan, start, count); });
    }
    const TCListList down = BuildContributors(dh, sh, yscale, kernel);
    RunSplit(dh, [&](int start, int count) { VerticalRows(workView, dstView, down, start, count); });
}

// ---- area coverage (rfBilinear, rfBicubic) ----

double CubicInterpolate(double f, double a, double b, double c, double d)
{
    // Cubic convolution over samples a, b, c, d at -1, 0, 1, 2 from b, with f the distance past b.
    // At f = 0, k1(1), k2(2) and k2(1) are all 0, so the result is exactly b. The clamp catches
    // the overshoot of the negative lobes.
    auto k1 = [](double t) {
        const double t2 = t * t;
        return t2 * t - 2.0 * t2 + 1.0;
    };
    auto k2 = [](double t) {
        const double t2 = t * t;
        return -(t2 * t) + 5.0 * t2 - 8.0 * t + 4.0;
    };
    const double v = b * k1(std::fabs(f)) + c * k1(std::fabs(f - 1.0)) + d * k2(std::fabs(f - 2.0)) +
                     a * k2(std::fabs(f + 1.0));
    return std::clamp(v, 0.0, 255.0);
}

// A stretch of the axis that lies within one source pixel and one destination pixel.
struct TPiece {
    int src;       // source column (row) the piece lies in
    double len;    // distance from the previous cut
    double f;      // sampling point from the source pixel's left (top) edge
    bool endsDst;  // the piece completes a destination pixel
};

// Cuts 0 .. srcLen at every source and destination edge.  A destination edge up to 0.0001 beyond the
// next source edge is taken first; the walk never steps past the last source pixel, which float drift
// over very long rows could otherwise cause.
std::vector<TPiece> AreaPieces(int srcLen, int dstLen, double step)
{
    // Example: srcLen 2, dstLen 3, step 2/3 gives {0, 2/3, 2/3, end}, {0, 1/3, 1.0}, {1, 1/3, 1/3,
    // end}, {1, 2/3, 1.0, end}. The pieces of each destination pixel sum to step, and f is the
    // piece's end measured from its source pixel's left edge.
    std::vector<TPiece> pieces;
    pieces.reserve(static_cast<size_t>(srcLen) + static_cast<size_t>(dstLen));
    int i = 0;
    double e = 0.0, prev = 0.0;
    int done = 0;
    while (done < dstLen) {
        // On the last source pixel, every remaining cut is a destination edge.
        if (static_cast<double>(i + 1) + 0.0001 >= e + step || i + 1 >= srcLen) {
            e += step;
            pieces.push_back({i, e - prev, e - i, true});
            prev = e;
            ++done;
        } else {
            const double cut = static_cast<double>(i + 1);
            pieces.push_back({i, cut - prev, 1.0, false});
            prev = cut;
            ++i;
        }
    }
    return pieces;
}

}  // namespace

void SetResampleThreadsCount(int count)
{
    // Negative counts are stored as 0. Relaxed order, since the value is only a count and guards
    // no other data.
    ImagingThreads().store(count < 0 ? 0 : count, std::memory_order_relaxed);
}

int ResampleThreadsCount() { return ImagingThreads().load(std::memory_order_relaxed); }

// Writes into Dst at its current size, from source pixel floor(x * sw / dw): sw = 3, dw = 4 picks
// columns 0, 0, 1, 2.
void StretchNearest(const QImage& Src, QImage& Dst)
{
    const QImage src = AsArgb(Src);
    MakeArgb(Dst);
    const int sw = src.width(), sh = src.height(), dw = Dst.width(), dh = Dst.height();
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0)
        return;
    const double rx = static_cast<double>(sw) / dw;
    const double ry = static_cast<double>(sh) / dh;
    std::vector<int> sx(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x)
        sx[x] = ClampIndex(static_cast<int64_t>(x * rx), sw);
    for (int y = 0; y < dh; ++y) {
        const int sy = ClampIndex(static_cast<int64_t>(y * ry), sh);
        const quint32* s = reinterpret_cast<const quint32*>(src.constScanLine(sy));
        quint32* d = reinterpret_cast<quint32*>(Dst.scanLine(y));
        for (int x = 0; x < dw; ++x)
            d[x] = s[sx[x]];
    }
}

void FilterResample(const QImage& Src, QImage& Dst, TResampleFilter Filter)
{
    const QImage src = AsArgb(Src);
    MakeArgb(Dst);
    // With sizes above zero, a 1 x 1 source gives its one colour whatever the filter.
    if (src.isNull() || Dst.isNull())
        return;
    if (src.width() == 1 && src.height() == 1) {
        Dst.fill(src.pixel(0, 0));
        return;
    }
    switch (Filter) {
    case TResampleFilter::rfBilinear: AreaResample(src, Dst, false); return;
    case TResampleFilter::rfBicubic: AreaResample(src, Dst, true); return;
    case TResampleFilter::rfFastLinear: FastLinearResample(src, Dst); return;
    case TResampleFilter::rfNone: StretchNearest(src, Dst); return;
    default: KernelResample(src, Dst, KernelOf(Filter)); return;
    }
}

// Each destination pixel is the area-weighted sum of sample values over its footprint, times inv,
// the reciprocal of the footprint area (xs * ys source pixels). On an axis being shrunk, the
// sample is the source pixel itself. On an axis being enlarged, it is interpolated linearly or by
// CubicInterpolate at the piece's end f.
void AreaResample(const QImage& Src, QImage& Dst, bool Cubic)
{
    const QImage src = AsArgb(Src);
    MakeArgb(Dst);
    const int sw = src.width(), sh = src.height(), dw = Dst.width(), dh = Dst.height();
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0)
        return;
    const double xs = static_cast<double>(sw) / dw;
    const double ys = static_cast<double>(sh) / dh;
    const bool enlargeAcross = xs < 1.0;
    const bool enlargeDown = ys < 1.0;
    const std::vector<TPiece> across = AreaPieces(sw, dw, xs);
    const std::vector<TPiece> down = AreaPieces(sh, dh, ys);
    const double inv = 1.0 / (xs * ys);

    // Each destination row is the sum over its own pieces down, so rows can be made in any order
    // and on any thread: firstPiece[y] .. firstPiece[y + 1] are the pieces of row y.
    std::vector<size_t> firstPiece(1, 0);
    // With down pieces ending destination rows at 0, 2 and 3, firstPiece becomes {0, 1, 3, 4}.
    for (size_t k = 0; k < down.size(); ++k)
        if (down[k].endsDst)
            firstPiece.push_back(k + 1);

    const TBitmapView srcView = ViewOf(src);
    const TBitmapView dstView = ViewOf(Dst);
    // Clamps both indices, so neighbours such as i + 1, i + 2 or j - 1 at the border read the edge
    // pixel.
    auto px = [&](int col, int row, int c) -> double {
        return srcView.Row(ClampIndex(row, sh))[ClampIndex(col, sw) * 4 + c];
    };
    RunSplit(dh, [&](int startY, int rowCount) {
        // One accumulator row per thread, cleared as each destination row is written, so threads
        // share no writable state but the destination rows.
        std::vector<double> acc(static_cast<size_t>(dw) * 4, 0.0);
        for (int dstY = startY; dstY < startY + rowCount; ++dstY) {
            for (size_t k = firstPiece[dstY]; k < firstPiece[dstY + 1]; ++k) {
                const TPiece& pd = down[k];
                const int j = pd.src;
                const double fy = pd.f;
                const double hy = pd.len;
                int dstX = 0;
                for (const TPiece& pa : across) {
                    const int i = pa.src;
                    const double fx = pa.f;
                    const double area = pa.len * hy;
                    double* a = &acc[static_cast<size_t>(dstX) * 4];
                    for (int c = 0; c < 4; ++c) {
                        double value;
                        if (!enlargeAcross && !enlargeDown) {
                            value = px(i, j, c);
                        } else if (!Cubic) {
                            if (enlargeAcross && enlargeDown)
                                value = (1.0 - fy) * ((1.0 - fx) * px(i, j, c) + fx * px(i + 1, j, c)) +
                                        fy * ((1.0 - fx) * px(i, j + 1, c) + fx * px(i + 1, j + 1, c));
                            else if (enlargeAcross)
                                value = (1.0 - fx) * px(i, j, c) + fx * px(i + 1, j, c);
                            else
                                value = (1.0 - fy) * px(i, j, c) + fy * px(i, j + 1, c);
                        } else {
                            if (enlargeAcross && enlargeDown) {
                                double r[4];
                                for (int q = 0; q < 4; ++q) {
                                    const int row = j - 1 + q;
                                    // Each horizontal result is rounded to a whole value before
                                    // the vertical interpolation.
                                    r[q] = static_cast<double>(RoundEven(CubicInterpolate(
                                        fx, px(i - 1, row, c), px(i, row, c), px(i + 1, row, c), px(i + 2, row, c))));
                                }
                                value = CubicInterpolate(fy, r[0], r[1], r[2], r[3]);
                            } else if (enlargeAcross) {
                                value = CubicInterpolate(fx, px(i - 1, j, c), px(i, j, c), px(i + 1, j, c),
                                                         px(i + 2, j, c));
                            } else {
                                value = CubicInterpolate(fy, px(i, j - 1, c), px(i, j, c), px(i, j + 1, c),
                                                         px(i, j + 2, c));
                            }
                        }
                        a[c] += value * area;
                    }
                    // All pieces of one destination column add into the same four sums; the column
                    // only advances at a piece that ends it.
                    if (pa.endsDst)
                        ++dstX;
                }
            }
            uint8_t* d = dstView.Row(dstY);
            for (size_t k = 0; k < acc.size(); ++k) {
                // Rounded half to even and clamped, since the linear mix of clamped cubics can
                // still land a fraction outside 0 .. 255.
                d[k] = ClampByte(RoundEven(acc[k] * inv));
                acc[k] = 0.0;
            }
        }
    });
}

// Two fixed-point passes with 17 fraction bits (131072 = 2^17). An axis being enlarged blends
// source x0 with the next pixel. An axis being shrunk averages source pixels x0 .. x1 with
// truncation.
void FastLinearResample(const QImage& Src, QImage& Dst) {
    const QImage src = AsArgb(Src);
    MakeArgb(Dst);
    const int sw = src.width(), sh = src.height(), dw = Dst.width(), dh = Dst.height();
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
    const double xs = static_cast<double>(dw) / sw;
    const double ys = static_cast<double>(dh) / sh;
    // Same size on both axes returns the ARGB copy unchanged.
    if (xs == 1.0 && ys == 1.0) {
        Dst = src;
        return;
    }
    struct TColumn {
        int x0, x1;
        int32_t fx;
    };
    std::vector<TColumn> cols(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) {
        const double t = x / xs;
        const int64_t x0 = static_cast<int64_t>(t);
        // Example: sw = 2, dw = 4, x = 1 gives t = 0.5, x0 = 0 and fx = 65536.
        const int32_t fx = static_cast<int32_t>((t - static_cast<double>(x0)) * 131072.0);
        const int m = (x + 1 < dw - 1) ? x + 1 : dw - 1;
        const int64_t x1 = static_cast<int64_t>(m / xs + 0.0000000001);
        cols[x] = {ClampIndex(x0, sw), std::max(ClampIndex(x1, sw), ClampIndex(x0, sw)), fx};
    }
    QImage work = NewArgbBitmap(dw, sh, false); // every pixel is written
    const TBitmapView srcView = ViewOf(src);
    const TBitmapView workView = ViewOf(work);
    const TBitmapView dstView = ViewOf(Dst);
    // Both passes make each row on its own, so the rows are split over the threads.
    RunSplit(sh, [&](int startY, int rowCount) {
        for (int y = startY; y < startY + rowCount; ++y) {
            const uint8_t* s = srcView.Row(y);
            uint8_t* d = workView.Row(y);
            for (int x = 0; x < dw; ++x) {
                const TColumn& col = cols[x];
                for (int c = 0; c < 4; ++c) {
                    if (xs > 1.0) {
                        const int32_t a = s[col.x0 * 4 + c];
                        const int32_t b = s[std::min(col.x0 + 1, sw - 1) * 4 + c];
                        // (b - a) * fx stays below 2^25, so it cannot overflow. With a = 10, b =
                        // 30, fx = 65536 the result is 10 + (20 * 65536 >> 17) = 20.
                        d[x * 4 + c] = static_cast<uint8_t>(a + (((b - a) * col.fx) >> 17));
                    } else {
                        int32_t sum = 0;
                        for (int k = col.x0; k <= col.x1; ++k)
                            sum += s[k * 4 + c];
                        d[x * 4 + c] = static_cast<uint8_t>(sum / (col.x1 - col.x0 + 1));
                    }
                }
            }
        }
    });
    const qsizetype rowBytes = static_cast<qsizetype>(dw) * 4;
    // Reads rows of work written by the first RunSplit, so it must come after it.
    RunSplit(dh, [&](int startY, int rowCount) {
        for (int y = startY; y < startY + rowCount; ++y) {
            const double t = y / ys;
            const int y0 = ClampIndex(static_cast<int64_t>(t), sh);
            uint8_t* d = dstView.Row(y);
            if (ys > 1.0) {
                const int32_t fy = static_cast<int32_t>((t - y0) * 131072.0);
                // The last source row blends with itself.
                const int y1 = (y0 + 1 < sh) ? y0 + 1 : y0;
                const uint8_t* ra = workView.Row(y0);
                const uint8_t* rb = workView.Row(y1);
                for (qsizetype k = 0; k < rowBytes; ++k) {
                    const int32_t a = ra[k], b = rb[k];
                    d[k] = static_cast<uint8_t>(a + (((b - a) * fy) >> 17));
                }
            } else {
                const int m = (y + 1 < dh - 1) ? y + 1 : dh - 1;
                const int y1 = std::max(y0, ClampIndex(static_cast<int64_t>(m / ys), sh));
                const int count = y1 - y0 + 1;
                for (qsizetype k = 0; k < rowBytes; ++k) {
                    int32_t sum = 0;
                    for (int r = y0; r <= y1; ++r)
                        sum += workView.Row(r)[k];
                    d[k] = static_cast<uint8_t>(sum / count);
                }
            }
        }
    });
}

void ResampleBitmapTo(const QImage& Src, QImage& Dst, TResampleFilter Filter)
{
    // Equal sizes give a plain ARGB copy, whatever the filter.
    if (Src.size() == Dst.size()) {
        Dst = AsArgb(Src);
        return;
    }
    if (Filter == TResampleFilter::rfNone)
        StretchNearest(Src, Dst);
    else
        FilterResample(Src, Dst, Filter);
}

void ResizeBitmapTo(const QImage& Src, QImage& Dst, int AWidth, int AHeight, TResampleFilter Filter)
{
    // A shared copy: Src may be Dst itself, which is replaced below.
    const QImage src = AsArgb(Src);
    const int64_t sw = src.width(), sh = src.height();
    if (sw == 0 || sh == 0 || (AWidth < 0 && AHeight < 0))
        return;
    // -1 derives the side from the other one, keeping the aspect ratio; 0 keeps the source side;
    // any other value is taken as its absolute value. Example: 400 x 300 with AWidth -1 and
    // AHeight 150 gives nw = 400 * 150 / 300 = 200.
    int64_t nw = AWidth == -1 ? sw * AHeight / sh : (AWidth == 0 ? sw : std::abs(int64_t{AWidth}));
    if (nw < 1)
        nw = 1;
    // Computed from the final nw, so 400 x 300 with AWidth 200 and AHeight -1 gives nh = 300 * 200
    // / 400 = 150. The minimum of 1 keeps truncation from reaching a zero side.
    int64_t nh = AHeight == -1 ? sh * nw / sw : (AHeight == 0 ? sh : std::abs(int64_t{AHeight}));
    if (nh < 1)
        nh = 1;
    // Every resampler writes every destination pixel.  The new picture's memory may be an earlier
    // picture's, so it reaches the caller only once it is filled: a throw leaves Dst as it was.
    QImage result = NewArgbBitmap(nw, nh, false);
    ResampleBitmapTo(src, result, Filter);
    Dst = std::move(result);
}

void ResampleBitmap(QImage& Bitmap, int AWidth, int AHeight, TResampleFilter Filter)
{
    if (Bitmap.width() == 0 || Bitmap.height() == 0)
        return;
    if (AWidth == Bitmap.width() && AHeight == Bitmap.height())
        return;
    // Both negative is rejected by the size rules; the bitmap keeps its picture.
    if (AWidth < 0 && AHeight < 0)
        return;
    // The resize goes to a separate image, and Bitmap is replaced only after ResizeBitmapTo
    // returns.
    QImage tmp;
    ResizeBitmapTo(Bitmap, tmp, AWidth, AHeight, Filter);
    Bitmap = tmp;
}

}  // namespace vorn
