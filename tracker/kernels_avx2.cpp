// SPDX-License-Identifier: MIT
// The 256-bit tier. Built with -mavx2 and run only where the processor has it:
// nothing here runs before kernels.cpp has checked. OpenCV's headers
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

#include <algorithm>

#include "bitRows.h"
#include "kernels.h"
#include "simd.h"

namespace vexa::kernels {

#if CV_SIMD256
namespace {

__m256i loadBytes(const unsigned char* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
void storeBytes(unsigned char* at, __m256i bytes) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes); }

// The sum of all 32 bytes.
unsigned byteSum(__m256i bytes) {
    const __m256i sums = _mm256_sad_epu8(bytes, _mm256_setzero_si256());  // four sums of eight
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<unsigned>(_mm_cvtsi128_si32(halves) + _mm_extract_epi32(halves, 2));
}

// Adds to counts[first..first+7] the pixels of `bins` (32 bytes a step) that
// hold those bins; eight at a time, so that the counters stay in registers.
template <int kFirst>
void countEightBins(const unsigned char* bins, int steps, unsigned* counts) {
    __m256i c0 = _mm256_setzero_si256(), c1 = c0, c2 = c0, c3 = c0, c4 = c0, c5 = c0, c6 = c0, c7 = c0;
    for (int done = 0; done < steps;) {
        // Byte counters are added up before they can overflow.
        const int until = std::min(steps, done + 255);
        for (; done < until; ++done) {
            const __m256i bin = loadBytes(bins + 32 * done);
            c0 = _mm256_sub_epi8(c0, _mm256_cmpeq_epi8(bin, _mm256_set1_epi8(kFirst)));
            c1 = _mm256_sub_epi8(c1, _mm256_cmpeq_epi8(bin, _mm256_set1_epi8(kFirst + 1)));
            c2 = _mm256_sub_epi8(c2, _mm256_cmpeq_epi8(bin, _mm256_set1_epi8(kFirst + 2)));
            c3 = _mm256_sub_epi8(c3, _mm256_cmpeq_epi8(bin, _mm256_set1_epi8(kFirst + 3)));
            c4 = _mm256_sub_epi8(c4, _mm256_cmpeq_epi8(bin, _mm256_set1_epi8(kFirst + 4)));
            c5 = _mm256_sub_epi8(c5, _mm256_cmpeq_epi8(bin, _mm256_set1_epi8(kFirst + 5)));
            c6 = _mm256_sub_epi8(c6, _mm256_cmpeq_epi8(bin, _mm256_set1_epi8(kFirst + 6)));
            c7 = _mm256_sub_epi8(c7, _mm256_cmpeq_epi8(bin, _mm256_set1_epi8(kFirst + 7)));
        }
        __m256i* all[] = {&c0, &c1, &c2, &c3, &c4, &c5, &c6, &c7};
        for (int k = 0; k < 8; ++k) {
            counts[kFirst + k] += byteSum(*all[k]);
            *all[k] = _mm256_setzero_si256();
        }
    }
}

// OpenCV's grey of 32 pixels, (3735 b + 19235 g + 9798 r + 16384) >> 15, in
// 16-bit lanes: with the weights split as 256 high + low, every weight fits a
// signed byte (3735 = 256 * 15 - 105, 19235 = 256 * 75 + 35, 9798 = 256 * 38 + 70),
// so byte pairs (b, g) and (r, 1) give both sums by multiply-add, and
// floor(T / 32768) = (high + 64 + floor(low / 256)) >> 7. No sum leaves 16 bits
// (high + 64 <= 32704); checked on every colour by the tests.
__attribute__((always_inline)) inline cv::v_uint8x32 greyLevels(const cv::v_uint8x32& b, const cv::v_uint8x32& g,
                                                                const cv::v_uint8x32& r) {
    const auto weights = [](int first, int second) {
        return _mm256_set1_epi16(static_cast<short>((second << 8) | (first & 0xFF)));
    };
    const __m256i highBG = weights(15, 75), lowBG = weights(-105, 35);
    const __m256i highR1 = weights(38, 64), lowR1 = weights(70, 0);  // the 1 carries the 16384
    const __m256i ones = _mm256_set1_epi8(1);
    const auto half = [&](__m256i bg, __m256i r1) {
        const __m256i high = _mm256_add_epi16(_mm256_maddubs_epi16(bg, highBG), _mm256_maddubs_epi16(r1, highR1));
        const __m256i low = _mm256_add_epi16(_mm256_maddubs_epi16(bg, lowBG), _mm256_maddubs_epi16(r1, lowR1));
        return _mm256_srli_epi16(_mm256_add_epi16(high, _mm256_srai_epi16(low, 8)), 7);
    };
    // unpack and pack both work within 128-bit halves, so the order comes back as it was.
    return cv::v_uint8x32(
        _mm256_packus_epi16(half(_mm256_unpacklo_epi8(b.val, g.val), _mm256_unpacklo_epi8(r.val, ones)),
                            half(_mm256_unpackhi_epi8(b.val, g.val), _mm256_unpackhi_epi8(r.val, ones))));
}

// The pass by bin, up to the last whole 32 columns; with kFloorsOnly, for bounds that keep
// every hue a conversion gives (0..179) and have no ceiling on saturation or
// value, so that only the two floors are compared.
template <bool kFloorsOnly>
int projectPlanes(const unsigned char* hue, const unsigned char* saturation, const unsigned char* value,
                  unsigned char* mask, unsigned char* projection, int cols, const SlotPass& pass, unsigned* counts,
                  unsigned char* kept) {
    const auto bound = [](int level) { return _mm256_set1_epi8(static_cast<char>(level)); };
    const __m256i lowH = bound(pass.low[0]), highH = bound(pass.high[0]);
    const __m256i lowS = bound(pass.low[1]), highS = bound(pass.high[1]);
    const __m256i lowV = bound(pass.low[2]), highV = bound(pass.high[2]);
    const __m256i zero = _mm256_setzero_si256(), multiplier = _mm256_set1_epi16(kBinMultiplier);
    const __m256i outsideBin = _mm256_set1_epi8(-1);
    const __m256i binValues =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pass.binValue)));
    const bool counting = counts != nullptr;
    // Each chunk's bins are kept, the pixels outside the mask on a bin no
    // counter has, and counted after the chunk.
    constexpr int kChunk = 2048;
    alignas(32) unsigned char chunk[kChunk];
    int x = 0;
    while (x + 32 <= cols) {
        const int end = x + std::min(kChunk, (cols - x) / 32 * 32);
        unsigned char* const bins = kept ? kept + x : chunk;
        unsigned char* at = bins;
        for (; x < end; x += 32, at += 32) {
            const __m256i h = loadBytes(hue + x), s = loadBytes(saturation + x), v = loadBytes(value + x);
            // Inside every bound exactly when no saturated difference is left.
            const __m256i floors = _mm256_or_si256(_mm256_subs_epu8(lowS, s), _mm256_subs_epu8(lowV, v));
            const __m256i outside =
                kFloorsOnly
                    ? floors
                    : _mm256_or_si256(
                          _mm256_or_si256(floors, _mm256_subs_epu8(lowH, h)),
                          _mm256_or_si256(_mm256_or_si256(_mm256_subs_epu8(h, highH), _mm256_subs_epu8(s, highS)),
                                          _mm256_subs_epu8(v, highV)));
            const __m256i in = _mm256_cmpeq_epi8(outside, zero);
            if (mask) storeBytes(mask + x, in);
            const __m256i bin = _mm256_packus_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(h, zero), multiplier),
                                                    _mm256_mulhi_epu16(_mm256_unpackhi_epi8(h, zero), multiplier));
            const __m256i projected = _mm256_shuffle_epi8(binValues, bin);
            if (counting || kept) storeBytes(at, _mm256_or_si256(bin, _mm256_xor_si256(in, outsideBin)));
            storeBytes(projection + x, _mm256_and_si256(projected, in));
        }
        if (!counting) continue;
        const int steps = static_cast<int>(at - bins) / 32;
        countEightBins<0>(bins, steps, counts);
        countEightBins<8>(bins, steps, counts);
    }
    return x;
}

