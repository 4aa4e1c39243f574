/*
 * Runs the two separable passes that resample 32-bit bitmaps. HorizontalRows turns each source row
 * into a work row of the destination width, using per-column contributor lists. VerticalRows then
 * builds each destination row from weighted work rows. Each pass picks plain, SSE2 or AVX2 code at
 * call time through ResampleSimdLevel, which is the lower of what the processor supports and a
 * process-wide limit. PlanHorizontal prepares the AVX2 weight layout that HorizontalRows uses when
 * it matches the current level and width. Both passes write only the rows of the range they are
 * given.
 */
#include "imaging/ResamplePasses.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define VORN_RESAMPLE_X86 1
#endif

namespace vorn {

namespace {

// Process-wide cap on the SIMD level. It starts at Avx2, so only the processor limits the level
// until LimitResampleSimdLevel lowers it.
std::atomic<TSimdLevel>& SimdLimit()
{
    static std::atomic<TSimdLevel> limit{TSimdLevel::Avx2};
    return limit;
}

TSimdLevel SupportedLevel()
{
#if defined(VORN_RESAMPLE_X86)
    // Probed once, on first use; a function-local static is initialised thread-safely.
    static const TSimdLevel level = __builtin_cpu_supports("avx2") ? TSimdLevel::Avx2 : TSimdLevel::Sse2;
    return level;
#else
    return TSimdLevel::Plain;
#endif
}

}  // namespace

// Takes the lower of the two levels by enum order, as the >= tests below also rely on; a limit of
// Sse2 on an AVX2 processor gives Sse2.
TSimdLevel ResampleSimdLevel() { return std::min(SupportedLevel(), SimdLimit().load(std::memory_order_relaxed)); }

// Affects every pass that reads the level after the store. A plan built at Avx2 is then skipped by
// HorizontalRows, because it only uses the plan at Avx2.
void LimitResampleSimdLevel(TSimdLevel level) { SimdLimit().store(level, std::memory_order_relaxed); }

// Builds the AVX2 layout: per column a fixed-length run of source pixels starting at plan.start,
// with 16-bit weights interleaved for madd. Columns that cannot use it are marked not dense.
THorizontalPlan PlanHorizontal(const TCListList& lists, int srcWidth)
{
    THorizontalPlan plan;
    // Below AVX2 the plan stays empty, so for any non-zero width its dense list never matches and
    // HorizontalRows picks other code.
    if (ResampleSimdLevel() != TSimdLevel::Avx2)
        return plan;
    const size_t columns = lists.divisor.size();
    // With no columns there is nothing to copy, so allCopies starts false.
    plan.allCopies = columns > 0;
    for (size_t x = 0; x < columns && plan.allCopies; ++x)
        plan.allCopies = IsCopy(lists, x);
    if (plan.allCopies) {
        plan.copyFrom.resize(columns);
        for (size_t x = 0; x < columns; ++x)
            plan.copyFrom[x] = lists.items[lists.first[x]].pixel;
        return plan;
    }
    // Each column's lowest and highest source pixel; the longest run sets the groups of all.
    std::vector<int32_t> lo(columns, 0), hi(columns, 0);
    int32_t longest = 1;
    for (size_t x = 0; x < columns; ++x) {
        const size_t first = lists.first[x], end = lists.first[x + 1];
        // An empty column keeps lo = hi = 0 and does not lengthen the run.
        if (first == end)
            continue;
        lo[x] = hi[x] = lists.items[first].pixel;
        for (size_t k = first; k < end; ++k) {
            lo[x] = std::min(lo[x], lists.items[k].pixel);
            hi[x] = std::max(hi[x], lists.items[k].pixel);
        }
        longest = std::max(longest, hi[x] - lo[x] + 1);
    }
    // Rounds up to whole groups of four pixels: a longest run of 6 pixels gives 2 groups, so every
    // column reads 8 pixels.
    const int32_t groups = (longest + 3) / 4;
    const size_t runLength = static_cast<size_t>(groups) * 4;
    // A run wider than the row cannot fit inside it, so the plan gets no dense columns.
    if (runLength > static_cast<size_t>(srcWidth))
        return plan;
    plan.groups = groups;
    plan.start.assign(columns, 0);
    plan.weights.assign(columns * runLength * 4, 0);
    plan.rcp.resize(columns * 4);
    plan.limit.resize(columns * 4);
    plan.dense.assign(columns, 0);
    plan.allDense = true;
    std::vector<int32_t> run;
    for (size_t x = 0; x < columns; ++x) {
        const TDivisor& dv = lists.divisor[x];
        // Each per-column value is stored four times, once per channel, so FourColumns can load
        // two columns as eight floats.
        std::fill_n(&plan.rcp[x * 4], 4, dv.rcp);
        std::fill_n(&plan.limit[x * 4], 4, 255.0f * static_cast<float>(dv.d));
        // Pixels past the column's own run get weight 0; the run moves left where it would pass
        // the row's end.
        const int32_t start = std::min(lo[x], srcWidth - static_cast<int32_t>(runLength));
        run.assign(runLength, 0);
        for (size_t k = lists.first[x]; k < lists.first[x + 1]; ++k)
            run[static_cast<size_t>(lists.items[k].pixel - start)] += lists.items[k].weight;
        // A column goes to plain code when its reciprocal is unusable or a summed weight does not
        // fit 16 bits, since madd multiplies 16-bit weights.
        if (!dv.rcpOk || std::any_of(run.begin(), run.end(), [](int32_t w) { return w < -32768 || w > 32767; })) {
            plan.allDense = false;
            continue;
        }
        plan.start[x] = start;
        int16_t* w = &plan.weights[x * runLength * 4];
        // Each group gets 16 weights: (w0, w1) four times for the low half, then (w2, w3) four
        // times for the high half. Run weights 3 5 7 9 give 3 5 3 5 3 5 3 5 7 9 7 9 7 9 7 9.
        for (size_t g = 0; g < runLength; g += 4)
            for (size_t half = 0; half < 2; ++half)
                for (int k = 0; k < 4; ++k) {
                    *w++ = static_cast<int16_t>(run[g + half * 2]);
                    *w++ = static_cast<int16_t>(run[g + half * 2 + 1]);
                }
        plan.dense[x] = 1;
    }
    return plan;
}

TBitmapView ViewOf(QImage& image)
{
    // Non-const bits() detaches a shared QImage, so writes through the view reach only this image.
    return {image.bits(), image.bytesPerLine(), image.width(), image.height()};
}

TBitmapView ViewOf(const QImage& image)
{
    // Read-only use: the const_cast never leads to a write.
    return {const_cast<uint8_t*>(image.constBits()), image.bytesPerLine(), image.width(), image.height()};
}

namespace {

// One destination pixel of the horizontal pass from its contributor list.
inline void HorizontalPixelPlain(const uint8_t* s, uint8_t* d, const TCListList& lists, int x)
{
    // Sums each channel times its weight in 32 bits, then TDivisor::Finish turns each sum into a
    // byte. An empty list sums to 0.
    const TContributor* items = lists.items.data();
    int32_t b = 0, g = 0, r = 0, a = 0;
    for (size_t k = lists.first[x]; k < lists.first[x + 1]; ++k) {
        const uint8_t* p = s + static_cast<size_t>(items[k].pixel) * 4;
        const int32_t w = items[k].weight;
        b += p[0] * w;
        g += p[1] * w;
        r += p[2] * w;
        a += p[3] * w;
    }
    const TDivisor& dv = lists.divisor[x];
    d[0] = dv.Finish(b);
    d[1] = dv.Finish(g);
    d[2] = dv.Finish(r);
    d[3] = dv.Finish(a);
}

void HorizontalRowsPlain(const TBitmapView& src, const TBitmapView& work, const TCListList& lists, int startY,
                         int rowCount)
{
    // Rows depend only on their own source row, so row ranges can run in any order or
    // concurrently.
    for (int y = startY; y < startY + rowCount; ++y) {
        const uint8_t* s = src.Row(y);
        uint8_t* d = work.Row(y);
        for (int x = 0; x < work.width; ++x)
            HorizontalPixelPlain(s, d + static_cast<size_t>(x) * 4, lists, x);
    }
}

void VerticalRowPlain(const TBitmapView& work, uint8_t* d, const TCListList& lists, int y, size_t from,
                      size_t to)
{
    // Treats every byte position alike, whatever its channel, so it can also finish the tail that
    // the SIMD loops leave.
    const TDivisor& dv = lists.divisor[y];
    for (size_t i = from; i < to; ++i) {
        int32_t sum = 0;
        for (size_t k = lists.first[y]; k < lists.first[y + 1]; ++k)
            sum += work.Row(lists.items[k].pixel)[i] * lists.items[k].weight;
        d[i] = dv.Finish(sum);
    }
}

#if defined(VORN_RESAMPLE_X86)

// Two 16-bit weights side by side, as _mm_madd_epi16 pairs them with two interleaved pixels.
inline int32_t PackedPair(int32_t w0, int32_t w1)
{
    // w0 is masked so its sign bits do not overwrite w1: w0 = -3 and w1 = 5 give 0x0005FFFD. Both
    // must fit 16 bits.
    return static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) | (static_cast<uint32_t>(w0) & 0xFFFF));
}
inline __m128i WeightPair(int32_t w0, int32_t w1) { return _mm_set1_epi32(PackedPair(w0, w1)); }

