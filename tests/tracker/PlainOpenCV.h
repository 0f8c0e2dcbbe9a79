// SPDX-License-Identifier: MIT
#pragma once

// Colour tracking and motion detection written the plain way with OpenCV: the
// reference the differential test compares every output of the tracker with,
// and the benchmark's baselines.
#include "OldContours.h"
#include "Tracker.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vexa::test {

using Bins = std::array<int, kBins>;  // the slot file's values, 0 or 400

// A tracking call's arguments.
struct SlotSettings {
    int maxWidth, maxHeight, minWidth, minHeight, minValue, minSaturation;
};

// The contour list's rectangles, with the outermost rows and columns taken as background.
inline std::vector<cv::Rect> rectanglesByContours(const cv::Mat& binary) {
    cv::Mat scratch = binary.clone();
    if (scratch.rows > 0 && scratch.cols > 0) {
        scratch.row(0).setTo(0);
        scratch.row(scratch.rows - 1).setTo(0);
        scratch.col(0).setTo(0);
        scratch.col(scratch.cols - 1).setTo(0);
    }
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(scratch, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    std::vector<cv::Rect> rectangles;
    for (const auto& contour : contours) rectangles.push_back(cv::boundingRect(contour));
    return rectangles;
}

class PlainTracker {
public:
    // Every output, pictures included, each call converting the frame as it
    // then is; or lean: only what a player reads (positions and counts), with
    // the leanest calls a competent user would write for them: the frame
    // converted to HSV once (the red marks drawn into that as into the frame),
    // then per slot cv::inRange, cv::calcBackProject and cv::findContours, and
    // for motion cv::absdiff, cv::threshold and cv::countNonZero.
    explicit PlainTracker(bool lean = false) : lean_(lean) {}

    cv::Mat frame;
    cv::Mat hsv, hue, mask[kSlots], projection[kSlots], view[kSlots], slotPicture[kSlots], scenePicture, sceneHist,
        motionMask;
    cv::Mat slotHist[kSlots];
    int found[kSlots] = {}, x[kSlots] = {}, y[kSlots] = {};
    int noiseThreshold = 3;
    int moveThreshold = 100;
    cv::Mat previous;

    // A new camera frame; the lean pipeline converts it at its first slot.
    void show(const cv::Mat& camera) {
        camera.copyTo(frame);
        hsvCurrent_ = false;
    }

    void track(int slot, const Bins& bins, const SlotSettings& s) {
        if (lean_) {
            trackLean(slot, bins, s);
            return;
        }
        if (slotPicture[slot].empty()) slotPicture[slot] = cv::Mat::zeros(200, 320, CV_8UC3);
        if (scenePicture.empty()) scenePicture = cv::Mat::zeros(200, 320, CV_8UC3);
        setBins(slot, bins);
        cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
        int low[3], high[3];
        if (bounds(s, low, high))
            cv::inRange(hsv, cv::Scalar(low[0], low[1], low[2]), cv::Scalar(high[0], high[1], high[2]), mask[slot]);
        else
            mask[slot] = cv::Mat::zeros(frame.size(), CV_8UC1);
        cv::extractChannel(hsv, hue, 0);
        const int channel = 0, binCount = kBins;
        const float hueRange[] = {0.0f, 180.0f};
        const float* ranges[] = {hueRange};
        cv::calcBackProject(&hue, 1, &channel, slotHist[slot], projection[slot], ranges, 1.0, true);
        cv::calcHist(&hue, 1, &channel, mask[slot], sceneHist, 1, &binCount, ranges, true, false);
        scenePicture.setTo(0);
        drawHistogram(slotHist[slot], slotPicture[slot]);
        drawHistogram(sceneHist, scenePicture);
        cv::bitwise_and(projection[slot], mask[slot], projection[slot]);
        cv::Rect picked;
        choose(slot, rectanglesByContours(projection[slot]), s, picked);
        if (found[slot]) mark(frame, picked);
        cv::cvtColor(projection[slot], view[slot], cv::COLOR_GRAY2BGR);
        if (found[slot]) mark(view[slot], picked);
    }

    void movement() {
        if (lean_) {
            movementLean();
            return;
        }
        if (previous.empty()) previous = frame.clone();
        cv::Mat grey, previousGrey, moved;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(previous, previousGrey, cv::COLOR_BGR2GRAY);
        cv::absdiff(grey, previousGrey, moved);
        cv::threshold(moved, moved, moveThreshold, 255, cv::THRESH_BINARY);
        motionMask = maskByContours(moved);
        frame.copyTo(previous);
    }

private:
    // The tracking call's bounds on H, S and V, inclusive; false when nothing passes.
    static bool bounds(const SlotSettings& s, int low[3], int high[3]) {
        const int minV = std::min(s.minValue, 256), maxV = std::max(s.minValue, 256);
        low[0] = 0;
        low[1] = std::max(s.minSaturation, 0);
        low[2] = std::max(minV, 0);
        high[0] = 179;
        high[1] = 255;
        high[2] = std::min(maxV - 1, 255);
        return low[0] <= high[0] && low[1] <= high[1] && low[2] <= high[2];
    }

    void setBins(int slot, const Bins& bins) {
        slotHist[slot].create(kBins, 1, CV_32F);
        for (int bin = 0; bin < kBins; ++bin) slotHist[slot].at<float>(bin) = static_cast<float>(bins[bin]);
    }

    // The tracking call's choice: the nearest rectangle passing the size test,
    // each measured from the last one taken, positions through the dead band.
    void choose(int slot, const std::vector<cv::Rect>& rectangles, const SlotSettings& s, cv::Rect& picked) {
        found[slot] = 0;
        int best = 10000, refX = 0, refY = 0, fX = 0, fY = 0;
        bool filtered = false;
        for (const cv::Rect& r : rectangles) {
            if (!(s.minWidth < r.width && r.width < s.maxWidth && s.minHeight < r.height && r.height < s.maxHeight))
                continue;
            const double dx = r.x - refX, dy = r.y - refY;
            const int distance = static_cast<int>(std::sqrt(dx * dx + dy * dy));
            if (distance >= best) continue;
            best = distance;
            picked = r;
            found[slot] = 1;
            if (!filtered || std::abs(r.x - fX) > noiseThreshold) fX = r.x;
            if (!filtered || std::abs(r.y - fY) > noiseThreshold) fY = r.y;
            filtered = true;
            refX = fX;
            refY = fY;
            x[slot] = fX;
            y[slot] = fY;
        }
    }

    void trackLean(int slot, const Bins& bins, const SlotSettings& s) {
        setBins(slot, bins);
        if (!hsvCurrent_) cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
        hsvCurrent_ = true;
        int low[3], high[3];
        cv::Mat& projected = projection[slot];
        if (bounds(s, low, high)) {
            cv::inRange(hsv, cv::Scalar(low[0], low[1], low[2]), cv::Scalar(high[0], high[1], high[2]), mask[slot]);
            const int channel = 0;
            const float hueRange[] = {0.0f, 180.0f};
            const float* ranges[] = {hueRange};
            cv::calcBackProject(&hsv, 1, &channel, slotHist[slot], projected, ranges, 1.0, true);
            cv::bitwise_and(projected, mask[slot], projected);
        } else {
            projected = cv::Mat::zeros(frame.size(), CV_8UC1);
        }
        // The search takes the outermost rows and columns as background.
        clearBorder(projected);
        cv::findContours(projected, contours_, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        rectangles_.clear();
        for (const auto& contour : contours_) rectangles_.push_back(cv::boundingRect(contour));
        cv::Rect picked;
        choose(slot, rectangles_, s, picked);
        if (!found[slot]) return;
        mark(frame, picked);
        // Pure red is (0, 255, 255) in HSV.
        cv::rectangle(hsv, picked.tl(), picked.br(), cv::Scalar(0, 255, 255), 3, cv::LINE_8, 0);
    }

    void movementLean() {
        cv::cvtColor(frame, grey_, cv::COLOR_BGR2GRAY);
        if (previousGrey_.size() != grey_.size()) grey_.copyTo(previousGrey_);
        cv::absdiff(grey_, previousGrey_, motionMask);
        cv::threshold(motionMask, motionMask, moveThreshold, 255, cv::THRESH_BINARY);
        clearBorder(motionMask);
        cv::swap(grey_, previousGrey_);
    }

    static void clearBorder(cv::Mat& binary) {
        binary.row(0).setTo(0);
        binary.row(binary.rows - 1).setTo(0);
        binary.col(0).setTo(0);
        binary.col(binary.cols - 1).setTo(0);
    }

    static void mark(cv::Mat& picture, const cv::Rect& r) {
        cv::rectangle(picture, cv::Point(r.x, r.y), cv::Point(r.x + r.width, r.y + r.height), cv::Scalar(0, 0, 255), 3,
                      cv::LINE_8, 0);
    }

    static void drawHistogram(const cv::Mat& histogram, cv::Mat& picture) {
        const int barWidth = picture.cols / kBins;
        for (int bin = 0; bin < kBins; ++bin) {
            double scaled = histogram.at<float>(bin) * picture.rows / 255.0;
            scaled = std::isnan(scaled) ? 0.0 : std::clamp(scaled, -1e6, 1e6);
            const int barHeight = cvRound(scaled);
            cv::rectangle(picture, cv::Point(bin * barWidth, picture.rows),
                          cv::Point((bin + 1) * barWidth, picture.rows - barHeight),
                          Tracker::HueToColor(static_cast<float>(bin * 180.0 / kBins)), cv::FILLED, cv::LINE_8, 0);
        }
    }

    const bool lean_;
    bool hsvCurrent_ = false;
    cv::Mat grey_, previousGrey_;
    std::vector<std::vector<cv::Point>> contours_;
    std::vector<cv::Rect> rectangles_;
};

}  // namespace vexa::test
