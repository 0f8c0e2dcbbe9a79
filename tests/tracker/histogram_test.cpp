// SPDX-License-Identifier: MIT
// Calibration: sampling a colour, the histogram file and the histogram pictures.
#include "FakeCamera.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <cstdio>
#include <set>

#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

using namespace vexa;
using namespace vexa::test;

namespace {

// Colours are in OpenCV's blue, green, red order. An 8-bit hue runs from 0 to 179 and 16 bins
// share 180 steps, so a bin is hue x 16 / 180 rounded down: yellow's 30 gives 2.67 and lands in
// bin 2, magenta's 150 gives 13.33 and lands in bin 13.
const cv::Vec3b kRed(0, 0, 255);        // hue 0, bin 0
const cv::Vec3b kYellow(0, 255, 255);   // hue 30, bin 2
const cv::Vec3b kGreen(0, 255, 0);      // hue 60, bin 5
const cv::Vec3b kCyan(255, 255, 0);     // hue 90, bin 8
const cv::Vec3b kBlue(255, 0, 0);       // hue 120, bin 10
const cv::Vec3b kMagenta(255, 0, 255);  // hue 150, bin 13
// Saturation 0, so the sampling mask drops it; it serves as a background that adds to no bin.
const cv::Vec3b kGrey(128, 128, 128);

// Takes the width first, while cv::Mat wants rows first, so the two swap places here.
cv::Mat filled(int width, int height, const cv::Vec3b& colour) {
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
}

// Flattens the matrix, so a row and a column of bins compare alike. The elements must be floats,
// or the iterators would misread them.
std::vector<float> binsOf(const cv::Mat& histogram) {
    return std::vector<float>(histogram.begin<float>(), histogram.end<float>());
}

// Bins not listed stay at 0. The index is not checked and must lie in 0 to 15. Comparing these
// floats for equality is sound because whole pixel counts and 400 are exact in a float.
std::vector<float> binsWith(std::initializer_list<std::pair<int, float>> values) {
    std::vector<float> bins(16, 0.0f);
    for (const auto& [bin, value] : values) bins[bin] = value;
    return bins;
}

// Calibrates slot 0 on a frame and saves it; returns the file's bytes.
std::string calibrate(FakeRig& rig, const cv::Mat& frame, int x, int y) {
    // A frame has to be shown before sampling, or CreateHistogram returns -1. The checks are
    // EXPECT and not ASSERT because an ASSERT can only return from a void function, and this one
    // hands back the file's text.
    EXPECT_EQ(rig.show(frame), 1);
    EXPECT_EQ(rig.tracker.CreateHistogram(x, y, 0), 0);
    rig.tracker.SaveHistFile("slot.xml", 0);
    return readFile("slot.xml");
}

// The tests load a histogram file through this call, since loading is part of a tracking call. It
// returns 0 once a frame has been shown, even when the file cannot be read, and -1 before the
// first frame.
int track(Tracker& tracker, const char* file, int slot = 0) {
    return tracker.CalculateColorBackground(file, slot, 1000, 1000, 0, 0, 10, 30);
}

}  // namespace

struct SaturatedHue {
    const char* name;
    cv::Vec3b colour;
    int bin;
};

class SampleOfOneHue : public testing::TestWithParam<SaturatedHue> {};

TEST_P(SampleOfOneHue, Saves400OnItsBinLineAndZeroElsewhere) {
    const SaturatedHue& hue = GetParam();
    ScratchFolder folder;
    FakeRig rig;
    // The sampled square is 20 x 20 pixels. On an 80 x 60 frame, (40, 30) keeps all of it inside,
    // so a plain colour counts 400.
    const std::string saved = calibrate(rig, filled(80, 60, hue.colour), 40, 30);
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{hue.bin, 400.0f}})) << hue.name;
    EXPECT_EQ(saved, histogramFile({hue.bin})) << hue.name;
}

