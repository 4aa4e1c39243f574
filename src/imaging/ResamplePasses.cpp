#include "imaging/ResamplePasses.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorn {

TBitmapView ViewOf(QImage& image)
{
    return {image.bits(), image.bytesPerLine(), image.width(), image.height()};
}

TBitmapView ViewOf(const QImage& image)
{
    // Read-only use: the const_cast never leads to a write.
    return {const_cast<uint8_t*>(image.constBits()), image.bytesPerLine(), image.width(), image.height()};
}

namespace {

void HorizontalRowsPlain(const TBitmapView& src, const TBitmapView& work, const TCListList& lists, int startY,
                         int rowCount)
{
    const TContributor* items = lists.items.data();
    for (int y = startY; y < startY + rowCount; ++y) {
        const uint8_t* s = src.Row(y);
        uint8_t* d = work.Row(y);
        for (int x = 0; x < work.width; ++x, d += 4) {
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
    }
}

void VerticalRowPlain(const TBitmapView& work, uint8_t* d, const TCListList& lists, int y, size_t from,
                      size_t to)
{
    const TDivisor& dv = lists.divisor[y];
    for (size_t i = from; i < to; ++i) {
        int32_t sum = 0;
        for (size_t k = lists.first[y]; k < lists.first[y + 1]; ++k)
            sum += work.Row(lists.items[k].pixel)[i] * lists.items[k].weight;
        d[i] = dv.Finish(sum);
    }
}

#if defined(__SSE2__)

// Two 16-bit weights side by side, as _mm_madd_epi16 pairs them with two interleaved pixels.
inline int32_t PackedPair(int32_t w0, int32_t w1)
{
    return static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) | (static_cast<uint32_t>(w0) & 0xFFFF));
}
inline __m128i WeightPair(int32_t w0, int32_t w1) { return _mm_set1_epi32(PackedPair(w0, w1)); }

// Four channel sums to four bytes (valid while the divisor is floatOk), packed in the low 32 bits.
inline __m128i FinishFloat(__m128i sums, __m128 divisor, __m128 limit)
{
    __m128 f = _mm_cvtepi32_ps(sums);
    f = _mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), limit);
    return _mm_cvttps_epi32(_mm_div_ps(f, divisor));
}

inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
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
            for (; c + 1 < end; c += 2) {
                // bytes a0 b0 a1 b1 a2 b2 a3 b3 widened to 16 bits, times (w0, w1) pairwise
                const __m128i ab =
                    _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(Load32(s + c[0].pixel * 4))),
                                      _mm_cvtsi32_si128(static_cast<int>(Load32(s + c[1].pixel * 4))));
                acc = _mm_add_epi32(
                    acc, _mm_madd_epi16(_mm_unpacklo_epi8(ab, zero), WeightPair(c[0].weight, c[1].weight)));
            }
            if (c != end) {
                const __m128i a16 =
                    _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(Load32(s + c[0].pixel * 4))), zero);
                acc = _mm_add_epi32(
                    acc, _mm_madd_epi16(_mm_unpacklo_epi16(a16, zero), WeightPair(c[0].weight, 0)));
            }
            const TDivisor& dv = lists.divisor[x];
            if (dv.floatOk) {
                __m128i q = FinishFloat(acc, _mm_set1_ps(dv.fd), _mm_set1_ps(255.0f * dv.fd));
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
        if (!dv.floatOk) {
            VerticalRowPlain(work, d, lists, y, 0, n);
            continue;
        }
        // Contributors in pairs; an odd last one is paired with a zero weight on the same row.
        rows.clear();
        weights.clear();
        for (size_t k = lists.first[y]; k < lists.first[y + 1]; k += 2) {
            const TContributor& c0 = lists.items[k];
            const bool pair = k + 1 < lists.first[y + 1];
            const TContributor& c1 = pair ? lists.items[k + 1] : c0;
            rows.push_back(work.Row(c0.pixel));
            rows.push_back(work.Row(c1.pixel));
            weights.push_back(PackedPair(c0.weight, pair ? c1.weight : 0));
        }
        const __m128 divisor = _mm_set1_ps(dv.fd), limit = _mm_set1_ps(255.0f * dv.fd);
        size_t i = 0;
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
        VerticalRowPlain(work, d, lists, y, i, n);
    }
}

#endif

}  // namespace

void HorizontalRows(const TBitmapView& src, const TBitmapView& work, const TCListList& lists, int startY,
                    int rowCount)
{
#if defined(__SSE2__)
    if (lists.smallWeights) {
        HorizontalRowsSse2(src, work, lists, startY, rowCount);
        return;
    }
#endif
    HorizontalRowsPlain(src, work, lists, startY, rowCount);
}

void VerticalRows(const TBitmapView& work, const TBitmapView& dst, const TCListList& lists, int startY,
                  int rowCount)
{
#if defined(__SSE2__)
    if (lists.smallWeights) {
        VerticalRowsSse2(work, dst, lists, startY, rowCount);
        return;
    }
#endif
    for (int y = startY; y < startY + rowCount; ++y)
        VerticalRowPlain(work, dst.Row(y), lists, y, 0, static_cast<size_t>(dst.width) * 4);
}

}  // namespace vorn
