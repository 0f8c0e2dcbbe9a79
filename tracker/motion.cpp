// SPDX-License-Identifier: MIT
#include "Tracker.h"
#include "bands.h"
#include "kernels.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <utility>

namespace vexa {

namespace {

// The largest rectangle a count accepts, whatever the mask's size.
constexpr int kCountWidthLimit = 640;
constexpr int kCountHeightLimit = 480;

// For the one-channel mask; setTo walks a column through a general iterator.
void clearBorder(cv::Mat& image) {
    if (image.empty()) return;
    CV_Assert(image.type() == CV_8UC1);
    std::memset(image.ptr(0), 0, image.cols);
    std::memset(image.ptr(image.rows - 1), 0, image.cols);
    for (int y = 0; y < image.rows; ++y) {
        uchar* row = image.ptr(y);
        row[0] = 0;
        row[image.cols - 1] = 0;
    }
}

// The non-zero bytes of an 8-bit one-channel picture; countNonZero pays more
// per row of a part than the rows of a count cell take.
int nonZeroIn(const cv::Mat& part, const kernels::Table& kernels) {
    CV_Assert(part.type() == CV_8UC1);
    return part.empty() ? 0 : kernels.nonZeroRows(part.ptr(0), part.step[0], part.rows, part.cols);
}

}  // namespace

int Tracker::SetUpMotionImages() {
    // A working frame only changes size after a reset, which also drops the
    // motion images; the size test keeps a mismatch from detaching a mat from
    // its image.
    if (!workImage) return 0;
    if (previousFrame && previousFrame->mat.size() == workImage->mat.size()) return 0;
    const int width = workImage->mat.cols;
    const int height = workImage->mat.rows;
    // Recorded only once all are made: after a shortage the marker still says
    // there is no set, and the next calculation makes it again.
    PendingImages made;
    Image* previous = made.make(width, height, 3);
    Image* grey = made.make(width, height, 1);
    Image* greyBefore = made.make(width, height, 1);
    Image* mask = made.make(width, height, 1);
    Image* view = made.make(width, height, 3);
    // The first comparison is with the frame itself, never with blank memory.
    workImage->mat.copyTo(previous->mat);
    made.moveInto(images_);
    previousFrame = previous;
    greyImage = grey;
    previousGrey = greyBefore;
    motionMask = mask;
    motionView = view;
    return 1;
}

int Tracker::CalculateMovement() {
    if (!workImage) return -1;
    SetUpMotionImages();
    // The previous frame's grey is the grey the last calculation made; only a
    // set just made has none and takes it from its copy of the frame.
    const bool previousGreyKnown = greyOfPrevious_ == previousFrame;
    if (previousGreyKnown) std::swap(greyImage, previousGrey);
    // The tier's rows take thresholds whose mask is neither all set nor all clear.
    const bool rows = previousGreyKnown && moveThreshold >= 0 && moveThreshold < 255;
    Image* converted = rows && kernels_->changeRow ? conversion_.takeGrey(*workImage, greyImage) : nullptr;
    if (converted) {
        // The colour slots' conversion made this frame's grey already: its
        // image becomes this calculation's grey, rather than be copied.
        greyImage = converted;
        const cv::Mat& grey = converted->mat;
        for (int y = 0; y < grey.rows; ++y)
            kernels_->changeRow(grey.ptr(y), greyImage->mat.ptr(y), previousGrey->mat.ptr(y), motionMask->mat.ptr(y),
                                grey.cols, moveThreshold);
    } else if (rows && kernels_->motionRow) {
        // Grey, difference and threshold in one pass, as OpenCV computes them.
        const cv::Mat& frame = workImage->mat;
        for (int y = 0; y < frame.rows; ++y)
            kernels_->motionRow(frame.ptr(y), greyImage->mat.ptr(y), previousGrey->mat.ptr(y), motionMask->mat.ptr(y),
                                frame.cols, moveThreshold);
    } else {
        inBands(workImage->mat, [&](const cv::Range& rows) {
            cv::Mat grey = greyImage->mat.rowRange(rows);
            cv::cvtColor(workImage->mat.rowRange(rows), grey, cv::COLOR_BGR2GRAY);
            if (!previousGreyKnown) {
                cv::Mat previous = previousGrey->mat.rowRange(rows);
                cv::cvtColor(previousFrame->mat.rowRange(rows), previous, cv::COLOR_BGR2GRAY);
            }
            cv::Mat difference = motionMask->mat.rowRange(rows);
            cv::absdiff(grey, previousGrey->mat.rowRange(rows), difference);
            cv::threshold(difference, difference, moveThreshold, 255, cv::THRESH_BINARY);
        });
    }
    // The moving regions are the outer outlines of the thresholded difference,
    // searched with the outermost rows and columns taken as background, filled
    // with their holes left empty. That fill paints back exactly the pixels
    // the search started from, so the mask is the thresholded difference with
    // its border cleared, and no contour data is ever held.
    clearBorder(motionMask->mat);
    // Only the grey of this frame is needed next time; the colour copy is read
    // just once, by the first calculation after the set is made.
    greyOfPrevious_ = previousFrame;
    return 0;
}

int Tracker::GetPixelsNoZero(int x, int y, int width, int height) {
    if (x < 0 || y < 0 || width < 0 || height < 0 || width > kCountWidthLimit || height > kCountHeightLimit ||
        x > kCountWidthLimit || y > kCountHeightLimit)
        return 0;
    if (motionMask) {
        const cv::Mat& mask = motionMask->mat;
        const cv::Rect inside = cv::Rect(x, y, width, height) & cv::Rect(0, 0, mask.cols, mask.rows);
        nonZeroCount = inside.empty() ? 0 : nonZeroIn(mask(inside), *kernels_);
    }
    return nonZeroCount;
}

int Tracker::SetMoveThreshold(int threshold) {
    moveThreshold = threshold;
    return 0;
}

}  // namespace vexa