// The name becomes part of the test's name, so it must be unique in the list and made of letters
// and digits; the same holds for the other parameter lists below.
INSTANTIATE_TEST_SUITE_P(Colours, SampleOfOneHue,
                         testing::Values(SaturatedHue{"red", kRed, 0}, SaturatedHue{"yellow", kYellow, 2},
                                         SaturatedHue{"green", kGreen, 5}, SaturatedHue{"cyan", kCyan, 8},
                                         SaturatedHue{"blue", kBlue, 10}, SaturatedHue{"magenta", kMagenta, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

// The slot keeps raw pixel counts, while the file holds only 0 or 400 for a bin. A bin needs 20
// counted pixels to be saved as 400.
TEST(HistogramFile, NineteenPixelsSaveZeroAndTwentySave400) {
    ScratchFolder folder;
    FakeRig rig;
    cv::Mat frame = filled(80, 60, kGrey);
    // The square sampled at (40, 30) covers rows 20..39 and columns 30..49.
    for (int i = 0; i < 19; ++i) frame.at<cv::Vec3b>(20, 30 + i) = kRed;
    // Row 39 is the square's last row and row 20 its first, so these two runs also prove that both
    // edge rows are sampled.
    for (int i = 0; i < 20; ++i) frame.at<cv::Vec3b>(39, 30 + i) = kBlue;
    // Just outside the square: never counted.
    for (int i = 0; i < 20; ++i) frame.at<cv::Vec3b>(19, 30 + i) = kRed;
    const std::string saved = calibrate(rig, frame, 40, 30);
    // If row 19 leaked into the sample, red would count 39 instead of 19 and would be saved as
    // well.
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{0, 19.0f}, {10, 20.0f}}));
    EXPECT_EQ(saved, histogramFile({10}));
}

// Grey, white and black convert to hue 0 too, so a pixel that slipped past the mask would show up
// in bin 0, the one bin this test fills.
struct MaskCase {
    const char* name;
    cv::Vec3b colour;  // all of hue 0
    // Expected raw count in bin 0: none of the square's 400 pixels or all of them, as the frame
    // has one colour.
    float counted;
};

class SampleMask : public testing::TestWithParam<MaskCase> {};

// Only pixels with saturation of at least 30 and value of at least 10 count.
TEST_P(SampleMask, CountsOnlySaturatedVisiblePixels) {
    const MaskCase& sample = GetParam();
    ScratchFolder folder;
    FakeRig rig;
    const std::string saved = calibrate(rig, filled(60, 40, sample.colour), 30, 20);
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{0, sample.counted}})) << sample.name;
    // The same limit of 20 pixels decides whether bin 0 appears in the file.
    EXPECT_EQ(saved, histogramFile(sample.counted >= 20 ? std::set<int>{0} : std::set<int>{})) << sample.name;
}

// Value is the largest channel and saturation is (largest - smallest) x 255 / largest. So {226,
// 226, 255} has saturation 29 and {225, 225, 255} has 30, one on each side of the limit; {0, 0, 9}
// and {0, 0, 10} do the same for the value at full saturation.
INSTANTIATE_TEST_SUITE_P(Pixels, SampleMask,
                         testing::Values(MaskCase{"grey", kGrey, 0}, MaskCase{"white", {255, 255, 255}, 0},
                                         MaskCase{"black", {0, 0, 0}, 0}, MaskCase{"value9", {0, 0, 9}, 0},
                                         MaskCase{"value10", {0, 0, 10}, 400},
                                         MaskCase{"saturation29", {226, 226, 255}, 0},
                                         MaskCase{"saturation30", {225, 225, 255}, 400}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HistogramFile, SaveLoadSaveGivesIdenticalBytes) {
    ScratchFolder folder;
    FakeRig rig;
    cv::Mat frame = filled(80, 60, kGreen);
    // Turns the top 5 rows of the sampled square blue: 100 blue and 300 green pixels, both over
    // the limit of 20.
    frame(cv::Rect(30, 20, 20, 5)).setTo(cv::Scalar(kBlue[0], kBlue[1], kBlue[2]));
    const std::string first = calibrate(rig, frame, 40, 30);
    ASSERT_EQ(first, histogramFile({5, 10}));
    // Another sample first, so that only the load can bring the saved bins back.
    ASSERT_EQ(rig.tracker.CreateHistogram(5, 5, 0), 0);
    ASSERT_EQ(track(rig.tracker, "slot.xml"), 0);
    // The sample counted 300 and 100, but the file stores 400 for each marked bin, so a loaded
    // histogram differs from the sampled one it came from.
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{5, 400.0f}, {10, 400.0f}}));
    rig.tracker.SaveHistFile("again.xml", 0);
    EXPECT_EQ(readFile("again.xml"), first);
}

// Shared by the tests of readable and of unreadable files; the name also picks the directory case
// in the latter.
struct ForeignFile {
    const char* name;
    const char* text;
};

class HistogramFileReader : public testing::TestWithParam<ForeignFile> {};

TEST_P(HistogramFileReader, LoadsOtherLayoutsOfTheFormat) {
    ScratchFolder folder;
    FakeRig rig;
    // Tracking returns -1 until a frame has been shown, so this must come before the load.
    ASSERT_EQ(rig.show(filled(40, 30, kGrey)), 1);
    writeFile("slot.xml", GetParam().text);
    ASSERT_EQ(track(rig.tracker, "slot.xml"), 0);
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{2, 400.0f}, {15, 400.0f}})) << GetParam().name;
}

