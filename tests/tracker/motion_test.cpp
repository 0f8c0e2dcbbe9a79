// SPDX-License-Identifier: MIT
#include "FakeCamera.h"
#include "OldContours.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include <ostream>

using namespace vexa;
using namespace vexa::test;

namespace {

// A frame of one grey level: its grey version holds exactly that level.
cv::Mat greyFrame(int width, int height, int level) { return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(level)); }

// The returned cv::Mat is a header that shares the tracker's pixels, so its data pointer can be
// compared between calls. motionMask is null until a calculation has succeeded, so call
// CalculateMovement first.
cv::Mat maskOf(Tracker& tracker) { return tracker.motionMask->mat; }

}  // namespace

// Walks through both states without a working frame: before the first frame there is no mask and
// the count is 0, while after a reset the last mask can still be counted and shown.
TEST(Motion, NothingToCompareWithoutAWorkingFrame) {
    FakeRig rig;
    EXPECT_EQ(rig.tracker.CalculateMovement(), -1) << "before the first frame";
    EXPECT_EQ(rig.tracker.motionMask, nullptr);
    EXPECT_EQ(rig.tracker.GetPixelsNoZero(0, 0, 640, 480), 0);
    EXPECT_EQ(rig.tracker.GetPicture(2, 0), nullptr);

    ASSERT_EQ(rig.show(greyFrame(64, 48, 0)), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    ASSERT_EQ(rig.show(greyFrame(64, 48, 200)), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    // The whole 64 x 48 frame changes from 0 to 200, but the one-pixel border never counts as
    // moving: (64 - 2) * (48 - 2) = 2852.
    const int moving = 62 * 46;
    ASSERT_EQ(rig.tracker.GetPixelsNoZero(0, 0, 640, 480), moving);
    IplImage* picture = rig.tracker.GetPicture(2, 0);

    // The reset takes away the working frame but leaves the mask and its picture, so the count and
    // the picture pointer taken above must still hold afterwards.
    rig.tracker.ResetCapture();
    EXPECT_EQ(rig.tracker.CalculateMovement(), -1) << "after a reset, before the next frame";
    EXPECT_EQ(rig.tracker.GetPixelsNoZero(0, 0, 640, 480), moving) << "still counts in the last mask";
    EXPECT_EQ(rig.tracker.GetPicture(2, 0), picture);
    // countNonZero accepts one channel, so reshape(1) lays the three channels side by side. Each
    // moving pixel is then counted three times.
    EXPECT_EQ(cv::countNonZero(viewOf(picture).reshape(1)), moving * 3);
}

TEST(Motion, UnchangedSceneLeavesTheMaskEmpty) {
    FakeRig rig;
    const cv::Mat scene = gradientFrame(80, 60);
    ASSERT_EQ(rig.show(scene), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    ASSERT_NE(rig.tracker.motionMask, nullptr);
    EXPECT_EQ(cv::countNonZero(maskOf(rig.tracker)), 0) << "the first calculation compares the frame with itself";

    // Taken after the first calculation, which makes the motion images. Both pointers are compared
    // again after the loop to show that later frames of the same size reuse them.
    const uchar* maskPixels = maskOf(rig.tracker).data;
    Image* previous = rig.tracker.previousFrame;
    // The first round compares with the frame kept by the calculation above, the second with the
    // frame kept by the first round.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(rig.show(scene), 1);
        ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
        EXPECT_EQ(cv::countNonZero(maskOf(rig.tracker)), 0) << "round " << round;
        // One rectangle larger than the 80 x 60 mask, one that fits it exactly and one inside it.
        // An empty mask must give 0 for all three.
        for (const cv::Rect& r : {cv::Rect(0, 0, 640, 480), cv::Rect(0, 0, 80, 60), cv::Rect(10, 5, 3, 4)})
            EXPECT_EQ(rig.tracker.GetPixelsNoZero(r.x, r.y, r.width, r.height), 0) << "round " << round << " " << r;
    }
    EXPECT_EQ(maskOf(rig.tracker).data, maskPixels) << "the motion images are made once";
    EXPECT_EQ(rig.tracker.previousFrame, previous);
    EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, scene)) << "the working frame is only read";

    // A mark drawn on the frame is part of what the next calculation compares, and of what it keeps.
    ASSERT_EQ(rig.show(greyFrame(80, 60, 0)), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    // The four points coincide, so their marks overlap in one 6 x 6 square of 36 pixels. No new
    // frame is shown: the next calculation compares the marked working frame with the unmarked
    // copy kept by the one before.
    rig.tracker.WritePoints(30, 20, 30, 20, 30, 20, 30, 20);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    EXPECT_EQ(rig.tracker.GetPixelsNoZero(0, 0, 640, 480), 36) << "the green square moved in";
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    EXPECT_EQ(cv::countNonZero(maskOf(rig.tracker)), 0) << "the square is now in the previous frame";
}

// The first frame is `before` all over; the second differs from it in one patch, which has the
// level `after`. Both grey levels must lie in 0..255.
struct ThresholdCase {
    const char* name;
    int threshold;
    int before;
    int after;
    // Still expects an empty mask, PatchMoves exactly the patch, and AllMoves the whole frame
    // except its one-pixel border.
    enum { Still, PatchMoves, AllMoves } expect;
};

std::ostream& operator<<(std::ostream& out, const ThresholdCase& c) { return out << c.name; }

class MotionThreshold : public testing::TestWithParam<ThresholdCase> {};

// The threshold is set before the first frame, then two frames are shown with a calculation after
// each. The second calculation does the comparison under test, since the first has no earlier
// frame to compare with.
TEST_P(MotionThreshold, OnlyAChangeAboveTheThresholdMoves) {
    const ThresholdCase& c = GetParam();
    FakeRig rig;
    EXPECT_EQ(rig.tracker.SetMoveThreshold(c.threshold), 0) << c.name;
    // The patch spans columns 10..29 and rows 8..19, well away from the border, so none of its 240
    // pixels is lost to the edge rule.
    const cv::Rect patch(10, 8, 20, 12);
    cv::Mat later = greyFrame(64, 48, c.before);
    later(patch).setTo(cv::Scalar::all(c.after));
    ASSERT_EQ(rig.show(greyFrame(64, 48, c.before)), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    ASSERT_EQ(rig.show(later), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);

    cv::Mat expected = cv::Mat::zeros(48, 64, CV_8UC1);
    if (c.expect == ThresholdCase::PatchMoves) expected(patch).setTo(255);
    // Columns 1..62 and rows 1..46: the border stays zero even when each pixel passes the
    // threshold.
    if (c.expect == ThresholdCase::AllMoves) expected(cv::Rect(1, 1, 62, 46)).setTo(255);
    EXPECT_TRUE(samePixels(maskOf(rig.tracker), expected)) << c.name;
    EXPECT_EQ(rig.tracker.GetPixelsNoZero(0, 0, 640, 480), cv::countNonZero(expected)) << c.name;
}

// The comparison is strict and works on the absolute difference: 150 - 50 = 100 does not pass a
// threshold of 100, while 151 - 50 = 101 does, in either direction. No difference can exceed 255,
// so thresholds of 255 and 1000 mark nothing. At -1 even a difference of 0 passes, which marks
// unchanged pixels too.
INSTANTIATE_TEST_SUITE_P(Motion, MotionThreshold,
                         testing::Values(ThresholdCase{"ChangeOfExactly100", 100, 50, 150, ThresholdCase::Still},
                                         ThresholdCase{"ChangeOf101", 100, 50, 151, ThresholdCase::PatchMoves},
                                         ThresholdCase{"DarkerBy101", 100, 151, 50, ThresholdCase::PatchMoves},
                                         ThresholdCase{"Threshold255FullSwing", 255, 0, 255, ThresholdCase::Still},
                                         ThresholdCase{"Threshold254FullSwing", 254, 0, 255, ThresholdCase::PatchMoves},
                                         ThresholdCase{"ThresholdAboveRange", 1000, 0, 255, ThresholdCase::Still},
                                         ThresholdCase{"ThresholdZeroSmallestChange", 0, 80, 81,
                                                       ThresholdCase::PatchMoves},
                                         ThresholdCase{"NegativeMarksEverything", -1, 80, 80, ThresholdCase::AllMoves}),
                         [](const testing::TestParamInfo<ThresholdCase>& info) { return info.param.name; });

TEST(Motion, MovingRingKeepsItsHoleAndPictureShowsTheMask) {
    FakeRig rig;
    ASSERT_EQ(rig.show(greyFrame(64, 48, 0)), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    cv::Mat later = greyFrame(64, 48, 0);
    // The order of painting matters, as each square covers part of the one before: a 30 x 30
    // block, an 18 x 18 hole in it, and then a 6 x 6 island in the hole.
    later(cv::Rect(10, 6, 30, 30)).setTo(cv::Scalar::all(255));
    later(cv::Rect(16, 12, 18, 18)).setTo(cv::Scalar::all(0));
    // An island inside the hole is a region of its own.
    later(cv::Rect(22, 18, 6, 6)).setTo(cv::Scalar::all(255));
    ASSERT_EQ(rig.show(later), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);

    cv::Mat expected;
    // The scene holds just 0 and 255 and the frame before it was black, so its grey version is
    // already the mask expected.
    cv::cvtColor(later, expected, cv::COLOR_BGR2GRAY);
    EXPECT_TRUE(samePixels(maskOf(rig.tracker), expected));
    // Columns 16..21 of the hole, which end right before the island starts at column 22.
    EXPECT_EQ(rig.tracker.GetPixelsNoZero(16, 12, 6, 18), 0) << "left part of the hole";
    EXPECT_EQ(rig.tracker.GetPixelsNoZero(22, 18, 6, 6), 36) << "the island";
    // Block minus hole plus island: 900 - 324 + 36 = 612. A mask that filled the hole would give
    // 900.
    EXPECT_EQ(rig.tracker.GetPixelsNoZero(0, 0, 640, 480), 30 * 30 - 18 * 18 + 36);

    IplImage* picture = rig.tracker.GetPicture(2, 0);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->nChannels, 3);
    cv::Mat expectedPicture;
    cv::cvtColor(expected, expectedPicture, cv::COLOR_GRAY2BGR);
    EXPECT_TRUE(samePixels(viewOf(picture), expectedPicture));
}

// The old contour search took the outermost rows and columns as background.
TEST(Motion, RegionOnTheFrameEdgeLosesTheOutermostPixels) {
    FakeRig rig;
    ASSERT_EQ(rig.show(greyFrame(64, 48, 0)), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    cv::Mat later = greyFrame(64, 48, 0);
    // This block touches the left, top and bottom edges, so it loses column 0 and rows 0 and 47.
    // Its right side at column 9 lies inside the frame and stays, which leaves 9 x 46 pixels.
    later(cv::Rect(0, 0, 10, 48)).setTo(cv::Scalar::all(255));
    // Columns 50..63 and rows 40..47 reach the bottom right corner. Column 63 and row 47 are
    // dropped, which leaves 13 x 7.
    later(cv::Rect(50, 40, 14, 8)).setTo(cv::Scalar::all(255));
    ASSERT_EQ(rig.show(later), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    cv::Mat expected = cv::Mat::zeros(48, 64, CV_8UC1);
    expected(cv::Rect(1, 1, 9, 46)).setTo(255);
    expected(cv::Rect(50, 40, 13, 7)).setTo(255);
    EXPECT_TRUE(samePixels(maskOf(rig.tracker), expected));

    // Every pixel of a frame this small is on the edge.
    FakeRig tiny;
    ASSERT_EQ(tiny.show(greyFrame(2, 2, 0)), 1);
    ASSERT_EQ(tiny.tracker.CalculateMovement(), 0);
    ASSERT_EQ(tiny.show(greyFrame(2, 2, 255)), 1);
    ASSERT_EQ(tiny.tracker.CalculateMovement(), 0);
    EXPECT_EQ(tiny.tracker.GetPixelsNoZero(0, 0, 2, 2), 0);
}

// Random scenes: blobs, rings with islands, blobs across the edges and noise,
// each compared with the mask painted by the contour calls.
TEST(Motion, MaskMatchesFilledContoursOfTheDifference) {
    // The fixed seed gives the same scenes on each run, so the scene number in a failure message
    // is enough to find it again.
    cv::RNG rng(20240611);
    for (int scene = 0; scene < 300; ++scene) {
        // The upper bound of uniform is exclusive: widths are 3..95 and heights 3..71. From 3
        // pixels a side there is at least one pixel inside the border.
        const int width = rng.uniform(3, 96);
        const int height = rng.uniform(3, 72);
        const int background = rng.uniform(0, 256);
        cv::Mat before = greyFrame(width, height, background);
        // A plain copy of the cv::Mat would share its pixels, and drawing on `later` would change
        // `before` as well.
        cv::Mat later = before.clone();
        // Kind 0 draws filled blobs, kind 1 blobs with holes and possible islands, and kind 2
        // noise, a hundred scenes of each.
        const int kind = scene % 3;
        if (kind == 2) {
            const double density = rng.uniform(0.05, 0.95);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    if (rng.uniform(0.0, 1.0) < density)
                        later.at<cv::Vec3b>(y, x) = cv::Vec3b::all(static_cast<uchar>(rng.uniform(0, 256)));
        } else {
            for (int blob = rng.uniform(1, 9); blob > 0; --blob) {
                // Centres may lie up to 6 pixels outside the frame, so that blobs are cut by its
                // edges. cv::circle clips what falls outside.
                const cv::Point centre(rng.uniform(-6, width + 6), rng.uniform(-6, height + 6));
                const int radius = rng.uniform(1, 24);
                cv::circle(later, centre, radius, cv::Scalar::all(rng.uniform(0, 256)), cv::FILLED);
                if (kind == 1) {
                    // Painting with the background level undoes the change and so cuts a hole. Its
                    // radius is smaller than the blob's, though a later blob may cover it again.
                    cv::circle(later, centre, rng.uniform(0, radius), cv::Scalar::all(background), cv::FILLED);
                    if (rng.uniform(0, 2))
                        cv::circle(later, centre, rng.uniform(0, radius / 2 + 1), cv::Scalar::all(rng.uniform(0, 256)),
                                   cv::FILLED);
                }
            }
        }
        // A new rig for each scene: the frame size differs, and no previous frame may carry over.
        FakeRig rig;
        ASSERT_EQ(rig.show(before), 1);
        ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
        ASSERT_EQ(rig.show(later), 1);
        ASSERT_EQ(rig.tracker.CalculateMovement(), 0);

        cv::Mat beforeGrey, laterGrey, difference, moved;
        // The three channels are equal in these scenes, so any one of them is the grey version.
        cv::extractChannel(before, beforeGrey, 0);
        cv::extractChannel(later, laterGrey, 0);
        cv::absdiff(beforeGrey, laterGrey, difference);
        // No threshold is set on the rig, so this 100 has to match the one a new tracker starts
        // with. The comparison yields 255 where it is true and 0 elsewhere.
        moved = difference > 100;
        const cv::Mat expected = maskByContours(moved);
        EXPECT_TRUE(samePixels(maskOf(rig.tracker), expected))
            << "scene " << scene << " kind " << kind << " size " << width << "x" << height << ": "
            << cv::countNonZero(maskOf(rig.tracker) != expected) << " pixels differ";
    }
}

struct CountCase {
    const char* name;
    cv::Size frame;
    // Used as four plain numbers for the call; negative and oversized values are meant to reach it
    // unchanged.
    cv::Rect rectangle;
    int count;     // what the call returns
    bool refused;  // refused: the stored count stays as it was
};

std::ostream& operator<<(std::ostream& out, const CountCase& c) { return out << c.name; }

class MotionCount : public testing::TestWithParam<CountCase> {};

// The whole frame moves, so the mask is everything but the border.
TEST_P(MotionCount, BoundsAreFixedAndCountsStayInsideTheMask) {
    const CountCase& c = GetParam();
    FakeRig rig;
    ASSERT_EQ(rig.show(greyFrame(c.frame.width, c.frame.height, 0)), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    ASSERT_EQ(rig.show(greyFrame(c.frame.width, c.frame.height, 255)), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    // Leaves 100 as the stored count before the call under test. No case expects a count of 100,
    // so a refused call, which keeps it, can be told from one that stored its own result.
    ASSERT_EQ(rig.tracker.GetPixelsNoZero(1, 1, 10, 10), 100);

    const cv::Rect& r = c.rectangle;
    EXPECT_EQ(rig.tracker.GetPixelsNoZero(r.x, r.y, r.width, r.height), c.count) << c.name;
    EXPECT_EQ(rig.tracker.nonZeroCount, c.refused ? 100 : c.count) << c.name;
}

// Smaller than the 640 x 480 limit of the arguments, so here the mask is what cuts rectangles off.
const cv::Size kQuarterVga(320, 240);
// Larger than the limit, to show that the limit stays at 640 x 480 whatever the mask's size.
const cv::Size kLargerThanVga(700, 500);

// Accepted rectangles are clipped to the mask, whose border is zero. From {300, 200, 100, 100} on
// 320 x 240 remain columns 300..318 and rows 200..238, so 19 * 39. On 700 x 500 the corner {640,
// 480} leaves columns 640..698 and rows 480..498, so 59 * 19. A value of 640 or 480 is still
// accepted, one more is refused even where the mask has pixels.
INSTANTIATE_TEST_SUITE_P(
    Motion, MotionCount,
    testing::Values(CountCase{"LargestRectangle", kQuarterVga, {0, 0, 640, 480}, 318 * 238, false},
                    CountCase{"PastTheRightAndBottomEdges", kQuarterVga, {300, 200, 100, 100}, 19 * 39, false},
                    CountCase{"CornerAt640And480", kQuarterVga, {640, 480, 5, 5}, 0, false},
                    CountCase{"CornerPastTheMask", kQuarterVga, {330, 10, 5, 5}, 0, false},
                    CountCase{"ZeroWidth", kQuarterVga, {10, 10, 0, 20}, 0, false},
                    CountCase{"ZeroHeight", kQuarterVga, {10, 10, 20, 0}, 0, false},
                    CountCase{"X641", kQuarterVga, {641, 0, 5, 5}, 0, true},
                    CountCase{"Y481", kQuarterVga, {0, 481, 5, 5}, 0, true},
                    CountCase{"Width641", kQuarterVga, {0, 0, 641, 5}, 0, true},
                    CountCase{"Height481", kQuarterVga, {0, 0, 5, 481}, 0, true},
                    CountCase{"NegativeX", kQuarterVga, {-1, 5, 5, 5}, 0, true},
                    CountCase{"NegativeY", kQuarterVga, {5, -1, 5, 5}, 0, true},
                    CountCase{"NegativeWidth", kQuarterVga, {5, 5, -1, 5}, 0, true},
                    CountCase{"NegativeHeight", kQuarterVga, {5, 5, 5, -1}, 0, true},
                    CountCase{"BoundsIgnoreALargerMask", kLargerThanVga, {0, 0, 640, 480}, 639 * 479, false},
                    CountCase{"CornerInsideALargerMask", kLargerThanVga, {640, 480, 100, 100}, 59 * 19, false},
                    CountCase{"X641InsideALargerMask", kLargerThanVga, {641, 0, 5, 5}, 0, true},
                    CountCase{"Width641InsideALargerMask", kLargerThanVga, {0, 0, 641, 5}, 0, true}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST(Motion, ResetThenCaptureAtAnotherSizeMakesNewMasks) {
    FakeRig rig;
    ASSERT_EQ(rig.show(greyFrame(64, 48, 0)), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    ASSERT_EQ(rig.show(greyFrame(64, 48, 255)), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    IplImage* oldPicture = rig.tracker.GetPicture(2, 0);
    ASSERT_NE(oldPicture, nullptr);
    // A deep copy, so that the old picture can be compared with its own earlier content after the
    // tracker has moved on to the new size.
    const cv::Mat oldContent = viewOf(oldPicture).clone();

    rig.tracker.ResetCapture();
    ASSERT_EQ(rig.show(greyFrame(100, 80, 255)), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    EXPECT_EQ(maskOf(rig.tracker).size(), cv::Size(100, 80));
    EXPECT_EQ(rig.tracker.GetPixelsNoZero(0, 0, 640, 480), 0) << "the new set compares the frame with itself";

    cv::Mat later = greyFrame(100, 80, 255);
    // Columns 70..89 and rows 50..69 lie wholly beyond the old 64 x 48 size and inside the new
    // border. All 20 * 20 = 400 pixels count only if the new mask has the new size.
    later(cv::Rect(70, 50, 20, 20)).setTo(cv::Scalar::all(0));
    ASSERT_EQ(rig.show(later), 1);
    ASSERT_EQ(rig.tracker.CalculateMovement(), 0);
    EXPECT_EQ(rig.tracker.GetPixelsNoZero(0, 0, 640, 480), 400) << "outside the old 64 x 48 mask";

    IplImage* newPicture = rig.tracker.GetPicture(2, 0);
    ASSERT_NE(newPicture, nullptr);
    EXPECT_NE(newPicture, oldPicture);
    EXPECT_EQ(newPicture->width, 100);
    EXPECT_EQ(newPicture->height, 80);
    EXPECT_EQ(cv::countNonZero(viewOf(newPicture).reshape(1)), 400 * 3);
    EXPECT_TRUE(samePixels(viewOf(oldPicture), oldContent)) << "the old picture stays alive and unchanged";
}
