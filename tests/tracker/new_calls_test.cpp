// SPDX-License-Identifier: MIT
// The calls for new players, through the flat exports on a tracker with a fake camera or a
// recording made by the test.
#include "FakeCamera.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cstring>
#include <filesystem>

using namespace vexa;
using namespace vexa::test;

namespace {

// All three channels are equal, so the saturation is 0 and the background adds nothing to a colour
// sample.
const cv::Scalar kGrey(128, 128, 128);
const cv::Scalar kBlue(255, 0, 0);  // hue 120, bin 10
constexpr int kBlue_Bin = 10;

cv::Mat greyFrame(int width = 120, int height = 90) { return cv::Mat(height, width, CV_8UC3, kGrey); }

// The frame is passed by value, but a cv::Mat copy shares its pixels: the blob is painted into the
// caller's image too, and a caller may ignore the result. The blob must lie inside the frame, or
// OpenCV throws.
cv::Mat withBlob(cv::Mat frame, const cv::Rect& blob, const cv::Scalar& colour = kBlue) {
    frame(blob).setTo(colour);
    return frame;
}

// Every pixel of a picture as a player reads it through the pixel call.
cv::Mat pixelsOf(VexaHandle handle, int kind, int slot = 0) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0, stride = 0, channels = 0;
    // A refused picture comes back as an empty cv::Mat, which fails a comparison with real content
    // instead of reading through a null pointer.
    if (VexaGetPixels(handle, kind, slot, &pixels, &width, &height, &stride, &channels) != 0) return {};
    // The row stride is passed on because rows may be padded. The clone detaches the result from
    // the tracker's memory, so later captures and marks do not change it.
    return cv::Mat(height, width, CV_8UC(channels), pixels, static_cast<size_t>(stride)).clone();
}

// Base of the tests that run on a fake camera: show a frame on the rig, call track(), then read
// the result with rectangle(). Members are built in the order declared, so the scratch folder is
// there before the rig and outlives it, and the handle is taken from a rig that already exists.
class NewCalls : public testing::Test {
protected:
    ScratchFolder folder;
    FakeRig rig;
    VexaHandle handle = handleOf(rig.tracker);

    void SetUp() override { writeFile("blue.xml", histogramFile({kBlue_Bin})); }
    // Varies just the slot and the histogram file. A result of 0 means that the call ran, not that
    // the colour was found; rectangle().found tells that.
    int track(int slot = 0, const char* file = "blue.xml") {
        return VexaCalculateColorBackground(handle, file, slot, 1000, 1000, 0, 0, 10, 30);
    }
    struct Rectangle {
        int found;
        cv::Rect box;
    };
    Rectangle rectangle(int slot = 0) {
        // The -7 is a value no valid answer has, so a call that writes nothing can be told from
        // one that writes zeros.
        int x = -7, y = -7, width = -7, height = -7;
        const int found = VexaGetColorRectangle(handle, slot, &x, &y, &width, &height);
        return {found, cv::Rect(x, y, width, height)};
    }
};

struct BlobCase {
    const char* name;
    cv::Rect blob;
};

class PickedRectangle : public NewCalls, public testing::WithParamInterface<BlobCase> {};

// The blob is the sole blue in the frame, so the box has to match it pixel for pixel, down to a
// blob of 1 x 1. The frame must be shown and tracked before either query.
TEST_P(PickedRectangle, IsTheBlobsBoundingBoxInWorkingFramePixels) {
    const cv::Rect blob = GetParam().blob;
    ASSERT_EQ(rig.show(withBlob(greyFrame(), blob)), 1);
    ASSERT_EQ(track(), 0);
    const Rectangle seen = rectangle();
    EXPECT_EQ(seen.found, 1);
    EXPECT_EQ(seen.box, blob);
    // The position is the same rectangle's top-left corner.
    int x = -1, y = -1;
    EXPECT_EQ(VexaGetColorPosition(handle, 0, &x, &y), 1);
    EXPECT_EQ(cv::Point(x, y), blob.tl());
}

