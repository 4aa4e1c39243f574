/*
 * Computes reference resampled pictures with plain double arithmetic, dispatching on a filter
 * ordinal. Ordinal 0 samples the nearest pixel, 9 runs a fixed-point linear-or-average path, and
 * 10 and 11 run an area walk with linear or cubic interpolation; any other ordinal runs a two-pass
 * separable kernel. The kernel pass builds per-destination lists of (source index, weight scaled
 * by 256) with mirrored edges, filters across into a dw x sh work picture, then filters down. The
 * area path cuts both axes at source and destination boundaries, accumulates overlap-weighted
 * samples for one destination row, and writes the row once a vertical cut closes it.
 */
#include "ResampleReference.h"

#include <cmath>
#include <utility>

namespace vorn::test {

namespace {

const double Pi = 3.14159265358979323846;

// Delphi-style helpers written out as the rules read.
long long Trunc(double v) { return static_cast<long long>(v); }
// Truncates, then steps down when the fraction left over is negative, e.g. -1.5 truncates to -1,
// leaves -0.5, and gives -2.
long long Floor(double v)
{
    long long t = Trunc(v);
    return (v - static_cast<double>(t) < 0) ? t - 1 : t;
}
long long Ceil(double v)
{
    // Truncates, then steps up when a positive fraction is left, e.g. 1.2 gives 2 while -1.2 gives
    // -1.
    long long t = Trunc(v);
    return (v - static_cast<double>(t) > 0) ? t + 1 : t;
}
long long Round(double v)
{
    // Ties to even, spelled out.
    double fl = std::floor(v);
    // Worked ties: 2.5 has floor 2 and diff 0.5, and 2 is even, so the result is 2; 3.5 gives 4.
    // For -0.5 the floor is -1, and -1 % 2 is -1 in C++, so the result is 0.
    double diff = v - fl;
    long long f = static_cast<long long>(fl);
    if (diff > 0.5)
        return f + 1;
    if (diff < 0.5)
        return f;
    return (f % 2 == 0) ? f : f + 1;
}
// Saturates an integer into 0..255 so negative lobes and overshoot cannot wrap when stored as a
// byte.
int ClampByte(long long v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }

// Kernel value for a filter ordinal at distance x. The symmetric cases work on |x|; cases 7 and 8
// use signed, half-open intervals so a tap exactly at +-0.5 or +-1 is counted on one side only.
// Unknown ordinals give 0.
double K(int filter, double x)
{
    double ax = x < 0 ? -x : x;
    switch (filter) {
    case 1: return ax < 1 ? 1 - ax : 0;
    case 2: return ax < 1 ? (2 * ax - 3) * ax * ax + 1 : 0;
    case 3:
        if (ax < 0.5)
            return 0.75 - ax * ax;
        if (ax < 1.5)
            return 0.5 * ((ax - 1.5) * (ax - 1.5));
        return 0;
    case 4:
        if (ax < 1)
            return 0.5 * (ax * ax) * ax - ax * ax + 2.0 / 3.0;
        if (ax < 2)
            return (2 - ax) * (2 - ax) * (1.0 / 6.0) * (2 - ax);
        return 0;
    case 5: {
        if (ax >= 3)
            return 0;
        // sinc(0) is defined as 1 to avoid 0/0 at the centre tap; the product with sinc(x/3) is
        // the three-lobe windowed sinc, zero from 3 on.
        auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(Pi * t) / (Pi * t); };
        return sinc(ax) * sinc(ax / 3);
    }
    case 6:
        if (ax < 1)
            return (7 * (ax * ax * ax) - 12 * (ax * ax) + 16.0 / 3.0) / 6;
        if (ax < 2)
            return (-7.0 / 3.0 * (ax * ax * ax) + 12 * (ax * ax) - 20 * ax + 32.0 / 3.0) / 6;
        return 0;
    case 7: return (x > -0.5 && x <= 0.5) ? 1 : 0;
    case 8:
        if (x >= -1 && x < 0)
            return x + 1;
        if (x >= 0 && x < 1)
            return 1 - x;
        return 0;
    }
    return 0;
}

// Radius past which K is zero for each ordinal; the default 1 covers cases 1, 2, 7 and 8, and the
// search window in Contributors depends on it.
double Support(int filter)
{
    switch (filter) {
    case 3: return 1.5;
    case 4: return 2;
    case 5: return 3;
    case 6: return 2;
    default: return 1;
    }
}

using TList = std::vector<std::pair<int, int>>;  // (index, weight)

// For each of d destination positions, lists the source taps with non-zero integer weights. When
// shrinking (scale < 1), the kernel is stretched by 1/scale and each weight divided by it, so the
// weights still sum to about 256. Trace, 2 pixels to 3 with scale 2: i = 1 has centre 0.5, j runs
// -1..2, K(0.5) = 0.5 gives weight 128 for j = 0 and j = 1, and the other taps are zero.
std::vector<TList> Contributors(int d, int n, double scale, int filter)
{
    std::vector<TList> lists(d);
    double width, fscale;
    if (scale < 1) {
        width = Support(filter) / scale;
        fscale = 1 / scale;
    } else {
        width = Support(filter);
        fscale = 1;
    }
    for (int i = 0; i < d; ++i) {
        // Maps a destination index back to a source coordinate; with Kernel's (d-1)/(n-1) scale,
        // index 0 lands on 0 and index d-1 on n-1.
        double center = i / scale;
        for (long long j = Floor(center - width); j <= Ceil(center + width); ++j) {
            long long weight;
            if (scale < 1)
                weight = Round(K(filter, (center - j) / fscale) * 256 / fscale);
            else
                weight = Round(K(filter, center - j) * 256);
            // Zero weights are dropped, so a strongly shrunk list can end up empty, and PixelRule
            // then yields 0.
            if (weight == 0)
                continue;
            // Taps outside mirror about the edge pixel: j = -1 reads 1, j = n reads n-1, and j =
            // n+1 reads n-2.
            long long idx = j;
            if (j < 0)
                idx = -j;
            else if (j >= n)
                idx = 2LL * n - 1 - j;
            // The clamps catch mirrors that still fall outside on tiny rows, e.g. n = 1 and j = -1
            // mirrors to 1, which is clamped to 0.
            if (idx < 0)
                idx = 0;
            if (idx > n - 1)
                idx = n - 1;
            lists[i].push_back({static_cast<int>(idx), static_cast<int>(weight)});
        }
    }
    return lists;
}

// Normalises by the actual weight sum rather than 256. The division truncates toward zero before
// clamping, and a zero sum divides by 256.
int PixelRule(long long sum, long long wsum)
{
    long long div = wsum == 0 ? 256 : wsum;
    return ClampByte(sum / div);
}

TPic Kernel(const TPic& src, int dw, int dh, int filter)
{
    int sw = src.w, sh = src.h;
    // One-pixel sides use the plain size ratio; otherwise (d-1)/(s-1) makes the corners coincide,
    // e.g. a 2 x 2 to 3 x 3 resize gets scale 2.
    double xscale = (sw == 1 || dw == 1) ? double(dw) / sw : double(dw - 1) / (sw - 1);
    double yscale = (sh == 1 || dh == 1) ? double(dh) / sh : double(dh - 1) / (sh - 1);
    auto hl = Contributors(dw, sw, xscale, filter);
    // The horizontal pass runs first into a picture of the new width and the old height, which the
    // vertical pass then reads.
    TPic work{dw, sh, std::vector<uint8_t>(size_t(dw) * sh * 4)};
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < dw; ++x) {
            long long wsum = 0, sum[4] = {0, 0, 0, 0};
            for (auto [p, w] : hl[x]) {
                wsum += w;
                for (int c = 0; c < 4; ++c)
                    sum[c] += src.At(p, y, c) * w;
            }
            for (int c = 0; c < 4; ++c)
                work.At(x, y, c) = uint8_t(PixelRule(sum[c], wsum));
        }
    // Vertical lists are built the same way from the destination and source heights.
    auto vl = Contributors(dh, sh, yscale, filter);
    TPic dst{dw, dh, std::vector<uint8_t>(size_t(dw) * dh * 4)};
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            long long wsum = 0, sum[4] = {0, 0, 0, 0};
            for (auto [p, w] : vl[y]) {
                wsum += w;
                for (int c = 0; c < 4; ++c)
                    sum[c] += work.At(x, p, c) * w;
            }
            for (int c = 0; c < 4; ++c)
                dst.At(x, y, c) = uint8_t(PixelRule(sum[c], wsum));
        }
    return dst;
}

