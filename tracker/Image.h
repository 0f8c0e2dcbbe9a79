// SPDX-License-Identifier: MIT
#pragma once

#include "vexa.h"

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>

#include <memory>
#include <vector>

namespace vexa {

// The largest width or height of any image the tracker makes (the video
// library's configuration has the same bound). Every byte count of such an
// image fits an int, as the image header's fields are.
constexpr int kLargestSide = VEXA_LARGEST_SIDE;

constexpr bool fitsImage(int width, int height) {
    return width > 0 && height > 0 && width <= kLargestSide && height <= kLargestSide;
}

// An 8-bit picture owned by a tracker: pixels in a cv::Mat whose rows start
// 4 bytes apart (as OpenCV's C images did, and as a player reading the header
// expects), and the IplImage header handed to the player, pointing at them.
class Image {
public:
    // Throws for a size outside fitsImage.
    Image(int width, int height, int channels);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    cv::Mat mat;
    // Set once the player was given the header: from then on it may write the
    // pixels through it at any moment, so nothing derived from them may be
    // trusted without looking at them again.
    bool handedOut = false;
    IplImage* header() { return &ipl_; }
    const IplImage* header() const { return &ipl_; }

private:
    cv::Mat storage_;
    IplImage ipl_;
};

// The images of the sets one call makes. The tracker takes them on only once
// every one of them is made, so a shortage part-way leaves no set half made:
// whatever was made is freed with this object.
class PendingImages {
public:
    Image* make(int width, int height, int channels);
    // Moves the images into `kept`; throws, moving none, when there is no room to list them.
    void moveInto(std::vector<std::unique_ptr<Image>>& kept);

private:
    std::vector<std::unique_ptr<Image>> made_;
};

}  // namespace vexa