void projectRow(const SlotPass& pass, const unsigned char* hue, const unsigned char* saturation,
                const unsigned char* value, unsigned char* mask, unsigned char* projection, int cols, unsigned* counts,
                unsigned char* kept) {
    int x = 0;
    if (pass.byBin) {
        const bool floorsOnly = pass.low[0] <= 0 && pass.high[0] >= 179 && pass.high[1] >= 255 && pass.high[2] >= 255;
        x = floorsOnly ? projectPlanes<true>(hue, saturation, value, mask, projection, cols, pass, counts, kept)
                       : projectPlanes<false>(hue, saturation, value, mask, projection, cols, pass, counts, kept);
    }
    if (x < cols)
        plainTable().projectRow(pass, hue + x, saturation + x, value + x, mask ? mask + x : nullptr, projection + x,
                                cols - x, counts, kept ? kept + x : nullptr);
}

void projectKeptRow(const unsigned char* kept, unsigned char* mask, unsigned char* projection, int cols,
                    const unsigned char binValue[SlotPass::kBins]) {
    const __m256i binValues = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(binValue)));
    const __m256i outside = _mm256_set1_epi8(-1);
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        const __m256i bins = loadBytes(kept + x);
        if (mask) storeBytes(mask + x, _mm256_xor_si256(_mm256_cmpeq_epi8(bins, outside), outside));
        // A byte with its top bit set shuffles in 0.
        storeBytes(projection + x, _mm256_shuffle_epi8(binValues, bins));
    }
    projectKeptPixels(kept, mask, projection, x, cols, binValue);
}