// Four-tap cubic through a, b, c, d at offsets -1, 0, 1, 2 from the fraction f. k1 covers
// distances below 1 and k2 distances from 1 to 2. At f = 0 it returns b exactly, since k1(1) =
// k2(1) = k2(2) = 0. The result is clamped to 0..255 but not rounded.
double Cubic(double f, double a, double b, double c, double d)
{
    auto k1 = [](double t) { return t * t * t - 2 * t * t + 1; };
    auto k2 = [](double t) { return -t * t * t + 5 * (t * t) - 8 * t + 4; };
    double r =
        b * k1(std::fabs(f)) + c * k1(std::fabs(f - 1)) + d * k2(std::fabs(f - 2)) + a * k2(std::fabs(f + 1));
    return r < 0 ? 0 : (r > 255 ? 255 : r);
}

// The walk along one axis, done step by step as the rule describes.
struct TCut {
    int i;
    double len;
    double f;
    bool dstEdge;
};
std::vector<TCut> Walk(int n, int d, double step)
{
    std::vector<TCut> cuts;
    int i = 0, done = 0;
    double e = 0, last = 0;
    while (done < d) {
        // The 0.0001 slack takes a destination edge first when it meets a source boundary, so
        // rounding in e + step does not leave a sliver segment.
        if ((i + 1) + 0.0001 >= e + step) {
            e = e + step;
            cuts.push_back({i, e - last, e - i, true});
            last = e;
            ++done;
        } else {
            cuts.push_back({i, (i + 1) - last, 1, false});
            last = i + 1;
            ++i;
        }
    }
    return cuts;
}