// All three texts describe the same bins, 400 at 2 and 15. They differ in line ends and
// indentation, in the matrix type with its size tags, and in the number type, so one expectation
// fits them all.
INSTANTIATE_TEST_SUITE_P(
    Layouts, HistogramFileReader,
    testing::Values(
        ForeignFile{"CrLfAndIndentation",
                    "<?xml version=\"1.0\"?>\r\n<opencv_storage>\r\n<hist type_id=\"opencv-nd-matrix\">\r\n"
                    "  <sizes>16</sizes>\r\n  <dt>f</dt>\r\n  <data>\r\n    0. 0. 400. 0. 0. 0. 0. 0. 0. 0. 0. 0.\r\n"
                    "    0. 0. 0. 400.</data></hist>\r\n</opencv_storage>\r\n"},
        // What cv::FileStorage writes for a 16 x 1 float matrix.
        ForeignFile{"TwoDimensionalMatrix",
                    "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hist type_id=\"opencv-matrix\">\n  <rows>16</rows>\n"
                    "  <cols>1</cols>\n  <dt>f</dt>\n  <data>\n    0. 0. 400. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. 0. "
                    "400.</data></hist>\n</opencv_storage>\n"},
        ForeignFile{"IntegerBins",
                    "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hist type_id=\"opencv-nd-matrix\"><sizes>16</sizes>"
                    "<dt>i</dt><data>0 0 400 0 0 0 0 0 0 0 0 0 0 0 0 400</data></hist>\n</opencv_storage>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistogramFileReader, FileWrittenByFileStorageLoads) {
    ScratchFolder folder;
    FakeRig rig;
    ASSERT_EQ(rig.show(filled(40, 30, kGrey)), 1);
    cv::Mat bins = cv::Mat::zeros(16, 1, CV_32F);
    bins.at<float>(7) = 400.0f;
    {
        // The inner scope destroys the FileStorage, which finishes and closes the file. Without it
        // the tracker could read a file that still lacks its end.
        cv::FileStorage file("slot.xml", cv::FileStorage::WRITE);
        file << "hist" << bins;
    }
    ASSERT_EQ(track(rig.tracker, "slot.xml"), 0);
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{7, 400.0f}}));
}

class UnreadableHistogramFile : public testing::TestWithParam<ForeignFile> {};

// The slot keeps the bins it had, and the call still runs and prints nothing.
TEST_P(UnreadableHistogramFile, KeepsTheSlotsHistogram) {
    ScratchFolder folder;
    FakeRig rig;
    // On a black background only the 8 x 6 green block passes the mask, so bin 5 is the only bin
    // that can find anything.
    cv::Mat frame = filled(40, 30, {0, 0, 0});
    frame(cv::Rect(10, 10, 8, 6)).setTo(cv::Scalar(kGreen[0], kGreen[1], kGreen[2]));
    ASSERT_EQ(rig.show(frame), 1);
    std::filesystem::create_directory("folder.xml");
    if (*GetParam().text) writeFile("bad.xml", GetParam().text);
    // The comparison goes through std::string because == on two char pointers would compare
    // addresses, not text.
    const char* name = std::string(GetParam().name) == "Folder" ? "folder.xml" : "bad.xml";

    testing::internal::CaptureStdout();
    // First half: slot 1 has no earlier bins, so a failed load leaves it with zeros and nothing is
    // found, yet the call still returns 0.
    EXPECT_EQ(track(rig.tracker, name, 1), 0) << "new slot";
    EXPECT_EQ(binsOf(rig.tracker.slotHist[1]), binsWith({})) << "new slot";
    int x = -1, y = -1;
    EXPECT_EQ(rig.tracker.GetColorPosition(1, &x, &y), 0) << "new slot finds nothing";

    // Second half: slot 0 first gets known bins from a good file. The failed load that follows
    // must leave them in place, and the block must still be found with them.
    writeFile("good.xml", histogramFile({5}));
    ASSERT_EQ(track(rig.tracker, "good.xml"), 0);
    ASSERT_EQ(rig.show(frame), 1);
    EXPECT_EQ(track(rig.tracker, name), 0);
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{5, 400.0f}}));
    EXPECT_EQ(rig.tracker.GetColorPosition(0, &x, &y), 1) << "tracked with the kept bins";
    EXPECT_EQ(cv::Point(x, y), cv::Point(10, 10));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Exactly 16 bins are accepted: 15 and 17 are refused even though their data match their stated