INSTANTIATE_TEST_SUITE_P(Blobs, PickedRectangle,
                         testing::Values(BlobCase{"Square", {10, 20, 30, 30}}, BlobCase{"Wide", {5, 40, 100, 8}},
                                         BlobCase{"Tall", {70, 3, 6, 80}}, BlobCase{"OnePixel", {60, 45, 1, 1}},
                                         BlobCase{"NearTheBottomRight", {100, 70, 18, 18}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NewCalls, RectangleIsKeptFromTheLastFindAndSaysNotFound) {
    const cv::Rect blob(30, 25, 20, 15);
    ASSERT_EQ(rig.show(withBlob(greyFrame(), blob)), 1);
    ASSERT_EQ(track(), 0);
    // The second frame has no blue. Tracking still returns 0, but the rectangle call now says 0
    // for found while it hands out the box of the frame before.
    ASSERT_EQ(rig.show(greyFrame()), 1);
    ASSERT_EQ(track(), 0);
    const Rectangle seen = rectangle();
    EXPECT_EQ(seen.found, 0);
    EXPECT_EQ(seen.box, blob);
}

TEST_F(NewCalls, RectangleBeforeAnyTrackingIsEmptyAndNotFound) {
    // Slots 0..3 are the valid ones. The box must come back as zeros and not as the -7 that
    // rectangle() starts with, so a valid slot is written even when nothing was tracked.
    for (int slot = 0; slot < 4; ++slot) {
        const Rectangle seen = rectangle(slot);
        EXPECT_EQ(seen.found, 0) << slot;
        EXPECT_EQ(seen.box, cv::Rect(0, 0, 0, 0)) << slot;
    }
}

TEST_F(NewCalls, RectangleOfASlotOutsideTheRangeIsRefusedAndWritesNothing) {
    ASSERT_EQ(rig.show(withBlob(greyFrame(), {10, 10, 20, 20})), 1);
    ASSERT_EQ(track(), 0);
    // The neighbours of the valid range 0..3 and the extremes of int. The box keeps its -7 values,
    // which shows that a refused slot writes none of the four.
    for (int slot : {INT_MIN, -1, 4, INT_MAX}) {
        const Rectangle seen = rectangle(slot);
        EXPECT_EQ(seen.found, -1) << slot;
        EXPECT_EQ(seen.box, cv::Rect(-7, -7, -7, -7)) << slot;
    }
    // Any out pointer may be left out.
    EXPECT_EQ(VexaGetColorRectangle(handle, 0, nullptr, nullptr, nullptr, nullptr), 1);
    int width = 0;
    EXPECT_EQ(VexaGetColorRectangle(handle, 0, nullptr, nullptr, &width, nullptr), 1);
    EXPECT_EQ(width, 20);
}

// Calibration: the 20 x 20 square around (x, y) covers columns x-10..x+9 and rows y-10..y+9.
struct CalibrationCase {
    const char* name;
    cv::Rect blue;  // painted on grey
    cv::Point point;
    int result;
    // Empty for the cases that write nothing, where the test compares with the old file instead.
    std::set<int> bins;  // the file's "400" bins when written
};

class Calibration : public NewCalls, public testing::WithParamInterface<CalibrationCase> {};

// Puts a histogram in place first, then calibrates over it. The file must hold exactly the new
// bins after a success and the exact old text after any other result.
TEST_P(Calibration, WritesTheSampleOrLeavesTheOldFileByteForByte) {
    const CalibrationCase& c = GetParam();
    // Bin 3 is not the bin of blue, so the old content and a newly written one can never look the
    // same.
    const std::string before = histogramFile({3});
    writeFile("slot.xml", before);
    ASSERT_EQ(rig.show(withBlob(greyFrame(), c.blue)), 1);
    EXPECT_EQ(VexaCalibrateColor(handle, "slot.xml", 1, c.point.x, c.point.y), c.result);
    EXPECT_EQ(readFile("slot.xml"), c.result == VEXA_CALIBRATED ? histogramFile(c.bins) : before);
}

// The sample square is cut at the frame's edge: at (119, 89) it keeps columns 109..119 and rows
// 79..89, of which 10 x 10 are blue. At (40, 35) it covers columns 30..49, which takes in all of
// the 20 x 1 strip. A point outside is refused even where its square would overlap the frame, as
// at (-1, 10), whose columns would run to 8.
INSTANTIATE_TEST_SUITE_P(
    Samples, Calibration,
    testing::Values(CalibrationCase{"OnTheColour", {20, 20, 40, 40}, {40, 40}, VEXA_CALIBRATED, {kBlue_Bin}},
                    CalibrationCase{"TopRow", {0, 0, 120, 10}, {60, 0}, VEXA_CALIBRATED, {kBlue_Bin}},
                    CalibrationCase{"LeftColumn", {0, 0, 10, 90}, {0, 45}, VEXA_CALIBRATED, {kBlue_Bin}},
                    CalibrationCase{"BottomRightCorner", {110, 80, 10, 10}, {119, 89}, VEXA_CALIBRATED, {kBlue_Bin}},
                    // Twenty sample pixels make a hue the colour's; nineteen do not.
                    CalibrationCase{"TwentyPixels", {30, 30, 20, 1}, {40, 35}, VEXA_CALIBRATED, {kBlue_Bin}},
                    CalibrationCase{"NineteenPixels", {30, 30, 19, 1}, {40, 35}, VEXA_CALIBRATION_COLOURLESS, {}},
                    CalibrationCase{"Grey", {0, 0, 1, 1}, {60, 45}, VEXA_CALIBRATION_COLOURLESS, {}},
                    // The square reaches the blue only past its own edge.
                    CalibrationCase{"BesideTheColour", {50, 50, 20, 20}, {39, 39}, VEXA_CALIBRATION_COLOURLESS, {}},
                    CalibrationCase{"LeftOfTheFrame", {0, 0, 120, 90}, {-1, 10}, VEXA_CALIBRATION_REFUSED, {}},
                    CalibrationCase{"AboveTheFrame", {0, 0, 120, 90}, {10, -1}, VEXA_CALIBRATION_REFUSED, {}},
                    CalibrationCase{"RightOfTheFrame", {0, 0, 120, 90}, {120, 10}, VEXA_CALIBRATION_REFUSED, {}},
                    CalibrationCase{"BelowTheFrame", {0, 0, 120, 90}, {10, 90}, VEXA_CALIBRATION_REFUSED, {}},
                    CalibrationCase{"FarOff", {0, 0, 120, 90}, {INT_MIN, INT_MAX}, VEXA_CALIBRATION_REFUSED, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ColourlessCase {
    const char* name;
    cv::Scalar colour;
};

class ColourlessSample : public NewCalls, public testing::WithParamInterface<ColourlessCase> {};

// The whole frame has the one colour, so the position of the sample plays no part. Unlike the
// calibration cases above there is no old file, and the refusal must not create one.
TEST_P(ColourlessSample, IsRefusedAndMakesNoFile) {
    ASSERT_EQ(rig.show(cv::Mat(90, 120, CV_8UC3, GetParam().colour)), 1);
    EXPECT_EQ(VexaCalibrateColor(handle, "new.xml", 0, 60, 45), VEXA_CALIBRATION_COLOURLESS);
    EXPECT_FALSE(std::filesystem::exists("new.xml"));
}

// Saturation below 30 or value below 10 is not counted.
INSTANTIATE_TEST_SUITE_P(Colours, ColourlessSample,
                         testing::Values(ColourlessCase{"White", {255, 255, 255}}, ColourlessCase{"Black", {0, 0, 0}},
                                         ColourlessCase{"PaleBlue", {255, 230, 230}},
                                         ColourlessCase{"DarkBlue", {9, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NewCalls, CalibrationNeedsNoTrackingCallAndTrackingThenFollows) {
    const cv::Rect blob(50, 30, 24, 24);
    ASSERT_EQ(rig.show(withBlob(greyFrame(), blob)), 1);
    // The square around (60, 40) covers columns 50..69 and rows 30..49, all of it inside the 24 x
    // 24 blob. Tracking with the new file must then find the complete blob, not just the sampled
    // part.
    ASSERT_EQ(VexaCalibrateColor(handle, "calibrated.xml", 2, 60, 40), VEXA_CALIBRATED);
    ASSERT_EQ(track(2, "calibrated.xml"), 0);
    const Rectangle seen = rectangle(2);
    EXPECT_EQ(seen.found, 1);
    EXPECT_EQ(seen.box, blob);
}

TEST_F(NewCalls, CalibrationRefusesWithoutAFrameANameOrASlot) {
    // Has to come before the first frame is shown: the missing frame is the reason for this
    // refusal. The calls after it have a frame and lack a name or a valid slot.
    EXPECT_EQ(VexaCalibrateColor(handle, "slot.xml", 0, 0, 0), VEXA_CALIBRATION_REFUSED);
    ASSERT_EQ(rig.show(withBlob(greyFrame(), {0, 0, 120, 90})), 1);
    EXPECT_EQ(VexaCalibrateColor(handle, nullptr, 0, 10, 10), VEXA_CALIBRATION_REFUSED);
    for (int slot : {INT_MIN, -1, 4, INT_MAX})
        EXPECT_EQ(VexaCalibrateColor(handle, "slot.xml", slot, 10, 10), VEXA_CALIBRATION_REFUSED) << slot;
    EXPECT_FALSE(std::filesystem::exists("slot.xml"));
}

TEST_F(NewCalls, CalibrationIntoAFolderThatIsNotThereSaysNotWrittenAndPrintsNothing) {
    ASSERT_EQ(rig.show(withBlob(greyFrame(), {0, 0, 120, 90})), 1);
    testing::internal::CaptureStdout();
    // The frame, point and slot are all valid here, so the failure to write gets its own result,
    // apart from a refusal. The captured output must be empty.
    EXPECT_EQ(VexaCalibrateColor(handle, "missing/slot.xml", 0, 10, 10), VEXA_CALIBRATION_NOT_WRITTEN);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The sample is the working frame's, not the camera's: at a working size of half the camera's,
// the point (x, y) is the camera's (2x, 2y).
TEST_F(NewCalls, CalibrationSamplesTheWorkingFrame) {
    cv::Mat camera = greyFrame(240, 180);
    // The result is ignored because the blob is painted into `camera` itself, through the shared
    // pixels.
    withBlob(camera, {100, 100, 40, 40});
    ASSERT_EQ(rig.show(camera, 120, 90), 1);
    // At half size the blue covers 50..69 both ways, exactly the square around (60, 60). In the
    // camera's own pixels that square would be all grey, since the blue starts at 100 there, so
    // success proves which frame is sampled.
    EXPECT_EQ(VexaCalibrateColor(handle, "half.xml", 0, 60, 60), VEXA_CALIBRATED);
    EXPECT_EQ(readFile("half.xml"), histogramFile({kBlue_Bin}));
    EXPECT_EQ(VexaCalibrateColor(handle, "half.xml", 0, 110, 80), VEXA_CALIBRATION_COLOURLESS);
}

TEST_F(NewCalls, MarksOffLeaveTheFrameAndTheBackProjectionAsTheCameraGaveThem) {
    const cv::Mat camera = withBlob(greyFrame(), {30, 30, 30, 20});
    // Returns the previous setting, 1, as marks are on in a new tracker. It comes before track(),
    // which is the call that would draw them.
    EXPECT_EQ(VexaSetTrackingMarks(handle, 0), 1);
    ASSERT_EQ(rig.show(camera), 1);
    ASSERT_EQ(track(), 0);
    ASSERT_EQ(rectangle().found, 1);
    EXPECT_TRUE(samePixels(pixelsOf(handle, VEXA_PICTURE_FRAME), camera));
    // The expected back-projection is white exactly where the blob is and black elsewhere, with no
    // rectangle drawn on it.
    cv::Mat projection = cv::Mat::zeros(90, 120, CV_8UC3);
    projection(cv::Rect(30, 30, 30, 20)).setTo(cv::Scalar(255, 255, 255));
    EXPECT_TRUE(samePixels(pixelsOf(handle, VEXA_PICTURE_BACK_PROJECTION), projection));
    // A second slot on the same frame sees no mark of the first either.
    writeFile("red.xml", histogramFile({0}));
    // The marks are pure red, as the next test shows, and red has hue 0. Had slot 0 drawn its
    // rectangle on the frame, this search for bin 0 could find it.
    ASSERT_EQ(track(1, "red.xml"), 0);
    EXPECT_EQ(rectangle(1).found, 0);
    EXPECT_TRUE(samePixels(pixelsOf(handle, VEXA_PICTURE_FRAME), camera));
}

TEST_F(NewCalls, MarksOnByDefaultDrawTheRectangleAndTheSwitchSaysWhatItWas) {
    const cv::Mat camera = withBlob(greyFrame(), {30, 30, 30, 20});
    ASSERT_EQ(rig.show(camera), 1);
    ASSERT_EQ(track(), 0);
    const cv::Mat frame = pixelsOf(handle, VEXA_PICTURE_FRAME);
    // at() takes the row first. The rectangle is drawn from the box's corner (30, 30) to (x +
    // width, y + height) = (60, 50), one pixel past the blob, and its inside at (45, 40) keeps the
    // blob's blue.
    EXPECT_EQ(frame.at<cv::Vec3b>(30, 30), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(frame.at<cv::Vec3b>(50, 60), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(frame.at<cv::Vec3b>(40, 45), cv::Vec3b(255, 0, 0));
    // Each call returns the setting that it replaces, so the results trail the arguments by one:
    // on, off, off, and then on from the INT_MIN call.
    EXPECT_EQ(VexaSetTrackingMarks(handle, 0), 1);
    EXPECT_EQ(VexaSetTrackingMarks(handle, 0), 0);
    EXPECT_EQ(VexaSetTrackingMarks(handle, INT_MIN), 0);  // any non-zero value turns them on
    EXPECT_EQ(VexaSetTrackingMarks(handle, 1), 1);
}

TEST_F(NewCalls, PixelsAreThePicturesOwnWithItsRowStride) {
    // Filled with values that are neither null nor 0, to show that a call without a picture clears
    // what it was given. A null handle, by contrast, leaves the variables alone, as the last test
    // checks.
    unsigned char* pixels = reinterpret_cast<unsigned char*>(1);
    int width = -1, height = -1, stride = -1, channels = -1;
    EXPECT_EQ(VexaGetPixels(handle, VEXA_PICTURE_FRAME, 0, &pixels, &width, &height, &stride, &channels), -1);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(std::vector<int>({width, height, stride, channels}), std::vector<int>({0, 0, 0, 0}));

    // 33 pixels of 3 bytes: rows padded to 100 bytes.
    const cv::Mat camera = gradientFrame(33, 7);
    ASSERT_EQ(rig.show(camera), 1);
    // The slot has no meaning for the frame picture: slot 3 here and slot 0 below give the same
    // pixels.
    ASSERT_EQ(VexaGetPixels(handle, VEXA_PICTURE_FRAME, 3, &pixels, &width, &height, &stride, &channels), 0);
    EXPECT_EQ(std::vector<int>({width, height, stride, channels}), std::vector<int>({33, 7, 100, 3}));
    const IplImage* image = VexaGetPicture(handle, VEXA_PICTURE_FRAME, 0);
    EXPECT_EQ(pixels, reinterpret_cast<unsigned char*>(image->imageData));
    // Compares the 99 bytes of picture in each row and leaves out the padding byte. Each side
    // steps by its own stride, because the camera image need not be padded alike.
    for (int y = 0; y < 7; ++y) EXPECT_EQ(std::memcmp(pixels + y * stride, camera.ptr(y), 33 * 3), 0) << "row " << y;

    // A write through the pointer is what the next call sees.
    pixels[0] = 1;
    EXPECT_EQ(viewOf(image).at<cv::Vec3b>(0, 0)[0], 1);
}

TEST_F(NewCalls, PixelsOfEveryKindAndRefusedKindsAndSlots) {
    ASSERT_EQ(rig.show(withBlob(greyFrame(), {30, 30, 30, 20})), 1);
    // Tracks slot 1 alone, so that the pictures kept per slot exist for it while slot 0 has none.
    // The movement call below makes the picture of kind 2.
    ASSERT_EQ(track(1), 0);
    ASSERT_EQ(VexaCalculateMovement(handle), 0);
    struct Kind {
        int kind, slot, width, height, channels;
    };
    // Kinds 0, 1 and 2 have the size of the working frame, while kinds 3 and 4 are 320 x 200
    // whatever the camera gives.
    for (const Kind& k : {Kind{0, 0, 120, 90, 3}, Kind{1, 1, 120, 90, 3}, Kind{2, 0, 120, 90, 3},
                          Kind{3, 0, 320, 200, 3}, Kind{4, 1, 320, 200, 3}}) {
        int width = 0, height = 0, channels = 0;
        EXPECT_EQ(VexaGetPixels(handle, k.kind, k.slot, nullptr, &width, &height, nullptr, &channels), 0) << k.kind;
        EXPECT_EQ(cv::Vec3i(width, height, channels), cv::Vec3i(k.width, k.height, k.channels)) << k.kind;
    }
    // The points stand for pairs of kind and slot: a valid slot that was never tracked, slots on
    // both sides of 0..3, and kinds on both sides of 0..4. With all out pointers null the result
    // alone tells the refusal.
    for (const cv::Point& k : {cv::Point(1, 0), cv::Point(1, 4), cv::Point(4, -1), cv::Point(5, 0), cv::Point(-1, 0),
                               cv::Point(INT_MIN, INT_MAX)})
        EXPECT_EQ(VexaGetPixels(handle, k.x, k.y, nullptr, nullptr, nullptr, nullptr, nullptr), -1) << k;
}

// Back-end 1 on a sequence the test writes, with no configuration file anywhere.
class NamedVideo : public testing::Test {
protected:
    ScratchFolder folder;
    Tracker tracker;
    VexaHandle handle = handleOf(tracker);
    std::vector<cv::Mat> frames;

    // Writes three numbered pictures and keeps the originals. PNG is lossless, so a played frame
    // can be compared pixel for pixel.
    void SetUp() override {
        std::filesystem::create_directory("frames");
        for (int i = 0; i < 3; ++i) {
            // The blob starts at column 10, 20 and 30 in turn, so a skipped or repeated frame does
            // not compare equal.
            frames.push_back(withBlob(gradientFrame(64, 48), {10 + 10 * i, 10, 12, 12}));
            ASSERT_TRUE(cv::imwrite(cv::format("frames/%04d.png", i), frames.back()));
        }
    }
    // The stream belongs to the process and not to the tracker, so one left open would make the
    // next test's VexaOpenVideo fail.
    void TearDown() override { VexaFreeWebcam(handle); }
};

TEST_F(NamedVideo, PlaysTheSequenceFrameByFrameAtItsOwnSize) {
    // A configuration file in the working folder is not read.
    writeFile("WDM_camera_flipV.xml",
              "<?xml version=\"1.0\"?>\n<opencv_storage>\n<source>\"elsewhere.mp4\""
              "</source>\n<width>16</width>\n</opencv_storage>\n");
    // A width and height of 0 ask for the recording's own size, 64 x 48 here, and not for the 16
    // in the file above.
    ASSERT_EQ(VexaOpenVideo(handle, "frames/%04d.png", 0, 0, 0), 0);
    int width = 0, height = 0;
    VexaGetFrameSize(handle, &width, &height);
    EXPECT_EQ(cv::Size(width, height), cv::Size(64, 48));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(VexaCaptureFrame(handle, 64, 48), 1) << i;
        EXPECT_TRUE(samePixels(pixelsOf(handle, VEXA_PICTURE_FRAME), frames[i])) << i;
    }
    // Without the loop flag the fourth capture has no frame left and returns 0.
    EXPECT_EQ(VexaCaptureFrame(handle, 64, 48), 0);
}

TEST_F(NamedVideo, LoopsFlipsAndScalesAsAsked) {
    ASSERT_EQ(VexaOpenVideo(handle, "frames/%04d.png", 32, 24, VEXA_VIDEO_LOOP | VEXA_VIDEO_FLIP_VERTICAL), 0);
    int width = 0, height = 0;
    VexaGetFrameSize(handle, &width, &height);
    EXPECT_EQ(cv::Size(width, height), cv::Size(32, 24));
    // One capture more than there are frames: i = 3 must show frames[0] again, since 3 % 3 = 0.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(VexaCaptureFrame(handle, 32, 24), 1) << i;
        cv::Mat expected;
        // The expected frame is scaled by nearest neighbour, which mixes no pixels and so allows
        // an exact comparison. The flip code 0 turns it upside down.
        cv::resize(frames[i % 3], expected, cv::Size(32, 24), 0, 0, cv::INTER_NEAREST);
        cv::flip(expected, expected, 0);
        EXPECT_TRUE(samePixels(pixelsOf(handle, VEXA_PICTURE_FRAME), expected)) << i;
    }
}

TEST_F(NamedVideo, AnAbsoluteNameFromAnotherFolder) {
    const std::string pattern = (folder.path() / "frames" / "%04d.png").string();
    std::filesystem::create_directory("elsewhere");
    // The working folder changes for the open call alone, so a name resolved against it would
    // fail. It is set back before the capture, and before the scratch folder goes.
    std::filesystem::current_path("elsewhere");
    EXPECT_EQ(VexaOpenVideo(handle, pattern.c_str(), 0, 0, 0), 0);
    std::filesystem::current_path(folder.path());
    ASSERT_EQ(VexaCaptureFrame(handle, 64, 48), 1);
    EXPECT_TRUE(samePixels(pixelsOf(handle, VEXA_PICTURE_FRAME), frames[0]));
}

// The Windows build's back-end 1 has no decoder that takes a single picture as a recording.
#ifndef _WIN32
TEST_F(NamedVideo, ASingleRecordingFileByItsName) {
    ASSERT_TRUE(cv::imwrite("still.png", frames[1]));
    // An absolute path to one picture, with no number pattern in it, plays as a recording of a
    // single frame.
    ASSERT_EQ(VexaOpenVideo(handle, (folder.path() / "still.png").string().c_str(), 0, 0, 0), 0);
    ASSERT_EQ(VexaCaptureFrame(handle, 64, 48), 1);
    EXPECT_TRUE(samePixels(pixelsOf(handle, VEXA_PICTURE_FRAME), frames[1]));
    EXPECT_EQ(VexaCaptureFrame(handle, 64, 48), 0);  // one picture, no loop
}
#endif

struct RefusedSource {
    const char* name;
    const char* source;
    int width, height, flags;
};

class NamedVideoRefused : public NamedVideo, public testing::WithParamInterface<RefusedSource> {};

// A refused open must print nothing and leave nothing to capture from. The valid open at the end
// would fail if the refused one had kept the process's single stream.
TEST_P(NamedVideoRefused, FailsAndLeavesTheStreamFree) {
    const RefusedSource& c = GetParam();
    testing::internal::CaptureStdout();
    EXPECT_EQ(VexaOpenVideo(handle, c.source, c.width, c.height, c.flags), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(VexaCaptureFrame(handle, 64, 48), 0);
    // Nothing holds the stream: the next open works.
    EXPECT_EQ(VexaOpenVideo(handle, "frames/%04d.png", 0, 0, 0), 0);
}

// Each case spoils one argument and leaves the others valid, so a refusal can be traced to it. The
// flags of -1 set all bits, the known ones among them, and are refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Arguments, NamedVideoRefused,
    testing::Values(RefusedSource{"NullName", nullptr, 0, 0, 0}, RefusedSource{"EmptyName", "", 0, 0, 0},
                    RefusedSource{"Missing", "nothing-here.mp4", 0, 0, 0},
                    RefusedSource{"MissingSequence", "none/%04d.png", 0, 0, 0},
                    RefusedSource{"AFolder", "frames", 0, 0, 0},
                    RefusedSource{"NegativeWidth", "frames/%04d.png", -1, 0, 0},
                    RefusedSource{"HeightPastTheLimit", "frames/%04d.png", 0, VEXA_LARGEST_SIDE + 1, 0},
                    RefusedSource{"LowestWidth", "frames/%04d.png", INT_MIN, 0, 0},
                    RefusedSource{"UnknownFlag", "frames/%04d.png", 0, 0, 4},
                    RefusedSource{"EveryFlag", "frames/%04d.png", 0, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NamedVideo, OneStreamPerProcessAsWithTheConfigurationFile) {
    ASSERT_EQ(VexaOpenVideo(handle, "frames/%04d.png", 0, 0, 0), 0);
    Tracker other;
    // The arguments are the ones that just worked, so the refusal comes from the stream that the
    // first tracker holds.
    EXPECT_EQ(VexaOpenVideo(handleOf(other), "frames/%04d.png", 0, 0, 0), -1);
    testing::internal::CaptureStdout();
    VexaFreeWebcam(handle);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "stop capture video\n");
    // The same call succeeds once the first tracker has let go of the stream. TearDown frees the
    // fixture's own handle, so this second tracker has to be freed here.
    EXPECT_EQ(VexaOpenVideo(handleOf(other), "frames/%04d.png", 0, 0, 0), 0);
    VexaFreeWebcam(handleOf(other));
}

TEST(NewCallsNullHandle, GiveTheirFixedResultsAndTouchNothing) {
    ScratchFolder folder;
    // Four different values, so that a write to any of them, or a swap, shows up in the comparison
    // below.
    int a = 11, b = 12, c = 13, d = 14;
    // Any recognisable address other than null will do: it is compared after the calls and never
    // read through.
    unsigned char* pixels = reinterpret_cast<unsigned char*>(&a);
    testing::internal::CaptureStdout();
    EXPECT_EQ(VexaGetColorRectangle(nullptr, 0, &a, &b, &c, &d), -1);
    EXPECT_EQ(VexaCalibrateColor(nullptr, "slot.xml", 0, 1, 1), -1);
    EXPECT_EQ(VexaSetTrackingMarks(nullptr, 0), -1);
    EXPECT_EQ(VexaOpenVideo(nullptr, "frames/%04d.png", 0, 0, 0), -1);
    EXPECT_EQ(VexaGetPixels(nullptr, 0, 0, &pixels, &a, &b, &c, &d), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({11, 12, 13, 14}));
    EXPECT_EQ(pixels, reinterpret_cast<unsigned char*>(&a));
    EXPECT_FALSE(std::filesystem::exists("slot.xml"));
}

}  // namespace
