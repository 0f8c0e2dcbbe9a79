// SPDX-License-Identifier: MIT
// The 128-bit tier for processors with SSE4.1 (and so SSSE3's byte shuffle)
// but no AVX2: many school PCs. Built with -msse4.1 and run only where the
// processor has it: nothing here runs before kernels.cpp has checked. The
// loops are the 256-bit tier's at half the width; no POPCNT is assumed, as
// SSE4.1 processors without it exist.
#define CV_CPU_DISPATCH_MODE SSE4_1
#define CV_SSE4_1 1
#define CV_SSSE3 1
#define CV_SSE3 1
#include <immintrin.h>

#include <algorithm>

#include "kernels.h"
#include "simd.h"

namespace vexa::kernels {

namespace {

__m128i loadBytes(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
void storeBytes(unsigned char* at, __m128i bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), bytes); }

// The sum of all 16 bytes.
unsigned byteSum(__m128i bytes) {
    const __m128i sums = _mm_sad_epu8(bytes, _mm_setzero_si128());  // two sums of eight
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}

// Adds to counts[first..first+7] the pixels of `bins` (16 bytes a step) that
// hold those bins; eight at a time, so that the counters stay in registers.
template <int kFirst>
void countEightBins(const unsigned char* bins, int steps, unsigned* counts) {
    __m128i c0 = _mm_setzero_si128(), c1 = c0, c2 = c0, c3 = c0, c4 = c0, c5 = c0, c6 = c0, c7 = c0;
    for (int done = 0; done < steps;) {
        // Byte counters are added up before they can overflow.
        const int until = std::min(steps, done + 255);
        for (; done < until; ++done) {
            const __m128i bin = loadBytes(bins + 16 * done);
            c0 = _mm_sub_epi8(c0, _mm_cmpeq_epi8(bin, _mm_set1_epi8(kFirst)));
            c1 = _mm_sub_epi8(c1, _mm_cmpeq_epi8(bin, _mm_set1_epi8(kFirst + 1)));
            c2 = _mm_sub_epi8(c2, _mm_cmpeq_epi8(bin, _mm_set1_epi8(kFirst + 2)));
            c3 = _mm_sub_epi8(c3, _mm_cmpeq_epi8(bin, _mm_set1_epi8(kFirst + 3)));
            c4 = _mm_sub_epi8(c4, _mm_cmpeq_epi8(bin, _mm_set1_epi8(kFirst + 4)));
            c5 = _mm_sub_epi8(c5, _mm_cmpeq_epi8(bin, _mm_set1_epi8(kFirst + 5)));
            c6 = _mm_sub_epi8(c6, _mm_cmpeq_epi8(bin, _mm_set1_epi8(kFirst + 6)));
            c7 = _mm_sub_epi8(c7, _mm_cmpeq_epi8(bin, _mm_set1_epi8(kFirst + 7)));
        }
        __m128i* all[] = {&c0, &c1, &c2, &c3, &c4, &c5, &c6, &c7};
        for (int k = 0; k < 8; ++k) {
            counts[kFirst + k] += byteSum(*all[k]);
            *all[k] = _mm_setzero_si128();
        }
    }
}

// OpenCV's grey of 16 pixels, (3735 b + 19235 g + 9798 r + 16384) >> 15, by
// the 256-bit tier's split of the weights into signed bytes (see there).
inline __m128i greyLevels(__m128i b, __m128i g, __m128i r) {
    const auto weights = [](int first, int second) {
        return _mm_set1_epi16(static_cast<short>((second << 8) | (first & 0xFF)));
    };
    const __m128i highBG = weights(15, 75), lowBG = weights(-105, 35);
    const __m128i highR1 = weights(38, 64), lowR1 = weights(70, 0);  // the 1 carries the 16384
    const __m128i ones = _mm_set1_epi8(1);
    const auto half = [&](__m128i bg, __m128i r1) {
        const __m128i high = _mm_add_epi16(_mm_maddubs_epi16(bg, highBG), _mm_maddubs_epi16(r1, highR1));
        const __m128i low = _mm_add_epi16(_mm_maddubs_epi16(bg, lowBG), _mm_maddubs_epi16(r1, lowR1));
        return _mm_srli_epi16(_mm_add_epi16(high, _mm_srai_epi16(low, 8)), 7);
    };
    return _mm_packus_epi16(half(_mm_unpacklo_epi8(b, g), _mm_unpacklo_epi8(r, ones)),
                            half(_mm_unpackhi_epi8(b, g), _mm_unpackhi_epi8(r, ones)));
}

// The pass by bin up to the last whole 16 columns; kFloorsOnly as in the 256-bit tier.
template <bool kFloorsOnly>
int projectPlanes(const unsigned char* hue, const unsigned char* saturation, const unsigned char* value,
                  unsigned char* mask, unsigned char* projection, int cols, const SlotPass& pass, unsigned* counts,
                  unsigned char* kept) {
    const auto bound = [](int level) { return _mm_set1_epi8(static_cast<char>(level)); };
    const __m128i lowH = bound(pass.low[0]), highH = bound(pass.high[0]);
    const __m128i lowS = bound(pass.low[1]), highS = bound(pass.high[1]);
    const __m128i lowV = bound(pass.low[2]), highV = bound(pass.high[2]);
    const __m128i zero = _mm_setzero_si128(), multiplier = _mm_set1_epi16(kBinMultiplier);
    const __m128i outsideBin = _mm_set1_epi8(-1);
    const __m128i binValues = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pass.binValue));
    const bool counting = counts != nullptr;
    constexpr int kChunk = 2048;
    alignas(16) unsigned char chunk[kChunk];
    int x = 0;
    while (x + 16 <= cols) {
        const int end = x + std::min(kChunk, (cols - x) / 16 * 16);
        unsigned char* const bins = kept ? kept + x : chunk;
        unsigned char* at = bins;
        for (; x < end; x += 16, at += 16) {
            const __m128i h = loadBytes(hue + x), s = loadBytes(saturation + x), v = loadBytes(value + x);
            const __m128i floors = _mm_or_si128(_mm_subs_epu8(lowS, s), _mm_subs_epu8(lowV, v));
            const __m128i outside =
                kFloorsOnly ? floors
                            : _mm_or_si128(_mm_or_si128(floors, _mm_subs_epu8(lowH, h)),
                                           _mm_or_si128(_mm_or_si128(_mm_subs_epu8(h, highH), _mm_subs_epu8(s, highS)),
                                                        _mm_subs_epu8(v, highV)));
            const __m128i in = _mm_cmpeq_epi8(outside, zero);
            if (mask) storeBytes(mask + x, in);
            const __m128i bin = _mm_packus_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(h, zero), multiplier),
                                                 _mm_mulhi_epu16(_mm_unpackhi_epi8(h, zero), multiplier));
            if (counting || kept) storeBytes(at, _mm_or_si128(bin, _mm_xor_si128(in, outsideBin)));
            storeBytes(projection + x, _mm_and_si128(_mm_shuffle_epi8(binValues, bin), in));
        }
        if (!counting) continue;
        const int steps = static_cast<int>(at - bins) / 16;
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
    const __m128i binValues = _mm_loadu_si128(reinterpret_cast<const __m128i*>(binValue));
    const __m128i outside = _mm_set1_epi8(-1);
    int x = 0;
    for (; x + 16 <= cols; x += 16) {
        const __m128i bins = loadBytes(kept + x);
        if (mask) storeBytes(mask + x, _mm_xor_si128(_mm_cmpeq_epi8(bins, outside), outside));
        // A byte with its top bit set shuffles in 0.
        storeBytes(projection + x, _mm_shuffle_epi8(binValues, bins));
    }
    projectKeptPixels(kept, mask, projection, x, cols, binValue);
}