// Two passes of eight counters over each chunk, while the chunk is in the cache.
void countKeptRow(const unsigned char* kept, int cols, unsigned* counts) {
    constexpr int kChunk = 2048;
    int x = 0;
    while (x + 32 <= cols) {
        const int steps = std::min(kChunk, cols - x) / 32;
        countEightBins<0>(kept + x, steps, counts);
        countEightBins<8>(kept + x, steps, counts);
        x += steps * 32;
    }
    for (; x < cols; ++x)
        if (kept[x] < SlotPass::kBins) ++counts[kept[x]];
}

void greyToColourRow(const unsigned char* grey, unsigned char* colour, int cols) {
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        const cv::v_uint8x32 level = cv::v256_load(grey + x);
        cv::v_store_interleave(colour + 3 * x, level, level, level);
    }
    if (x < cols) plainTable().greyToColourRow(grey + x, colour + 3 * x, cols - x);
}

// The tables' entries computed instead of gathered (gathers are slow on many
// processors). The float quotient is correctly rounded and within a sixteenth
// of the distance from any tie, and no quotient of these numerators by 1..255
// is a tie, so it rounds as the tables' doubles did. A divisor of 0 gives the
// integer indefinite instead of the tables' 0, but only where the factor it
// meets is 0: a spread of 0 makes the hue's numerator g - b = 0 (the largest
// channel is red too), and a value of 0 a spread of 0. The product's low 32
// bits are then 0 as well.
struct HueSaturation {
    static constexpr int kShift = 12;
    const __m256 hueNumerator = _mm256_set1_ps(static_cast<float>((180 << kShift) / 6));
    const __m256 saturationNumerator = _mm256_set1_ps(static_cast<float>(255 << kShift));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(1 << (kShift - 1)), fullTurn = _mm256_set1_epi32(180);
    // packs and packus work within 128-bit halves; this puts the quarters back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);

