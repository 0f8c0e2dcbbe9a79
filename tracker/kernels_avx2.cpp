// Built with -mavx2 and run only where the processor has it. OpenCV's headers
// give code outside OpenCV only its baseline vectors, so the 256-bit set is
// asked for here, in its own namespace of the vector helpers.
#define CV_CPU_DISPATCH_MODE AVX2
#define CV_AVX2 1
#define CV_AVX 1
#define CV_FMA3 1
#define CV_POPCNT 1
#define CV_SSE4_2 1
#define CV_SSE4_1 1
#define CV_SSSE3 1
#define CV_SSE3 1
#include <immintrin.h>

#include "kernels.h"
#include "simd.h"

namespace vexa::kernels {

#if CV_SIMD256
int projectRowWide(const unsigned char* hsv, unsigned char* mask, unsigned char* projection, int cols,
                   const int low[3], const int high[3], const HueRun* runs, int runCount, const HueSteps* steps,
                   unsigned* atLeast) {
    const cv::v_uint8x32 lowH = cv::v256_setall_u8(static_cast<uchar>(low[0]));
    const cv::v_uint8x32 highH = cv::v256_setall_u8(static_cast<uchar>(high[0]));
    const cv::v_uint8x32 lowS = cv::v256_setall_u8(static_cast<uchar>(low[1]));
    const cv::v_uint8x32 highS = cv::v256_setall_u8(static_cast<uchar>(high[1]));
    const cv::v_uint8x32 lowV = cv::v256_setall_u8(static_cast<uchar>(low[2]));
    const cv::v_uint8x32 highV = cv::v256_setall_u8(static_cast<uchar>(high[2]));
    // Per step, the mask's pixels of at least that hue, counted in bytes that
    // are added up before they can overflow.
    cv::v_uint8x32 counted[HueSteps::kMost];
    const int stepCount = steps ? steps->count : 0;
    for (int k = 0; k < stepCount; ++k) counted[k] = cv::v256_setzero_u8();
    const auto addUp = [&] {
        for (int k = 0; k < stepCount; ++k) {
            cv::v_uint16x16 lower, upper;
            cv::v_expand(counted[k], lower, upper);
            atLeast[k] += cv::v_reduce_sum(cv::v_add(lower, upper));
            counted[k] = cv::v256_setzero_u8();
        }
    };
    int x = 0, untilAddUp = 255;
    for (; x + 32 <= cols; x += 32) {
        cv::v_uint8x32 h, s, v;
        cv::v_load_deinterleave(hsv + 3 * x, h, s, v);
        const cv::v_uint8x32 in = cv::v_and(cv::v_and(cv::v_and(cv::v_ge(h, lowH), cv::v_le(h, highH)),
                                                      cv::v_and(cv::v_ge(s, lowS), cv::v_le(s, highS))),
                                            cv::v_and(cv::v_ge(v, lowV), cv::v_le(v, highV)));
        cv::v_uint8x32 value = cv::v256_setzero_u8();
        for (int r = 0; r < runCount; ++r) {
            const cv::v_uint8x32 first = cv::v256_setall_u8(static_cast<uchar>(runs[r].first));
            const cv::v_uint8x32 last = cv::v256_setall_u8(static_cast<uchar>(runs[r].last));
            value = cv::v_or(value, cv::v_and(cv::v_and(cv::v_ge(h, first), cv::v_le(h, last)),
                                              cv::v256_setall_u8(runs[r].value)));
        }
        cv::v_store(mask + x, in);
        cv::v_store(projection + x, cv::v_and(value, in));
        if (!stepCount) continue;
        for (int k = 0; k < stepCount; ++k)
            counted[k] = cv::v_sub_wrap(counted[k], cv::v_and(in, cv::v_ge(h, cv::v256_setall_u8(steps->first[k]))));
        if (--untilAddUp == 0) {
            addUp();
            untilAddUp = 255;
        }
    }
    if (stepCount) addUp();
    return x;
}

int greyToColourWide(const unsigned char* grey, unsigned char* colour, int cols) {
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        const cv::v_uint8x32 level = cv::v256_load(grey + x);
        cv::v_store_interleave(colour + 3 * x, level, level, level);
    }
    return x;
}

int firstChannelWide(const unsigned char* pixels, unsigned char* channel, int cols) {
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        cv::v_uint8x32 a, b, c;
        cv::v_load_deinterleave(pixels + 3 * x, a, b, c);
        cv::v_store(channel + x, a);
    }
    return x;
}