// The source rows of destination row y's contributors and their weights, in pairs (packed as
// PackedPair); an odd last one is paired with a zero weight on the same row.
void PairContributors(const TBitmapView& work, const TCListList& lists, int y, std::vector<const uint8_t*>& rows,
                      std::vector<int32_t>& weights)
{
    rows.clear();
    weights.clear();
    for (size_t k = lists.first[y]; k < lists.first[y + 1]; k += 2) {
        const TContributor& c0 = lists.items[k];
        const bool pair = k + 1 < lists.first[y + 1];
        // An odd last contributor is paired with its own row, so the second load reads valid
        // memory and adds nothing through its zero weight.
        const TContributor& c1 = pair ? lists.items[k + 1] : c0;
        rows.push_back(work.Row(c0.pixel));
        rows.push_back(work.Row(c1.pixel));
        weights.push_back(PackedPair(c0.weight, pair ? c1.weight : 0));
    }
}

// Four channel sums to four bytes (valid while the divisor is floatOk), packed in the low 32 bits.
inline __m128i FinishFloat(__m128i sums, __m128 divisor, __m128 limit)
{
    __m128 f = _mm_cvtepi32_ps(sums);
    // Clamping to 0 .. 255 * d before dividing keeps the truncated quotient within 0 .. 255, so
    // the caller's saturating packs leave it unchanged.
    f = _mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), limit);
    return _mm_cvttps_epi32(_mm_div_ps(f, divisor));
}

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    // memcpy reads four possibly unaligned bytes without type punning.
    std::memcpy(&v, p, 4);
    return v;
}

