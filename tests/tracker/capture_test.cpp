#include "FakeCamera.h"
#include "arvideo.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace vexa;
using namespace vexa::test;

namespace {

cv::Mat nearest(const cv::Mat& source, int width, int height) {
    cv::Mat out;
    cv::resize(source, out, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
    return out;
}

}  // namespace

TEST(Capture, ResizesIntoWorkingFrameAndReportsCameraSize) {
    FakeRig rig;
    const cv::Mat frame = gradientFrame(640, 480);
    ASSERT_EQ(rig.show(frame, 320, 240), 1);
    ASSERT_NE(rig.tracker.workImage, nullptr);
    EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, nearest(frame, 320, 240)));
    int width = 0, height = 0;
    rig.tracker.GetFrameSize(&width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
}

TEST(Capture, ZeroSizeCopiesTheCameraFrame) {
    for (auto size : {cv::Size(0, 240), cv::Size(320, 0), cv::Size(0, 0)}) {
        FakeRig rig;
        const cv::Mat frame = gradientFrame(160, 120);
        ASSERT_EQ(rig.show(frame, size.width, size.height), 1);
        EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, frame)) << size;
    }
}

TEST(Capture, ZeroSizeAfterAnotherWorkingSizeResizesIntoIt) {
    FakeRig rig;
    ASSERT_EQ(rig.show(gradientFrame(640, 480), 320, 240), 1);
    const cv::Mat second = gradientFrame(640, 480) + cv::Scalar(9, 9, 9);
    ASSERT_EQ(rig.show(second, 0, 0), 1);
    EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, nearest(second, 320, 240)));
}

TEST(Capture, NegativeSizeTakesNothing) {
    FakeRig rig;
    rig.feed->frames.push_back(gradientFrame(64, 48));
    EXPECT_EQ(rig.tracker.CaptureFrame(-1, 240), 0);
    EXPECT_EQ(rig.tracker.CaptureFrame(320, -5), 0);
    EXPECT_EQ(rig.tracker.workImage, nullptr);
    EXPECT_EQ(rig.feed->frames.size(), 1u) << "no frame may be consumed";
}

struct FlipCase {
    int vertical, horizontal, flipCode;  // flipCode 2: no flip
};

class CaptureFlip : public testing::TestWithParam<FlipCase> {};

TEST_P(CaptureFlip, FlipsTheCameraFrameBeforeResizing) {
    const FlipCase c = GetParam();
    FakeRig rig(c.vertical, c.horizontal);
    const cv::Mat frame = gradientFrame(64, 48);
    cv::Mat expected = frame.clone();
    if (c.flipCode != 2) cv::flip(frame, expected, c.flipCode);
    ASSERT_EQ(rig.show(frame, 32, 24), 1);
    EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, nearest(expected, 32, 24)))
        << "vertical " << c.vertical << " horizontal " << c.horizontal;
}

INSTANTIATE_TEST_SUITE_P(AllFlags, CaptureFlip,
                         testing::Values(FlipCase{0, 0, 2}, FlipCase{1, 0, 0}, FlipCase{0, 1, 1},
                                         FlipCase{1, 1, -1}, FlipCase{7, -3, -1}));

TEST(Capture, WorkingSizeStaysUntilReset) {
    FakeRig rig;
    ASSERT_EQ(rig.show(gradientFrame(640, 480), 320, 240), 1);
    Image* first = rig.tracker.workImage;
    const cv::Mat second = gradientFrame(640, 480) + cv::Scalar(1, 2, 3);
    ASSERT_EQ(rig.show(second, 640, 480), 1);
    EXPECT_EQ(rig.tracker.workImage, first);
    EXPECT_EQ(rig.tracker.workImage->mat.size(), cv::Size(320, 240));
    EXPECT_TRUE(samePixels(first->mat, nearest(second, 320, 240)));

    rig.tracker.ResetCapture();
    ASSERT_EQ(rig.show(second, 640, 480), 1);
    EXPECT_NE(rig.tracker.workImage, first);
    EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, second));
    EXPECT_TRUE(samePixels(first->mat, nearest(second, 320, 240))) << "the retired frame stays alive and intact";
}

TEST(Capture, NoFrameKeepsTheWorkingFrame) {
    FakeRig rig;
    const cv::Mat frame = gradientFrame(64, 48);
    ASSERT_EQ(rig.show(frame, 0, 0), 1);
    EXPECT_EQ(rig.tracker.CaptureFrame(0, 0), 0);
    EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, frame));
}

