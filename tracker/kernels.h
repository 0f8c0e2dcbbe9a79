#pragma once

// Per-row loops built for 256-bit vectors in their own source file, with the
// wider instruction set; the callers finish the row with the 128-bit loops.
namespace vexa::kernels {

// Hues first..last (inclusive) project to one value.
struct HueRun {
    int first, last;
    unsigned char value;
};

// True when the wide loops are built in and this processor runs them. Only
// then may they be called.
bool wideAvailable();

// Where the histogram's bins begin on the hue scale: bin k holds hues
// first[k]..first[k + 1] - 1, and hues from first[bins] on fall in none.
struct HueSteps {
    static constexpr int kMost = 17;
    unsigned char first[kMost];
    int count;  // bins + 1
};

// Mask of the pixels inside low..high on all three channels, and the masked
// projection from the hue runs; returns the first column left undone. With
// steps, adds to atLeast[k] the mask's pixels of hue first[k] or more.
int projectRowWide(const unsigned char* hsv, unsigned char* mask, unsigned char* projection, int cols,
                   const int low[3], const int high[3], const HueRun* runs, int runCount, const HueSteps* steps,
                   unsigned* atLeast);

// Grey levels as three equal channels; returns the first column left undone.
int greyToColourWide(const unsigned char* grey, unsigned char* colour, int cols);

// The first of three interleaved channels; returns the first column left undone.
int firstChannelWide(const unsigned char* pixels, unsigned char* channel, int cols);

// OpenCV's 8-bit BGR to HSV (hue 0..180) in fixed point, with its tables of
// rounded quotients, indexed by value (saturation) and by spread (hue).
struct HsvTables {
    int saturation[256];
    int hue[256];
};
const HsvTables& hsvTables();

// The same one pixel at a time, for columns from..cols-1.
void hsvRowPlain(const unsigned char* bgr, unsigned char* hsv, unsigned char* hue, int from, int cols,
                 const HsvTables& tables);

// BGR pixels to HSV and the hue alone, exactly as cv::cvtColor; returns the
// first column left undone.
int hsvRowWide(const unsigned char* bgr, unsigned char* hsv, unsigned char* hue, int cols);

// OpenCV's 8-bit BGR to grey, (3735 b + 19235 g + 9798 r + 16384) >> 15, then
// the change from the previous grey as 255 where it exceeds threshold
// (0..254), else 0; for columns from..cols-1.
void motionRowPlain(const unsigned char* bgr, unsigned char* grey, const unsigned char* before, unsigned char* moved,
                    int from, int cols, int threshold);

// The same with 256-bit vectors; returns the first column left undone.
int motionRowWide(const unsigned char* bgr, unsigned char* grey, const unsigned char* before, unsigned char* moved,
                  int cols, int threshold);

// Adds the row's non-zero bytes to count; returns the first column left undone.
int nonZeroWide(const unsigned char* row, int cols, int& count);

}  // namespace vexa::kernels