void HorizontalRowsSse2(const TBitmapView& src, const TBitmapView& work, const TCListList& lists, int startY,
                        int rowCount)
{
    const __m128i zero = _mm_setzero_si128();
    const TContributor* items = lists.items.data();
    for (int y = startY; y < startY + rowCount; ++y) {
        const uint8_t* s = src.Row(y);
        uint8_t* d = work.Row(y);
        for (int x = 0; x < work.width; ++x, d += 4) {
            const TContributor* c = items + lists.first[x];
            const TContributor* end = items + lists.first[x + 1];
            __m128i acc = zero;
            // Takes contributors two at a time; madd multiplies each channel of both pixels by its
            // weight and adds the pair into one 32-bit sum per channel.
            for (; c + 1 < end; c += 2) {
                // bytes a0 b0 a1 b1 a2 b2 a3 b3 widened to 16 bits, times (w0, w1) pairwise
                const __m128i ab =
                    _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(Load32(s + c[0].pixel * 4))),
                                      _mm_cvtsi32_si128(static_cast<int>(Load32(s + c[1].pixel * 4))));
                acc = _mm_add_epi32(
                    acc, _mm_madd_epi16(_mm_unpacklo_epi8(ab, zero), WeightPair(c[0].weight, c[1].weight)));
            }
            // For an odd last contributor, the pixel is widened to four 16-bit lanes, then
            // interleaved with zeros so each channel pairs with weight 0.
            if (c != end) {
                const __m128i a16 =
                    _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(Load32(s + c[0].pixel * 4))), zero);
                acc = _mm_add_epi32(
                    acc, _mm_madd_epi16(_mm_unpacklo_epi16(a16, zero), WeightPair(c[0].weight, 0)));
            }
            const TDivisor& dv = lists.divisor[x];
            // Divisors marked floatOk go through FinishFloat; the others use TDivisor::Finish per
            // channel.
            if (dv.floatOk) {
                __m128i q = FinishFloat(acc, _mm_set1_ps(dv.fd), _mm_set1_ps(255.0f * dv.fd));
                // Two saturating packs narrow the four 32-bit results into the four low bytes.
                q = _mm_packs_epi32(q, q);
                q = _mm_packus_epi16(q, q);
                const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(q));
                std::memcpy(d, &v, 4);
            } else {
                alignas(16) int32_t sums[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(sums), acc);
                for (int k = 0; k < 4; ++k)
                    d[k] = dv.Finish(sums[k]);
            }
        }
    }
}

