// SPDX-License-Identifier: MIT
#include "PlayerLibrary.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

using namespace vexa::test;

// A player's frame loop on the video back-end: motion, a mark, the pictures.
TEST(PlayerMotion, FrameLoopFindsTheMovingSquareAndDrawsOnTheFrame) {
    ScratchFolder folder;
    std::filesystem::create_directory("frames");
    const cv::Mat still(48, 64, CV_8UC3, cv::Scalar::all(0));
    cv::Mat moved = still.clone();
    // The square covers columns 20 to 39 and rows 20 to 29, which makes 200 changed pixels between
    // the two pictures.
    moved(cv::Rect(20, 20, 20, 10)).setTo(cv::Scalar::all(255));
    ASSERT_TRUE(cv::imwrite("frames/0000.png", still));
    ASSERT_TRUE(cv::imwrite("frames/0001.png", moved));
    writeFile("WDM_camera_flipV.xml",
              "<?xml version=\"1.0\"?>\n<opencv_storage>\n<source>\"frames/%04d.png\"</source>\n"
              "</opencv_storage>\n");

    PlayerLibrary lib;
    VexaHandle tracker = VEXA_FN(lib, VexaCreate)();
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(VEXA_FN(lib, VexaCalculateMovement)(tracker), -1) << "no frame yet";
    ASSERT_EQ(VEXA_FN(lib, VexaInitializeWebcam)(tracker, 1, 0, 0), 0);
    ASSERT_EQ(VEXA_FN(lib, VexaCaptureFrame)(tracker, 64, 48), 1);
    // The first frame has nothing before it to differ from, yet the call succeeds; only a tracker
    // without a frame gives -1.
    EXPECT_EQ(VEXA_FN(lib, VexaCalculateMovement)(tracker), 0);
    ASSERT_EQ(VEXA_FN(lib, VexaCaptureFrame)(tracker, 64, 48), 1);
    EXPECT_EQ(VEXA_FN(lib, VexaCalculateMovement)(tracker), 0);
    EXPECT_EQ(VEXA_FN(lib, VexaGetPixelsNoZero)(tracker, 0, 0, 640, 480), 200);
    // Starting at column 30 leaves columns 30 to 39 of the square, 10 by 10 pixels.
    EXPECT_EQ(VEXA_FN(lib, VexaGetPixelsNoZero)(tracker, 30, 0, 640, 480), 100) << "right half of the square";
    // One column more than the accepted 640 turns the count of 200 into 0, so a refusal looks the
    // same as no motion.
    EXPECT_EQ(VEXA_FN(lib, VexaGetPixelsNoZero)(tracker, 0, 0, 641, 480), 0) << "refused";

    IplImage* motion = VEXA_FN(lib, VexaGetPicture)(tracker, 2, 0);
    ASSERT_NE(motion, nullptr);
    // The first frame is black, so the difference between the frames equals the second one.
    EXPECT_TRUE(samePixels(viewOf(motion), moved));

    VEXA_FN(lib, VexaWritePoints)(tracker, 0, 0, 0, 0, 0, 0, 0, 0);
    IplImage* frame = VEXA_FN(lib, VexaGetPicture)(tracker, 0, 0);
    ASSERT_NE(frame, nullptr);
    // With all four points at the origin, the green mark reaches pixel (5, 5) but not (6, 6).
    EXPECT_EQ(viewOf(frame).at<cv::Vec3b>(5, 5), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(viewOf(frame).at<cv::Vec3b>(6, 6), cv::Vec3b(0, 0, 0));

    testing::internal::CaptureStdout();
    VEXA_FN(lib, VexaDestroy)(tracker);
    testing::internal::GetCapturedStdout();
}

// Rows are counted from 0: saving row 1 replaces the second line and must leave the first as it
// was. Negative values and zero have to survive the trip through text.
TEST(PlayerMotion, ParametersRoundTripThroughTheLibrary) {
    ScratchFolder folder;
    writeFile("params.txt", "1 2 3 4 5 6\n7 8 9 10 11 12\n");
    PlayerLibrary lib;
    VexaHandle tracker = VEXA_FN(lib, VexaCreate)();
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(VEXA_FN(lib, VexaSaveParameters)(tracker, "params.txt", 1, -1, 0, 1, 2, 3, 4), 0);
    EXPECT_EQ(readFile("params.txt"), "1 2 3 4 5 6\n-1 0 1 2 3 4\n");
    int v[6] = {};
    EXPECT_EQ(VEXA_FN(lib, VexaGetParameters)(tracker, "params.txt", 1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
    EXPECT_EQ(v[0], -1);
    EXPECT_EQ(v[5], 4);
    testing::internal::CaptureStdout();
    // Saving changes an existing file and does not create one, so a missing name gives -1, a
    // message and still no file.
    EXPECT_EQ(VEXA_FN(lib, VexaSaveParameters)(tracker, "gone.txt", 0, 1, 2, 3, 4, 5, 6), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR opening file gone.txt\n\n");
    EXPECT_FALSE(std::filesystem::exists("gone.txt"));
}