void projectKeptBitsRow(const unsigned char* kept, unsigned char* projection, uint64_t* bits, int cols,
                        const unsigned char binValue[SlotPass::kBins]) {
    const __m128i binValues = _mm_loadu_si128(reinterpret_cast<const __m128i*>(binValue));
    int x = 0;
    for (; x + 64 <= cols; x += 64) {
        uint64_t empty = 0;
#pragma GCC unroll 4
        for (int part = 0; part < 4; ++part) {
            const __m128i projected = _mm_shuffle_epi8(binValues, loadBytes(kept + x + 16 * part));
            storeBytes(projection + x + 16 * part, projected);
            empty |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(projected, _mm_setzero_si128())))
                     << (16 * part);
        }
        bits[x >> 6] = ~empty;
    }
    if (x < cols) {
        projectKeptRow(kept + x, nullptr, projection + x, cols - x, binValue);
        bitsOfBytes(projection + x, bits + (x >> 6), cols - x);
    }
}

// Two passes of eight counters over each chunk, while the chunk is in the cache.
void countKeptRow(const unsigned char* kept, int cols, unsigned* counts) {
    constexpr int kChunk = 2048;
    int x = 0;
    while (x + 16 <= cols) {
        const int steps = std::min(kChunk, cols - x) / 16;
        countEightBins<0>(kept + x, steps, counts);
        countEightBins<8>(kept + x, steps, counts);
        x += steps * 16;
    }
    for (; x < cols; ++x)
        if (kept[x] < SlotPass::kBins) ++counts[kept[x]];
}