TPic Area(const TPic& src, int dw, int dh, bool cubic)
{
    int sw = src.w, sh = src.h;
    // Here xs and ys are source pixels per destination pixel, the inverse of Kernel's scales.
    double xs = double(sw) / dw, ys = double(sh) / dh;
    // Neighbour reads for interpolation clamp to the edge pixel instead of mirroring.
    auto cx = [&](int i) { return i < 0 ? 0 : (i > sw - 1 ? sw - 1 : i); };
    auto cy = [&](int j) { return j < 0 ? 0 : (j > sh - 1 ? sh - 1 : j); };
    auto p = [&](int i, int j, int c) -> double { return src.At(cx(i), cy(j), c); };
    TPic dst{dw, dh, std::vector<uint8_t>(size_t(dw) * dh * 4)};
    auto across = Walk(sw, dw, xs);
    auto down = Walk(sh, dh, ys);
    // One destination row of per-channel sums, filled by every vertical cut until one closes the
    // row, then emptied.
    std::vector<double> acc(size_t(dw) * 4, 0);
    int dy = 0;
    for (const TCut& v : down) {
        int dx = 0;
        for (const TCut& h : across) {
            for (int c = 0; c < 4; ++c) {
                int i = h.i, j = v.i;
                double fx = h.f, fy = v.f, value;
                // Shrinking or unchanged on both axes takes the source pixel as is, giving a box
                // average. Otherwise each enlarged axis interpolates at the cut's end fraction,
                // linearly or cubically.
                if (xs >= 1 && ys >= 1)
                    value = p(i, j, c);
                else if (!cubic && xs < 1 && ys < 1)
                    value = (1 - fy) * ((1 - fx) * p(i, j, c) + fx * p(i + 1, j, c)) +
                            fy * ((1 - fx) * p(i, j + 1, c) + fx * p(i + 1, j + 1, c));
                else if (!cubic && xs < 1)
                    value = (1 - fx) * p(i, j, c) + fx * p(i + 1, j, c);
                else if (!cubic)
                    value = (1 - fy) * p(i, j, c) + fy * p(i, j + 1, c);
                else if (xs < 1 && ys < 1) {
                    // Both axes enlarged with cubic: four horizontal cubics on rows j-1..j+2, each
                    // rounded to an integer, feed one vertical cubic.
                    double r[4];
                    for (int k = 0; k < 4; ++k)
                        r[k] = double(Round(Cubic(fx, p(i - 1, j - 1 + k, c), p(i, j - 1 + k, c),
                                                  p(i + 1, j - 1 + k, c), p(i + 2, j - 1 + k, c))));
                    value = Cubic(fy, r[0], r[1], r[2], r[3]);
                } else if (xs < 1)
                    value = Cubic(fx, p(i - 1, j, c), p(i, j, c), p(i + 1, j, c), p(i + 2, j, c));
                else
                    value = Cubic(fy, p(i, j - 1, c), p(i, j, c), p(i, j + 1, c), p(i, j + 2, c));
                // Each sample is weighted by the overlap area of its horizontal and vertical cuts.
                acc[size_t(dx) * 4 + c] += value * (h.len * v.len);
            }
            // dx only moves on after a closing cut, so all cuts up to and including it feed the
            // same destination pixel.
            if (h.dstEdge)
                ++dx;
        }
        if (v.dstEdge) {
            for (int x = 0; x < dw; ++x)
                for (int c = 0; c < 4; ++c) {
                    // Divides by the destination pixel area xs * ys. For 2 pixels to 4 in one row,
                    // pixel 0 gets 50 * 0.5 = 25, and 25 / 0.5 = 50.
                    dst.At(x, dy, c) = uint8_t(ClampByte(Round(acc[size_t(x) * 4 + c] * (1 / (xs * ys)))));
                    // Cleared so the next destination row starts from zero.
                    acc[size_t(x) * 4 + c] = 0;
                }
            ++dy;
        }
    }
    return dst;
}

