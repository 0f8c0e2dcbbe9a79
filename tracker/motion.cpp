#include "Tracker.h"
#include "bands.h"
#include "kernels.h"
#include "simd.h"

#include <opencv2/imgproc.hpp>

#include <cstdlib>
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
int nonZeroIn(const cv::Mat& part, bool wide) {
    CV_Assert(part.type() == CV_8UC1);
    int count = 0;
    for (int y = 0; y < part.rows; ++y) {
        const uchar* row = part.ptr(y);
        int x = wide ? kernels::nonZeroWide(row, part.cols, count) : 0;
#if CV_SIMD128
        const cv::v_uint8x16 zero = cv::v_setzero_u8();
        for (; x + 16 <= part.cols; x += 16)
            count += 16 - __builtin_popcount(static_cast<unsigned>(cv::v_signmask(cv::v_eq(cv::v_load(row + x), zero))));
#endif
        for (; x < part.cols; ++x) count += row[x] != 0;
    }
    return count;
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
    const bool wide = wideKernels_ && previousGreyKnown && moveThreshold >= 0 && moveThreshold < 255;
    const cv::Mat* converted = wide ? convertedGrey() : nullptr;
    if (converted) {
        // The colour slots' conversion made this frame's grey already.
        for (int y = 0; y < converted->rows; ++y) {
            const uchar* levels = converted->ptr(y);
            uchar* grey = greyImage->mat.ptr(y);
            const uchar* before = previousGrey->mat.ptr(y);
            uchar* moved = motionMask->mat.ptr(y);
            int x = kernels::changeRowWide(levels, grey, before, moved, converted->cols, moveThreshold);
            for (; x < converted->cols; ++x) {
                grey[x] = levels[x];
                moved[x] = std::abs(levels[x] - before[x]) > moveThreshold ? 255 : 0;
            }
        }
    } else if (wide) {
        // Grey, difference and threshold in one pass, as OpenCV computes them.
        const cv::Mat& frame = workImage->mat;
        for (int y = 0; y < frame.rows; ++y) {
            uchar* grey = greyImage->mat.ptr(y);
            const uchar* before = previousGrey->mat.ptr(y);
            uchar* moved = motionMask->mat.ptr(y);
            const int done = kernels::motionRowWide(frame.ptr(y), grey, before, moved, frame.cols, moveThreshold);
            kernels::motionRowPlain(frame.ptr(y), grey, before, moved, done, frame.cols, moveThreshold);
        }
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
        nonZeroCount = inside.empty() ? 0 : nonZeroIn(mask(inside), wideKernels_);
    }
    return nonZeroCount;
}

int Tracker::SetMoveThreshold(int threshold) {
    moveThreshold = threshold;
    return 0;
}

}  // namespace vexa