void VerticalRowsSse2(const TBitmapView& work, const TBitmapView& dst, const TCListList& lists, int startY,
                      int rowCount)
{
    const __m128i zero = _mm_setzero_si128();
    const size_t n = static_cast<size_t>(dst.width) * 4;
    std::vector<const uint8_t*> rows;
    std::vector<int32_t> weights;  // packed pairs, see WeightPair
    for (int y = startY; y < startY + rowCount; ++y) {
        uint8_t* d = dst.Row(y);
        const TDivisor& dv = lists.divisor[y];
        // A copy row takes the named work row unchanged.
        if (IsCopy(lists, static_cast<size_t>(y))) {
            std::memcpy(d, work.Row(lists.items[lists.first[y]].pixel), n);
            continue;
        }
        // Without floatOk, the whole row uses the plain code.
        if (!dv.floatOk) {
            VerticalRowPlain(work, d, lists, y, 0, n);
            continue;
        }
        PairContributors(work, lists, y, rows, weights);
        const __m128 divisor = _mm_set1_ps(dv.fd), limit = _mm_set1_ps(255.0f * dv.fd);
        size_t i = 0;
        // Each step makes 16 bytes: acc0..acc3 hold bytes 0-3, 4-7, 8-11 and 12-15 as 32-bit sums.
        // Interleaving rows a and b pairs each byte with its partner for madd.
        for (; i + 16 <= n; i += 16) {
            __m128i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
            for (size_t p = 0; p < weights.size(); ++p) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p] + i));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p + 1] + i));
                const __m128i lo = _mm_unpacklo_epi8(a, b);
                const __m128i hi = _mm_unpackhi_epi8(a, b);
                const __m128i w = _mm_set1_epi32(weights[p]);
                acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
                acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
                acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
                acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
            }
            const __m128i q01 =
                _mm_packs_epi32(FinishFloat(acc0, divisor, limit), FinishFloat(acc1, divisor, limit));
            const __m128i q23 =
                _mm_packs_epi32(FinishFloat(acc2, divisor, limit), FinishFloat(acc3, divisor, limit));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(q01, q23));
        }
        // Finishes the bytes left after whole 16-byte steps: width 5 gives n = 20, one step, and 4
        // bytes done here.
        VerticalRowPlain(work, d, lists, y, i, n);
    }
}


