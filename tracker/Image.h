#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>

namespace vexa {

// An 8-bit picture owned by a tracker: pixels in a cv::Mat whose rows start
// 4 bytes apart (as OpenCV's C images did, and as a player reading the header
// expects), and the IplImage header handed to the player, pointing at them.
class Image {
public:
    Image(int width, int height, int channels);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    cv::Mat mat;
    IplImage* header() { return &ipl_; }
    const IplImage* header() const { return &ipl_; }

private:
    cv::Mat storage_;
    IplImage ipl_;
};

}  // namespace vexa
