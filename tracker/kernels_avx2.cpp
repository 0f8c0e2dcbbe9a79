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
    const cv::v_int32x8 half = cv::v256_setall_s32(1 << (kShift - 1));
    const cv::v_int32x8 zero = cv::v256_setzero_s32();
    const cv::v_int32x8 fullTurn = cv::v256_setall_s32(180);
    const cv::v_int16x16 two = cv::v256_setall_s16(2), four = cv::v256_setall_s16(4);
    // The tables' entries computed instead of gathered (gathers are slow on
    // many processors): a reciprocal refined by one Newton step gives the
    // nearest integer to numerator / divisor or one next to it, whatever the
    // processor's approximation; the remainder then picks the nearest, which
    // no quotient of these numerators by 1..255 ties. A divisor of 0 gives 0.
    constexpr int kHueNumerator = (180 << kShift) / 6, kSaturationNumerator = 255 << kShift;
    const __m256 twos = _mm256_set1_ps(2.0f);
    const auto quotient = [&](int numerator, const cv::v_int32x8& divisor) {
        const __m256 d = _mm256_cvtepi32_ps(divisor.val);
        __m256 reciprocal = _mm256_rcp_ps(d);
        reciprocal = _mm256_mul_ps(reciprocal, _mm256_sub_ps(twos, _mm256_mul_ps(d, reciprocal)));
        cv::v_int32x8 rounded(
            _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_set1_ps(static_cast<float>(numerator)), reciprocal)));
        // Twice the remainder against the divisor: beyond it either way, the neighbour is nearer.
        const cv::v_int32x8 twiceRemainder =
            cv::v_shl<1>(cv::v_sub(cv::v256_setall_s32(numerator), cv::v_mul(rounded, divisor)));
        rounded = cv::v_add(rounded, cv::v_and(cv::v_gt(twiceRemainder, divisor), cv::v256_setall_s32(1)));
        rounded = cv::v_sub(rounded, cv::v_and(cv::v_lt(twiceRemainder, cv::v_sub(zero, divisor)),
                                               cv::v256_setall_s32(1)));
        return cv::v_and(rounded, cv::v_ne(divisor, zero));
    };
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        cv::v_uint8x32 b, g, r;
        cv::v_load_deinterleave(bgr + 3 * x, b, g, r);
        const cv::v_uint8x32 v = cv::v_max(b, cv::v_max(g, r));
        const cv::v_uint8x32 spread = cv::v_sub(v, cv::v_min(b, cv::v_min(g, r)));
        const cv::v_uint8x32 isRed = cv::v_eq(v, r), isGreen = cv::v_eq(v, g);
        cv::v_uint16x16 b16[2], g16[2], r16[2], d16[2], v16[2], red16[2], green16[2];
        cv::v_expand(b, b16[0], b16[1]);
        cv::v_expand(g, g16[0], g16[1]);
        cv::v_expand(r, r16[0], r16[1]);
        cv::v_expand(spread, d16[0], d16[1]);
        cv::v_expand(v, v16[0], v16[1]);
        cv::v_expand(isRed, red16[0], red16[1]);
        cv::v_expand(isGreen, green16[0], green16[1]);
        cv::v_int16x16 hues[2], saturations[2];
        for (int part = 0; part < 2; ++part) {
            const cv::v_int16x16 bs = cv::v_reinterpret_as_s16(b16[part]), gs = cv::v_reinterpret_as_s16(g16[part]),
                                 rs = cv::v_reinterpret_as_s16(r16[part]), ds = cv::v_reinterpret_as_s16(d16[part]);
            // Masks widened from 0xFF to 0x00FF: make them whole lanes.
            const cv::v_int16x16 red = cv::v_ne(cv::v_reinterpret_as_s16(red16[part]), cv::v256_setzero_s16());
            const cv::v_int16x16 green = cv::v_ne(cv::v_reinterpret_as_s16(green16[part]), cv::v256_setzero_s16());
            const cv::v_int16x16 fromRed = cv::v_sub(gs, bs);
            const cv::v_int16x16 fromGreen = cv::v_add(cv::v_sub(bs, rs), cv::v_mul_wrap(ds, two));
            const cv::v_int16x16 fromBlue = cv::v_add(cv::v_sub(rs, gs), cv::v_mul_wrap(ds, four));
            const cv::v_int16x16 numerator = cv::v_select(red, fromRed, cv::v_select(green, fromGreen, fromBlue));
            cv::v_int32x8 n32[2], d32[2];
            cv::v_expand(numerator, n32[0], n32[1]);
            cv::v_expand(ds, d32[0], d32[1]);
            cv::v_uint32x8 v32[2];
            cv::v_expand(v16[part], v32[0], v32[1]);
            cv::v_int32x8 h32[2], s32[2];
            for (int quarter = 0; quarter < 2; ++quarter) {
                const cv::v_int32x8 spread32 = d32[quarter];
                const cv::v_int32x8 value32 = cv::v_reinterpret_as_s32(v32[quarter]);
                cv::v_int32x8 h = cv::v_mul(n32[quarter], quotient(kHueNumerator, spread32));
                h = cv::v_shr<kShift>(cv::v_add(h, half));
                h32[quarter] = cv::v_add(h, cv::v_and(cv::v_lt(h, zero), fullTurn));
                const cv::v_int32x8 s = cv::v_mul(spread32, quotient(kSaturationNumerator, value32));
                s32[quarter] = cv::v_shr<kShift>(cv::v_add(s, half));
            }
            hues[part] = cv::v_pack(h32[0], h32[1]);
            saturations[part] = cv::v_pack(s32[0], s32[1]);
        }
        const cv::v_uint8x32 h8 = cv::v_pack_u(hues[0], hues[1]);
        const cv::v_uint8x32 s8 = cv::v_pack_u(saturations[0], saturations[1]);
        cv::v_store_interleave(hsv + 3 * x, h8, s8, v);
        cv::v_store(hue + x, h8);
    }
    return x;
}
#else
#error "256-bit vectors asked for but not given"
#endif

}  // namespace vexa::kernels
