// SPDX-License-Identifier: MIT
#include "Tracker.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cstring>

namespace vexa {

namespace {

const cv::Scalar kRed(0, 0, 255, 0);
const cv::Scalar kGreen(0, 255, 0, 0);
const cv::Scalar kBlue(255, 0, 0, 0);

constexpr double kNumeralScale = 4.0;
constexpr int kNumeralThickness = 5;
constexpr int kPointSide = 5;  // the far corner of a point mark, both corners drawn
constexpr int kDiscRadius = 5;

// A mark's far corner past the largest coordinate stays outside the frame
// instead of wrapping round to the other side.
int farCorner(int coordinate) { return static_cast<int>(std::min<long long>(coordinate + 0LL + kPointSide, INT_MAX)); }

// The runs of covered pixels along row y.
void addRuns(const uchar* covered, int width, int y, std::vector<NumeralRuns::Run>& runs) {
    for (int x = 0; x < width; ++x) {
        if (!covered[x]) continue;
        const int start = x;
        while (x < width && covered[x]) ++x;
        runs.push_back({y, start, x});
    }
}

}  // namespace

// A numeral's pixels depend only on the frame's size, not on what is under
// them: each is drawn once into a blank picture of that size and kept as its
// runs of pixels along the rows, and every call paints the runs in order.
const std::vector<NumeralRuns::Run>& NumeralRuns::of(int k, const cv::Size& size) {
    if (size_ != size) {
        // Origins are the left end of each numeral's base line.
        const struct {
            const char* text;
            cv::Point origin;
        } numerals[] = {
            {"I", {40, size.height - 60}},
            {"II", {size.width - 60, size.height - 60}},
            {"III", {size.width - 60, 40}},
            {"IIII", {40, 40}},
        };
        size_ = cv::Size();
        cv::Mat blank(size, CV_8UC1);
        for (int n = 0; n < 4; ++n) {
            blank.setTo(0);
            cv::putText(blank, numerals[n].text, numerals[n].origin, cv::FONT_HERSHEY_PLAIN, kNumeralScale, 255,
                        kNumeralThickness, cv::LINE_8);
            runs_[n].clear();
            for (int y = 0; y < blank.rows; ++y) addRuns(blank.ptr(y), blank.cols, y, runs_[n]);
        }
        size_ = size;
    }
    return runs_[k];
}

void Tracker::WriteNumbers(int highlighted) {
    if (!workImage) return;
    conversion_.written();
    if (highlighted < 0 || highlighted > 4) return;
    cv::Mat& frame = workImage->mat;
    for (int k = 0; k < 4; ++k) {
        const cv::Scalar& colour = k < highlighted ? kGreen : kBlue;
        const uchar bgr[3] = {static_cast<uchar>(colour[0]), static_cast<uchar>(colour[1]),
                              static_cast<uchar>(colour[2])};
        for (const NumeralRuns::Run& run : numerals_.of(k, frame.size())) {
            uchar* pixels = frame.ptr(run.y);
            for (int x = run.begin; x < run.end; ++x) std::memcpy(pixels + 3 * x, bgr, 3);
        }
    }
}

void Tracker::WritePoints(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    if (!workImage) return;
    conversion_.written();
    const cv::Point points[] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
    for (const cv::Point& point : points)
        cv::rectangle(workImage->mat, point, cv::Point(farCorner(point.x), farCorner(point.y)), kGreen, cv::FILLED,
                      cv::LINE_8, 0);
}

void Tracker::DrawCircle(int x, int y) {
    if (!workImage) return;
    conversion_.written();
    cv::circle(workImage->mat, cv::Point(x, y), kDiscRadius, kRed, cv::FILLED, cv::LINE_8, 0);
}

// Each line ends one pixel past the frame and is clipped there, so it spans
// the whole width or height.
void Tracker::PaintLines(int horizontalLines, int verticalLines, int y1, int y2, int x1, int x2) {
    if (!workImage) return;
    conversion_.written();
    cv::Mat& frame = workImage->mat;
    const int width = frame.cols;
    const int height = frame.rows;
    if (horizontalLines == 1 || horizontalLines == 2) {
        cv::line(frame, cv::Point(0, y1), cv::Point(width, y1), kRed, 1, cv::LINE_8, 0);
        if (horizontalLines == 2) cv::line(frame, cv::Point(0, y2), cv::Point(width, y2), kRed, 1, cv::LINE_8, 0);
    }
    if (verticalLines == 1 || verticalLines == 2) {
        cv::line(frame, cv::Point(x1, 0), cv::Point(x1, height), kRed, 1, cv::LINE_8, 0);
        if (verticalLines == 2) cv::line(frame, cv::Point(x2, 0), cv::Point(x2, height), kRed, 1, cv::LINE_8, 0);
    }
}

}  // namespace vexa
