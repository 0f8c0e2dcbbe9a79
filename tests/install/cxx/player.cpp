// SPDX-License-Identifier: MIT
// Plays the recording named by WDM_camera_flipV.xml in the current folder, follows nothing and
// counts motion: what a C++ game does first with an installed library.
#include "vexa.h"
#include "vexa_bitmap.h"

#include <cstdio>
#include <memory>

int main() {
    VexaHandle tracker = VexaCreate();
    if (!tracker || VexaInitializeWebcam(tracker, VEXA_BACKEND_VIDEO, 0, 0) != 0) {
        std::puts("FAILED: back-end 1 does not open the recording");
        return 1;
    }
    int frames = 0;
    long moving = 0;
    while (VexaCaptureFrame(tracker, 320, 240) == 1) {
        ++frames;
        if (VexaCalculateMovement(tracker) != 0) {
            std::puts("FAILED: no movement measured on a captured frame");
            return 1;
        }
        moving += VexaGetPixelsNoZero(tracker, 0, 0, 320, 240);
    }
    std::unique_ptr<void, BOOL (*)(HGDIOBJ)> bitmap(VexaGetWindowsPicture(tracker, VEXA_PICTURE_MOTION, 0),
                                                    DeleteObject);
    VexaFreeWebcam(tracker);
    std::printf("c++ player: %d frames, %ld moving pixels\n", frames, moving);
    if (frames != 5 || moving == 0 || !bitmap) {
        std::puts("FAILED: expected 5 frames with movement and a motion bitmap");
        return 1;
    }
    return 0;
}