void greyToColourRow(const unsigned char* grey, unsigned char* colour, int cols) {
    int x = 0;
    for (; x + 16 <= cols; x += 16) {
        const cv::v_uint8x16 level = cv::v_load(grey + x);
        cv::v_store_interleave(colour + 3 * x, level, level, level);
    }
    for (; x < cols; ++x) colour[3 * x] = colour[3 * x + 1] = colour[3 * x + 2] = grey[x];
}

// The 256-bit tier's conversion at half the width (see there for why the float
// quotient equals the tables' and why a divisor of 0 does no harm).
// Sixteen pixels' channels as bytes into HSV's planes and grey.
__attribute__((always_inline)) inline void hsvSixteen(__m128i b, __m128i g, __m128i r, unsigned char* hue,
                                                      unsigned char* saturation, unsigned char* value,
                                                      unsigned char* grey) {
    constexpr int kShift = 12;
    const __m128 hueNumerator = _mm_set1_ps(static_cast<float>((180 << kShift) / 6));
    const __m128 saturationNumerator = _mm_set1_ps(static_cast<float>(255 << kShift));
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(1 << (kShift - 1)), fullTurn = _mm_set1_epi32(180);
    const auto quotient = [](const __m128& numerator, __m128i divisor) {
        return _mm_cvtps_epi32(_mm_div_ps(numerator, _mm_cvtepi32_ps(divisor)));
    };
    // Eight 16-bit lanes as two vectors of four 32-bit lanes, in order, signed or not.
    const auto widenSigned = [](__m128i lanes, __m128i out[2]) {
        out[0] = _mm_cvtepi16_epi32(lanes);
        out[1] = _mm_cvtepi16_epi32(_mm_srli_si128(lanes, 8));
    };
    const auto widen = [&](__m128i lanes, __m128i out[2]) {
        out[0] = _mm_unpacklo_epi16(lanes, zero);
        out[1] = _mm_unpackhi_epi16(lanes, zero);
    };
    const auto bytes = [](const __m128i* quarters) {
        return _mm_packus_epi16(_mm_packs_epi32(quarters[0], quarters[1]), _mm_packs_epi32(quarters[2], quarters[3]));
    };
    const __m128i v = _mm_max_epu8(b, _mm_max_epu8(g, r));
    const __m128i spread = _mm_sub_epi8(v, _mm_min_epu8(b, _mm_min_epu8(g, r)));
    __m128i hues[4], saturations[4];
#pragma GCC unroll 2
    // Eight pixels at a time: the numerators fit 16 bits (at most 1275 either way). Unrolled by
    // hand: at -O2 GCC keeps these short loops, with their registers on the stack.
    for (int eighth = 0; eighth < 2; ++eighth) {
        const auto lanes = [&](__m128i pixels) {
            return eighth ? _mm_unpackhi_epi8(pixels, zero) : _mm_unpacklo_epi8(pixels, zero);
        };
        const __m128i B = lanes(b), G = lanes(g), R = lanes(r), V = lanes(v), D = lanes(spread);
        const __m128i fromRed = _mm_sub_epi16(G, B);
        const __m128i fromGreen = _mm_add_epi16(_mm_sub_epi16(B, R), _mm_slli_epi16(D, 1));
        const __m128i fromBlue = _mm_add_epi16(_mm_sub_epi16(R, G), _mm_slli_epi16(D, 2));
        const __m128i numerator = _mm_blendv_epi8(_mm_blendv_epi8(fromBlue, fromGreen, _mm_cmpeq_epi16(V, G)), fromRed,
                                                  _mm_cmpeq_epi16(V, R));
        __m128i N[2], V32[2], D32[2];
        widenSigned(numerator, N);
        widen(V, V32);
        widen(D, D32);
#pragma GCC unroll 2
        for (int q = 0; q < 2; ++q) {
            const __m128i h =
                _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(N[q], quotient(hueNumerator, D32[q])), half), kShift);
            hues[2 * eighth + q] = _mm_add_epi32(h, _mm_and_si128(_mm_cmpgt_epi32(zero, h), fullTurn));
            saturations[2 * eighth + q] = _mm_srai_epi32(
                _mm_add_epi32(_mm_mullo_epi32(D32[q], quotient(saturationNumerator, V32[q])), half), kShift);
        }
    }
    storeBytes(hue, bytes(hues));
    storeBytes(saturation, bytes(saturations));
    storeBytes(value, v);
    storeBytes(grey, greyLevels(b, g, r));
}