// ---- AVX2 ----

#define VORN_AVX2 __attribute__((target("avx2")))

// Channel sums of one pixel per 128-bit half to bytes: clamped to 0 .. 255 * d, then
// Trunc((s + 0.5) * (1 / d)) (exact, see TDivisor), as 32-bit integers.
VORN_AVX2 inline __m256i FinishRcp(__m256i sums, __m256 rcp, __m256 limit)
{
    __m256 f = _mm256_cvtepi32_ps(sums);
    f = _mm256_min_ps(_mm256_max_ps(f, _mm256_setzero_ps()), limit);
    // Multiplying by the reciprocal replaces a division; callers use it only for divisors marked
    // rcpOk.
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(f, _mm256_set1_ps(0.5f)), rcp));
}

// The channel sums of one column over its run, G groups of four source pixels: the 16 bytes of a
// group go to both halves, the low half pairs pixels 0 and 1 channel by channel, the high half
// pixels 2 and 3, and _mm256_madd_epi16 multiplies each pair by its two weights and adds them.
template <int G>
VORN_AVX2 inline __m256i RunSums(const uint8_t* s, const int16_t* w, int32_t groups, __m256i spread)
{
    __m256i acc = _mm256_setzero_si256();
    // A G above 0 gives the compiler a fixed loop count to unroll; G = 0 takes the plan's group
    // count at run time.
    const int32_t n = G > 0 ? G : groups;
    for (int32_t g = 0; g < n; ++g) {
        // Each group reads 16 bytes, groups * 16 in all from s, which PlanHorizontal keeps inside
        // the row.
        const __m256i px =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + g * 16)));
        const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + g * 16));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, spread), wv));
    }
    return acc;
}

// Columns x .. x + 3 of one row, all dense.  G > 0 fixes the number of groups at compile time.
template <int G>
VORN_AVX2 inline void FourColumns(const uint8_t* s, uint8_t* d, const THorizontalPlan& plan, int x, __m256i spread)
{
    // Each column's weights take groups * 16 int16 values, matching PlanHorizontal's runLength *
    // 4.
    const size_t stride = static_cast<size_t>(plan.groups) * 16;
    const int16_t* w = plan.weights.data() + static_cast<size_t>(x) * stride;
    const int32_t* start = plan.start.data() + x;
    const __m256i a0 = RunSums<G>(s + static_cast<size_t>(start[0]) * 4, w, plan.groups, spread);
    const __m256i a1 = RunSums<G>(s + static_cast<size_t>(start[1]) * 4, w + stride, plan.groups, spread);
    const __m256i a2 = RunSums<G>(s + static_cast<size_t>(start[2]) * 4, w + 2 * stride, plan.groups, spread);
    const __m256i a3 = RunSums<G>(s + static_cast<size_t>(start[3]) * 4, w + 3 * stride, plan.groups, spread);
    // Halves added: columns x and x + 1 in one register, x + 2 and x + 3 in the other.
    const __m256i s01 =
        _mm256_add_epi32(_mm256_permute2x128_si256(a0, a1, 0x20), _mm256_permute2x128_si256(a0, a1, 0x31));
    const __m256i s23 =
        _mm256_add_epi32(_mm256_permute2x128_si256(a2, a3, 0x20), _mm256_permute2x128_si256(a2, a3, 0x31));
    // Eight floats from x * 4 cover columns x and x + 1, one per half of s01; the next eight cover
    // x + 2 and x + 3.
    const float* rcp = &plan.rcp[static_cast<size_t>(x) * 4];
    const float* limit = &plan.limit[static_cast<size_t>(x) * 4];
    const __m256i q01 = FinishRcp(s01, _mm256_loadu_ps(rcp), _mm256_loadu_ps(limit));
    const __m256i q23 = FinishRcp(s23, _mm256_loadu_ps(rcp + 8), _mm256_loadu_ps(limit + 8));
    // Low half: columns x, x + 2; high half: x + 1, x + 3.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(q01, q23), _mm256_setzero_si256());
    // Interleaving 32-bit units of the two halves puts columns x, x + 1, x + 2 and x + 3 in order
    // for one 16-byte store.
    const __m128i out = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + static_cast<size_t>(x) * 4), out);
}

