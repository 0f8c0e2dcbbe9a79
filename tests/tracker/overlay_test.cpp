// SPDX-License-Identifier: MIT
#include "FakeCamera.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <ostream>
#include <string>

using namespace vexa;
using namespace vexa::test;

namespace {

// Channels are in OpenCV's blue, green, red order, so red is (0, 0, 255).
const cv::Vec3b kBlack(0, 0, 0);
const cv::Vec3b kRed(0, 0, 255);
const cv::Vec3b kGreen(0, 255, 0);
const cv::Vec3b kBlue(255, 0, 0);

// A tracker whose working frame is black, of the given size.
struct BlackFrame : FakeRig {
    // The arguments are width then height, while cv::Mat takes rows first, hence the swap.
    BlackFrame(int width, int height) { show(cv::Mat::zeros(height, width, CV_8UC3)); }
    // Returns a header that shares the tracker's pixels, so later drawing shows through it; clone
    // it to keep a snapshot. It needs a working frame, since workImage is dereferenced unchecked.
    cv::Mat frame() { return tracker.workImage->mat; }
};

cv::Mat pixelsOf(const cv::Mat& frame, const cv::Vec3b& colour) {
    cv::Mat mask;
    // Equal lower and upper bounds select exact matches, giving 255 where the colour fits and 0
    // elsewhere.
    cv::inRange(frame, cv::Scalar(colour), cv::Scalar(colour), mask);
    return mask;
}

int countOf(const cv::Mat& frame, const cv::Vec3b& colour) { return cv::countNonZero(pixelsOf(frame, colour)); }

int strokes(const cv::Mat& mask) {
    cv::Mat labels;
    // Counts groups of touching pixels, diagonals included. The library counts the background as a
    // label as well, hence the minus one.
    return cv::connectedComponents(mask, labels, 8) - 1;
}

// What the Hershey plain font at scale 4 and thickness 5 puts down for one text.
cv::Mat textAt(cv::Size frame, const std::string& text, cv::Point origin) {
    cv::Mat mask = cv::Mat::zeros(frame, CV_8UC1);
    // LINE_8 draws without smoothing, so the mask holds just 0 and 255 and can be compared by
    // counting. The origin is the left end of the text's baseline.
    cv::putText(mask, text, origin, cv::FONT_HERSHEY_PLAIN, 4.0, 255, 5, cv::LINE_8);
    return mask;
}

}  // namespace

struct NumeralsCase {
    int highlighted;
    cv::Size frame;
    // In rank order: lower left, lower right, upper right, upper left. They sit 40 from the left
    // or top and 60 from the right or bottom, so 320x240 gives 260 and 180.
    cv::Point origins[4];
};

std::ostream& operator<<(std::ostream& out, const NumeralsCase& c) { return out << c.highlighted << " on " << c.frame; }

class OverlayNumerals : public testing::TestWithParam<NumeralsCase> {};

TEST_P(OverlayNumerals, FirstHighlightedGreenOthersBlueAtTheirCorners) {
    const NumeralsCase& c = GetParam();
    BlackFrame rig(c.frame.width, c.frame.height);
    rig.tracker.WriteNumbers(c.highlighted);
    const char* texts[] = {"I", "II", "III", "IIII"};
    cv::Mat drawn = cv::Mat::zeros(c.frame, CV_8UC1);
    for (int rank = 1; rank <= 4; ++rank) {
        const cv::Mat expected = textAt(c.frame, texts[rank - 1], c.origins[rank - 1]);
        const cv::Vec3b colour = rank <= c.highlighted ? kGreen : kBlue;
        // Keeps the pixels that have the right colour and lie inside the numeral's shape. If their
        // count equals the shape's, the numeral is complete.
        cv::Mat pixels = pixelsOf(rig.frame(), colour) & expected;
        EXPECT_EQ(cv::countNonZero(pixels), cv::countNonZero(expected)) << c << ": numeral " << rank;
        // A numeral has as many separate strokes as its rank, so strokes that ran together would
        // be caught.
        EXPECT_EQ(strokes(pixels), rank) << c << ": numeral " << rank << " strokes";
        drawn |= expected;
    }
    // Whatever lies outside the union of the four shapes must still be black, which rules out
    // stray drawing in other colours too.
    EXPECT_EQ(countOf(rig.frame(), kBlack), c.frame.area() - cv::countNonZero(drawn)) << c << ": nothing else";
}

INSTANTIATE_TEST_SUITE_P(Overlay, OverlayNumerals,
                         testing::Values(NumeralsCase{0, {320, 240}, {{40, 180}, {260, 180}, {260, 40}, {40, 40}}},
                                         NumeralsCase{2, {320, 240}, {{40, 180}, {260, 180}, {260, 40}, {40, 40}}},
                                         NumeralsCase{4, {320, 240}, {{40, 180}, {260, 180}, {260, 40}, {40, 40}}},
                                         NumeralsCase{1, {400, 300}, {{40, 240}, {340, 240}, {340, 40}, {40, 40}}},
                                         NumeralsCase{3, {200, 150}, {{40, 90}, {140, 90}, {140, 40}, {40, 40}}}),
                         [](const auto& info) {
                             return "Lit" + std::to_string(info.param.highlighted) + "At" +
                                    std::to_string(info.param.frame.width) + "x" +
                                    std::to_string(info.param.frame.height);
                         });