int hsvRowWide(const unsigned char* bgr, unsigned char* hsv, unsigned char* hue, int cols) {
    constexpr int kShift = 12;
    // The tables' entries computed instead of gathered (gathers are slow on
    // many processors). The float quotient is correctly rounded and within a
    // sixteenth of the distance from any tie, and no quotient of these
    // numerators by 1..255 is a tie, so it rounds as the tables' doubles did.
    // A divisor of 0 gives 0.
    const __m256 hueNumerator = _mm256_set1_ps(static_cast<float>((180 << kShift) / 6));
    const __m256 saturationNumerator = _mm256_set1_ps(static_cast<float>(255 << kShift));
    const __m256i zero = _mm256_setzero_si256();
    const auto quotient = [&](const __m256& numerator, __m256i divisor) {
        const __m256i rounded = _mm256_cvtps_epi32(_mm256_div_ps(numerator, _mm256_cvtepi32_ps(divisor)));
        return _mm256_andnot_si256(_mm256_cmpeq_epi32(divisor, zero), rounded);
    };
    const __m256i half = _mm256_set1_epi32(1 << (kShift - 1)), fullTurn = _mm256_set1_epi32(180);
    // packs and packus work within 128-bit halves; this puts the quarters back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    alignas(32) unsigned char planes[5][32];  // b, g, r, value, spread
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        cv::v_uint8x32 b, g, r;
        cv::v_load_deinterleave(bgr + 3 * x, b, g, r);
        const cv::v_uint8x32 v = cv::v_max(b, cv::v_max(g, r));
        const cv::v_uint8x32 spread = cv::v_sub(v, cv::v_min(b, cv::v_min(g, r)));
        cv::v_store_aligned(planes[0], b);
        cv::v_store_aligned(planes[1], g);
        cv::v_store_aligned(planes[2], r);
        cv::v_store_aligned(planes[3], v);
        cv::v_store_aligned(planes[4], spread);
        __m256i hues[4], saturations[4];
        for (int q = 0; q < 4; ++q) {
            const auto widen = [&](int plane) {
                return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(planes[plane] + 8 * q)));
            };
            const __m256i B = widen(0), G = widen(1), R = widen(2), V = widen(3), D = widen(4);
            const __m256i fromRed = _mm256_sub_epi32(G, B);
            const __m256i fromGreen = _mm256_add_epi32(_mm256_sub_epi32(B, R), _mm256_slli_epi32(D, 1));
            const __m256i fromBlue = _mm256_add_epi32(_mm256_sub_epi32(R, G), _mm256_slli_epi32(D, 2));
            const __m256i numerator = _mm256_blendv_epi8(
                _mm256_blendv_epi8(fromBlue, fromGreen, _mm256_cmpeq_epi32(V, G)), fromRed, _mm256_cmpeq_epi32(V, R));
            __m256i h = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(numerator, quotient(hueNumerator, D)), half), kShift);
            hues[q] = _mm256_add_epi32(h, _mm256_and_si256(_mm256_cmpgt_epi32(zero, h), fullTurn));
            saturations[q] = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(D, quotient(saturationNumerator, V)), half), kShift);
        }
        const auto bytes = [&](const __m256i* quarters) {
            const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(quarters[0], quarters[1]),
                                                       _mm256_packs_epi32(quarters[2], quarters[3]));
            return cv::v_uint8x32(_mm256_permutevar8x32_epi32(packed, order));
        };
        const cv::v_uint8x32 h8 = bytes(hues), s8 = bytes(saturations);
        cv::v_store_interleave(hsv + 3 * x, h8, s8, v);
        cv::v_store(hue + x, h8);
    }
    return x;
}

int motionRowWide(const unsigned char* bgr, unsigned char* grey, const unsigned char* before, unsigned char* moved,
                  int cols, int threshold) {
    // Pairs (b, g) and (r, 1) against (3735, 19235) and (9798, 16384): one
    // multiply-add each gives the sum before the shift.
    const cv::v_int16x16 blueGreen = cv::v_reinterpret_as_s16(cv::v256_setall_s32((19235 << 16) | 3735));
    const cv::v_int16x16 redHalf = cv::v_reinterpret_as_s16(cv::v256_setall_s32((16384 << 16) | 9798));
    const cv::v_int16x16 one = cv::v256_setall_s16(1);
    const cv::v_uint8x32 limit = cv::v256_setall_u8(static_cast<uchar>(threshold));
    const auto greyOf = [&](const cv::v_uint16x16& b, const cv::v_uint16x16& g, const cv::v_uint16x16& r) {
        cv::v_int16x16 bgLow, bgHigh, rLow, rHigh;
        cv::v_zip(cv::v_reinterpret_as_s16(b), cv::v_reinterpret_as_s16(g), bgLow, bgHigh);
        cv::v_zip(cv::v_reinterpret_as_s16(r), one, rLow, rHigh);
        const cv::v_int32x8 low = cv::v_shr<15>(cv::v_add(cv::v_dotprod(bgLow, blueGreen), cv::v_dotprod(rLow, redHalf)));
        const cv::v_int32x8 high =
            cv::v_shr<15>(cv::v_add(cv::v_dotprod(bgHigh, blueGreen), cv::v_dotprod(rHigh, redHalf)));
        return cv::v_reinterpret_as_u16(cv::v_pack(low, high));
    };
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        cv::v_uint8x32 b, g, r;
        cv::v_load_deinterleave(bgr + 3 * x, b, g, r);
        cv::v_uint16x16 b0, b1, g0, g1, r0, r1;
        cv::v_expand(b, b0, b1);
        cv::v_expand(g, g0, g1);
        cv::v_expand(r, r0, r1);
        const cv::v_uint8x32 level = cv::v_pack(greyOf(b0, g0, r0), greyOf(b1, g1, r1));
        cv::v_store(grey + x, level);
        cv::v_store(moved + x, cv::v_gt(cv::v_absdiff(level, cv::v256_load(before + x)), limit));
    }
    return x;
}

int nonZeroWide(const unsigned char* row, int cols, int& count) {
    const cv::v_uint8x32 zero = cv::v256_setzero_u8();
    // Zero bytes counted per lane, added up before a lane can overflow.
    cv::v_uint8x32 zeros = zero;
    int x = 0, untilAddUp = 255;
    const auto addUp = [&] {
        cv::v_uint16x16 lower, upper;
        cv::v_expand(zeros, lower, upper);
        count -= static_cast<int>(cv::v_reduce_sum(cv::v_add(lower, upper)));
        zeros = zero;
        untilAddUp = 255;
    };
    for (; x + 32 <= cols; x += 32) {
        zeros = cv::v_sub_wrap(zeros, cv::v_eq(cv::v256_load(row + x), zero));  // -(-1)
        count += 32;
        if (--untilAddUp == 0) addUp();
    }
    addUp();
    return x;
}
#else
#error "256-bit vectors asked for but not given"
#endif

}  // namespace vexa::kernels