    static __m256i quotient(const __m256& numerator, __m256i divisor) {
        return _mm256_cvtps_epi32(_mm256_div_ps(numerator, _mm256_cvtepi32_ps(divisor)));
    }
    // Eight pixels' hue numerator, spread and value in 32-bit lanes: the hue
    // still below 0 where the numerator is, and the saturation.
    __attribute__((always_inline)) void hueAndSaturation(__m256i numerator, __m256i D, __m256i V, __m256i& hue,
                                                         __m256i& saturation) const {
        hue =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(numerator, quotient(hueNumerator, D)), half), kShift);
        saturation =
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(D, quotient(saturationNumerator, V)), half), kShift);
    }
    // Eight pixels' channels, value and spread in 32-bit lanes.
    __attribute__((always_inline)) void eight(__m256i B, __m256i G, __m256i R, __m256i V, __m256i D, __m256i& hue,
                                              __m256i& saturation) const {
        const __m256i fromRed = _mm256_sub_epi32(G, B);
        const __m256i fromGreen = _mm256_add_epi32(_mm256_sub_epi32(B, R), _mm256_slli_epi32(D, 1));
        const __m256i fromBlue = _mm256_add_epi32(_mm256_sub_epi32(R, G), _mm256_slli_epi32(D, 2));
        const __m256i numerator = _mm256_blendv_epi8(_mm256_blendv_epi8(fromBlue, fromGreen, _mm256_cmpeq_epi32(V, G)),
                                                     fromRed, _mm256_cmpeq_epi32(V, R));
        __m256i h;
        hueAndSaturation(numerator, D, V, h, saturation);
        hue = _mm256_add_epi32(h, _mm256_and_si256(_mm256_cmpgt_epi32(zero, h), fullTurn));
    }
    // Four quarters of eight 32-bit lanes (0..255) as 32 bytes in order.
    __attribute__((always_inline)) __m256i bytes(const __m256i* quarters) const {
        const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(quarters[0], quarters[1]),
                                                   _mm256_packs_epi32(quarters[2], quarters[3]));
        return _mm256_permutevar8x32_epi32(packed, order);
    }
};

// The hue's numerator is chosen in 16-bit lanes, sixteen pixels at a time;
// only the division and the products take 32-bit lanes. Bytes become 16-bit
// halves and those 32-bit quarters by unpacks within each 128-bit lane, and
// packs within the same lanes put them back in order.
void hsvRow(const unsigned char* bgr, unsigned char* hue, unsigned char* saturation, unsigned char* value,
            unsigned char* grey, int cols) {
    const HueSaturation convert;
    const __m256i zero = _mm256_setzero_si256(), fullTurn = _mm256_set1_epi16(180);
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        cv::v_uint8x32 b, g, r;
        cv::v_load_deinterleave(bgr + 3 * x, b, g, r);
        const cv::v_uint8x32 v = cv::v_max(b, cv::v_max(g, r));
        const cv::v_uint8x32 spread = cv::v_sub(v, cv::v_min(b, cv::v_min(g, r)));
        __m256i hues[2], saturations[2];
#pragma GCC unroll 2
        // Unrolled by hand: at -O2 GCC keeps these short loops, with their registers on the stack.
        for (int half = 0; half < 2; ++half) {
            const auto widen = [&](__m256i bytes) {
                return half == 0 ? _mm256_unpacklo_epi8(bytes, zero) : _mm256_unpackhi_epi8(bytes, zero);
            };
            const __m256i B = widen(b.val), G = widen(g.val), R = widen(r.val), V = widen(v.val), D = widen(spread.val);
            const __m256i fromRed = _mm256_sub_epi16(G, B);
            const __m256i fromGreen = _mm256_add_epi16(_mm256_sub_epi16(B, R), _mm256_slli_epi16(D, 1));
            const __m256i fromBlue = _mm256_add_epi16(_mm256_sub_epi16(R, G), _mm256_slli_epi16(D, 2));
            const __m256i numerator = _mm256_blendv_epi8(
                _mm256_blendv_epi8(fromBlue, fromGreen, _mm256_cmpeq_epi16(V, G)), fromRed, _mm256_cmpeq_epi16(V, R));
            __m256i h[2], s[2];
#pragma GCC unroll 2
            for (int q = 0; q < 2; ++q) {
                const auto widen32 = [&](__m256i first, __m256i second) {
                    return q == 0 ? _mm256_unpacklo_epi16(first, second) : _mm256_unpackhi_epi16(first, second);
                };
                // The numerator with its sign carried into the upper half.
                const __m256i N = _mm256_srai_epi32(widen32(numerator, numerator), 16);
                const __m256i spread32 = widen32(D, zero), value32 = widen32(V, zero);
                convert.hueAndSaturation(N, spread32, value32, h[q], s[q]);
            }
            // Hues below 0 come round by 180 before the bytes saturate.
            const __m256i turned = _mm256_packs_epi32(h[0], h[1]);
            hues[half] = _mm256_add_epi16(turned, _mm256_and_si256(_mm256_cmpgt_epi16(zero, turned), fullTurn));
            saturations[half] = _mm256_packs_epi32(s[0], s[1]);
        }
        storeBytes(hue + x, _mm256_packus_epi16(hues[0], hues[1]));
        storeBytes(saturation + x, _mm256_packus_epi16(saturations[0], saturations[1]));
        cv::v_store(value + x, v);
        cv::v_store(grey + x, greyLevels(b, g, r));
    }
    hsvPixels(bgr, hue, saturation, value, grey, x, cols);
}