// The numerals over a busy frame, byte for byte as cv::putText draws them in
// order, at sizes where they overlap, are cut by the edges or miss the frame,
// one size after another on the same tracker.
TEST(Overlay, NumeralsAreOpenCvsTextAtEverySizeInTurn) {
    FakeRig rig;
    cv::RNG rng(7);
    const char* texts[] = {"I", "II", "III", "IIII"};
    // 320x240 comes back after other sizes, so anything wrongly kept from an earlier size would
    // show.
    const cv::Size sizes[] = {{320, 240}, {61, 47}, {20, 15}, {1, 1}, {150, 300}, {320, 240}, {640, 480}};
    for (const cv::Size& size : sizes) {
        cv::Mat busy(size, CV_8UC3);
        rng.fill(busy, cv::RNG::UNIFORM, 0, 256);
        rig.tracker.ResetCapture();
        ASSERT_EQ(rig.show(busy), 1);
        for (int highlighted : {3, 0}) {
            // Must be copied before WriteNumbers draws. On the second pass it already carries the
            // numerals from the first, so blue has to cover the earlier green completely.
            cv::Mat expected = rig.tracker.workImage->mat.clone();
            // On small frames these fall outside: 20x15 puts the first at (40, -45) and the second
            // at (-40, -45).
            const cv::Point origins[] = {
                {40, size.height - 60}, {size.width - 60, size.height - 60}, {size.width - 60, 40}, {40, 40}};
            // The order matters, because where numerals overlap the later one wins.
            for (int k = 0; k < 4; ++k)
                cv::putText(expected, texts[k], origins[k], cv::FONT_HERSHEY_PLAIN, 4.0,
                            k < highlighted ? cv::Scalar(0, 255, 0) : cv::Scalar(255, 0, 0), 5, cv::LINE_8);
            rig.tracker.WriteNumbers(highlighted);
            EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, expected)) << size << " lit " << highlighted;
        }
    }
}

TEST(Overlay, NumeralsOutsideZeroToFourDrawNothing) {
    // Out-of-range counts are not clamped: 5 does not act as 4, nor -1 as 0, which would still
    // draw blue numerals.
    for (int highlighted : {5, -1, 100, INT_MIN}) {
        BlackFrame rig(320, 240);
        rig.tracker.WriteNumbers(highlighted);
        EXPECT_EQ(countOf(rig.frame(), kBlack), 320 * 240) << highlighted;
    }
}

TEST(Overlay, PointMarksAreFilledSixBySixSquares) {
    BlackFrame rig(64, 48);
    // The arguments are four x, y pairs, each naming a square's top left corner rather than its
    // centre.
    rig.tracker.WritePoints(10, 20, 40, 2, 61, 45, -3, -3);
    cv::Mat expected = cv::Mat::zeros(48, 64, CV_8UC1);
    expected(cv::Rect(10, 20, 6, 6)) = 255;  // (10, 20) to (15, 25)
    expected(cv::Rect(40, 2, 6, 6)) = 255;
    expected(cv::Rect(61, 45, 3, 3)) = 255;  // clipped at the far corner
    expected(cv::Rect(0, 0, 3, 3)) = 255;    // from (-3, -3) to (2, 2)
    EXPECT_TRUE(samePixels(pixelsOf(rig.frame(), kGreen), expected));
    // The two whole squares and two clipped ones cover 36 + 36 + 9 + 9 = 90 pixels.
    EXPECT_EQ(countOf(rig.frame(), kBlack), 64 * 48 - cv::countNonZero(expected));

    // The clone is needed because frame() shares its pixels and would change along with the second
    // drawing.
    const cv::Mat once = rig.frame().clone();
    rig.tracker.WritePoints(10, 20, 40, 2, 61, 45, -3, -3);
    EXPECT_TRUE(samePixels(rig.frame(), once)) << "drawn twice";
}

TEST(Overlay, DiscAtTheCornerShowsItsQuarter) {
    BlackFrame rig(32, 24);
    rig.tracker.DrawCircle(0, 0);
    // Row by row from the centre: the filled radius-5 disc's right half, its centre column included.
    const int widths[] = {6, 5, 5, 5, 4, 1};
    cv::Mat expected = cv::Mat::zeros(24, 32, CV_8UC1);
    for (int row = 0; row < 6; ++row) expected(cv::Rect(0, row, widths[row], 1)) = 255;
    EXPECT_TRUE(samePixels(pixelsOf(rig.frame(), kRed), expected));
    // The row widths add up to 6 + 5 + 5 + 5 + 4 + 1 = 26 red pixels.
    EXPECT_EQ(countOf(rig.frame(), kBlack), 32 * 24 - 26);

    BlackFrame whole(32, 24);
    whole.tracker.DrawCircle(16, 12);
    // Four quarters make 104, but neighbouring ones share an arm of six pixels. Taking off the
    // four arms leaves 80 and drops the centre altogether, so one is added back, giving 81.
    EXPECT_EQ(countOf(whole.frame(), kRed), 4 * 26 - 2 * 6 - 2 * 6 + 1) << "the four quarters share the axes";
    EXPECT_TRUE(samePixels(pixelsOf(whole.frame(), kRed)(cv::Rect(16, 12, 16, 12)), expected(cv::Rect(0, 0, 16, 12))));
}

