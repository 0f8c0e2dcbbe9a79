#include "Tracker.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>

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

}  // namespace

void Tracker::WriteNumbers(int highlighted) {
    if (!workImage) return;
    frameChanged();
    if (highlighted < 0 || highlighted > 4) return;
    cv::Mat& frame = workImage->mat;
    const int width = frame.cols;
    const int height = frame.rows;
    // Origins are the left end of each numeral's base line.
    const struct {
        const char* text;
        cv::Point origin;
    } numerals[] = {
        {"I", {40, height - 60}},
        {"II", {width - 60, height - 60}},
        {"III", {width - 60, 40}},
        {"IIII", {40, 40}},
    };
    int rank = 1;
    for (const auto& numeral : numerals) {
        const cv::Scalar& colour = rank <= highlighted ? kGreen : kBlue;
        cv::putText(frame, numeral.text, numeral.origin, cv::FONT_HERSHEY_PLAIN, kNumeralScale, colour,
                    kNumeralThickness, cv::LINE_8);
        ++rank;
    }
}

void Tracker::WritePoints(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    if (!workImage) return;
    frameChanged();
    const cv::Point points[] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
    for (const cv::Point& point : points)
        cv::rectangle(workImage->mat, point, cv::Point(farCorner(point.x), farCorner(point.y)), kGreen, cv::FILLED,
                      cv::LINE_8, 0);
}

void Tracker::DrawCircle(int x, int y) {
    if (!workImage) return;
    frameChanged();
    cv::circle(workImage->mat, cv::Point(x, y), kDiscRadius, kRed, cv::FILLED, cv::LINE_8, 0);
}

// Each line ends one pixel past the frame and is clipped there, so it spans
// the whole width or height.
void Tracker::PaintLines(int horizontalLines, int verticalLines, int y1, int y2, int x1, int x2) {
    if (!workImage) return;
    frameChanged();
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
