// SPDX-License-Identifier: MIT
// Back-end 1's stream on frames decoded elsewhere and handed over in memory:
// what a benchmark or a test feeds the library through the video library's
// own path (4-byte conversion, buffer handed out until arVideoCapNext).
#pragma once

#include <opencv2/core.hpp>

#include <functional>

namespace vexa::video {

// Fills its argument with the next frame (8-bit, 1, 3 or 4 channels); false
// when none comes. The frame is only read, and only until arVideoCapNext.
using FrameFeed = std::function<bool(cv::Mat& frame)>;

// Opens the process's one stream on `feed`, whose frames are width x height
// (a frame of another size ends the stream); negative when a stream is
// already open or the size is out of range. arVideoClose closes it.
int openFrames(FrameFeed feed, int width, int height);

// The next arVideoOpen opens `feed` as openFrames would, whatever its
// configuration names: how a tracker's own initialisation comes to the frames.
void offerFrames(FrameFeed feed, int width, int height);

}  // namespace vexa::video
