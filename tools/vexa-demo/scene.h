// SPDX-License-Identifier: MIT
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace demo {

// The demo's own recording: 640x480 at 30 frames a second, a textured wall, a
// green ball circling, a blue ball swinging out of the picture and back, and a
// dark block that starts and stops moving along the bottom.
class Scene {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    static constexpr int kFps = 30;
    static constexpr int kDefaultFrames = 300;
    static constexpr int kBalls = 2;
    static constexpr int kBallRadius = 30;

    Scene();

    cv::Mat render(int frame) const;

    // Ball centre in scene pixels.
    cv::Point ballCentre(int ball, int frame) const;
    // Box of the ball's pixels in scene pixels, possibly reaching past the picture.
    cv::Rect ballBox(int ball, int frame) const;
    bool ballFullyInside(int ball, int frame) const;
    bool ballOutside(int ball, int frame) const;
    cv::Rect blockBox(int frame) const;
    bool blockMoved(int frame) const;  // since the frame before

    static const char* ballName(int ball);

private:
    cv::Mat wall_;
    cv::Rect discBox_;  // box of a disc drawn at (0, 0)
};

}  // namespace demo