// size, and so is a size of 16 with only two numbers. The last cases are well-formed XML without a
// matrix, and text that ends inside a tag.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableHistogramFile,
    testing::Values(ForeignFile{"Missing", ""}, ForeignFile{"Folder", ""}, ForeignFile{"Junk", "not a histogram"},
                    ForeignFile{"FifteenBins",
                                "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hist type_id=\"opencv-nd-matrix\">"
                                "<sizes>15</sizes><dt>f</dt><data>0 0 0 0 0 0 0 0 0 0 0 0 0 0 400</data></hist>"
                                "\n</opencv_storage>"},
                    ForeignFile{"SeventeenBins",
                                "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hist type_id=\"opencv-nd-matrix\">"
                                "<sizes>17</sizes><dt>f</dt><data>0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 400</data></hist>"
                                "\n</opencv_storage>"},
                    ForeignFile{"SizeAndDataDisagree",
                                "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hist type_id=\"opencv-nd-matrix\">"
                                "<sizes>16</sizes><dt>f</dt><data>400 400</data></hist>\n</opencv_storage>"},
                    ForeignFile{"NumberNotMatrix",
                                "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hist>400</hist>\n"
                                "</opencv_storage>"},
                    ForeignFile{"CutShort", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hist type_id=\"opencv-nd-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistogramFile, UnwritableFileLeavesTheProcessAliveWithTheMessage) {
    ScratchFolder folder;
    FakeRig rig;
    ASSERT_EQ(rig.show(filled(40, 30, kGreen)), 1);
    ASSERT_EQ(rig.tracker.CreateHistogram(20, 15, 0), 0);
    testing::internal::CaptureStdout();
    rig.tracker.SaveHistFile("no/such/folder/slot.xml", 0);
    // The whole output is compared, so the message ends at the file name, without a line break.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR salvant fitxer no/such/folder/slot.xml");
    // Saving does not create the folders missing from the path.
    EXPECT_FALSE(std::filesystem::exists("no"));
    rig.tracker.SaveHistFile("slot.xml", 0);
    EXPECT_EQ(readFile("slot.xml"), histogramFile({5})) << "the tracker goes on";
}

TEST(HistogramFile, NothingHappensBeforeAFrameOrForASlotOutsideTheRange) {
    ScratchFolder folder;
    FakeRig rig;
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.tracker.CreateHistogram(5, 5, 0), -1);
    rig.tracker.SaveHistFile("early.xml", 0);
    EXPECT_EQ(track(rig.tracker, "early.xml"), -1);
    EXPECT_FALSE(std::filesystem::exists("early.xml"));
    for (int kind = 0; kind <= 4; ++kind) EXPECT_EQ(rig.tracker.GetPicture(kind, 0), nullptr) << kind;

    ASSERT_EQ(rig.show(filled(40, 30, kGreen)), 1);
    // Slots run from 0 to 3; these are the nearest numbers on either side.
    for (int slot : {-1, 4}) {
        EXPECT_EQ(rig.tracker.CreateHistogram(20, 15, slot), -1) << slot;
        rig.tracker.SaveHistFile("outside.xml", slot);
        EXPECT_FALSE(std::filesystem::exists("outside.xml")) << slot;
    }
    // A frame alone does not set up slot 0, and neither did the refused calls. The slot has no
    // pictures until it is sampled or tracked.
    for (int kind = 1; kind <= 4; ++kind) EXPECT_EQ(rig.tracker.GetPicture(kind, 0), nullptr) << kind;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

struct RefusedPoint {
    const char* name;
    int x, y;
};

class SamplePointRefused : public testing::TestWithParam<RefusedPoint> {};

TEST_P(SamplePointRefused, ChangesNeitherHistogramNorPicture) {
    const RefusedPoint& point = GetParam();
    ScratchFolder folder;
    FakeRig rig;
    writeFile("slot.xml", histogramFile({5, 10}));
    // The frame is red while the loaded bins are green and blue, so a sample taken by mistake
    // would move the counts to bin 0 and be noticed.
    ASSERT_EQ(rig.show(filled(64, 48, kRed)), 1);
    ASSERT_EQ(track(rig.tracker, "slot.xml"), 0);
    // Copying a cv::Mat shares its pixels. Without clone() the comparison below would hold the
    // picture against itself.
    const cv::Mat picture = rig.tracker.slotHistImage[0]->mat.clone();
    // countNonZero takes one channel only, hence reshape(1). The check makes sure bars are
    // painted, as a black picture could not show whether it had been cleared.
    ASSERT_GT(cv::countNonZero(picture.reshape(1)), 0);
    EXPECT_EQ(rig.tracker.CreateHistogram(point.x, point.y, 0), -1) << point.name;
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{5, 400.0f}, {10, 400.0f}})) << point.name;
    EXPECT_TRUE(samePixels(rig.tracker.slotHistImage[0]->mat, picture)) << point.name;
}