// Per axis, linear interpolation in 17-bit fixed point when enlarging, and an integer mean of a
// source run otherwise; xs and ys are destination pixels per source pixel.
TPic Fast(const TPic& src, int dw, int dh)
{
    int sw = src.w, sh = src.h;
    double xs = double(dw) / sw, ys = double(dh) / sh;
    if (xs == 1 && ys == 1)
        return src;
    TPic work{dw, sh, std::vector<uint8_t>(size_t(dw) * sh * 4)};
    for (int x = 0; x < dw; ++x) {
        // fx is the fraction of the source position scaled by 131072 = 2^17, matched by the right
        // shift of 17 below.
        double t = x / xs;
        int x0 = int(Trunc(t));
        int fx = int(Trunc((t - x0) * 131072));
        int m = (x + 1 < dw - 1) ? x + 1 : dw - 1;
        // The run for column x ends at the source position of the next destination column, capped
        // at the last one; the tiny addend keeps exact products from truncating one short. Row 10,
        // 21, 32, 200 shrunk to 2 averages columns 0..2 (21) for x = 0 and column 2 alone (32) for
        // x = 1.
        int x1 = int(Trunc(m / xs + 0.0000000001));
        for (int y = 0; y < sh; ++y)
            for (int c = 0; c < 4; ++c) {
                if (xs > 1) {
                    int a = src.At(x0, y, c), b = src.At(x0 + 1 < sw ? x0 + 1 : sw - 1, y, c);
                    // The signed product shifted right by 17 scales the difference by the
                    // fraction. For 2 pixels to 4, x = 1 has fx = 65536 and gives 0 + 100 * 65536
                    // >> 17 = 50.
                    work.At(x, y, c) = uint8_t(a + (((b - a) * fx) >> 17));
                } else {
                    int sum = 0;
                    for (int k = x0; k <= x1; ++k)
                        sum += src.At(k, y, c);
                    work.At(x, y, c) = uint8_t(sum / (x1 - x0 + 1));
                }
            }
    }
    TPic dst{dw, dh, std::vector<uint8_t>(size_t(dw) * dh * 4)};
    for (int y = 0; y < dh; ++y) {
        double t = y / ys;
        int y0 = int(Trunc(t));
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 4; ++c) {
                if (ys > 1) {
                    int fy = int(Trunc((t - y0) * 131072));
                    // The lower neighbour row is clamped to the last source row.
                    int y1 = y0 + 1 < sh ? y0 + 1 : y0;
                    int a = work.At(x, y0, c), b = work.At(x, y1, c);
                    dst.At(x, y, c) = uint8_t(a + (((b - a) * fy) >> 17));
                } else {
                    int m = (y + 1 < dh - 1) ? y + 1 : dh - 1;
                    // Unlike the horizontal pass, this bound adds nothing before truncating.
                    int y1 = int(Trunc(m / ys));
                    int sum = 0;
                    for (int r = y0; r <= y1; ++r)
                        sum += work.At(x, r, c);
                    dst.At(x, y, c) = uint8_t(sum / (y1 - y0 + 1));
                }
            }
    }
    return dst;
}

// Truncates x * (source width / destination width): 4 to 2 picks columns 0 and 2, and 2 to 4 picks
// 0, 0, 1, 1.
TPic Nearest(const TPic& src, int dw, int dh)
{
    TPic dst{dw, dh, std::vector<uint8_t>(size_t(dw) * dh * 4)};
    double rx = double(src.w) / dw, ry = double(src.h) / dh;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 4; ++c)
                dst.At(x, y, c) = src.At(int(Trunc(x * rx)), int(Trunc(y * ry)), c);
    return dst;
}

}  // namespace

// An unchanged size returns the source for every filter before any dispatch. Ordinals 1 to 8 and
// all unknown values go to the kernel path.
TPic RefResample(const TPic& src, int dw, int dh, int filter)
{
    if (src.w == dw && src.h == dh)
        return src;
    if (filter == 0)
        return Nearest(src, dw, dh);
    if (filter == 10 || filter == 11)
        return Area(src, dw, dh, filter == 11);
    if (filter == 9)
        return Fast(src, dw, dh);
    return Kernel(src, dw, dh, filter);
}

}  // namespace vorn::test
