// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "resize.h"

// The per-row loops, one table of them per instruction-set tier. Every entry
// takes whole rows (row pointers and a width) and finishes its own tail; its
// bytes equal those of the OpenCV calls it stands for, on every input.
namespace vexa::kernels {

// The bin of a hue below 180 on OpenCV's 16 bins over 0..180, as (hue * kBinMultiplier) >> 16.
constexpr int kBinMultiplier = 5826;

// What one colour slot's pass over the hue, saturation and value planes makes:
// the mask of the pixels inside low..high on every channel (bounds included),
// and the masked back projection table[hue].
struct SlotPass {
    static constexpr int kBins = 16;
    int low[3], high[3];
    const unsigned char* table;  // projection per hue value, 256 entries
    // Hues first..last (inclusive) projecting to one value, for the 128-bit
    // loop; ragged when the projection falls into more runs than fit.
    struct HueRun {
        int first, last;
        unsigned char value;
    };
    HueRun runs[kBins];
    int runCount;
    bool ragged;
    // byBin: no hue past the last bin passes the bounds and the projection is
    // binValue[(hue * kBinMultiplier) >> 16]. Only such a pass counts by bin.
    bool byBin;
    unsigned char binValue[kBins];
};

// A pass for bounds low..high and a projection table; byMultiplier says
// whether (hue * kBinMultiplier) >> 16 is OpenCV's bin of every hue below 180.
void describePass(SlotPass& pass, const int low[3], const int high[3], const unsigned char* table, bool byMultiplier);

// Entries marked "or null" are missing from tiers that have nothing faster
// than OpenCV's own whole-picture call there; the caller then makes that call.
struct Table {
    const char* name;

    // BGR pixels to HSV's three planes, and to grey, exactly as cv::cvtColor
    // (hue 0..180) and cv::split. Or null.
    void (*hsvRow)(const unsigned char* bgr, unsigned char* hue, unsigned char* saturation, unsigned char* value,
                   unsigned char* grey, int cols);

    // The slot's mask (or null: none written) and projection, as cv::inRange
    // and the masked cv::calcBackProject. For a pass byBin, counts (or null)
    // gains the mask's pixels per bin of their hue, as cv::calcHist, and kept
    // (or null) each pixel's bin, 255 outside the mask.
    void (*projectRow)(const SlotPass& pass, const unsigned char* hue, const unsigned char* saturation,
                       const unsigned char* value, unsigned char* mask, unsigned char* projection, int cols,
                       unsigned* counts, unsigned char* kept);

    // The same mask (or null: none written) and projection from bins kept by
    // an earlier pass with the same bounds, for another byBin pass's binValue.
    // Or null: the tier keeps no bins.
    void (*projectKeptRow)(const unsigned char* kept, unsigned char* mask, unsigned char* projection, int cols,
                           const unsigned char binValue[SlotPass::kBins]);

    // Adds to counts[bin] the kept bins' pixels on each of the 16 bins (255
    // counts nowhere): the counts the pass that kept them would have given.
    // Null where projectKeptRow is.
    void (*countKeptRow)(const unsigned char* kept, int cols, unsigned* counts);

    // Grey levels as three equal channels.
    void (*greyToColourRow)(const unsigned char* grey, unsigned char* colour, int cols);

    // OpenCV's grey of BGR pixels into grey, then 255 in moved where it
    // differs from before by more than threshold (0..254), else 0: cv::cvtColor,
    // cv::absdiff and cv::threshold. Or null.
    void (*motionRow)(const unsigned char* bgr, unsigned char* grey, const unsigned char* before, unsigned char* moved,
                      int cols, int threshold);

    // The same from grey levels already made, copied into grey (which may be
    // levels itself: nothing is copied then). Or null.
    void (*changeRow)(const unsigned char* levels, unsigned char* grey, const unsigned char* before,
                      unsigned char* moved, int cols, int threshold);