// On this 64 x 48 frame the point itself must lie below the width and the height: at y = 48 the
// square would cover rows -10 to 9 and still touch the frame, yet it is refused. The far points
// put the square wholly outside, as y = 58 gives rows -20 to -1. Near INT_MIN and INT_MAX, adding
// or subtracting the 10 pixel half side can overflow an int, so the bounds must hold without
// relying on that sum.
INSTANTIATE_TEST_SUITE_P(Points, SamplePointRefused,
                         testing::Values(RefusedPoint{"XAtWidth", 64, 20}, RefusedPoint{"YAtHeight", 30, 48},
                                         RefusedPoint{"FarLeft", -30, 20}, RefusedPoint{"FarAbove", 30, 58},
                                         RefusedPoint{"FarBelow", 30, -30}, RefusedPoint{"SmallestX", INT_MIN, 20},
                                         RefusedPoint{"SmallestY", 30, INT_MIN},
                                         RefusedPoint{"SmallestBoth", INT_MIN, INT_MIN},
                                         RefusedPoint{"NearlySmallestX", INT_MIN + 5, 20},
                                         RefusedPoint{"NearlySmallestY", 30, INT_MIN + 5},
                                         RefusedPoint{"LargestX", INT_MAX, 20}, RefusedPoint{"LargestY", 30, INT_MAX},
                                         RefusedPoint{"SmallestXLargestY", INT_MIN, INT_MAX}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CreateHistogram, ZeroYSamplesOnlyTheTenRowsInsideTheFrame) {
    ScratchFolder folder;
    FakeRig rig;
    cv::Mat frame = filled(80, 60, kBlue);
    // y = 0 puts the square's top row at 60 - 0 - 10 = 50; rows 50..59 are inside.
    frame(cv::Rect(0, 50, 80, 10)).setTo(cv::Scalar(kRed[0], kRed[1], kRed[2]));
    calibrate(rig, frame, 40, 0);
    // 10 rows x 20 columns = 200 pixels. Had row 49 been sampled, its blue would appear in bin 10.
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{0, 200.0f}}));
}

// The square's row counts from the bottom with the working frame's height,
// while the bounds and the pixels are the camera's.
TEST(CreateHistogram, SamplesTheCameraFrameWithTheWorkingHeight) {
    ScratchFolder folder;
    FakeRig rig;
    cv::Mat frame = filled(80, 60, kBlue);
    frame(cv::Rect(60, 15, 20, 20)).setTo(cv::Scalar(kRed[0], kRed[1], kRed[2]));
    // The camera frame is 80 x 60 and the working size 40 x 30.
    ASSERT_EQ(rig.show(frame, 40, 30), 1);
    // Column 70 lies beyond the working width 40 but inside the camera's 80;
    // row 30 - 5 - 10 = 15 is the red square's top.
    EXPECT_EQ(rig.tracker.CreateHistogram(70, 5, 0), 0);
    // The square covers columns 60 to 79 and rows 15 to 34, exactly the red area. Counting from
    // the camera's height would start at row 60 - 5 - 10 = 45, which is all blue.
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{0, 400.0f}}));
    EXPECT_EQ(rig.tracker.CreateHistogram(80, 5, 0), -1) << "x at the camera width";
    // Row 30 - 25 - 10 = -5: the square is clipped to rows 0..14, all blue.
    EXPECT_EQ(rig.tracker.CreateHistogram(70, 25, 0), 0);
    // 15 rows x 20 columns = 300 pixels.
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{10, 300.0f}}));
    // y = 45 is below the camera's height of 60, so the point alone would pass. The call is
    // refused because rows -25 to -6 leave nothing to sample.
    EXPECT_EQ(rig.tracker.CreateHistogram(70, 45, 0), -1) << "square wholly above the frame";
}

TEST(CreateHistogram, SetsUpANewSlotAndClearsItsPicture) {
    ScratchFolder folder;
    FakeRig rig;
    ASSERT_EQ(rig.show(filled(40, 30, kGreen)), 1);
    EXPECT_EQ(rig.tracker.CreateHistogram(20, 15, 2), 0) << "slot never tracked";
    // The pointer is kept through the later calls: tracking paints this same image and sampling
    // clears it in place, so a caller may hold on to it.
    IplImage* picture = rig.tracker.GetPicture(4, 2);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(cv::countNonZero(viewOf(picture).reshape(1)), 0) << "black";
    EXPECT_EQ(binsOf(rig.tracker.slotHist[2]), binsWith({{5, 400.0f}}));

    writeFile("slot.xml", histogramFile({5}));
    ASSERT_EQ(track(rig.tracker, "slot.xml", 2), 0);
    ASSERT_GT(cv::countNonZero(viewOf(picture).reshape(1)), 0) << "painted by tracking";
    EXPECT_EQ(rig.tracker.CreateHistogram(20, 15, 2), 0);
    EXPECT_EQ(cv::countNonZero(viewOf(picture).reshape(1)), 0) << "cleared by the sample";
    EXPECT_EQ(rig.tracker.GetPicture(4, 2), picture) << "same image";
}

