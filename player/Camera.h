// SPDX-License-Identifier: MIT
#ifndef VEXA_PLAYER_CAMERA_H
#define VEXA_PLAYER_CAMERA_H

#include "vexa.h"

#include <string>

namespace player {

// Everything the player asks of the tracking library, through vexa.h alone: a game developer's
// starting point. One camera, a working frame of 320 x 240, motion counts in rectangles, and one
// colour followed after a calibration. The library is loaded by open(), as a game loads it, so
// that the program shows its title before the library's own libraries are loaded.
class Camera {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;

    // The library's calls the player uses.
    struct Calls;

    Camera() = default;
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // The webcam, or with a recording the library's video back-end playing that file, from its
    // start again whenever it ends when loop is set.
    bool open(const std::string& recording, bool loop, std::string& reason);
    // The next camera picture into the working frame; false when none came (a recording ended).
    bool capture();
    // Marks what moved since the last call; the counts below then look at this mask.
    void measureMotion();
    // Moving pixels in a rectangle of the working frame; the rectangle is cut to the frame first.
    int movingPixels(int x, int y, int width, int height);
    // Samples the colour at a point of the working frame (counted from the top) for colour hits.
    // NoColour: only grey, white or black was there (no hue held 20 of the 400 sample pixels), so
    // nothing could be followed; the colour taken before, if any, stays.
    enum class Sample { Taken, NoColour, NoPicture };
    Sample calibrate(int x, int y);
    // Where the calibrated colour is in the working frame, if it was found.
    bool findColour(int& x, int& y);

    // The working frame as blue, green, red rows; valid until the next capture.
    struct Picture {
        const unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        int rowBytes = 0;
        bool bottomUp = false;
    };
    Picture picture();

private:
    const Calls* vexa_ = nullptr;
    VexaHandle tracker_ = nullptr;
    std::string scratch_;  // the video back-end's settings and the colour histogram live here
    std::string histogram_;
    bool calibrated_ = false;
};

}  // namespace player

#endif
