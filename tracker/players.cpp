// SPDX-License-Identifier: MIT
#include "Tracker.h"
#include "ReplaceFile.h"
#include "arvideo.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace vexa {

namespace {

constexpr int kSampleSide = 20;
constexpr int kSampleHalf = 10;
// A bin belongs to the colour when at least this many sample pixels fell into it, as in the file.
constexpr float kColourPixels = 20.0f;
constexpr int kKnownVideoFlags = VEXA_VIDEO_LOOP | VEXA_VIDEO_FLIP_VERTICAL;

template <typename Value>
void put(Value* out, Value value) {
    if (out) *out = value;
}

}  // namespace

int Tracker::GetColorRectangle(int slot, int* x, int* y, int* width, int* height) {
    if (!validSlot(slot)) return -1;
    const cv::Rect& r = slotRectangle[slot];
    put(x, r.x);
    put(y, r.y);
    put(width, r.width);
    put(height, r.height);
    return slotFound[slot] == 1 ? 1 : 0;
}

// The sample is counted as the camera-frame sample is, but on the working frame, from the top,
// so that a point the player sees is the point sampled; nothing of the slot changes before the
// file is written, and a refused sample leaves the old file as it was.
int Tracker::CalibrateColor(const char* histogramPath, int slot, int x, int y) {
    if (!histogramPath || !validSlot(slot) || !workImage) return VEXA_CALIBRATION_REFUSED;
    const cv::Mat& frame = workImage->mat;
    if (x < 0 || y < 0 || x >= frame.cols || y >= frame.rows) return VEXA_CALIBRATION_REFUSED;
    const cv::Rect sample =
        cv::Rect(x - kSampleHalf, y - kSampleHalf, kSampleSide, kSampleSide) & cv::Rect(0, 0, frame.cols, frame.rows);
    cv::Mat hsv, mask, bins;
    cv::cvtColor(frame(sample), hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(0, 30, 10), cv::Scalar(179, 255, 255), mask);
    const int channel = 0;
    const int binCount = kBins;
    const float hueRange[] = {0.0f, 180.0f};
    const float* ranges[] = {hueRange};
    cv::calcHist(&hsv, 1, &channel, mask, bins, 1, &binCount, ranges, true, false);
    bool coloured = false;
    for (int bin = 0; bin < kBins; ++bin) coloured = coloured || std::floor(bins.at<float>(bin)) >= kColourPixels;
    if (!coloured) return VEXA_CALIBRATION_COLOURLESS;
    if (!files::replaceFile(histogramPath, histogramFileText(bins), files::InPlace::Truncate))
        return VEXA_CALIBRATION_NOT_WRITTEN;
    return VEXA_CALIBRATED;
}

int Tracker::SetTrackingMarks(int enabled) {
    const int before = trackingMarks;
    trackingMarks = enabled != 0;
    return before;
}

// Back-end 1 as VexaInitializeWebcam opens it, on a source named here rather than in a file.
int Tracker::OpenVideo(const char* source, int width, int height, int flags) {
    if (!source || (flags & ~kKnownVideoFlags) != 0) return -1;
    backend = 1;
    flipVertical = 0;
    flipHorizontal = 0;
    return startStream(
        arVideoOpenSource(source, width, height, flags & VEXA_VIDEO_FLIP_VERTICAL, flags & VEXA_VIDEO_LOOP));
}

int Tracker::GetPixels(int kind, int slot, unsigned char** pixels, int* width, int* height, int* stride,
                       int* channels) {
    const IplImage* image = GetPicture(kind, slot);
    put(pixels, image ? reinterpret_cast<unsigned char*>(image->imageData) : nullptr);
    put(width, image ? image->width : 0);
    put(height, image ? image->height : 0);
    put(stride, image ? image->widthStep : 0);
    put(channels, image ? image->nChannels : 0);
    return image ? 0 : -1;
}

}  // namespace vexa