struct BarColour {
    int bin;
    cv::Scalar colour;
};

class HistogramBarColour : public testing::TestWithParam<BarColour> {};

TEST_P(HistogramBarColour, MatchesTheHueOfTheBin) {
    const BarColour& bar = GetParam();
    // A bin's colour is that of its lowest hue, bin x 11.25: bin 1 stands for 11.25, bin 4 for 45.
    EXPECT_EQ(Tracker::HueToColor(static_cast<float>(bar.bin * 180.0 / 16)), bar.colour) << "bin " << bar.bin;
}

// One channel moves over each 30 steps of hue: 11.25 / 30 x 255 = 95.6, hence 96 for bin 1. Bins 4
// and 12 both lie halfway, at 127.5, but expect 127 where the channel falls and 128 where it
// rises, so the rounding direction matters.
INSTANTIATE_TEST_SUITE_P(SixteenBins, HistogramBarColour,
                         testing::Values(BarColour{0, {0, 0, 255}}, BarColour{1, {0, 96, 255}},
                                         BarColour{2, {0, 191, 255}}, BarColour{3, {0, 255, 223}},
                                         BarColour{4, {0, 255, 127}}, BarColour{5, {0, 255, 32}},
                                         BarColour{6, {64, 255, 0}}, BarColour{7, {159, 255, 0}},
                                         BarColour{8, {255, 255, 0}}, BarColour{9, {255, 159, 0}},
                                         BarColour{10, {255, 64, 0}}, BarColour{11, {255, 0, 32}},
                                         BarColour{12, {255, 0, 128}}, BarColour{13, {255, 0, 223}},
                                         BarColour{14, {191, 0, 255}}, BarColour{15, {96, 0, 255}}),
                         [](const auto& info) { return "Bin" + std::to_string(info.param.bin); });

namespace {

// The casts would drop a fraction, but the colours are whole numbers, as HistogramBarColour
// checks.
cv::Vec3b barColour(int bin) {
    const cv::Scalar colour = Tracker::HueToColor(static_cast<float>(bin * 180.0 / 16));
    return cv::Vec3b(static_cast<uchar>(colour[0]), static_cast<uchar>(colour[1]), static_cast<uchar>(colour[2]));
}

// Each bar spans columns 20 i to 20 i + 20, both included; a later bar paints over the shared column.
void expectBars(const cv::Mat& picture, const std::vector<int>& heights, const std::string& name) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(picture.size(), cv::Size(320, 200)) << name;
    for (int column = 0; column < 320; ++column) {
        for (int row = 0; row < 200; ++row) {
            cv::Vec3b expected(0, 0, 0);
            // The loop runs on after a match so that the highest bin wins. Column 20 belongs to
            // bins 0 and 1 and takes bin 1's colour wherever that bar reaches; a bar of height 0
            // matches no row and leaves the column to its neighbour.
            for (int bin = 0; bin < 16; ++bin)
                if (column >= 20 * bin && column <= 20 * bin + 20 && row >= 200 - heights[bin])
                    expected = barColour(bin);
            if (picture.at<cv::Vec3b>(row, column) != expected) {
                ADD_FAILURE() << name << ": pixel (" << column << ", " << row << ") is "
                              << picture.at<cv::Vec3b>(row, column) << ", expected " << expected;
                // Stops at the first wrong pixel, as one misplaced bar would otherwise report
                // thousands.
                return;
            }
        }
    }
}

}  // namespace

