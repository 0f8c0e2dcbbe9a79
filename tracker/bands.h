#pragma once

#include <opencv2/core.hpp>

#include <algorithm>

namespace vexa {

// OpenCV spreads its per-pixel operations over worker threads from 65536
// pixels on; for pictures this small waking them costs more than it saves,
// so the work goes in bands of rows that run on the calling thread.
template <typename Step>
void inBands(const cv::Mat& image, Step step) {
    const int band = std::max(1, 65536 / std::max(1, image.cols));
    for (int top = 0; top < image.rows; top += band) step(cv::Range(top, std::min(image.rows, top + band)));
}

}  // namespace vexa