struct LinesCase {
    const char* name;
    // The counts say how many of the two positions on an axis are used: 1 takes y1 or x1 alone, 2
    // takes both.
    int horizontalLines, verticalLines, y1, y2, x1, x2;
    std::vector<int> rows;
    std::vector<int> columns;
};

std::ostream& operator<<(std::ostream& out, const LinesCase& c) { return out << c.name; }

class OverlayLines : public testing::TestWithParam<LinesCase> {};

TEST_P(OverlayLines, RedLinesSpanTheFrame) {
    const LinesCase& c = GetParam();
    BlackFrame rig(320, 240);
    rig.tracker.PaintLines(c.horizontalLines, c.verticalLines, c.y1, c.y2, c.x1, c.x2);
    cv::Mat expected = cv::Mat::zeros(240, 320, CV_8UC1);
    // row and col return views into the mask, so these assignments paint it directly.
    for (int row : c.rows) expected.row(row) = 255;
    for (int column : c.columns) expected.col(column) = 255;
    EXPECT_TRUE(samePixels(pixelsOf(rig.frame(), kRed), expected)) << c.name;
    EXPECT_EQ(countOf(rig.frame(), kBlack), 320 * 240 - cv::countNonZero(expected)) << c.name;
}

// A count above two draws nothing on its axis instead of falling back to two, and the other axis
// is unaffected: ThreeHorizontal still paints column 50. The last case uses -1 and 240, just
// beyond rows 0 to 239.
INSTANTIATE_TEST_SUITE_P(Overlay, OverlayLines,
                         testing::Values(LinesCase{"OneHorizontal", 1, 0, 100, 200, 50, 60, {100}, {}},
                                         LinesCase{"TwoAndTwo", 2, 2, 100, 200, 50, 60, {100, 200}, {50, 60}},
                                         LinesCase{"ThreeHorizontal", 3, 1, 100, 200, 50, 60, {}, {50}},
                                         LinesCase{"ThreeVertical", 2, 3, 100, 200, 50, 60, {100, 200}, {}},
                                         LinesCase{"ThreeBoth", 3, 3, 100, 200, 50, 60, {}, {}},
                                         LinesCase{"NegativeCounts", -1, -2, 100, 200, 50, 60, {}, {}},
                                         LinesCase{"LastRowAndColumn", 1, 1, 239, 0, 319, 0, {239}, {319}},
                                         LinesCase{"OutsideTheFrame", 2, 2, -1, 240, -5, 320, {}, {}}),
                         [](const testing::TestParamInfo<LinesCase>& info) { return info.param.name; });

TEST(Overlay, MarksFarOutsideTheFrameChangeNothing) {
    BlackFrame rig(64, 48);
    // Adding a mark's size to INT_MAX would overflow, and a wrapped value could land inside the
    // frame. The last two points have one coordinate in range, so both have to be checked.
    rig.tracker.WritePoints(INT_MAX, INT_MAX, INT_MIN, INT_MIN, INT_MAX, 0, 0, INT_MIN);
    rig.tracker.DrawCircle(INT_MAX, INT_MAX);
    rig.tracker.DrawCircle(INT_MIN, 10);
    rig.tracker.PaintLines(2, 2, INT_MIN, INT_MAX, INT_MIN, INT_MAX);
    EXPECT_EQ(countOf(rig.frame(), kBlack), 64 * 48);
}

TEST(Overlay, NothingIsDrawnWithoutAWorkingFrame) {
    FakeRig fresh;
    fresh.tracker.WriteNumbers(2);
    fresh.tracker.WritePoints(1, 1, 2, 2, 3, 3, 4, 4);
    fresh.tracker.DrawCircle(5, 5);
    fresh.tracker.PaintLines(2, 2, 1, 2, 3, 4);
    EXPECT_EQ(fresh.tracker.workImage, nullptr);

    BlackFrame rig(320, 240);
    // Taken before the reset, because afterwards the tracker no longer gives access to this frame.
    IplImage* picture = rig.tracker.GetPicture(0, 0);
    rig.tracker.ResetCapture();
    rig.tracker.WriteNumbers(2);
    rig.tracker.WritePoints(1, 1, 2, 2, 3, 3, 4, 4);
    rig.tracker.DrawCircle(5, 5);
    rig.tracker.PaintLines(2, 2, 1, 2, 3, 4);
    // countNonZero accepts a single channel only, so the picture is viewed as one channel of plain
    // bytes.
    EXPECT_EQ(cv::countNonZero(viewOf(picture).reshape(1)), 0) << "the frame from before the reset is left alone";
}