TEST(HistogramPicture, SlotPictureHasFullBarsExactlyAtTheMarkedBins) {
    ScratchFolder folder;
    FakeRig rig;
    cv::Mat frame = filled(80, 60, kGreen);
    // Blue and cyan cover the sampled square with 200 pixels each. The green around it must not
    // appear in the file.
    frame(cv::Rect(30, 20, 20, 10)).setTo(cv::Scalar(kBlue[0], kBlue[1], kBlue[2]));
    frame(cv::Rect(30, 30, 20, 10)).setTo(cv::Scalar(kCyan[0], kCyan[1], kCyan[2]));
    ASSERT_EQ(calibrate(rig, frame, 40, 30), histogramFile({8, 10}));
    ASSERT_EQ(track(rig.tracker, "slot.xml"), 0);
    std::vector<int> heights(16, 0);
    heights[8] = heights[10] = 200;
    expectBars(viewOf(rig.tracker.GetPicture(4, 0)), heights, "sampled");

    // Neighbouring bars, and the last bin, whose bar the picture's edge cuts.
    writeFile("other.xml", histogramFile({0, 1, 15}));
    ASSERT_EQ(rig.tracker.CreateHistogram(40, 30, 0), 0);
    ASSERT_EQ(track(rig.tracker, "other.xml"), 0);
    heights.assign(16, 0);
    // Bars 0 and 1 meet at column 20. Bar 15 would end at column 320, one past the picture, and so
    // stops at 319.
    heights[0] = heights[1] = heights[15] = 200;
    expectBars(viewOf(rig.tracker.GetPicture(4, 0)), heights, "from file");
}

// Bar heights are rounded from value x 200 / 255 worked out in double
// precision: in single precision 253.08750915527344 x 200 rounds to 50617.5,
// which gives 198.5 and rounds to the even 198.
TEST(HistogramPicture, BarHeightsAreRoundedInDoublePrecision) {
    const struct {
        float value;
        int rows;
    } bars[] = {
        {253.08750915527344f, 199}, {51.0f, 40}, {1.0f, 1}, {0.6f, 0}, {255.0f, 200}, {400.0f, 200}, {-3.0f, 0}};
    cv::Mat bins = cv::Mat::zeros(16, 1, CV_32F);
    std::vector<int> heights(16, 0);
    int bin = 0;
    for (const auto& bar : bars) {
        bins.at<float>(bin) = bar.value;
        heights[bin] = bar.rows;
        // Leaves an empty bin between bars, so no bar paints over another's last column.
        bin += 2;
    }
    Image picture(320, 200, 3);
    Tracker::DrawHistogram(bins, picture, 16);
    expectBars(picture.mat, heights, "bars");
}

// Drawing on a cleared picture in one pass gives the bytes of clearing it and
// drawing the bars one after another, whatever the bin values, the picture's
// width (bars one column wide, none wide, overlapping at their shared column),
// the number of bins and the picture's kind.
TEST(HistogramPicture, ClearedDrawingMatchesClearingThenDrawing) {
    // The constant seed repeats the same rounds on every run, so the round number in a failure
    // message is enough to find the case again. Adding or removing a draw changes all that follow.
    cv::RNG rng(11);
    const float specials[] = {0.0f, -1.0f, 0.6f, 255.0f, 400.0f, 1e30f, -1e30f, std::nanf("")};
    for (int round = 0; round < 300; ++round) {
        // uniform leaves out its upper end: 1 to 19 bins, and widths of 1 to 11 or 1 to 399. Round
        // 0 puts 100 bins on at most 11 columns, where a bar's width rounds down to nothing.
        const int bins = round % 50 == 0 ? 100 : rng.uniform(1, 20);
        const int width = round % 7 == 0 ? rng.uniform(1, 12) : rng.uniform(1, 400);
        const int height = rng.uniform(1, 260);
        const int channels = round % 25 == 3 ? 1 : 3;
        cv::Mat values(bins, 1, CV_32F);
        // About one value in three comes from the specials. Scaled to a height, 1e30 does not fit
        // an int and NaN has no order, so both drawing functions must limit them alike.
        for (int bin = 0; bin < bins; ++bin)
            values.at<float>(bin) = rng.uniform(0, 3) == 0 ? specials[rng.uniform(0, 8)] : rng.uniform(-50.0f, 500.0f);
        // The bin count passed in ranges from 0 to two more than the matrix holds, so the two
        // functions must also agree when asked for too few or too many.
        const int drawn = rng.uniform(0, 3) == 0 ? rng.uniform(0, bins + 3) : bins;
        Image expected(width, height, channels), actual(width, height, channels);
        // Random bytes stand in for an old picture: any pixel that DrawHistogramCleared fails to
        // write shows up as a difference.
        rng.fill(actual.mat, cv::RNG::UNIFORM, 0, 256);
        expected.mat.setTo(cv::Scalar::all(0));
        Tracker::DrawHistogram(values, expected, drawn);
        Tracker::DrawHistogramCleared(values, actual, drawn);
        ASSERT_TRUE(samePixels(actual.mat, expected.mat))
            << "round " << round << ": " << drawn << " of " << bins << " bins on " << width << " x " << height << " x "
            << channels;
    }
}