TEST(Capture, FailedOpenPrintsTheMessageAndCaptureGivesNothing) {
    auto feed = std::make_shared<FakeFeed>();
    feed->openFails = true;
    Tracker tracker(fakeCamera(feed));
    testing::internal::CaptureStdout();
    EXPECT_EQ(tracker.InitializeWebcam(0, 1, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not initialize Webcam\n");
    EXPECT_EQ(tracker.cameraOpen, 0);
    EXPECT_EQ(tracker.flipVertical, 1);
    EXPECT_EQ(tracker.CaptureFrame(320, 240), 0);
}

TEST(Capture, OtherBackendIsRefusedKeepingTheCameraState) {
    FakeRig rig;
    EXPECT_EQ(rig.tracker.InitializeWebcam(2, 1, 0), -1);
    EXPECT_EQ(rig.tracker.backend, 2);
    EXPECT_EQ(rig.tracker.cameraOpen, 1);
    rig.feed->frames.push_back(gradientFrame(8, 8));
    EXPECT_EQ(rig.tracker.CaptureFrame(8, 8), 0);
}

TEST(Capture, CaptureAfterReleaseGivesNothingUntilReopened) {
    FakeRig rig;
    ASSERT_EQ(rig.show(gradientFrame(32, 24), 0, 0), 1);
    testing::internal::CaptureStdout();
    rig.tracker.FreeWebcam();
    rig.tracker.FreeWebcam();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "back-end 0 releases quietly";
    EXPECT_EQ(rig.tracker.capture, nullptr);
    EXPECT_EQ(rig.show(gradientFrame(32, 24), 0, 0), 0);
    ASSERT_EQ(rig.tracker.InitializeWebcam(0, 0, 0), 0);
    EXPECT_EQ(rig.tracker.CaptureFrame(0, 0), 1) << "the queued frame comes after reopening";
    EXPECT_EQ(rig.feed->opened, 2);
}

// Back-end 1 on an image sequence named by the video configuration file.
class VideoBackend : public testing::Test {
protected:
    ScratchFolder folder;
    std::vector<cv::Mat> frames;

    void writeSequence(int count, int width, int height, const std::string& extra = "") {
        std::filesystem::create_directory("frames");
        for (int i = 0; i < count; ++i) {
            frames.push_back(gradientFrame(width, height) + cv::Scalar(i * 20, 0, i * 10));
            char name[64];
            std::snprintf(name, sizeof name, "frames/%04d.png", i);
            ASSERT_TRUE(cv::imwrite(name, frames.back()));
        }
        writeFile("WDM_camera_flipV.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n"
                                          "<source>\"frames/%04d.png\"</source>\n" +
                                              extra + "</opencv_storage>\n");
    }
};

TEST_F(VideoBackend, CapturesTheSequenceResizedAndReportsItsSizeAtOnce) {
    writeSequence(3, 64, 48);
    Tracker tracker;
    ASSERT_EQ(tracker.InitializeWebcam(1, 0, 0), 0);
    EXPECT_EQ(tracker.frameWidth, 64);
    EXPECT_EQ(tracker.frameHeight, 48);
    EXPECT_EQ(tracker.frameChannels, 4);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(tracker.CaptureFrame(32, 24), 1) << "frame " << i;
        EXPECT_TRUE(samePixels(tracker.workImage->mat, nearest(frames[i], 32, 24))) << "frame " << i;
        EXPECT_TRUE(samePixels(tracker.arBgrImage->mat, frames[i])) << "frame " << i;
    }
    EXPECT_EQ(tracker.CaptureFrame(32, 24), 0) << "no frame after the last one without loop";
    testing::internal::CaptureStdout();
    tracker.FreeWebcam();
    tracker.FreeWebcam();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "stop capture video\n");
    EXPECT_EQ(tracker.frameChannels, 4) << "nothing sets the pixel step back";
}

TEST_F(VideoBackend, ZeroWidthHandsTheFrameBackWithoutAWorkingFrame) {
    writeSequence(2, 64, 48);
    Tracker tracker;
    ASSERT_EQ(tracker.InitializeWebcam(1, 0, 0), 0);
    EXPECT_EQ(tracker.CaptureFrame(0, 24), 1);
    EXPECT_EQ(tracker.workImage, nullptr);
    ASSERT_EQ(tracker.CaptureFrame(64, 48), 1);
    EXPECT_TRUE(samePixels(tracker.workImage->mat, frames[1])) << "the first frame was handed back, not kept";
    tracker.FreeWebcam();
}

TEST_F(VideoBackend, LoopAndFlipSettings) {
    writeSequence(2, 40, 30, "<loop>1</loop>\n<flip_v>1</flip_v>\n");
    Tracker tracker;
    ASSERT_EQ(tracker.InitializeWebcam(1, 0, 0), 0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(tracker.CaptureFrame(40, 30), 1) << "capture " << i;
        cv::Mat expected;
        cv::flip(frames[i % 2], expected, 0);
        EXPECT_TRUE(samePixels(tracker.workImage->mat, expected)) << "capture " << i;
    }
    tracker.FreeWebcam();
}

