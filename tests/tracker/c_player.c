/* SPDX-License-Identifier: MIT */
/* A player written in plain C against the public header. */
#include "vexa.h"

#include <stdio.h>

/* Calls the library from C through one tracker that never gets a frame, and checks what each call
   answers then, as well as what null handles and bad arguments give. Each expect() that fails
   prints its text and adds to this count without stopping, so one run shows all failures; main()
   turns the count into the exit status. */
static int failures = 0;
static unsigned char marker;

static void expect(int condition, const char* what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    VexaHandle tracker = VexaCreate();
    /* These start at -1, so the zeros expected below show that the library wrote them. */
    int width = -1, height = -1, x = -1, y = -1;
    expect(tracker != NULL, "VexaCreate gives a handle");
    VexaGetFrameSize(tracker, &width, &height);
    expect(width == 0 && height == 0, "a new tracker has no frame size");
    expect(VexaGetPicture(tracker, VEXA_PICTURE_FRAME, 0) == NULL, "no picture before a frame");
    expect(VexaGetWindowsPicture(tracker, VEXA_PICTURE_FRAME, 0) == NULL, "no bitmap before a frame");
    expect(VexaGetColorPosition(tracker, 0, &x, &y) == 0 && x == 0 && y == 0, "no colour found yet");
    expect(VexaGetColorPosition(tracker, 4, &x, &y) == -1, "slot 4 refused");
    expect(VexaInitializeWebcam(NULL, 0, 0, 0) == -1, "null handle refused");
    expect(VexaGetPixelsNoZero(NULL, 0, 0, 1, 1) == 0, "null handle counts nothing");
    {
        /* The calls for new players, and their pointer types, from plain C. */
        VexaGetPixels_fn getPixels = VexaGetPixels;
        /* Assigning the exported function to its published pointer type lets the compiler compare
           the two signatures. */
        VexaCalibrateColor_fn calibrate = VexaCalibrateColor;
        /* Any address that is not null will do: the NULL expected after the call must come from
           the library. */
        unsigned char* pixels = &marker;
        int stride = -1, channels = -1;
        expect(getPixels(tracker, VEXA_PICTURE_FRAME, 0, &pixels, &width, &height, &stride, &channels) == -1,
               "no pixels before a frame");
        expect(pixels == NULL && width == 0 && height == 0 && stride == 0 && channels == 0,
               "a missing picture's pixels are null and 0");
        expect(calibrate(tracker, "slot.xml", 0, 0, 0) == VEXA_CALIBRATION_REFUSED, "no calibration before a frame");
        expect(VexaGetColorRectangle(tracker, 0, &x, &y, &width, &height) == 0, "no rectangle yet");
        /* The call switches the marks off but returns 1, the setting before it. */
        expect(VexaSetTrackingMarks(tracker, 0) == 1, "marks on by default");
        expect(VexaOpenVideo(tracker, "", 0, 0, VEXA_VIDEO_LOOP) == -1, "an empty name refused");
        expect(VexaGetColorRectangle(NULL, 0, &x, &y, &width, &height) == -1, "null handle refused");
    }
    VexaDestroy(tracker);
    return failures == 0 ? 0 : 1;
}