// Fills rows startY .. startY + rowCount - 1 of work, four dense columns at a time, and hands the
// rest to plain code.
template <int G>
VORN_AVX2 void HorizontalRowsAvx2(const TBitmapView& src, const TBitmapView& work, const TCListList& lists,
                                  const THorizontalPlan& plan, int startY, int rowCount)
{
    // Bytes b0 g0 r0 a0 b1 .. of four pixels to 16-bit (b0, b1), (g0, g1), ... in the low half and
    // the same of pixels 2 and 3 in the high half (-1 gives a zero byte).
    const __m256i spread = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                            8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    const int width = work.width;
    const uint8_t* dense = plan.dense.data();
    for (int y = startY; y < startY + rowCount; ++y) {
        const uint8_t* s = src.Row(y);
        uint8_t* d = work.Row(y);
        int x = 0;
        // With every column dense, the per-column flag checks are skipped.
        if (plan.allDense) {
            for (; x + 4 <= width; x += 4)
                FourColumns<G>(s, d, plan, x, spread);
        } else {
            // If any of the four columns is not dense, all four go to the plain code.
            for (; x + 4 <= width; x += 4) {
                if (dense[x] && dense[x + 1] && dense[x + 2] && dense[x + 3]) {
                    FourColumns<G>(s, d, plan, x, spread);
                } else {
                    for (int k = x; k < x + 4; ++k)
                        HorizontalPixelPlain(s, d + static_cast<size_t>(k) * 4, lists, k);
                }
            }
        }
        // The last width % 4 columns always use plain code: width 10 leaves columns 8 and 9.
        for (; x < width; ++x)
            HorizontalPixelPlain(s, d + static_cast<size_t>(x) * 4, lists, x);
    }
}

VORN_AVX2 void VerticalRowsAvx2(const TBitmapView& work, const TBitmapView& dst, const TCListList& lists,
                                int startY, int rowCount)
{
    const __m256i zero = _mm256_setzero_si256();
    const size_t n = static_cast<size_t>(dst.width) * 4;
    std::vector<const uint8_t*> rows;
    std::vector<int32_t> weights;  // packed pairs, see WeightPair
    for (int y = startY; y < startY + rowCount; ++y) {
        uint8_t* d = dst.Row(y);
        const TDivisor& dv = lists.divisor[y];
        if (IsCopy(lists, static_cast<size_t>(y))) {
            // Cleared before each switch to plain code, for the reason given below the main loop.
            _mm256_zeroupper();
            std::memcpy(d, work.Row(lists.items[lists.first[y]].pixel), n);
            continue;
        }
        if (!dv.rcpOk) {
            _mm256_zeroupper();
            VerticalRowPlain(work, d, lists, y, 0, n);
            continue;
        }
        _mm256_zeroupper();  // plain code follows
        PairContributors(work, lists, y, rows, weights);
        // This path needs rcpOk rather than floatOk, and its limit comes from the integer divisor
        // d.
        const __m256 rcp = _mm256_set1_ps(dv.rcp), limit = _mm256_set1_ps(255.0f * static_cast<float>(dv.d));
        const size_t pairs = weights.size();
        size_t i = 0;
        // Each step makes 32 bytes. Unpacking stays within each 128-bit half, so each accumulator
        // holds four byte positions of each half.
        for (; i + 32 <= n; i += 32) {
            __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
            for (size_t p = 0; p < pairs; ++p) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p] + i));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p + 1] + i));
                const __m256i lo = _mm256_unpacklo_epi8(a, b);
                const __m256i hi = _mm256_unpackhi_epi8(a, b);
                const __m256i w = _mm256_set1_epi32(weights[p]);
                acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
                acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
                acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
                acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
            }
            // Every step works within 128-bit halves, so the packs put the bytes back in order.
            const __m256i q01 = _mm256_packs_epi32(FinishRcp(acc0, rcp, limit), FinishRcp(acc1, rcp, limit));
            const __m256i q23 = _mm256_packs_epi32(FinishRcp(acc2, rcp, limit), FinishRcp(acc3, rcp, limit));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_packus_epi16(q01, q23));
        }
        // Plain code after 256-bit code runs slowly until the upper halves are cleared (the
        // compiler does not always do it here).
        _mm256_zeroupper();
        // Bytes after the last whole 32-byte step use plain code.
        VerticalRowPlain(work, d, lists, y, i, n);
    }
}

