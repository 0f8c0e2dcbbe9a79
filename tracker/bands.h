// SPDX-License-Identifier: MIT
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace vexa {

// OpenCV spreads its per-pixel operations over worker threads from 65536
// pixels on (a stripe per 65536, run on the caller when they round to one).
// For pictures this small waking them costs more than it saves, and a worker
// that runs out of memory ends the player's process instead of failing the
// call, so the work goes in bands of rows that run on the calling thread.
template <typename Step>
void inBands(const cv::Mat& image, Step step) {
    const int band = std::max(1, 65536 / std::max(1, image.cols));
    for (int top = 0; top < image.rows; top += band) step(cv::Range(top, std::min(image.rows, top + band)));
}

// cv::cvtColor on the calling thread. `target` must already have the source's
// size and the conversion's type: it is written where it is, never made anew.
inline void convertHere(const cv::Mat& source, cv::Mat& target, int code) {
    CV_Assert(source.size() == target.size() && source.data != target.data);
    inBands(source, [&](const cv::Range& rows) {
        cv::Mat part = target.rowRange(rows);
        uchar* const start = part.data;
        cv::cvtColor(source.rowRange(rows), part, code);
        CV_Assert(part.data == start);
    });
}

}  // namespace vexa