void hsvRow(const unsigned char* bgr, unsigned char* hue, unsigned char* saturation, unsigned char* value,
            unsigned char* grey, int cols) {
    int x = 0;
    for (; x + 16 <= cols; x += 16) {
        cv::v_uint8x16 b, g, r;
        cv::v_load_deinterleave(bgr + 3 * x, b, g, r);
        hsvSixteen(b.val, g.val, r.val, hue + x, saturation + x, value + x, grey + x);
    }
    hsvPixels(bgr, hue, saturation, value, grey, x, cols);
}

// Each load's four 4-byte pixels as one byte shuffle: channels apart for the
// conversion, the first three bytes together for the row.
void hsvRowFromFour(const unsigned char* bgra, unsigned char* bgr, unsigned char* hue, unsigned char* saturation,
                    unsigned char* value, unsigned char* grey, int cols) {
    const __m128i apart = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m128i together = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 16 <= cols; x += 16) {
        const unsigned char* from = bgra + 4 * x;
        __m128i p[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) p[i] = loadBytes(from + 16 * i);
        const __m128i a = _mm_shuffle_epi8(p[0], together), b3 = _mm_shuffle_epi8(p[1], together);
        const __m128i c = _mm_shuffle_epi8(p[2], together), d = _mm_shuffle_epi8(p[3], together);
        unsigned char* to = bgr + 3 * x;
        storeBytes(to, _mm_or_si128(a, _mm_slli_si128(b3, 12)));
        storeBytes(to + 16, _mm_or_si128(_mm_srli_si128(b3, 4), _mm_slli_si128(c, 8)));
        storeBytes(to + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
        // Four pixels' blue, green, red and fourth bytes as four 32-bit lanes, then transposed.
        const __m128i s0 = _mm_shuffle_epi8(p[0], apart), s1 = _mm_shuffle_epi8(p[1], apart);
        const __m128i s2 = _mm_shuffle_epi8(p[2], apart), s3 = _mm_shuffle_epi8(p[3], apart);
        const __m128i low01 = _mm_unpacklo_epi32(s0, s1), low23 = _mm_unpacklo_epi32(s2, s3);
        const __m128i high01 = _mm_unpackhi_epi32(s0, s1), high23 = _mm_unpackhi_epi32(s2, s3);
        hsvSixteen(_mm_unpacklo_epi64(low01, low23), _mm_unpackhi_epi64(low01, low23),
                   _mm_unpacklo_epi64(high01, high23), hue + x, saturation + x, value + x, grey + x);
    }
    for (int at = x; at < cols; ++at) {
        bgr[3 * at] = bgra[4 * at];
        bgr[3 * at + 1] = bgra[4 * at + 1];
        bgr[3 * at + 2] = bgra[4 * at + 2];
    }
    hsvPixels(bgr, hue, saturation, value, grey, x, cols);
}

