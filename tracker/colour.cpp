#include "Tracker.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace vexa {

namespace {

constexpr int kBins = 16;
constexpr int kNoDistance = 10000;
const cv::Scalar kRed(0, 0, 255, 0);

bool validSlot(int slot) { return slot >= 0 && slot < kSlots; }

void markRectangle(cv::Mat& picture, const cv::Rect& r) {
    cv::rectangle(picture, cv::Point(r.x, r.y), cv::Point(r.x + r.width, r.y + r.height), kRed, 3, cv::LINE_8, 0);
}

}  // namespace

// Today's cv::inRange includes its upper bound and saturates bounds to 0..255,
// so a floor of 256 or more would still let 255 through.
void Tracker::inRangeExclusive(const cv::Mat& source, const cv::Vec3i& lower, const cv::Vec3i& upper,
                               cv::Mat& mask) {
    cv::Scalar low, high;
    for (int channel = 0; channel < 3; ++channel) {
        low[channel] = std::max(lower[channel], 0);
        high[channel] = std::min(upper[channel] - 1, 255);
        if (low[channel] > high[channel]) {
            mask.create(source.size(), CV_8UC1);
            mask.setTo(cv::Scalar::all(0));
            return;
        }
    }
    cv::inRange(source, low, high, mask);
}

int Tracker::CalculateColorBackground(const char* histogramPath, int slot, int maxWidth, int maxHeight, int minWidth,
                                      int minHeight, int minValue, int minSaturation) {
    if (!validSlot(slot) || !workImage) return -1;
    SetUpColorSlot(slot);
    LoadSlotHistogram(histogramPath, slot);

    cv::Mat& frame = workImage->mat;
    cv::Mat& hue = hueImage->mat;
    cv::Mat& mask = slotMask[slot]->mat;
    cv::Mat& projection = backProjection[slot]->mat;
    cv::cvtColor(frame, hsvImage->mat, cv::COLOR_BGR2HSV);
    inRangeExclusive(hsvImage->mat, {0, minSaturation, std::min(minValue, 256)}, {180, 256, std::max(minValue, 256)},
                     mask);
    cv::extractChannel(hsvImage->mat, hue, 0);

    const int channel = 0;
    const int bins = kBins;
    const float hueRange[] = {0.0f, 180.0f};
    const float* ranges[] = {hueRange};
    // Bins of 400 saturate to 255 in the 8-bit projection.
    cv::calcBackProject(&hue, 1, &channel, slotHist[slot], projection, ranges, 1.0, true);
    cv::calcHist(&hue, 1, &channel, mask, sceneHist, 1, &bins, ranges, true, false);
    sceneHistImage->mat.setTo(cv::Scalar::all(0));
    DrawHistogram(slotHist[slot], *slotHistImage[slot], kBins);
    DrawHistogram(sceneHist, *sceneHistImage, kBins);
    cv::bitwise_and(projection, mask, projection);

    slotFound[slot] = 0;
    int referenceX = 0, referenceY = 0;
    bool filtered = false;
    int filteredX = 0, filteredY = 0;
    cv::Rect picked;

    // The old search treated the outermost rows and columns as background;
    // today's pads the picture instead, which would let a blob on the edge
    // keep its edge pixels.
    cv::Mat& scratch = contourImage->mat;
    projection.copyTo(scratch);
    scratch.row(0).setTo(0);
    scratch.row(scratch.rows - 1).setTo(0);
    scratch.col(0).setTo(0);
    scratch.col(scratch.cols - 1).setTo(0);

    // The contour vectors keep their memory from call to call.
    auto& contours = slotStorage[slot];
    cv::findContours(scratch, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    for (const auto& contour : contours) {
        const cv::Rect r = cv::boundingRect(contour);
        if (!(minWidth < r.width && r.width < maxWidth && minHeight < r.height && r.height < maxHeight)) continue;
        const double dx = r.x - referenceX;
        const double dy = r.y - referenceY;
        const int distance = static_cast<int>(std::sqrt(dx * dx + dy * dy));
        if (distance >= bestDistance[slot]) continue;
        bestDistance[slot] = distance;
        picked = r;
        slotFound[slot] = 1;
        // The dead band only compares candidates of this call.
        if (!filtered || std::abs(r.x - filteredX) > noiseThreshold) filteredX = r.x;
        if (!filtered || std::abs(r.y - filteredY) > noiseThreshold) filteredY = r.y;
        filtered = true;
        referenceX = filteredX;
        referenceY = filteredY;
        slotX[slot] = filteredX;
        slotY[slot] = filteredY;
    }
    for (auto& contour : contours) contour.clear();
    bestDistance[slot] = kNoDistance;

    if (slotFound[slot]) markRectangle(frame, picked);
    cv::cvtColor(projection, backProjectionView[slot]->mat, cv::COLOR_GRAY2BGR);
    if (slotFound[slot]) markRectangle(backProjectionView[slot]->mat, picked);
    return 0;
}

int Tracker::GetColorPosition(int slot, int* x, int* y) {
    if (!validSlot(slot)) return -1;
    if (x) *x = slotX[slot];
    if (y) *y = slotY[slot];
    return slotFound[slot] == 1 ? 1 : 0;
}

void Tracker::SetNoiseThreshold(int threshold) { noiseThreshold = threshold; }

}  // namespace vexa
