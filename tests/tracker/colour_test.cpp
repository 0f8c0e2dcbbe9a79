// SPDX-License-Identifier: MIT
// Colour tracking on frames built for each case.
#include "../common/ReplacedNew.h"
#include "FakeCamera.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <tuple>

using namespace vexa;
using namespace vexa::test;

namespace {

const cv::Scalar kGreen(0, 255, 0);  // hue 60, bin 5
const cv::Scalar kBlue(255, 0, 0);   // hue 120, bin 10
const cv::Vec3b kRedPixel(0, 0, 255);

cv::Mat blackFrame(int width = 120, int height = 90) { return cv::Mat::zeros(height, width, CV_8UC3); }

cv::Mat withBlobs(cv::Mat frame, const std::vector<cv::Rect>& blobs, const cv::Scalar& colour = kGreen) {
    for (const cv::Rect& blob : blobs) frame(blob).setTo(colour);
    return frame;
}

struct Limits {
    int maxWidth = 1000, maxHeight = 1000, minWidth = 0, minHeight = 0, minValue = 10, minSaturation = 30;
};

// The scene histogram OpenCV gives for a frame, with the default floors.
cv::Mat countsOf(const cv::Mat& bgr) {
    const Limits floors;
    cv::Mat hsv, mask, counts;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(0, floors.minSaturation, floors.minValue), cv::Scalar(179, 255, 255), mask);
    const int channel = 0, bins = kBins;
    const float range[] = {0.0f, 180.0f};
    const float* ranges[] = {range};
    cv::calcHist(&hsv, 1, &channel, mask, counts, 1, &bins, ranges);
    return counts;
}

}  // namespace

class ColourTracking : public testing::Test {
protected:
    ScratchFolder folder;
    FakeRig rig;
    Tracker& tracker = rig.tracker;

    void SetUp() override {
        writeFile("green.xml", histogramFile({5}));
        writeFile("red.xml", histogramFile({0}));
    }
    int track(const cv::Mat& frame, const Limits& limits = {}, int slot = 0, const char* file = "green.xml") {
        EXPECT_EQ(rig.show(frame), 1);
        return trackAgain(limits, slot, file);
    }
    int trackAgain(const Limits& limits = {}, int slot = 0, const char* file = "green.xml") {
        return tracker.CalculateColorBackground(file, slot, limits.maxWidth, limits.maxHeight, limits.minWidth,
                                                limits.minHeight, limits.minValue, limits.minSaturation);
    }
    // The found flag, and the position that goes with it.
    std::pair<int, cv::Point> position(int slot = 0) {
        int x = -1, y = -1;
        const int found = tracker.GetColorPosition(slot, &x, &y);
        return {found, cv::Point(x, y)};
    }
};

TEST_F(ColourTracking, PositionBeforeAnyTrackingIsZeroNotFound) {
    EXPECT_EQ(position(), std::make_pair(0, cv::Point(0, 0)));
    EXPECT_EQ(position(3), std::make_pair(0, cv::Point(0, 0)));
}

struct SizeCase {
    const char* name;
    int width, height;
    bool found;
};

class ColourTrackingSize : public ColourTracking, public testing::WithParamInterface<SizeCase> {};