#undef VORN_AVX2

#endif

}  // namespace

void HorizontalRows(const TBitmapView& src, const TBitmapView& work, const TCListList& lists,
                    const THorizontalPlan& plan, int startY, int rowCount)
{
#if defined(VORN_RESAMPLE_X86)
    const TSimdLevel level = ResampleSimdLevel();
    // Only a plan built at Avx2 can have allCopies set. Each destination pixel is then a straight
    // 4-byte copy of its source pixel.
    if (level == TSimdLevel::Avx2 && plan.allCopies) {
        for (int y = startY; y < startY + rowCount; ++y) {
            const uint8_t* s = src.Row(y);
            uint8_t* d = work.Row(y);
            for (size_t x = 0; x < plan.copyFrom.size(); ++x)
                std::memcpy(d + x * 4, s + static_cast<size_t>(plan.copyFrom[x]) * 4, 4);
        }
        return;
    }
    // The dense list matches the width only when PlanHorizontal ran at Avx2 and the run fit the
    // row; otherwise this path is skipped.
    if (level == TSimdLevel::Avx2 && plan.dense.size() == static_cast<size_t>(work.width)) {
        // One, two or three groups get fixed-count variants; more groups use the run-time count.
        switch (plan.groups) {
        case 1: HorizontalRowsAvx2<1>(src, work, lists, plan, startY, rowCount); break;
        case 2: HorizontalRowsAvx2<2>(src, work, lists, plan, startY, rowCount); break;
        case 3: HorizontalRowsAvx2<3>(src, work, lists, plan, startY, rowCount); break;
        default: HorizontalRowsAvx2<0>(src, work, lists, plan, startY, rowCount); break;
        }
        return;
    }
    // The SSE2 code packs weights in 16-bit pairs and is used only when lists.smallWeights is set.
    if (level >= TSimdLevel::Sse2 && lists.smallWeights) {
        HorizontalRowsSse2(src, work, lists, startY, rowCount);
        return;
    }
#else
    (void)plan;
#endif
    HorizontalRowsPlain(src, work, lists, startY, rowCount);
}

void VerticalRows(const TBitmapView& work, const TBitmapView& dst, const TCListList& lists, int startY,
                  int rowCount)
{
#if defined(VORN_RESAMPLE_X86)
    const TSimdLevel level = ResampleSimdLevel();
    // Both SIMD vertical paths use packed 16-bit weight pairs, so both require lists.smallWeights.
    if (level == TSimdLevel::Avx2 && lists.smallWeights) {
        VerticalRowsAvx2(work, dst, lists, startY, rowCount);
        return;
    }
    if (level >= TSimdLevel::Sse2 && lists.smallWeights) {
        VerticalRowsSse2(work, dst, lists, startY, rowCount);
        return;
    }
#endif
    // Plain fallback: each row over all width * 4 bytes.
    for (int y = startY; y < startY + rowCount; ++y)
        VerticalRowPlain(work, dst.Row(y), lists, y, 0, static_cast<size_t>(dst.width) * 4);
}

}  // namespace vorn