// 4-byte pixels split into channels by masks and shifts in their own 32-bit
// lanes: no byte shuffle across pixels and no widening before the division.
void hsvRowFromFour(const unsigned char* bgra, unsigned char* bgr, unsigned char* hue, unsigned char* saturation,
                    unsigned char* value, unsigned char* grey, int cols) {
    const HueSaturation convert;
    const __m256i low = _mm256_set1_epi32(0xFF), pairs = _mm256_set1_epi32(0x00FF00FF);
    // OpenCV's grey weights: (b, r) and (g, fourth byte) as 16-bit pairs.
    const __m256i weightsBR = _mm256_set1_epi32((9798 << 16) | 3735), weightsG = _mm256_set1_epi32(19235);
    const __m256i rounding = _mm256_set1_epi32(1 << 14);
    // Each 128-bit half's four pixels to its first twelve bytes, then the halves' twelve side by side.
    const __m256i drop = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        __m256i hues[4], saturations[4], values[4], greys[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            const __m256i pixels = loadBytes(bgra + 4 * (x + 8 * q));
            const __m256i three = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, drop), together);
            unsigned char* out = bgr + 3 * (x + 8 * q);
            // 24 bytes: the last quarter's store stays inside the 32 pixels.
            if (q < 3) {
                storeBytes(out, three);
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(three));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(three, 1));
            }
            const __m256i B = _mm256_and_si256(pixels, low);
            const __m256i G = _mm256_and_si256(_mm256_srli_epi32(pixels, 8), low);
            const __m256i R = _mm256_and_si256(_mm256_srli_epi32(pixels, 16), low);
            const __m256i V = _mm256_max_epi32(B, _mm256_max_epi32(G, R));
            const __m256i D = _mm256_sub_epi32(V, _mm256_min_epi32(B, _mm256_min_epi32(G, R)));
            convert.eight(B, G, R, V, D, hues[q], saturations[q]);
            values[q] = V;
            const __m256i sum =
                _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(pixels, pairs), weightsBR),
                                 _mm256_madd_epi16(_mm256_and_si256(_mm256_srli_epi32(pixels, 8), low), weightsG));
            greys[q] = _mm256_srli_epi32(_mm256_add_epi32(sum, rounding), 15);
        }
        storeBytes(hue + x, convert.bytes(hues));
        storeBytes(saturation + x, convert.bytes(saturations));
        storeBytes(value + x, convert.bytes(values));
        storeBytes(grey + x, convert.bytes(greys));
    }
    for (int at = x; at < cols; ++at) {
        bgr[3 * at] = bgra[4 * at];
        bgr[3 * at + 1] = bgra[4 * at + 1];
        bgr[3 * at + 2] = bgra[4 * at + 2];
    }
    hsvPixels(bgr, hue, saturation, value, grey, x, cols);
}

// Stores 32 grey levels and, as 255 or 0, whether each moved past the limit from before.
inline void storeChange(const cv::v_uint8x32& level, unsigned char* grey, const unsigned char* before,
                        unsigned char* moved, const cv::v_uint8x32& limit, bool copy = true) {
    if (copy) cv::v_store(grey, level);
    cv::v_store(moved, cv::v_gt(cv::v_absdiff(level, cv::v256_load(before)), limit));
}

void motionRow(const unsigned char* bgr, unsigned char* grey, const unsigned char* before, unsigned char* moved,
               int cols, int threshold) {
    const cv::v_uint8x32 limit = cv::v256_setall_u8(static_cast<uchar>(threshold));
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        cv::v_uint8x32 b, g, r;
        cv::v_load_deinterleave(bgr + 3 * x, b, g, r);
        storeChange(greyLevels(b, g, r), grey + x, before + x, moved + x, limit);
    }
    motionPixels(bgr, grey, before, moved, x, cols, threshold);
}