TEST(HistogramPicture, SceneHistogramScalesPixelCountsWithoutNormalising) {
    ScratchFolder folder;
    FakeRig rig;
    cv::Mat frame = filled(40, 30, {0, 0, 0});  // black: outside the value floor
    // 51 green pixels make a bar of 51 x 200 / 255 = 40 rows; 300 blue ones fill the column.
    frame(cv::Rect(0, 0, 17, 3)).setTo(cv::Scalar(kGreen[0], kGreen[1], kGreen[2]));
    frame(cv::Rect(0, 10, 30, 10)).setTo(cv::Scalar(kBlue[0], kBlue[1], kBlue[2]));
    frame.at<cv::Vec3b>(25, 5) = kRed;  // one pixel: cvRound(0.78) = 1 row
    ASSERT_EQ(rig.show(frame), 1);
    // No bin is marked, which shows that the scene counts come from the frame alone and not from
    // the slot's histogram.
    writeFile("slot.xml", histogramFile({}));
    ASSERT_EQ(track(rig.tracker, "slot.xml"), 0);
    // These are raw counts: the limit of 20 pixels applies to saving a sample, so the single red
    // pixel stays.
    EXPECT_EQ(binsOf(rig.tracker.sceneCounts()), binsWith({{0, 1.0f}, {5, 51.0f}, {10, 300.0f}}));
    std::vector<int> heights(16, 0);
    heights[0] = 1;
    heights[5] = 40;
    // 300 x 200 / 255 = 235 rows, cut to the picture's 200.
    heights[10] = 200;
    expectBars(viewOf(rig.tracker.GetPicture(3, 0)), heights, "scene");

    // The scene picture is cleared at every call.
    ASSERT_EQ(rig.show(filled(40, 30, {0, 0, 0})), 1);
    ASSERT_EQ(track(rig.tracker, "slot.xml"), 0);
    EXPECT_EQ(cv::countNonZero(viewOf(rig.tracker.GetPicture(3, 0)).reshape(1)), 0);
}

struct Rewrite {
    const char* name;
    // False writes over slot.xml itself; true prepares a second file and renames it onto slot.xml,
    // which puts a different file under the same name.
    bool replaceByRename;
};

class RewrittenHistogramFile : public testing::TestWithParam<Rewrite> {};

// Gives a file the times of September 2001, as a copy that keeps old times would.
void ageFile(const char* path) {
#ifdef _WIN32
    // Counts back 25 years of 365 days from the moment of the call.
    std::filesystem::last_write_time(path,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 25));
#else
    // Access and modification time, in seconds since 1970. The system sets the file's status
    // change time itself, to the moment of this call, and utimensat cannot put that one back.
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path, longAgo, 0), 0) << path;
#endif
}

// A file last changed long ago is not read again while it stays so; one
// rewritten with the same size and its old modification time put back, or
// replaced by another such file, still takes effect at the next call.
TEST_P(RewrittenHistogramFile, TakesEffectAtTheNextCallDespiteItsOldTimes) {
    ScratchFolder folder;
    FakeRig rig;
    ASSERT_EQ(rig.show(filled(40, 30, kGreen)), 1);
    writeFile("slot.xml", histogramFile({5}));
    ageFile("slot.xml");
    for (int call = 0; call < 3; ++call) {
        ASSERT_EQ(track(rig.tracker, "slot.xml"), 0);
        ASSERT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{5, 400.0f}})) << "call " << call;
    }
    const std::string rewritten = histogramFile({6});
    // Guards the test itself: with a different size the change could be noticed by size alone.
    ASSERT_EQ(rewritten.size(), histogramFile({5}).size());
    writeFile(GetParam().replaceByRename ? "other.xml" : "slot.xml", rewritten);
    const char* changed = GetParam().replaceByRename ? "other.xml" : "slot.xml";
    // Ageing comes before the rename, which keeps the modification time, so slot.xml never shows a
    // fresh one under its own name.
    ageFile(changed);
    if (GetParam().replaceByRename) std::filesystem::rename("other.xml", "slot.xml");
    ASSERT_EQ(track(rig.tracker, "slot.xml"), 0);
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{6, 400.0f}}));
    // Sampling the green frame puts 400 in bin 5 while slot.xml stays unchanged. The next call
    // must still bring bin 6 back, so skipping an unchanged file must not leave the sampled bins
    // in the slot.
    rig.tracker.CreateHistogram(20, 15, 0);
    ASSERT_EQ(track(rig.tracker, "slot.xml"), 0);
    EXPECT_EQ(binsOf(rig.tracker.slotHist[0]), binsWith({{6, 400.0f}})) << "calibration lasts until the next call";
}

INSTANTIATE_TEST_SUITE_P(Ways, RewrittenHistogramFile,
                         testing::Values(Rewrite{"InPlace", false}, Rewrite{"ReplacedByRename", true}),
                         [](const auto& info) { return std::string(info.param.name); });
