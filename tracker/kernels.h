#pragma once

// Per-row loops built for 256-bit vectors in their own source file, with the
// wider instruction set; the callers finish the row with the 128-bit loops.
namespace vexa::kernels {

// True when the wide loops are built in and this processor runs them. Only
// then may they be called.
bool wideAvailable();

// One colour slot's mask of the pixels inside low..high on every channel
// (bounds included) and its masked back projection binValue[bin of the hue],
// for bounds that keep hues past the last bin out of the mask.
struct SlotPass {
    static constexpr int kBins = 16;
    int low[3], high[3];
    unsigned char binValue[kBins];
};
// The bin of a hue below 180 on OpenCV's 16 bins over 0..180, as (hue * kBinMultiplier) >> 16.
constexpr int kBinMultiplier = 5826;

// The pass over planes of hue, saturation and value; with counts, also adds
// to counts[bin] the mask's pixels per bin of their hue, and with kept as well
// keeps each pixel's bin there, 255 for a pixel outside the mask. Returns the
// first column left undone.
int projectPlanesWide(const unsigned char* hue, const unsigned char* saturation, const unsigned char* value,
                      unsigned char* mask, unsigned char* projection, int cols, const SlotPass& pass,
                      unsigned* counts, unsigned char* kept);

// The same pass from bins kept by an earlier one with the same bounds, for
// another slot's bin values; returns the first column left undone.
int projectKeptWide(const unsigned char* kept, unsigned char* mask, unsigned char* projection, int cols,
                    const unsigned char binValue[SlotPass::kBins]);

// Grey levels as three equal channels; returns the first column left undone.
int greyToColourWide(const unsigned char* grey, unsigned char* colour, int cols);

// OpenCV's 8-bit BGR to HSV (hue 0..180) in fixed point, with its tables of
// rounded quotients, indexed by value (saturation) and by spread (hue).
struct HsvTables {
    int saturation[256];
    int hue[256];
};
const HsvTables& hsvTables();

// The same one pixel at a time, for columns from..cols-1.
void hsvRowPlain(const unsigned char* bgr, unsigned char* hsv, unsigned char* hue, unsigned char* saturation,
                 unsigned char* value, unsigned char* grey, int from, int cols, const HsvTables& tables);

// BGR pixels to HSV and its three planes, and to grey, exactly as
// cv::cvtColor; returns the first column left undone.
int hsvRowWide(const unsigned char* bgr, unsigned char* hsv, unsigned char* hue, unsigned char* saturation,
               unsigned char* value, unsigned char* grey, int cols);

// OpenCV's 8-bit BGR to grey.
inline unsigned char greyLevel(int b, int g, int r) {
    return static_cast<unsigned char>((3735 * b + 19235 * g + 9798 * r + (1 << 14)) >> 15);
}

// OpenCV's 8-bit BGR to grey, (3735 b + 19235 g + 9798 r + 16384) >> 15, then
// the change from the previous grey as 255 where it exceeds threshold
// (0..254), else 0; for columns from..cols-1.
void motionRowPlain(const unsigned char* bgr, unsigned char* grey, const unsigned char* before, unsigned char* moved,
                    int from, int cols, int threshold);

// The same with 256-bit vectors; returns the first column left undone.
int motionRowWide(const unsigned char* bgr, unsigned char* grey, const unsigned char* before, unsigned char* moved,
                  int cols, int threshold);

// The same from grey levels already made, copied into grey; returns the
// first column left undone.
int changeRowWide(const unsigned char* levels, unsigned char* grey, const unsigned char* before, unsigned char* moved,
                  int cols, int threshold);

// Adds the row's non-zero bytes to count; returns the first column left undone.
int nonZeroWide(const unsigned char* row, int cols, int& count);

}  // namespace vexa::kernels
