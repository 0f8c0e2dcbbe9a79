// SPDX-License-Identifier: MIT
// The floor tier, and the one-pixel loops every tier finishes its rows with.
// Built for the baseline instruction set only, so it runs on every processor.
#include "bitRows.h"
#include "kernels.h"
#include "simd.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdlib>

namespace vexa::kernels {

namespace {

// OpenCV's 8-bit BGR to HSV in fixed point, with its tables of rounded
// quotients, indexed by value (saturation) and by spread (hue).
constexpr int kHsvShift = 12;
struct HsvTables {
    int saturation[256];
    int hue[256];
};

// The tables are built on the first call, under the lock that C++ puts on a static local, and
// later calls return the same object, so the reference stays good in any thread.
const HsvTables& hsvTables() {
    static const HsvTables tables = [] {
        // Entry 0 stays 0, as the loop starts at 1 to keep clear of a division by zero. Black
        // therefore gets saturation 0, and grey, with spread 0, gets hue 0.
        HsvTables made{};
        for (int i = 1; i < 256; ++i) {
            // Rounded, not cut off: for i = 100, 1044480 / 100 = 10444.8 is stored as 10445, and
            // the hue entry, 737280 / 600 = 1228.8, as 1229.
            made.saturation[i] = cv::saturate_cast<int>((255 << kHsvShift) / (1.0 * i));
            made.hue[i] = cv::saturate_cast<int>((180 << kHsvShift) / (6.0 * i));
        }
        return made;
    }();
    return tables;
}

// With 128-bit vectors while the projection falls into runs, then one pixel
// at a time.
void projectRow(const SlotPass& pass, const unsigned char* hues, const unsigned char* saturations,
                const unsigned char* values, unsigned char* mask, unsigned char* projection, int cols, unsigned* counts,
                unsigned char* kept) {
    const int* low = pass.low;
    const int* high = pass.high;
    int x = 0;
#if CV_SIMD128
    // A ragged pass has an incomplete run list, so its whole row goes to the scalar loop, which
    // reads the table itself.
    if (!pass.ragged) {
        // Bounds have to lie in 0 to 255 here: the cast keeps just the low eight bits, while the
        // scalar loops compare whole ints.
        const cv::v_uint8x16 lowH = cv::v_setall_u8(static_cast<uchar>(low[0]));
        const cv::v_uint8x16 highH = cv::v_setall_u8(static_cast<uchar>(high[0]));
        const cv::v_uint8x16 lowS = cv::v_setall_u8(static_cast<uchar>(low[1]));
        const cv::v_uint8x16 highS = cv::v_setall_u8(static_cast<uchar>(high[1]));
        const cv::v_uint8x16 lowV = cv::v_setall_u8(static_cast<uchar>(low[2]));
        const cv::v_uint8x16 highV = cv::v_setall_u8(static_cast<uchar>(high[2]));
        for (; x + 16 <= cols; x += 16) {
            const cv::v_uint8x16 h = cv::v_load(hues + x), s = cv::v_load(saturations + x), v = cv::v_load(values + x);
            const cv::v_uint8x16 in = cv::v_and(cv::v_and(cv::v_and(cv::v_ge(h, lowH), cv::v_le(h, highH)),
                                                          cv::v_and(cv::v_ge(s, lowS), cv::v_le(s, highS))),
                                                cv::v_and(cv::v_ge(v, lowV), cv::v_le(v, highV)));
            // Runs don't overlap, so at most one of them puts its value into a lane. A hue in no
            // run keeps 0, which is what the table holds for it.
            cv::v_uint8x16 value = cv::v_setzero_u8();
            for (int r = 0; r < pass.runCount; ++r) {
                const SlotPass::HueRun& run = pass.runs[r];
                value = cv::v_or(value, cv::v_and(cv::v_and(cv::v_ge(h, cv::v_setall_u8(static_cast<uchar>(run.first))),
                                                            cv::v_le(h, cv::v_setall_u8(static_cast<uchar>(run.last)))),
                                                  cv::v_setall_u8(run.value)));
            }
            if (mask) cv::v_store(mask + x, in);
            cv::v_store(projection + x, cv::v_and(value, in));
        }
    }
#endif
    for (; x < cols; ++x) {
        const int h = hues[x], s = saturations[x], v = values[x];
        const bool in = h >= low[0] && h <= high[0] && s >= low[1] && s <= high[1] && v >= low[2] && v <= high[2];
        if (mask) mask[x] = in ? 255 : 0;
        projection[x] = in ? pass.table[h] : 0;
    }
    // The vector loop works out no bins, so counts and kept take a second walk over the whole row,
    // from column 0.
    if (!counts && !kept) return;
    for (x = 0; x < cols; ++x) {
        const int h = hues[x], s = saturations[x], v = values[x];
        const int bin = (h * kBinMultiplier) >> 16;
        const int in = h >= low[0] && h <= high[0] && s >= low[1] && s <= high[1] && v >= low[2] && v <= high[2];
        // Adds 1 or 0 without a branch. Counts build up from row to row, so the caller has to
        // clear them before the first.
        if (counts) counts[bin] += in;
        // 255 marks a pixel outside the bounds; projectKeptPixels tests for it before using the
        // byte as an index.
        if (kept) kept[x] = in ? static_cast<unsigned char>(bin) : 255;
    }
}

void greyToColourRow(const unsigned char* grey, unsigned char* colour, int cols) {
    int x = 0;
#if CV_SIMD128
    for (; x + 16 <= cols; x += 16) {
        const cv::v_uint8x16 level = cv::v_load(grey + x);
        cv::v_store_interleave(colour + 3 * x, level, level, level);
    }
#endif
    for (; x < cols; ++x) colour[3 * x] = colour[3 * x + 1] = colour[3 * x + 2] = grey[x];
}

int nonZeroRows(const unsigned char* first, size_t step, int rows, int cols) {
    int count = 0;
#if CV_SIMD128
    // Zero bytes counted per lane across the rows and added up before a lane
    // can overflow: the baseline has no popcount instruction, and the builtin
    // would be a call.
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    cv::v_uint8x16 zeros = zero;
    // A lane gains at most 1 a step, so 255 steps fill a byte at worst. The budget runs on across
    // rows and restarts at each adding up.
    int untilAddUp = 255;
    const auto addUp = [&] {
        cv::v_uint16x8 lower, upper;
        cv::v_expand(zeros, lower, upper);
        count -= static_cast<int>(cv::v_reduce_sum(cv::v_add(lower, upper)));
        zeros = zero;
        untilAddUp = 255;
    };
#endif
    for (int y = 0; y < rows; ++y) {
        const unsigned char* row = first + step * y;
        int x = 0;
#if CV_SIMD128
        for (; x + 16 <= cols; x += 16) {
            // The wrapping form is needed because OpenCV's plain subtraction of unsigned bytes
            // saturates, and 0 - 255 would stay 0 instead of becoming 1.
            zeros = cv::v_sub_wrap(zeros, cv::v_eq(cv::v_load(row + x), zero));  // -(-1)
            if (--untilAddUp == 0) addUp();
        }
        // The vector part counts all its bytes as non-zero, and addUp takes the zeros off later:
        // 32 columns with 5 zeros give 32 - 5 = 27. Until the last addUp the count is provisional.
        count += x;
#endif
        for (; x < cols; ++x) count += row[x] != 0;
    }
#if CV_SIMD128
    // Takes off the zeros still held in the lanes; without it they would be returned as non-zero
    // bytes.
    addUp();
#endif
    return count;
}

}  // namespace

void describePass(SlotPass& pass, const int low[3], const int high[3], const unsigned char* table, bool byMultiplier) {
    pass = SlotPass{};
    std::copy(low, low + 3, pass.low);
    std::copy(high, high + 3, pass.high);
    // Just the pointer is kept, so the table's 256 entries must outlive the pass.
    pass.table = table;
    int& runs = pass.runCount;
    for (int h = 0; h < 256 && !pass.ragged; ++h) {
        if (!table[h]) continue;
        // A run grows only if the hue is the next one and the value is equal. Values 5, 5, 0, 5 at
        // hues 10 to 13 give two runs, 10 to 11 and 13 to 13.
        if (runs > 0 && pass.runs[runs - 1].last == h - 1 && pass.runs[runs - 1].value == table[h]) {
            pass.runs[runs - 1].last = h;
        } else if (runs == SlotPass::kBins) {
            // No room for another run: this ends the loop, and the runs found so far don't
            // describe the whole table.
            pass.ragged = true;
        } else {
            pass.runs[runs++] = {h, h, table[h]};
        }
    }
    // Hues from 180 up aren't checked below, so a pass that admits them can't go by bin.
    pass.byBin = byMultiplier && pass.high[0] < 180;
    for (int h = 0; h < 180 && pass.byBin; ++h) {
        const int bin = (h * kBinMultiplier) >> 16;
        // The first hue of a bin sets its value and the others must match it. One mismatch clears
        // byBin and ends the loop, leaving binValue part filled.
        if (h == 0 || bin != ((h - 1) * kBinMultiplier) >> 16) pass.binValue[bin] = table[h];
        pass.byBin = table[h] == pass.binValue[bin];
    }
}

void hsvPixels(const unsigned char* bgr, unsigned char* hue, unsigned char* saturation, unsigned char* value,
               unsigned char* grey, int from, int to) {
    const HsvTables& tables = hsvTables();
    for (int x = from; x < to; ++x) {
        const int b = bgr[3 * x], g = bgr[3 * x + 1], r = bgr[3 * x + 2];
        const int v = std::max(b, std::max(g, r));
        const int spread = v - std::min(b, std::min(g, r));
        // The order of the tests settles ties: red first, then green. With b = 50, g = 100, r =
        // 200 the spread is 150 and the numerator 100 - 50 = 50.
        const int numerator = v == r ? g - b : v == g ? b - r + 2 * spread : r - g + 4 * spread;
        // Adding half a unit before the shift rounds to nearest: (50 * 819 + 2048) >> 12 = 10.
        int h = (numerator * tables.hue[spread] + (1 << (kHsvShift - 1))) >> kHsvShift;
        // Reds leaning to blue come out negative and wrap round: with b = 100, g = 50, r = 200 the
        // shift gives -10, stored as 170. This also keeps the hue within a byte.
        if (h < 0) h += 180;
        const int s = (spread * tables.saturation[v] + (1 << (kHsvShift - 1))) >> kHsvShift;
        hue[x] = static_cast<unsigned char>(h);
        saturation[x] = static_cast<unsigned char>(s);
        value[x] = static_cast<unsigned char>(v);
        grey[x] = greyLevel(b, g, r);
    }
}

void motionPixels(const unsigned char* bgr, unsigned char* grey, const unsigned char* before, unsigned char* moved,
                  int from, int to, int threshold) {
    for (int x = from; x < to; ++x) {
        const unsigned char* in = bgr + 3 * x;
        const int level = greyLevel(in[0], in[1], in[2]);
        // Written before before[x] is read, so grey and before must be different rows, or no pixel
        // would differ.
        grey[x] = static_cast<unsigned char>(level);
        // The limit itself doesn't count as movement: at threshold 10 a difference of 10 gives 0
        // and 11 gives 255.
        moved[x] = std::abs(level - before[x]) > threshold ? 255 : 0;
    }
}

void changePixels(const unsigned char* levels, unsigned char* grey, const unsigned char* before, unsigned char* moved,
                  int from, int to, int threshold) {
    for (int x = from; x < to; ++x) {
        // Levels and grey may be the same row, as this then copies each byte onto itself; before
        // has to be separate.
        grey[x] = levels[x];
        moved[x] = std::abs(levels[x] - before[x]) > threshold ? 255 : 0;
    }
}

void projectKeptPixels(const unsigned char* kept, unsigned char* mask, unsigned char* projection, int from, int to,
                       const unsigned char binValue[SlotPass::kBins]) {
    for (int x = from; x < to; ++x) {
        const bool in = kept[x] != 255;
        if (mask) mask[x] = in ? 255 : 0;
        projection[x] = in ? binValue[kept[x]] : 0;
    }
}

void splitRow(const unsigned char* pixels, unsigned char* first, unsigned char* second, unsigned char* third,
              int cols) {
    int x = 0;
#if CV_SIMD128
    for (; x + 16 <= cols; x += 16) {
        cv::v_uint8x16 a, b, c;
        cv::v_load_deinterleave(pixels + 3 * x, a, b, c);
        cv::v_store(first + x, a);
        cv::v_store(second + x, b);
        cv::v_store(third + x, c);
    }
#endif
    for (; x < cols; ++x) {
        first[x] = pixels[3 * x];
        second[x] = pixels[3 * x + 1];
        third[x] = pixels[3 * x + 2];
    }
}

// Column x becomes bit x % 64 of word x / 64, lowest bit first, so bits needs room for cols / 64
// words, rounded up.
void bitsOfBytes(const unsigned char* row, uint64_t* bits, int cols) {
    int x = 0;
#if CV_SIMD128
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    const auto part = [&](int at) {
        return static_cast<uint64_t>(static_cast<unsigned>(cv::v_signmask(cv::v_eq(cv::v_load(row + at), zero))));
    };
    // Each part marks the zero bytes of 16 columns, so the joined word is inverted to mark the
    // non-zero ones.
    for (; x + 64 <= cols; x += 64)
        bits[x >> 6] = ~(part(x) | part(x + 16) << 16 | part(x + 32) << 32 | part(x + 48) << 48);
#endif
    // Bits past the last column stay 0: 70 columns fill two words, the second with 6 bits in use.
    for (; x < cols; x += 64) {
        const int end = std::min(cols, x + 64);
        uint64_t word = 0;
        for (int at = x; at < end; ++at) word |= static_cast<uint64_t>(row[at] != 0) << (at - x);
        bits[x >> 6] = word;
    }
}

int edgesOfBits(const uint64_t* bits, int words, int* edges) { return bitRows::edgesOf<false>(bits, words, edges); }

// Where an entry is null, OpenCV's own calls convert to HSV and grey and
// threshold the change, and a later slot with the same bounds makes its pass
// again rather than read kept bins.
const Table& plainTable() {
    // Entries go by position, so their order must follow the fields of Table.
    static constexpr Table table = {
        "plain",
        nullptr,  // hsvRow
        projectRow,
        nullptr,  // projectKeptRow
        nullptr,  // countKeptRow
        greyToColourRow,
        nullptr,  // motionRow
        nullptr,  // changeRow
        nonZeroRows,
        nullptr,  // resizeGroupsRow
        nullptr,  // hsvRowFromFour
        bitsOfBytes,     edgesOfBits,
        nullptr,  // projectKeptBitsRow
    };
    return table;
}

}  // namespace vexa::kernels
