// SPDX-License-Identifier: MIT
// A player calibrates a colour and tracks it, through libvexa.so and the
// video back-end reading an image sequence.
#include "PlayerLibrary.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace vexa::test;

namespace {

// The file the library writes for a histogram whose only colour is bin 5 (green).
std::string greenHistogramFile() {
    std::string text =
        "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hist type_id=\"opencv-nd-matrix\">\n<sizes>\n16</sizes>\n"
        "<dt>f</dt>\n<data>\n";
    for (int bin = 0; bin < 16; ++bin) text += bin == 5 ? "400\n" : "0\n";
    return platformText(text + "</data></hist>\n</opencv_storage>");
}

}  // namespace

class PlayerCalibration : public testing::Test {
protected:
    ScratchFolder folder;
    PlayerLibrary lib;
    VexaHandle tracker = nullptr;

    // A 160 x 120 camera showing a green 40 x 40 square at (100, 20) on grey;
    // the player works at 80 x 60, where the square is 20 x 20 at (50, 10).
    void SetUp() override {
        cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(128));
        frame(cv::Rect(100, 20, 40, 40)).setTo(cv::Scalar(0, 255, 0));
        std::filesystem::create_directory("frames");
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(cv::imwrite(cv::format("frames/%04d.png", i), frame));
        writeFile("WDM_camera_flipV.xml",
                  "<?xml version=\"1.0\"?>\n<opencv_storage>\n<source>\"frames/%04d.png\"</source>\n"
                  "<loop>1</loop>\n</opencv_storage>\n");
        tracker = VEXA_FN(lib, VexaCreate)();
        ASSERT_NE(tracker, nullptr);
        ASSERT_EQ(VEXA_FN(lib, VexaInitializeWebcam)(tracker, 1, 0, 0), 0);
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        VEXA_FN(lib, VexaDestroy)(tracker);
        testing::internal::GetCapturedStdout();
    }
    int trackGreen() {
        EXPECT_EQ(VEXA_FN(lib, VexaCaptureFrame)(tracker, 80, 60), 1);
        return VEXA_FN(lib, VexaCalculateColorBackground)(tracker, "green.xml", 0, 30, 30, 10, 10, 10, 30);
    }
    std::pair<int, cv::Point> position() {
        int x = -1, y = -1;
        const int found = VEXA_FN(lib, VexaGetColorPosition)(tracker, 0, &x, &y);
        return {found, cv::Point(x, y)};
    }
};

TEST_F(PlayerCalibration, SampleSaveAndTheNextCallFindsTheColour) {
    testing::internal::CaptureStdout();
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(trackGreen(), 0) << "file not written yet, call " << call;
        EXPECT_EQ(position(), std::make_pair(0, cv::Point(0, 0))) << call;
    }
    // The sample's row counts up from the bottom of the 60-row working frame:
    // 60 - 20 - 10 = 30, so the square covers camera rows 30..49 and columns 110..129.
    EXPECT_EQ(VEXA_FN(lib, VexaCreateHistogram)(tracker, 120, 20, 0), 0);
    VEXA_FN(lib, VexaSaveHistFile)(tracker, "green.xml", 0);
    EXPECT_EQ(readFile("green.xml"), greenHistogramFile());

    EXPECT_EQ(trackGreen(), 0);
    EXPECT_EQ(position(), std::make_pair(1, cv::Point(50, 10)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const cv::Mat working = viewOf(VEXA_FN(lib, VexaGetPicture)(tracker, 0, 0));
    EXPECT_EQ(working.at<cv::Vec3b>(10, 50), cv::Vec3b(0, 0, 255)) << "outline corner";
    EXPECT_EQ(working.at<cv::Vec3b>(20, 60), cv::Vec3b(0, 255, 0)) << "inside the square";
    const cv::Mat bars = viewOf(VEXA_FN(lib, VexaGetPicture)(tracker, 4, 0));
    cv::Mat lit;
    cv::cvtColor(bars, lit, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(lit), 21 * 200) << "one full bar, columns 100..120";
    EXPECT_EQ(cv::countNonZero(lit.colRange(100, 121)), 21 * 200);
}

TEST_F(PlayerCalibration, UnwritableFilePrintsTheMessageAndThePlayerGoesOn) {
    ASSERT_EQ(trackGreen(), 0);
    ASSERT_EQ(VEXA_FN(lib, VexaCreateHistogram)(tracker, 120, 20, 0), 0);
    testing::internal::CaptureStdout();
    VEXA_FN(lib, VexaSaveHistFile)(tracker, "missing/green.xml", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR salvant fitxer missing/green.xml");
    VEXA_FN(lib, VexaSaveHistFile)(tracker, "green.xml", 0);
    EXPECT_EQ(trackGreen(), 0);
    EXPECT_EQ(position(), std::make_pair(1, cv::Point(50, 10)));
}