TEST_F(VideoBackend, OneStreamPerProcessAndBadConfigurations) {
    writeSequence(1, 16, 12);
    Tracker first, second;
    ASSERT_EQ(first.InitializeWebcam(1, 0, 0), 0);
    EXPECT_EQ(second.InitializeWebcam(1, 0, 0), -1);
    EXPECT_EQ(second.cameraOpen, 0);
    testing::internal::CaptureStdout();
    first.FreeWebcam();
    testing::internal::GetCapturedStdout();

    for (const std::string& config : {std::string("not xml at all <<<"),
                                     std::string("<?xml version=\"1.0\"?>\n<opencv_storage>\n<source>\"missing/%04d.png\""
                                                 "</source>\n</opencv_storage>\n")}) {
        writeFile("WDM_camera_flipV.xml", config);
        testing::internal::CaptureStdout();
        EXPECT_EQ(second.InitializeWebcam(1, 0, 0), -1) << config;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the library prints nothing here";
    }
    EXPECT_EQ(arVideoClose(), -1) << "no stream was left open";
}

TEST_F(VideoBackend, ReleaseFreesTheStreamAfterTheBackendChanged) {
    writeSequence(1, 16, 12);
    auto feed = std::make_shared<FakeFeed>();
    Tracker tracker(fakeCamera(feed));
    ASSERT_EQ(tracker.InitializeWebcam(1, 0, 0), 0);
    EXPECT_EQ(tracker.InitializeWebcam(1, 0, 0), -1) << "the stream is already open";
    ASSERT_EQ(tracker.InitializeWebcam(0, 0, 0), 0);
    testing::internal::CaptureStdout();
    tracker.FreeWebcam();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "stop capture video\n");
    Tracker other;
    EXPECT_EQ(other.InitializeWebcam(1, 0, 0), 0) << "the stream was handed back";
    testing::internal::CaptureStdout();
    other.FreeWebcam();
    testing::internal::GetCapturedStdout();
}

TEST_F(VideoBackend, ConfigurationWithANulByteIsRefused) {
    writeSequence(1, 16, 12);
    std::string config = readFile("WDM_camera_flipV.xml");
    config.insert(14, std::string(20, '\0'));
    writeFile("WDM_camera_flipV.xml", config);
    Tracker tracker;
    EXPECT_EQ(tracker.InitializeWebcam(1, 0, 0), -1);
    EXPECT_EQ(tracker.cameraOpen, 0);
}

TEST_F(VideoBackend, SwitchingFromBackendZeroKeepsTheWorkingFrameAndMakesTheCameraImage) {
    writeSequence(1, 64, 48);
    FakeRig rig;
    ASSERT_EQ(rig.show(gradientFrame(640, 480), 32, 24), 1);
    Image* working = rig.tracker.workImage;
    rig.tracker.FreeWebcam();
    ASSERT_EQ(rig.tracker.InitializeWebcam(1, 0, 0), 0);
    ASSERT_EQ(rig.tracker.CaptureFrame(32, 24), 1);
    EXPECT_EQ(rig.tracker.workImage, working);
    ASSERT_NE(rig.tracker.arBgrImage, nullptr);
    EXPECT_TRUE(samePixels(rig.tracker.arBgrImage->mat, frames[0]));
    cv::Mat expected;
    cv::resize(frames[0], expected, cv::Size(32, 24), 0, 0, cv::INTER_NEAREST);
    EXPECT_TRUE(samePixels(working->mat, expected));
    testing::internal::CaptureStdout();
    rig.tracker.FreeWebcam();
    testing::internal::GetCapturedStdout();
}

TEST_F(VideoBackend, ConfigurationThatIsAFolderIsRefused) {
    std::filesystem::create_directory("WDM_camera_flipV.xml");
    Tracker tracker;
    EXPECT_EQ(tracker.InitializeWebcam(1, 0, 0), -1);
    EXPECT_EQ(tracker.cameraOpen, 0);
}

// The working frame is cv::resize's nearest neighbour, pixel for pixel, for
// shrinking, growing and uneven sizes down to one pixel.
TEST(Capture, ResizedFrameIsOpenCvsNearestNeighbourAtAnySize) {
    cv::RNG rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        const cv::Size camera = trial < 4 ? cv::Size(768, 576) : cv::Size(rng.uniform(1, 200), rng.uniform(1, 150));
        const cv::Size working = trial == 0   ? cv::Size(640, 480)
                                 : trial == 1 ? cv::Size(320, 240)
                                 : trial == 2 ? cv::Size(384, 288)
                                 : trial == 3 ? cv::Size(1536, 1152)
                                              : cv::Size(rng.uniform(1, 260), rng.uniform(1, 200));
        cv::Mat frame(camera, CV_8UC3);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        FakeRig rig;
        ASSERT_EQ(rig.show(frame, working.width, working.height), 1);
        ASSERT_TRUE(samePixels(rig.tracker.workImage->mat, nearest(frame, working.width, working.height)))
            << camera << " to " << working;
        // A second camera size into the same working frame.
        const cv::Size other(rng.uniform(1, 300), rng.uniform(1, 200));
        cv::Mat second(other, CV_8UC3);
        rng.fill(second, cv::RNG::UNIFORM, 0, 256);
        ASSERT_EQ(rig.show(second, working.width, working.height), 1);
        ASSERT_TRUE(samePixels(rig.tracker.workImage->mat, nearest(second, working.width, working.height)))
            << other << " to " << working;
    }
}