    // The non-zero bytes of rows rows of cols bytes, the first at first and
    // each step bytes after the last, as cv::countNonZero.
    int (*nonZeroRows)(const unsigned char* first, size_t step, int rows, int cols);

    // Moves a row's resize groups, in order, asking the memory meanwhile for
    // the same bytes of `next` (a row needed soon; null for none). Or null:
    // the caller moves those pixels one at a time.
    void (*resizeGroupsRow)(const unsigned char* in, unsigned char* out, const resize::Group* groups, int count,
                            const unsigned char* next);
    // 4-byte pixels (the fourth byte ignored) into their first three bytes at
    // bgr (cv::COLOR_BGRA2BGR), and those into HSV's planes and grey as
    // hsvRow does, from the same registers. Or null: the caller drops the
    // fourth byte and converts the row with hsvRow.
    void (*hsvRowFromFour)(const unsigned char* bgra, unsigned char* bgr, unsigned char* hue, unsigned char* saturation,
                           unsigned char* value, unsigned char* grey, int cols);

    // A row's non-zero bytes as bits, 64 columns a word (bit i of word w is
    // column 64 w + i), the last word's bits past the row clear.
    void (*bitsRow)(const unsigned char* row, uint64_t* bits, int cols);

    // Where the runs of words of bits start and end (one past), in pairs; a
    // run on to the last word's last bit has no end. edges has room for three
    // more than there are. Returns their count.
    int (*edgesRow)(const uint64_t* bits, int words, int* edges);

    // projectKeptRow without a mask, and bitsRow of the projection it makes,
    // from the same registers. Or null: the caller makes the bits after.
    void (*projectKeptBitsRow)(const unsigned char* kept, unsigned char* projection, uint64_t* bits, int cols,
                               const unsigned char binValue[SlotPass::kBins]);
};

// The floor tier: OpenCV's universal intrinsics on the build's baseline (SSE2
// on x86), and plain loops.
const Table& plainTable();

// Every tier's name, lowest first: the floor, SSE4.1 (128-bit), AVX2 (256-bit).
inline constexpr const char* kTiers[] = {"plain", "sse41", "avx2"};

// The tier named when this build has it, this processor runs it and
// VEXA_KERNELS allows it; null otherwise.
const Table* tier(const char* name);

// The process's tier, chosen at its first use: the highest this processor
// runs, or with VEXA_KERNELS=name the highest up to that one ("plain" forces
// the floor tier; an unknown name counts as unset).
const Table& chosen();

// OpenCV's 8-bit BGR to grey.
inline unsigned char greyLevel(int b, int g, int r) {
    return static_cast<unsigned char>((3735 * b + 19235 * g + 9798 * r + (1 << 14)) >> 15);
}

// One pixel at a time, for columns from..to-1: the tails of the wider loops
// and the few pixels a write into a held frame changed.
void hsvPixels(const unsigned char* bgr, unsigned char* hue, unsigned char* saturation, unsigned char* value,
               unsigned char* grey, int from, int to);
void motionPixels(const unsigned char* bgr, unsigned char* grey, const unsigned char* before, unsigned char* moved,
                  int from, int to, int threshold);
void changePixels(const unsigned char* levels, unsigned char* grey, const unsigned char* before, unsigned char* moved,
                  int from, int to, int threshold);
void projectKeptPixels(const unsigned char* kept, unsigned char* mask, unsigned char* projection, int from, int to,
                       const unsigned char binValue[SlotPass::kBins]);

// bitsRow and edgesRow on the build's baseline, bits counted without a
// popcount instruction: the floor tier's, and the wider tiers' tails.
void bitsOfBytes(const unsigned char* row, uint64_t* bits, int cols);
int edgesOfBits(const uint64_t* bits, int words, int* edges);

// The three channels of interleaved pixels as planes.
void splitRow(const unsigned char* pixels, unsigned char* first, unsigned char* second, unsigned char* third, int cols);

}  // namespace vexa::kernels
