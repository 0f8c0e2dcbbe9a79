/* SPDX-License-Identifier: MIT */
/* A player built against an installed copy of the library only (pkg-config). It plays the
 * recording named by WDM_camera_flipV.xml in its current folder and reads a frame as a bitmap. */
#include "vexa.h"
#include "vexa_bitmap.h"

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
    int width = 0, height = 0, frames = 0;
    HBITMAP bitmap;
    DIBSECTION section;
    expect(tracker != NULL, "VexaCreate gives a handle");
    expect(VexaInitializeWebcam(tracker, VEXA_BACKEND_VIDEO, 0, 0) == 0, "back-end 1 opens the recording");
    while (VexaCaptureFrame(tracker, 160, 120) == 1) ++frames;
    expect(frames == 5, "all five recorded frames come");
    VexaGetFrameSize(tracker, &width, &height);
    expect(width == 320 && height == 240, "the camera frame has the size the settings ask for");
    bitmap = VexaGetWindowsPicture(tracker, VEXA_PICTURE_FRAME, 0);
    expect(bitmap != NULL, "the frame comes as a bitmap");
    if (bitmap) {
        expect(GetObject(bitmap, (int)sizeof section, &section) == (int)sizeof section, "GetObject reads it");
        expect(section.dsBm.bmWidth == 160 && section.dsBm.bmHeight == 120 && section.dsBm.bmBits != NULL,
               "the bitmap has the working size");
        expect(DeleteObject(bitmap) != 0, "DeleteObject frees it");
    }
    VexaFreeWebcam(tracker);
    printf("c player: %d frames, camera %d x %d\n", frames, width, height);
    return failures == 0 ? 0 : 1;
}