// Stores 16 grey levels and, as 255 or 0, whether each moved past the limit from before.
inline void storeChange(__m128i level, unsigned char* grey, const unsigned char* before, unsigned char* moved,
                        __m128i limit, bool copy = true) {
    if (copy) storeBytes(grey, level);
    const __m128i was = loadBytes(before);
    const __m128i difference = _mm_or_si128(_mm_subs_epu8(level, was), _mm_subs_epu8(was, level));
    // Above the limit exactly when the difference saturated past it is not 0.
    storeBytes(moved,
               _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(difference, limit), _mm_setzero_si128()), _mm_set1_epi8(-1)));
}

void motionRow(const unsigned char* bgr, unsigned char* grey, const unsigned char* before, unsigned char* moved,
               int cols, int threshold) {
    const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold));
    int x = 0;
    for (; x + 16 <= cols; x += 16) {
        cv::v_uint8x16 b, g, r;
        cv::v_load_deinterleave(bgr + 3 * x, b, g, r);
        storeChange(greyLevels(b.val, g.val, r.val), grey + x, before + x, moved + x, limit);
    }
    motionPixels(bgr, grey, before, moved, x, cols, threshold);
}

void changeRow(const unsigned char* levels, unsigned char* grey, const unsigned char* before, unsigned char* moved,
               int cols, int threshold) {
    const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold));
    int x = 0;
    const bool copy = grey != levels;
    for (; x + 16 <= cols; x += 16) storeChange(loadBytes(levels + x), grey + x, before + x, moved + x, limit, copy);
    changePixels(levels, grey, before, moved, x, cols, threshold);
}

// Zero bytes counted per lane across the rows, added up before a lane can overflow.
int nonZeroRows(const unsigned char* first, size_t step, int rows, int cols) {
    const __m128i zero = _mm_setzero_si128();
    __m128i zeros = zero;
    int count = 0, untilAddUp = 255;
    for (int y = 0; y < rows; ++y) {
        const unsigned char* row = first + step * y;
        int x = 0;
        for (; x + 16 <= cols; x += 16) {
            zeros = _mm_sub_epi8(zeros, _mm_cmpeq_epi8(loadBytes(row + x), zero));
            if (--untilAddUp == 0) {
                count -= static_cast<int>(byteSum(zeros));
                zeros = zero;
                untilAddUp = 255;
            }
        }
        count += x;
        for (; x < cols; ++x) count += row[x] != 0;
    }
    return count - static_cast<int>(byteSum(zeros));
}

}  // namespace

// The rows' bits and edges are the floor tier's: not every processor with
// SSE4.1 counts bits itself.
extern const Table sse41Table;
const Table sse41Table = {
    "sse41",   hsvRow,      projectRow,        projectKeptRow, countKeptRow, greyToColourRow, motionRow,
    changeRow, nonZeroRows, resize::groupsRow, hsvRowFromFour, bitsOfBytes,  edgesOfBits,     projectKeptBitsRow,
};

}  // namespace vexa::kernels
