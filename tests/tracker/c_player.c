/* A player written in plain C against the public header. */
#include "vexa.h"

#include <stdio.h>

static int failures = 0;

static void expect(int condition, const char* what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    VexaHandle tracker = VexaCreate();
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
    VexaDestroy(tracker);
    return failures == 0 ? 0 : 1;
}
