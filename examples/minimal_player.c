/* SPDX-License-Identifier: MIT */
/* The smallest game loop on vexa: open the camera, calibrate one colour, follow it, count motion
 * and save the last picture.
 *
 *   cc -std=c99 minimal_player.c $(pkg-config --cflags --libs vexa) -o minimal_player
 *   ./minimal_player X Y [PICTURE]
 *
 * X Y is a point of the first frame (320 x 240, counted from the top-left) where the colour to
 * follow shows. Back-end 1 plays what WDM_camera_flipV.xml in the current folder names (a
 * recording, numbered pictures or a camera) and opens camera 0 without that file. Each of up to
 * 300 frames prints "frame,found,x,y,moving": the colour's top-left corner and the moving pixels. */
#include "vexa.h"

#include <stdio.h>
#include <stdlib.h>

#define WIDTH 320
#define HEIGHT 240
#define FRAMES 300
#define COLOUR_FILE "minimal_player-colour.xml"

/* 1 with a new frame; 0 once none has come for a quarter of a second (back-end 1 waits 2 ms
 * before it says that no frame is ready), as at the end of a recording. */
static int nextFrame(VexaHandle tracker) {
    int tries;
    for (tries = 0; tries < 125; ++tries)
        if (VexaCaptureFrame(tracker, WIDTH, HEIGHT) == 1) return 1;
    return 0;
}

int main(int argc, char** argv) {
    VexaHandle tracker = VexaCreate();
    int x = 0, y = 0, cameraWidth = 0, cameraHeight = 0, frame = 0;
    if (argc < 3) {
        fprintf(stderr, "usage: minimal_player X Y [PICTURE]\n");
        return 2;
    }
    if (!tracker || VexaInitializeWebcam(tracker, VEXA_BACKEND_VIDEO, 0, 0) != 0 || !nextFrame(tracker)) {
        fprintf(stderr, "minimal_player: no camera or no first frame\n");
        return 1;
    }
    /* Calibration samples the camera's own frame, whose size may differ from the working frame's,
     * and counts its row up from the working frame's bottom edge. */
    VexaGetFrameSize(tracker, &cameraWidth, &cameraHeight);
    x = atoi(argv[1]) * cameraWidth / WIDTH;
    y = HEIGHT - atoi(argv[2]) * cameraHeight / HEIGHT;
    if (VexaCreateHistogram(tracker, x, y, 0) != 0) {
        fprintf(stderr, "minimal_player: the point lies outside the frame\n");
        return 2;
    }
    /* Tracking calls read the colour from this file; a grey sample would mark no hue in it. */
    VexaSaveHistFile(tracker, COLOUR_FILE, 0);

    do {
        /* Blobs more than a twentieth of the frame across, up to the whole frame; saturation and
         * value of at least 80 count as colour. */
        int found, moving;
        VexaCalculateColorBackground(tracker, COLOUR_FILE, 0, WIDTH + 1, HEIGHT + 1, WIDTH / 20, HEIGHT / 20, 80, 80);
        found = VexaGetColorPosition(tracker, 0, &x, &y);
        VexaCalculateMovement(tracker);
        moving = VexaGetPixelsNoZero(tracker, 0, 0, WIDTH, HEIGHT);
        printf("%d,%d,%d,%d,%d\n", frame++, found, x, y, moving);
    } while (frame < FRAMES && nextFrame(tracker));

    /* The last frame with the red box that tracking drew around the colour. */
    VexaSaveImageToFile(tracker, argc > 3 ? argv[3] : "minimal_player.png", VEXA_PICTURE_FRAME);
    VexaFreeWebcam(tracker);
    return 0;
}