// Limits 5 < size < 15 on both axes.
TEST_P(ColourTrackingSize, LimitsAreStrictAtBothEnds) {
    const SizeCase& blob = GetParam();
    Limits limits;
    limits.minWidth = limits.minHeight = 5;
    limits.maxWidth = limits.maxHeight = 15;
    ASSERT_EQ(track(withBlobs(blackFrame(), {{30, 20, blob.width, blob.height}}), limits), 0);
    const auto [found, at] = position();
    EXPECT_EQ(found, blob.found ? 1 : 0) << blob.name;
    EXPECT_EQ(at, blob.found ? cv::Point(30, 20) : cv::Point(0, 0)) << blob.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ColourTrackingSize,
    testing::Values(SizeCase{"WidthAtMinimum", 5, 10, false}, SizeCase{"WidthAboveMinimum", 6, 10, true},
                    SizeCase{"WidthBelowMaximum", 14, 10, true}, SizeCase{"WidthAtMaximum", 15, 10, false},
                    SizeCase{"HeightAtMinimum", 10, 5, false}, SizeCase{"HeightAboveMinimum", 10, 6, true},
                    SizeCase{"HeightBelowMaximum", 10, 14, true}, SizeCase{"HeightAtMaximum", 10, 15, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct PairCase {
    const char* name;
    cv::Point other;
    cv::Point expected;
};

class ColourTrackingChoice : public ColourTracking, public testing::WithParamInterface<PairCase> {};

// The list holds the blobs in the reverse of the scan's order, so the lower blob
// at (30, 40) comes first and is accepted at distance 50 from (0, 0); the other
// replaces it only when nearer to (30, 40) than that, in whole pixels.
TEST_P(ColourTrackingChoice, FirstInListWinsTiesAndANearerOneReplacesIt) {
    const PairCase& pair = GetParam();
    ASSERT_EQ(track(withBlobs(blackFrame(), {{30, 40, 8, 8}, {pair.other.x, pair.other.y, 8, 8}})), 0);
    EXPECT_EQ(position(), std::make_pair(1, pair.expected)) << pair.name;
    EXPECT_EQ(tracker.bestDistance[0], 10000) << pair.name;
}

INSTANTIATE_TEST_SUITE_P(Pairs, ColourTrackingChoice,
                         testing::Values(PairCase{"EqualDistance", {78, 26}, {30, 40}},
                                         PairCase{"EqualAfterTruncation", {79, 26}, {30, 40}},
                                         PairCase{"Nearer", {78, 27}, {78, 27}},
                                         PairCase{"Farther", {100, 5}, {30, 40}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeadBandCase {
    const char* name;
    int threshold;
    cv::Point first;   // lower blob: first in the list
    cv::Point second;  // accepted next, being nearer
    cv::Point expected;
};

class ColourTrackingDeadBand : public ColourTracking, public testing::WithParamInterface<DeadBandCase> {};

TEST_P(ColourTrackingDeadBand, EachAxisMovesOnlyBeyondTheThreshold) {
    const DeadBandCase& band = GetParam();
    tracker.SetNoiseThreshold(band.threshold);
    ASSERT_EQ(
        track(withBlobs(blackFrame(), {{band.first.x, band.first.y, 6, 6}, {band.second.x, band.second.y, 6, 6}})), 0);
    EXPECT_EQ(position(), std::make_pair(1, band.expected)) << band.name;
}

INSTANTIATE_TEST_SUITE_P(Steps, ColourTrackingDeadBand,
                         testing::Values(DeadBandCase{"ThreeRightStays", 3, {20, 40}, {23, 20}, {20, 20}},
                                         DeadBandCase{"FourRightMoves", 3, {20, 40}, {24, 20}, {24, 20}},
                                         DeadBandCase{"ThreeUpStays", 3, {40, 23}, {10, 20}, {10, 23}},
                                         DeadBandCase{"FourUpMoves", 3, {40, 24}, {10, 20}, {10, 20}},
                                         DeadBandCase{"ZeroLetsOnePixelThrough", 0, {20, 40}, {21, 20}, {21, 20}},
                                         DeadBandCase{"FiveHoldsFour", 5, {20, 40}, {24, 20}, {20, 20}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColourTracking, DeadBandActsOnlyWithinOneCall) {
    ASSERT_EQ(track(withBlobs(blackFrame(), {{20, 20, 6, 6}})), 0);
    ASSERT_EQ(position(), std::make_pair(1, cv::Point(20, 20)));
    ASSERT_EQ(track(withBlobs(blackFrame(), {{22, 21, 6, 6}})), 0);
    EXPECT_EQ(position(), std::make_pair(1, cv::Point(22, 21)));
}

// A ring's outer border spans (20, 20) to (49, 49); its hole's border is the
// ring's pixels around the 10 x 10 hole at (30, 30), from (29, 29) to (40, 40).
TEST_F(ColourTracking, RingGivesTwoCandidates) {
    cv::Mat ring = withBlobs(blackFrame(), {{20, 20, 30, 30}});
    ring(cv::Rect(30, 30, 10, 10)).setTo(cv::Scalar::all(0));
    Limits hole;
    hole.minWidth = hole.minHeight = 11;
    hole.maxWidth = hole.maxHeight = 13;
    ASSERT_EQ(track(ring, hole), 0);
    EXPECT_EQ(position(), std::make_pair(1, cv::Point(29, 29))) << "hole";
    Limits outer;
    outer.minWidth = outer.minHeight = 29;
    outer.maxWidth = outer.maxHeight = 31;
    ASSERT_EQ(track(ring, outer), 0);
    EXPECT_EQ(position(), std::make_pair(1, cv::Point(20, 20))) << "outer border";
}

struct EdgeCase {
    const char* name;
    cv::Rect blob;
    cv::Point expected;
};

class ColourTrackingEdge : public ColourTracking, public testing::WithParamInterface<EdgeCase> {};

// The frame's outermost rows and columns count as background: a 10 x 10 blob
// on an edge loses its edge pixels and is 9 wide or high.
TEST_P(ColourTrackingEdge, OutermostPixelsAreBackground) {
    const EdgeCase& edge = GetParam();
    Limits nine;
    nine.minWidth = nine.minHeight = 8;
    nine.maxWidth = nine.maxHeight = 10;
    ASSERT_EQ(track(withBlobs(blackFrame(60, 40), {edge.blob}), nine), 0);
    EXPECT_EQ(position(), std::make_pair(1, edge.expected)) << edge.name;
}

INSTANTIATE_TEST_SUITE_P(Corners, ColourTrackingEdge,
                         testing::Values(EdgeCase{"TopLeft", {0, 0, 10, 10}, {1, 1}},
                                         EdgeCase{"BottomRight", {50, 30, 10, 10}, {50, 30}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColourTracking, FrameWithoutTheColourKeepsThePositionAndDrawsNothing) {
    ASSERT_EQ(track(withBlobs(blackFrame(), {{20, 30, 8, 8}})), 0);
    ASSERT_EQ(position(), std::make_pair(1, cv::Point(20, 30)));
    const cv::Mat blue = withBlobs(blackFrame(), {{50, 50, 8, 8}}, kBlue);
    EXPECT_EQ(track(blue), 0);
    EXPECT_EQ(position(), std::make_pair(0, cv::Point(20, 30)));
    EXPECT_TRUE(samePixels(viewOf(tracker.GetPicture(0, 0)), blue)) << "working frame untouched";
    EXPECT_EQ(cv::countNonZero(viewOf(tracker.GetPicture(1, 0)).reshape(1)), 0) << "plain black back-projection";
    EXPECT_GT(cv::countNonZero(viewOf(tracker.GetPicture(4, 0)).reshape(1)), 0) << "histogram picture painted";
}

TEST_F(ColourTracking, SlotOutsideTheRangeIsRefusedAndChangesNothing) {
    const cv::Mat frame = withBlobs(blackFrame(), {{20, 30, 8, 8}});
    ASSERT_EQ(track(frame), 0);
    const cv::Mat marked = tracker.workImage->mat.clone();
    const cv::Mat view = tracker.backProjectionView[0]->mat.clone();
    for (int slot : {4, -1, 99}) {
        EXPECT_EQ(trackAgain({}, slot), -1) << slot;
        int x = -7, y = -8;
        EXPECT_EQ(tracker.GetColorPosition(slot, &x, &y), -1) << slot;
        EXPECT_EQ(cv::Point(x, y), cv::Point(-7, -8)) << slot;
    }
    EXPECT_EQ(position(0), std::make_pair(1, cv::Point(20, 30)));
    for (int slot = 1; slot < 4; ++slot) {
        EXPECT_EQ(position(slot), std::make_pair(0, cv::Point(0, 0))) << slot;
        EXPECT_EQ(tracker.GetPicture(1, slot), nullptr) << slot;
        EXPECT_EQ(tracker.GetPicture(4, slot), nullptr) << slot;
    }
    EXPECT_TRUE(samePixels(tracker.workImage->mat, marked));
    EXPECT_TRUE(samePixels(tracker.backProjectionView[0]->mat, view));
}

struct FloorCase {
    const char* name;
    int minValue, minSaturation;
    int passing;  // pixels of the 40 x 30 frame inside the floors
    bool found;
};

class ColourTrackingFloors : public ColourTracking, public testing::WithParamInterface<FloorCase> {};

// Rows 0..9 bright green (value 255), rows 10..19 dark green (value 100),
// rows 20..29 white (saturation 0, value 255): 400 pixels each.
TEST_P(ColourTrackingFloors, ValueAndSaturationFloors) {
    const FloorCase& floors = GetParam();
    cv::Mat frame = blackFrame(40, 30);
    frame.rowRange(0, 10).setTo(kGreen);
    frame.rowRange(10, 20).setTo(cv::Scalar(0, 100, 0));
    frame.rowRange(20, 30).setTo(cv::Scalar::all(255));
    Limits limits;
    limits.minValue = floors.minValue;
    limits.minSaturation = floors.minSaturation;
    ASSERT_EQ(track(frame, limits), 0);
    EXPECT_EQ(cv::countNonZero(tracker.maskPicture(0)), floors.passing) << floors.name;
    EXPECT_EQ(cv::sum(tracker.sceneCounts())[0], floors.passing) << floors.name;
    EXPECT_EQ(position().first, floors.found ? 1 : 0) << floors.name;
}

INSTANTIATE_TEST_SUITE_P(
    Floors, ColourTrackingFloors,
    testing::Values(FloorCase{"Zero", 0, 0, 1200, true}, FloorCase{"Negative", -5, -5, 1200, true},
                    FloorCase{"Usual", 10, 30, 800, true}, FloorCase{"ValueAtDarkGreen", 100, 30, 800, true},
                    FloorCase{"ValueAboveDarkGreen", 101, 30, 400, true}, FloorCase{"Value255", 255, 0, 800, true},
                    FloorCase{"Value256", 256, 0, 0, false}, FloorCase{"Value257", 257, 0, 0, false},
                    FloorCase{"Saturation255", 0, 255, 800, true}, FloorCase{"Saturation256", 0, 256, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Bin 5 holds hues from 56.25 up to 67.5: hue 57 is in, hue 56 is not.
TEST_F(ColourTracking, BackProjectionIsFullExactlyOnTheMarkedHues) {
    const cv::Vec3b in(0, 255, 25), out(0, 255, 34), dark(0, 5, 0);
    cv::Mat hsv;
    cv::cvtColor(cv::Mat(1, 3, CV_8UC3, std::vector<cv::Vec3b>{in, out, dark}.data()), hsv, cv::COLOR_BGR2HSV);
    ASSERT_EQ(hsv.at<cv::Vec3b>(0, 0)[0], 57);
    ASSERT_EQ(hsv.at<cv::Vec3b>(0, 1)[0], 56);
    ASSERT_EQ(hsv.at<cv::Vec3b>(0, 2), cv::Vec3b(60, 255, 5));
    cv::Mat frame = blackFrame(30, 20);
    frame(cv::Rect(0, 0, 10, 20)).setTo(in);
    frame(cv::Rect(10, 0, 10, 20)).setTo(out);
    frame(cv::Rect(20, 0, 10, 20)).setTo(dark);
    ASSERT_EQ(track(frame), 0);
    cv::Mat expected = cv::Mat::zeros(20, 30, CV_8UC1);
    expected.colRange(0, 10).setTo(255);
    EXPECT_TRUE(samePixels(tracker.backProjection[0]->mat, expected));
}

TEST_F(ColourTracking, RedOutlineOnTheWorkingFrameAndTheBackProjectionPicture) {
    const cv::Rect blob(30, 20, 10, 8);
    const cv::Mat frame = withBlobs(blackFrame(100, 80), {blob});
    Limits limits;
    ASSERT_EQ(track(frame, limits), 0);
    ASSERT_EQ(position(), std::make_pair(1, cv::Point(30, 20)));
    const cv::Mat working = viewOf(tracker.GetPicture(0, 0));
    const cv::Mat view = viewOf(tracker.GetPicture(1, 0));
    // The outline runs from (30, 20) to (40, 28), the corner plus the size.
    const std::vector<cv::Point> outline = {{30, 20}, {35, 20}, {40, 20}, {30, 24},
                                            {40, 24}, {30, 28}, {35, 28}, {40, 28}};
    for (const cv::Point& at : outline) {
        EXPECT_EQ(working.at<cv::Vec3b>(at), kRedPixel) << "working frame at " << at;
        EXPECT_EQ(view.at<cv::Vec3b>(at), kRedPixel) << "back-projection picture at " << at;
    }
    EXPECT_EQ(working.at<cv::Vec3b>(24, 35), cv::Vec3b(0, 255, 0)) << "inside keeps the blob";
    EXPECT_EQ(view.at<cv::Vec3b>(24, 35), cv::Vec3b(255, 255, 255)) << "inside keeps the projection";
    // Away from the outline the frame is as captured and the picture is the plain projection in grey.
    const cv::Rect band(30 - 4, 20 - 4, 10 + 9, 8 + 9);
    for (int row = 0; row < 80; ++row)
        for (int column = 0; column < 100; ++column) {
            const cv::Point at(column, row);
            if (!band.contains(at)) {
                ASSERT_EQ(working.at<cv::Vec3b>(at), frame.at<cv::Vec3b>(at)) << "working frame at " << at;
            }
            const cv::Vec3b pixel = view.at<cv::Vec3b>(at);
            if (pixel == kRedPixel) continue;
            ASSERT_EQ(pixel, cv::Vec3b::all(blob.contains(at) ? 255 : 0)) << "back-projection picture at " << at;
        }
}

// Pure red is hue 0: a slot whose file marks bin 0 finds the outline that
// another slot drew on the same frame.
TEST_F(ColourTracking, LaterSlotSeesTheOutlineOfAnEarlierOne) {
    const cv::Mat frame = withBlobs(blackFrame(100, 80), {{30, 20, 10, 8}});
    Limits outlineOnly;
    outlineOnly.minWidth = 12;
    ASSERT_EQ(track(frame, {}, 1, "red.xml"), 0);
    ASSERT_EQ(position(1).first, 0) << "no red before slot 0 draws";
    ASSERT_EQ(track(frame, {}, 0, "green.xml"), 0);
    cv::Mat red;
    cv::inRange(viewOf(tracker.GetPicture(0, 0)), cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), red);
    const cv::Rect outline = cv::boundingRect(red);
    ASSERT_GT(outline.width, 12);
    ASSERT_EQ(trackAgain(outlineOnly, 1, "red.xml"), 0);
    EXPECT_EQ(position(1), std::make_pair(1, outline.tl()));
}

// Whatever changes the frame between two calls is seen by the next call: an
// overlay, a flip, or the player drawing on the frame's picture.
TEST_F(ColourTracking, LaterCallSeesTheFrameChangedBetweenCalls) {
    const cv::Mat frame = blackFrame(100, 80);
    ASSERT_EQ(track(frame, {}, 1, "red.xml"), 0);
    ASSERT_EQ(position(1).first, 0) << "no red yet";
    tracker.DrawCircle(40, 30);  // a red disc of radius 5
    ASSERT_EQ(trackAgain({}, 1, "red.xml"), 0);
    EXPECT_EQ(position(1), std::make_pair(1, cv::Point(35, 25))) << "overlay";
    // Mirrored: the disc with the outline the last call drew round it, one blob.
    tracker.ManipulateImage(16);
    cv::Mat red;
    // Read directly: handing out the picture would itself mark the frame changed.
    cv::inRange(tracker.workImage->mat, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), red);
    const cv::Rect mirrored = cv::boundingRect(red);
    ASSERT_GT(mirrored.x, 50);
    ASSERT_EQ(trackAgain({}, 1, "red.xml"), 0);
    EXPECT_EQ(position(1), std::make_pair(1, mirrored.tl())) << "flip";
    cv::Mat shown = viewOf(tracker.GetPicture(0, 0));
    shown.setTo(0);
    shown(cv::Rect(10, 60, 6, 7)).setTo(cv::Scalar(0, 0, 255));
    ASSERT_EQ(trackAgain({}, 1, "red.xml"), 0);
    EXPECT_EQ(position(1), std::make_pair(1, cv::Point(10, 60))) << "player's drawing";
}

TEST_F(ColourTracking, SceneHistogramFollowsTheSlotTrackedLast) {
    cv::Mat frame = blackFrame(40, 30);
    frame.rowRange(0, 10).setTo(kGreen);
    frame.rowRange(10, 20).setTo(cv::Scalar(0, 100, 0));
    ASSERT_EQ(track(frame), 0);
    EXPECT_EQ(cv::sum(tracker.sceneCounts())[0], 800);
    Limits bright;
    bright.minValue = 200;
    ASSERT_EQ(track(frame, bright, 2), 0);
    EXPECT_EQ(cv::sum(tracker.sceneCounts())[0], 400);
    EXPECT_EQ(tracker.sceneCounts().at<float>(5), 400.0f);
}

// The scene histogram keeps the counts of the last call's frame as that call
// saw it: neither the call's own red mark, converted by the movement
// calculation after it, nor the next capture changes them. A call with the
// same floors after counts the mark in.
TEST_F(ColourTracking, SceneHistogramKeepsTheLastCallsCounts) {
    const cv::Mat frame = withBlobs(withBlobs(blackFrame(100, 80), {{30, 20, 20, 16}}), {{70, 50, 6, 6}}, kBlue);
    ASSERT_EQ(rig.show(blackFrame(100, 80)), 1);
    tracker.CalculateMovement();  // from here on the movement takes the grey the colour conversion made
    ASSERT_EQ(track(frame), 0);
    ASSERT_EQ(position().first, 1);
    // Read only after: reading counts them, and from then on nothing is owed.
    tracker.CalculateMovement();
    EXPECT_TRUE(samePixels(tracker.sceneCounts(), countsOf(frame))) << "the mark converted after";
    const cv::Mat marked = countsOf(tracker.workImage->mat);
    ASSERT_GT(marked.at<float>(0), 0.0f) << "the mark is red, bin 0";
    ASSERT_EQ(trackAgain(), 0);
    tracker.CalculateMovement();
    EXPECT_TRUE(samePixels(tracker.sceneCounts(), marked)) << "a call after the mark";
    ASSERT_EQ(rig.show(blackFrame(100, 80)), 1);
    EXPECT_TRUE(samePixels(tracker.sceneCounts(), marked)) << "after the next capture";
}

// The mark drawn over pixels with bytes of 255 in each of the three places, and
// over near-reds: only the pixels it made pure red count as red after it.
TEST_F(ColourTracking, MarkOverBrightColoursCountsAsTheMarkedFrame) {
    const cv::Vec3b bright[] = {{255, 0, 0},     {255, 255, 0}, {0, 255, 255}, {255, 0, 255},
                                {255, 255, 255}, {0, 0, 254},   {1, 0, 255},   {0, 1, 255}};
    cv::Mat frame(80, 100, CV_8UC3);
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x) frame.at<cv::Vec3b>(y, x) = bright[(x + 3 * y) % 8];
    frame = withBlobs(frame, {{30, 20, 20, 16}});
    ASSERT_EQ(rig.show(blackFrame(100, 80)), 1);
    tracker.CalculateMovement();
    ASSERT_EQ(track(frame), 0);
    ASSERT_EQ(position().first, 1);
    tracker.CalculateMovement();
    const cv::Mat marked = countsOf(tracker.workImage->mat);
    ASSERT_GT(marked.at<float>(0), countsOf(frame).at<float>(0)) << "the mark adds to bin 0";
    ASSERT_EQ(trackAgain(), 0);
    tracker.CalculateMovement();
    EXPECT_TRUE(samePixels(tracker.sceneCounts(), marked));
}

TEST_F(ColourTracking, ResetMakesTheSlotAgainAtTheNewSize) {
    ASSERT_EQ(track(withBlobs(blackFrame(), {{20, 30, 8, 8}})), 0);
    IplImage* oldView = tracker.GetPicture(1, 0);
    tracker.ResetCapture();
    EXPECT_EQ(tracker.sceneCounts().at<float>(5), 64.0f) << "the scene's counts outlive the reset";
    EXPECT_EQ(rig.show(withBlobs(blackFrame(), {{40, 40, 16, 16}}), 60, 45), 1);
    ASSERT_EQ(trackAgain(), 0);
    IplImage* view = tracker.GetPicture(1, 0);
    ASSERT_NE(view, oldView);
    EXPECT_EQ(cv::Size(view->width, view->height), cv::Size(60, 45));
    EXPECT_EQ(position(), std::make_pair(1, cv::Point(20, 20)));
    EXPECT_EQ(oldView->width, 120) << "the old picture stays alive";
}

namespace {

// Counts the pixel buffers cv::Mat allocates while it is installed.
class CountingAllocator : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override {
        if (!data) {
            std::lock_guard<std::mutex> lock(mutex_);
            shapes_.push_back({dims == 2 ? sizes[0] : -1, dims == 2 ? sizes[1] : -1, type});
        }
        return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { cv::Mat::getStdAllocator()->deallocate(data); }

    // Rows, columns and type of a buffer.
    using Shape = std::tuple<int, int, int>;
    std::map<Shape, int> counts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::map<Shape, int> result;
        for (const Shape& shape : shapes_) ++result[shape];
        return result;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<Shape> shapes_;
};

class AllocatorInstalled {
public:
    explicit AllocatorInstalled(cv::MatAllocator* allocator) : previous_(cv::Mat::getDefaultAllocator()) {
        cv::Mat::setDefaultAllocator(allocator);
    }
    ~AllocatorInstalled() { cv::Mat::setDefaultAllocator(previous_); }

private:
    cv::MatAllocator* previous_;
};

}  // namespace

// Over many calls on an unchanged histogram file no pixel buffer is made at
// all: the bins are not parsed again and the blob search keeps its memory;
// every image of the tracker stays the one the first call made.
TEST_F(ColourTracking, TrackingMakesNoImageAfterTheFirstCall) {
    const cv::Mat frame = withBlobs(blackFrame(), {{20, 30, 8, 8}, {60, 10, 5, 5}, {90, 70, 12, 6}});
    ASSERT_EQ(track(frame), 0);
    for (int slot : {1, 2}) ASSERT_EQ(trackAgain({}, slot), 0);
    std::vector<const uchar*> pixels;
    for (Image* image : {tracker.hsvImage, tracker.hueImage, tracker.sceneHistImage}) pixels.push_back(image->mat.data);
    for (int slot : {0, 1, 2})
        for (Image* image : {tracker.slotMask[slot], tracker.backProjection[slot], tracker.backProjectionView[slot],
                             tracker.slotHistImage[slot]})
            pixels.push_back(image->mat.data);
    const cv::Mat sceneBins = tracker.sceneCounts();

    const int calls = 200;
    for (int call = 0; call < calls; ++call) rig.feed->frames.push_back(frame.clone());
    CountingAllocator counting;
    for (int call = 0; call < calls; ++call) {
        ASSERT_EQ(tracker.CaptureFrame(0, 0), 1) << call;
        AllocatorInstalled installed(&counting);
        ASSERT_EQ(trackAgain({}, call % 3), 0) << call;
    }
    EXPECT_EQ(counting.counts(), (std::map<CountingAllocator::Shape, int>{}));

    std::vector<const uchar*> after;
    for (Image* image : {tracker.hsvImage, tracker.hueImage, tracker.sceneHistImage}) after.push_back(image->mat.data);
    for (int slot : {0, 1, 2})
        for (Image* image : {tracker.slotMask[slot], tracker.backProjection[slot], tracker.backProjectionView[slot],
                             tracker.slotHistImage[slot]})
            after.push_back(image->mat.data);
    EXPECT_EQ(after, pixels);
    EXPECT_EQ(tracker.sceneCounts().data, sceneBins.data) << "scene bins reused";
    for (int slot : {0, 1, 2}) EXPECT_EQ(position(slot), std::make_pair(1, cv::Point(60, 10))) << slot;
}

// Heap blocks taken through operator new on the thread that asks for them.
namespace {
thread_local long* countedNews = nullptr;
}

bool grantNew() noexcept {
    if (countedNews) ++*countedNews;
    return true;
}

// OpenCV takes some heap blocks of its own in every call (reading the file,
// the contour search); what the tracker keeps is reused, so once warmed up a
// call takes as many blocks for forty blobs as for one.
TEST_F(ColourTracking, HeapBlocksPerCallDoNotGrowWithTheBlobs) {
    std::vector<cv::Rect> forty;
    for (int i = 0; i < 40; ++i) forty.push_back({5 + (i % 8) * 14, 5 + (i / 8) * 16, 6 + i % 3, 5 + i % 4});
    const cv::Mat one = withBlobs(blackFrame(), {{20, 30, 8, 8}});
    const cv::Mat many = withBlobs(blackFrame(), forty);
    std::set<long> perCall;
    for (const cv::Mat* frame : {&one, &many, &one}) {
        for (int call = 0; call < 12; ++call) {
            ASSERT_EQ(rig.show(*frame), 1);
            long blocks = 0;
            countedNews = &blocks;
            const int result = trackAgain();
            countedNews = nullptr;
            ASSERT_EQ(result, 0);
            if (call >= 2) perCall.insert(blocks);
        }
        EXPECT_EQ(position().first, 1);
    }
    EXPECT_EQ(perCall.size(), 1u) << "blocks per call: " << testing::PrintToString(perCall);
}

// The player's whole frame, once warmed up: capture, four slots, a movement
// calculation, twelve counts, the overlays and the frame picture. Over 1,000
// frames no cv::Mat pixel buffer is taken and the tracking, motion and count
// calls take no operator new block, except for the bins parsed from the one
// histogram file rewritten halfway. Not covered: the overlays' own blocks
// (cv::putText takes some for its glyphs) and memory OpenCV takes with plain
// malloc; the soak run watches resident memory for those.
TEST_F(ColourTracking, SteadyPlayerFramesAllocateOnlyReloadedBins) {
    writeFile("blue.xml", histogramFile({10}));
    writeFile("orange.xml", histogramFile({2, 3}));
    const char* const files[kSlots] = {"green.xml", "blue.xml", "red.xml", "orange.xml"};
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 8; ++i) {
        cv::Mat frame = withBlobs(blackFrame(160, 120), {{10 + 9 * i, 20, 12, 12}, {100 - 5 * i, 70, 9, 14}});
        frame = withBlobs(frame, {{30, 40 + 4 * i, 20, 10}, {3 * i, 100, 30, 8}}, kBlue);
        cv::circle(frame, {80, 60}, 10 + i, cv::Scalar(20, 140, 250), cv::FILLED);
        frames.push_back(frame);
    }
    auto playFrame = [&](int frame) {
        ASSERT_EQ(tracker.CaptureFrame(0, 0), 1);
        int shown = 0;
        for (int slot = 0; slot < kSlots; ++slot) {
            ASSERT_EQ(tracker.CalculateColorBackground(files[slot], slot, 60, 60, 2, 2, 10, 30), 0);
            int x = 0, y = 0;
            shown += tracker.GetColorPosition(slot, &x, &y) == 1;
        }
        ASSERT_EQ(tracker.CalculateMovement(), 0);
        for (int cell = 0; cell < 12; ++cell) tracker.GetPixelsNoZero((cell % 4) * 40, (cell / 4) * 40, 40, 40);
        long* counted = countedNews;
        countedNews = nullptr;
        tracker.PaintLines(2, 3, 40, 80, 40, 80);
        tracker.WriteNumbers(shown);
        tracker.DrawCircle(frame % 160, 60);
        countedNews = counted;
        ASSERT_NE(tracker.GetPicture(0, 0), nullptr);
    };
    for (int frame = 0; frame < 20; ++frame) {
        rig.feed->frames.push_back(frames[frame % frames.size()]);
        playFrame(frame);
    }
    ASSERT_EQ(position(0).first, 1) << "the colours are found";
    ASSERT_EQ(position(1).first, 1);

    const int steadyFrames = 1000, rewrittenAt = 500;
    CountingAllocator counting;
    std::map<int, long> blocksByFrame;
    for (int frame = 0; frame < steadyFrames; ++frame) {
        rig.feed->frames.push_back(frames[frame % frames.size()]);
        if (frame == rewrittenAt) writeFile("blue.xml", histogramFile({10, 11}));
        long blocks = 0;
        {
            AllocatorInstalled installed(&counting);
            countedNews = &blocks;
            playFrame(frame);
            countedNews = nullptr;
        }
        if (blocks) blocksByFrame[frame] = blocks;
    }
    using Shape = CountingAllocator::Shape;
    EXPECT_EQ(counting.counts(), (std::map<Shape, int>{{Shape{16, 1, CV_32FC1}, 1}}));
    ASSERT_EQ(blocksByFrame.size(), 1u) << "frames taking heap blocks: " << testing::PrintToString(blocksByFrame);
    EXPECT_EQ(blocksByFrame.begin()->first, rewrittenAt);
    EXPECT_EQ(tracker.slotHist[1].at<float>(11), 400.0f) << "the rewritten file took effect";
}
