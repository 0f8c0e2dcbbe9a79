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

// Mask of the pixels inside low..high on all three channels, and the masked
// projection from the hue runs; returns the first column left undone.
int projectRowWide(const unsigned char* hsv, unsigned char* mask, unsigned char* projection, int cols,
                   const int low[3], const int high[3], const HueRun* runs, int runCount);

// Grey levels as three equal channels; returns the first column left undone.
int greyToColourWide(const unsigned char* grey, unsigned char* colour, int cols);

// The first of three interleaved channels; returns the first column left undone.
int firstChannelWide(const unsigned char* pixels, unsigned char* channel, int cols);

}  // namespace vexa::kernels