void changeRow(const unsigned char* levels, unsigned char* grey, const unsigned char* before, unsigned char* moved,
               int cols, int threshold) {
    const cv::v_uint8x32 limit = cv::v256_setall_u8(static_cast<uchar>(threshold));
    int x = 0;
    const bool copy = grey != levels;
    for (; x + 32 <= cols; x += 32)
        storeChange(cv::v256_load(levels + x), grey + x, before + x, moved + x, limit, copy);
    changePixels(levels, grey, before, moved, x, cols, threshold);
}

// Zero bytes counted per lane across the rows, added up before a lane can overflow.
int nonZeroRows(const unsigned char* first, size_t step, int rows, int cols) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i zeros = zero;
    int count = 0, untilAddUp = 255;
    for (int y = 0; y < rows; ++y) {
        const unsigned char* row = first + step * y;
        int x = 0;
        for (; x + 32 <= cols; x += 32) {
            zeros = _mm256_sub_epi8(zeros, _mm256_cmpeq_epi8(loadBytes(row + x), zero));  // -(-1)
            if (--untilAddUp == 0) {
                count -= static_cast<int>(byteSum(zeros));
                zeros = zero;
                untilAddUp = 255;
            }
        }
        count += x;
        if (x + 16 <= cols) {
            // A half block, so that only the last few bytes are left to count one at a time.
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i ones = _mm_and_si128(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()), _mm_set1_epi8(1));
            const __m128i sums = _mm_sad_epu8(ones, _mm_setzero_si128());
            count += 16 - (_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
            x += 16;
        }
        for (; x < cols; ++x) count += row[x] != 0;
    }
    return count - static_cast<int>(byteSum(zeros));
}

void bitsRow(const unsigned char* row, uint64_t* bits, int cols) {
    const __m256i zero = _mm256_setzero_si256();
    const auto zeros = [&](int at) {
        return static_cast<uint64_t>(
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(loadBytes(row + at), zero))));
    };
    int x = 0;
    for (; x + 64 <= cols; x += 64) bits[x >> 6] = ~(zeros(x) | zeros(x + 32) << 32);
    if (x < cols) bitsOfBytes(row + x, bits + (x >> 6), cols - x);
}

// Every processor with AVX2 counts bits itself; this file is built for that too.
// Most of a mask's words are empty: four at a time are passed over by one test.
int edgesRow(const uint64_t* bits, int words, int* edges) {
    int count = 0, word = 0;
    uint64_t carry = 0;
    for (; word + 4 <= words; word += 4) {
        const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits + word));
        if (_mm256_testz_si256(four, four) && !carry) continue;
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) bitRows::addEdges<true>(bits[word + k], (word + k) << 6, carry, edges, count);
    }
    for (; word < words; ++word) bitRows::addEdges<true>(bits[word], word << 6, carry, edges, count);
    return count;
}

void projectKeptBitsRow(const unsigned char* kept, unsigned char* projection, uint64_t* bits, int cols,
                        const unsigned char binValue[SlotPass::kBins]) {
    const __m256i binValues = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(binValue)));
    const __m256i zero = _mm256_setzero_si256();
    const auto zeros = [&](__m256i bytes) {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, zero))));
    };
    int x = 0;
    for (; x + 64 <= cols; x += 64) {
        // A byte with its top bit set shuffles in 0.
        const __m256i low = _mm256_shuffle_epi8(binValues, loadBytes(kept + x));
        const __m256i high = _mm256_shuffle_epi8(binValues, loadBytes(kept + x + 32));
        storeBytes(projection + x, low);
        storeBytes(projection + x + 32, high);
        bits[x >> 6] = ~(zeros(low) | zeros(high) << 32);
    }
    if (x < cols) {
        projectKeptRow(kept + x, nullptr, projection + x, cols - x, binValue);
        bitsRow(projection + x, bits + (x >> 6), cols - x);
    }
}

}  // namespace

extern const Table avx2Table;
const Table avx2Table = {
    "avx2",    hsvRow,      projectRow,        projectKeptRow, countKeptRow, greyToColourRow, motionRow,
    changeRow, nonZeroRows, resize::groupsRow, hsvRowFromFour, bitsRow,      edgesRow,        projectKeptBitsRow,
};
#else
#error "256-bit vectors asked for but not given"
#endif

}  // namespace vexa::kernels
