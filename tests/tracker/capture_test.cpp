// SPDX-License-Identifier: MIT
#include "../common/CaseName.h"
#include "FakeCamera.h"
#include "FrameConversion.h"
#include "arvideo.h"
#include "arvideo_frames.h"
#include "vexa.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <climits>
#include <cstring>
#include <sstream>

using namespace vexa;
using namespace vexa::test;

namespace {

// Holds each of a fixed number of threads until all have arrived, round after round.
class Rendezvous {
public:
    // The number must equal the threads that call arriveAndWait() in each round; with fewer, those
    // that came would wait forever.
    explicit Rendezvous(int parties) : parties_(parties) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Each thread waits for the round number to move on from its own copy. Waiting on arrived_
        // would not do: the next round may have begun to fill it again before a slow thread wakes.
        // The comparison also covers wake-ups without a notification.
        const long round = round_;
        // The last thread to arrive does not wait. It clears the count for the next round before
        // it wakes the others, which still need the mutex to go on.
        if (++arrived_ == parties_) {
            arrived_ = 0;
            ++round_;
            everyone_.notify_all();
        } else {
            everyone_.wait(lock, [&] { return round_ != round; });
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable everyone_;
    const int parties_;
    int arrived_ = 0;
    long round_ = 0;
};

// The expected picture, made by OpenCV itself and not by the tracker, so the two results are
// independent.
cv::Mat nearest(const cv::Mat& source, int width, int height) {
    cv::Mat out;
    cv::resize(source, out, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
    return out;
}

}  // namespace

// Two sizes are kept apart here: the working frame is 320x240, while GetFrameSize() reports the
// 640x480 that the camera delivered.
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

// One side of 0 is enough to ask for the camera's own size. Each size needs a fresh rig, because a
// working frame, once made, keeps its size.
TEST(Capture, ZeroSizeCopiesTheCameraFrame) {
    for (auto size : {cv::Size(0, 240), cv::Size(320, 0), cv::Size(0, 0)}) {
        FakeRig rig;
        const cv::Mat frame = gradientFrame(160, 120);
        ASSERT_EQ(rig.show(frame, size.width, size.height), 1);
        EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, frame)) << size;
    }
}

// A size of 0 means the camera's size only while there is no working frame. The second picture is
// 9 brighter in each channel, so a working frame left as it was would not pass.
TEST(Capture, ZeroSizeAfterAnotherWorkingSizeResizesIntoIt) {
    FakeRig rig;
    ASSERT_EQ(rig.show(gradientFrame(640, 480), 320, 240), 1);
    const cv::Mat second = gradientFrame(640, 480) + cv::Scalar(9, 9, 9);
    ASSERT_EQ(rig.show(second, 0, 0), 1);
    EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, nearest(second, 320, 240)));
}

// The frame is queued before the calls, so the 0 they return comes from the size and not from an
// empty feed.
TEST(Capture, NegativeSizeTakesNothing) {
    FakeRig rig;
    rig.feed->frames.push_back(gradientFrame(64, 48));
    EXPECT_EQ(rig.tracker.CaptureFrame(-1, 240), 0);
    EXPECT_EQ(rig.tracker.CaptureFrame(320, -5), 0);
    EXPECT_EQ(rig.tracker.workImage, nullptr);
    EXPECT_EQ(rig.feed->frames.size(), 1u) << "no frame may be consumed";
}

// Working sizes around the documented limit of 8192 on either side, and
// sizes whose byte counts wrap (3 x 1,431,655,766 bytes is 2 more than 2^32).
struct WorkingSizeCase {
    const char* name;
    int width, height;
    bool accepted;
};

class WorkingSize : public testing::TestWithParam<WorkingSizeCase> {};

// Tries each size twice: first with no working frame, where it would decide the size of a new one,
// then with a 64x48 frame in place. Accepted sizes are finished after the first part.
TEST_P(WorkingSize, IsTakenUpToTheLimitAndRefusedPastItLeavingThePreviousFrame) {
    const WorkingSizeCase& size = GetParam();
    FakeRig rig;
    // The tracker's own address serves as the handle, so the exported calls and the member calls
    // below work on one object.
    const VexaHandle handle = reinterpret_cast<VexaHandle>(&rig.tracker);
    const cv::Mat first = gradientFrame(64, 48);
    const cv::Mat second = gradientFrame(64, 48) + cv::Scalar(40, 40, 40);

    // Before any working frame, the size decides what is made.
    rig.feed->frames.push_back(first);
    EXPECT_EQ(rig.tracker.CaptureFrame(size.width, size.height), size.accepted ? 1 : 0) << size.name;
    if (size.accepted) {
        ASSERT_NE(rig.tracker.workImage, nullptr);
        EXPECT_EQ(rig.tracker.workImage->mat.size(), cv::Size(size.width, size.height)) << size.name;
        EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, nearest(first, size.width, size.height))) << size.name;
        HBITMAP bitmap = VexaGetWindowsPicture(handle, 0, 0);
        ASSERT_NE(bitmap, nullptr) << size.name;
        DIBSECTION section{};
        ASSERT_EQ(GetObject(bitmap, sizeof section, &section), static_cast<int>(sizeof section));
        // A row of the bitmap is rounded up to 32 bits. Width 2 has 48 bits of pixels: (48 + 31) /
        // 32 is 2, times 4 gives 8 bytes, and 8192 rows make 65,536.
        EXPECT_EQ(section.dsBmih.biSizeImage, static_cast<DWORD>(((size.width * 24 + 31) / 32) * 4 * size.height));
        DeleteObject(bitmap);
        // Centred on the last pixel, so most of the disc lies outside the frame and must be cut
        // off, while the corner pixel itself turns red. Colours are in the order blue, green, red.
        VexaDrawCircle(handle, size.width - 1, size.height - 1);
        EXPECT_EQ(rig.tracker.workImage->mat.at<cv::Vec3b>(size.height - 1, size.width - 1), cv::Vec3b(0, 0, 255));
        return;
    }
    EXPECT_EQ(rig.tracker.workImage, nullptr) << size.name;
    EXPECT_EQ(rig.feed->frames.size(), 1u) << size.name << ": no frame may be taken";
    // A refused call must not take over the camera's size either.
    EXPECT_EQ(rig.tracker.frameWidth, 0) << size.name;

    // With a working frame in place, it keeps the previous frame.
    ASSERT_EQ(rig.tracker.CaptureFrame(64, 48), 1);
    // Kept to show that the refused call neither replaces the image nor changes its pixels.
    Image* working = rig.tracker.workImage;
    rig.feed->frames.push_back(second);
    EXPECT_EQ(VexaCaptureFrame(handle, size.width, size.height), 0) << size.name;
    EXPECT_EQ(rig.tracker.workImage, working) << size.name;
    EXPECT_TRUE(samePixels(working->mat, first)) << size.name;
    EXPECT_EQ(rig.feed->frames.size(), 1u) << size.name;

    // Every later call works on that frame.
    cv::Mat expected = first.clone();
    VexaPaintLines(handle, 1, 1, 10, 0, 20, 0);
    // OpenCV draws the same shapes on a copy of the first frame: a line across at y = 10, one down
    // at x = 20, then the disc and the four squares. The order matters where shapes overlap, since
    // the later one covers the earlier.
    cv::line(expected, {0, 10}, {64, 10}, cv::Scalar(0, 0, 255));
    cv::line(expected, {20, 0}, {20, 48}, cv::Scalar(0, 0, 255));
    VexaDrawCircle(handle, 40, 30);
    cv::circle(expected, {40, 30}, 5, cv::Scalar(0, 0, 255), cv::FILLED);
    VexaWritePoints(handle, 2, 2, 50, 2, 2, 40, 55, 40);
    for (cv::Point point : {cv::Point(2, 2), cv::Point(50, 2), cv::Point(2, 40), cv::Point(55, 40)})
        cv::rectangle(expected, point, point + cv::Point(5, 5), cv::Scalar(0, 255, 0), cv::FILLED);
    EXPECT_TRUE(samePixels(working->mat, expected)) << size.name;
    HBITMAP bitmap = VexaGetWindowsPicture(handle, 0, 0);
    ASSERT_NE(bitmap, nullptr) << size.name;
    DIBSECTION section{};
    ASSERT_EQ(GetObject(bitmap, sizeof section, &section), static_cast<int>(sizeof section));
    EXPECT_EQ(section.dsBmih.biWidth, 64);
    EXPECT_EQ(section.dsBmih.biHeight, 48);
    // The bitmap stores its bottom row first, so picture row 0 is found at row 47. A row of 64
    // pixels takes 192 bytes, already a multiple of 4, so the offsets need no padding.
    const auto* bits = static_cast<const uchar*>(section.dsBm.bmBits);
    for (int row = 0; row < 48; ++row)
        ASSERT_EQ(std::memcmp(bits + 64 * 3 * (47 - row), expected.ptr(row), 64 * 3), 0) << size.name << " row " << row;
    DeleteObject(bitmap);
    EXPECT_EQ(VexaCaptureFrame(handle, 64, 48), 1) << "the next frame comes";
    EXPECT_TRUE(samePixels(working->mat, second)) << size.name;
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimit, WorkingSize,
                         testing::Values(WorkingSizeCase{"WidestFrame", 8192, 2, true},
                                         WorkingSizeCase{"TallestFrame", 2, 8192, true},
                                         WorkingSizeCase{"OnePastTheWidth", 8193, 2, false},
                                         WorkingSizeCase{"OnePastTheHeight", 2, 8193, false},
                                         WorkingSizeCase{"WrappingWidth", 1431655766, 240, false},
                                         WorkingSizeCase{"WrappingHeight", 320, 1431655766, false},
                                         WorkingSizeCase{"LargestInts", INT_MAX, INT_MAX, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera frame past the limit is still resized into a working frame of
// the asked size, but never becomes one of its own size.
TEST(Capture, CameraFramePastTheLimitOnlyComesResized) {
    FakeRig rig;
    const cv::Mat wide = gradientFrame(8193, 2);
    // With 0 the working frame would be 8193 wide, one past the limit, so the capture gives 0
    // although the camera has a frame.
    EXPECT_EQ(rig.show(wide, 0, 0), 0);
    EXPECT_EQ(rig.tracker.workImage, nullptr);
    EXPECT_EQ(rig.tracker.frameWidth, 0) << "the frame size is not taken from a refused frame";
    ASSERT_EQ(rig.show(wide, 64, 2), 1);
    EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, nearest(wide, 64, 2)));
    EXPECT_EQ(rig.tracker.frameWidth, 8193);
    EXPECT_EQ(rig.show(wide, 0, 0), 1) << "a working frame in place takes it resized";
}

struct FlipCase {
    // The first two are given to the rig as its flip settings. flipCode is cv::flip's: 0 turns the
    // picture upside down, 1 swaps left and right, and -1 does both.
    int vertical, horizontal, flipCode;  // flipCode 2: no flip
};

class CaptureFlip : public testing::TestWithParam<FlipCase> {};

// The order of flip and resize shows in the pixels. From 64 columns to 32, the nearest neighbour
// takes every second column from 0. After a left-right flip the first one is camera column 63;
// resizing first and flipping then would put column 62 there.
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

// The last case shows that any value other than 0, also a negative one, switches a flip on.
INSTANTIATE_TEST_SUITE_P(AllFlags, CaptureFlip,
                         testing::Values(FlipCase{0, 0, 2}, FlipCase{1, 0, 0}, FlipCase{0, 1, 1}, FlipCase{1, 1, -1},
                                         FlipCase{7, -3, -1}),
                         [](const auto& info) {
                             return CaseName("vertical " + std::to_string(info.param.vertical) + " horizontal " +
                                             std::to_string(info.param.horizontal));
                         });

TEST(Capture, WorkingSizeStaysUntilReset) {
    FakeRig rig;
    ASSERT_EQ(rig.show(gradientFrame(640, 480), 320, 240), 1);
    // Compared as an address below: asking for 640x480 must fill this same 320x240 image again,
    // not make another.
    Image* first = rig.tracker.workImage;
    const cv::Mat second = gradientFrame(640, 480) + cv::Scalar(1, 2, 3);
    ASSERT_EQ(rig.show(second, 640, 480), 1);
    EXPECT_EQ(rig.tracker.workImage, first);
    EXPECT_EQ(rig.tracker.workImage->mat.size(), cv::Size(320, 240));
    EXPECT_TRUE(samePixels(first->mat, nearest(second, 320, 240)));

    // Only after this call does the asked size count again. The old image is read once more at the
    // end, so it must be neither freed nor reused for the new frame.
    rig.tracker.ResetCapture();
    ASSERT_EQ(rig.show(second, 640, 480), 1);
    EXPECT_NE(rig.tracker.workImage, first);
    EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, second));
    EXPECT_TRUE(samePixels(first->mat, nearest(second, 320, 240))) << "the retired frame stays alive and intact";
}

// The feed is empty at the second call. It returns 0 and leaves the last picture readable.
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
    // The flip settings are stored even though the camera did not open.
    EXPECT_EQ(tracker.flipVertical, 1);
    EXPECT_EQ(tracker.CaptureFrame(320, 240), 0);
}

TEST(Capture, OtherBackendIsRefusedKeepingTheCameraState) {
    FakeRig rig;
    EXPECT_EQ(rig.tracker.InitializeWebcam(2, 1, 0), -1);
    // The refused number is stored as well. The camera stays open, yet the capture below gives 0
    // with a frame waiting in the feed.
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
    // A second release in a row must do no harm and print nothing.
    rig.tracker.FreeWebcam();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "back-end 0 releases quietly";
    EXPECT_EQ(rig.tracker.capture, nullptr);
    // Nothing is taken from the feed while the camera is released, so this frame is the one that
    // comes after reopening.
    EXPECT_EQ(rig.show(gradientFrame(32, 24), 0, 0), 0);
    ASSERT_EQ(rig.tracker.InitializeWebcam(0, 0, 0), 0);
    EXPECT_EQ(rig.tracker.CaptureFrame(0, 0), 1) << "the queued frame comes after reopening";
    EXPECT_EQ(rig.feed->opened, 2);
}

#ifdef __linux__
// Stand-ins for device nodes: links to character devices that are no cameras.
TEST(CameraDevices, OnlyCharacterDevicesNamedVideoInNumberOrder) {
    // The scratch folder is the working folder from here on, so the plain names below are created
    // inside it.
    ScratchFolder folder;
    namespace fs = std::filesystem;
    // Entries with good names but of the wrong kind: a file, a folder, a pipe, a link to nothing
    // and, further down, a link to a folder. Only links that lead to a character device are to be
    // listed.
    writeFile("video0", "");
    fs::create_directory("video1");
    fs::create_symlink("/dev/null", "video2");
    ASSERT_EQ(mkfifo("video4", 0600), 0);
    fs::create_symlink("missing", "video5");
    // Leading zeros count as part of the number, so this one is 7 and belongs between 2 and 9.
    // Sorted as text, video007 would come first and video10 before video2.
    fs::create_symlink("/dev/null", "video007");
    fs::create_symlink("/dev/full", "video9");
    fs::create_symlink("/dev/zero", "video10");
    fs::create_symlink("/dev", "video11");
    // These all lead to a character device, so the name alone must keep them out: no number, other
    // characters, another prefix, or as many as ten digits.
    for (const char* name : {"video", "videoX", "video-1", "video1a", "vbi0", "video1234567890"})
        fs::create_symlink("/dev/null", name);
    const std::string base = folder.path().string() + "/";
    EXPECT_EQ(videoDevices(folder.path().string()),
              (std::vector<std::string>{base + "video2", base + "video007", base + "video9", base + "video10"}));
    EXPECT_TRUE(videoDevices((folder.path() / "absent").string()).empty());
    EXPECT_TRUE(videoDevices(base + "video0").empty()) << "a file is no folder";
}

// Both nodes can be opened and read like a file, so opening alone does not prove a camera.
TEST(CameraDevices, NodesThatAreNoCamerasOpenNothing) {
    ScratchFolder folder;
    std::filesystem::create_symlink("/dev/null", "video0");
    std::filesystem::create_symlink("/dev/zero", "video1");
    EXPECT_EQ(openFirstCamera(folder.path().string()), nullptr);
    EXPECT_EQ(openFirstCamera((folder.path() / "absent").string()), nullptr);
}
#endif

// Back-end 1 on an image sequence named by the video configuration file.
class VideoBackend : public testing::Test {
protected:
    ScratchFolder folder;
    std::vector<cv::Mat> frames;

    // Writes count pictures and the configuration that names them, and adds the same pictures to
    // frames for comparison. A second call adds to the list, so a test that makes a new sequence
    // must clear frames and remove the folder first.
    void writeSequence(int count, int width, int height, const std::string& extra = "") {
        std::filesystem::create_directory("frames");
        for (int i = 0; i < count; ++i) {
            // The blue and red shifts make each picture differ from the one before. PNG loses
            // nothing, so the pictures read back can be compared exactly.
            frames.push_back(gradientFrame(width, height) + cv::Scalar(i * 20, 0, i * 10));
            char name[64];
            std::snprintf(name, sizeof name, "frames/%04d.png", i);
            // Inside a helper, a failed ASSERT leaves only the helper; the test that called it
            // goes on.
            ASSERT_TRUE(cv::imwrite(name, frames.back()));
        }
        writeFile("WDM_camera_flipV.xml",
                  "<?xml version=\"1.0\"?>\n<opencv_storage>\n"
                  "<source>\"frames/%04d.png\"</source>\n" +
                      extra + "</opencv_storage>\n");
    }
};

TEST_F(VideoBackend, CapturesTheSequenceResizedAndReportsItsSizeAtOnce) {
    writeSequence(3, 64, 48);
    Tracker tracker;
    ASSERT_EQ(tracker.InitializeWebcam(1, 0, 0), 0);
    // The size is known as soon as the stream is open, before any capture.
    EXPECT_EQ(tracker.frameWidth, 64);
    EXPECT_EQ(tracker.frameHeight, 48);
    // The video library hands out 4 bytes per pixel, while cameraImage() and the working frame
    // compare equal to 3-byte pictures.
    EXPECT_EQ(tracker.frameChannels, 4);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(tracker.CaptureFrame(32, 24), 1) << "frame " << i;
        EXPECT_TRUE(samePixels(tracker.workImage->mat, nearest(frames[i], 32, 24))) << "frame " << i;
        EXPECT_TRUE(samePixels(tracker.cameraImage(), frames[i])) << "frame " << i;
    }
    EXPECT_EQ(tracker.CaptureFrame(32, 24), 0) << "no frame after the last one without loop";
    testing::internal::CaptureStdout();
    tracker.FreeWebcam();
    // The second release finds no stream, so the expected text holds the message once.
    tracker.FreeWebcam();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "stop capture video\n");
    EXPECT_EQ(tracker.frameChannels, 4) << "nothing sets the pixel step back";
}

// Unlike back-end 0, a width of 0 does not stand for the camera's size here: the call succeeds and
// uses up a frame, but makes no working frame.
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

// A source whose frames no image can take is refused as a size that cannot
// be asked, and the stream is handed back; a working size past the limit
// takes no frame.
TEST_F(VideoBackend, SizesPastTheLimitAreRefused) {
    writeSequence(1, 8193, 2);
    Tracker tracker;
    EXPECT_EQ(tracker.InitializeWebcam(1, 0, 0), -1);
    EXPECT_EQ(tracker.cameraOpen, 0);
    EXPECT_EQ(tracker.frameWidth, 0);
    // Closing doubles as a question: it gives -1 when no stream is open, so the refused start must
    // have closed the one it had opened.
    EXPECT_EQ(arVideoClose(), -1) << "no stream was left open";

    std::filesystem::remove_all("frames");
    // writeSequence() appends, and frames[0] below must be the first picture of the new sequence.
    frames.clear();
    writeSequence(2, 64, 48);
    ASSERT_EQ(tracker.InitializeWebcam(1, 0, 0), 0);
    EXPECT_EQ(tracker.CaptureFrame(8193, 48), 0);
    EXPECT_EQ(tracker.CaptureFrame(64, 1431655766), 0);
    EXPECT_EQ(tracker.workImage, nullptr);
    ASSERT_EQ(tracker.CaptureFrame(64, 48), 1);
    EXPECT_TRUE(samePixels(tracker.workImage->mat, frames[0])) << "the refused calls took no frame";
    testing::internal::CaptureStdout();
    tracker.FreeWebcam();
    testing::internal::GetCapturedStdout();
}

// The flip comes from the configuration file, as both flip arguments are 0. Five captures of two
// pictures give 0, 1, 0, 1, 0, so the loop goes past the end twice.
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
    // The video library has one stream for the whole process, so a second tracker is refused while
    // the first holds it.
    EXPECT_EQ(second.InitializeWebcam(1, 0, 0), -1);
    EXPECT_EQ(second.cameraOpen, 0);
    testing::internal::CaptureStdout();
    first.FreeWebcam();
    testing::internal::GetCapturedStdout();

    // Two different failures: a file that is no configuration, and a good one whose pictures do
    // not exist. Both must leave the stream closed.
    for (const std::string& config :
         {std::string("not xml at all <<<"),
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
    // Back-end 0 is now the current one while the tracker still holds the stream. The release must
    // go by what is held, not by the current back-end, or the stream would stay taken for the rest
    // of the process.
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
    // Offset 14 lies just after version= in the first line. A reader that takes the text as a C
    // string would stop there and see only the beginning of the file.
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
    // The image made under back-end 0 is used again by back-end 1, since the release of the camera
    // does not drop it.
    EXPECT_EQ(rig.tracker.workImage, working);
    ASSERT_NE(rig.tracker.arBgrImage, nullptr);
    EXPECT_TRUE(samePixels(rig.tracker.cameraImage(), frames[0]));
    cv::Mat expected;
    cv::resize(frames[0], expected, cv::Size(32, 24), 0, 0, cv::INTER_NEAREST);
    EXPECT_TRUE(samePixels(working->mat, expected));
    testing::internal::CaptureStdout();
    rig.tracker.FreeWebcam();
    testing::internal::GetCapturedStdout();
}

TEST_F(VideoBackend, ConfigurationThatIsAFolderIsRefused) {
    // On Linux, opening a folder for reading can succeed and only the read fails, so a successful
    // open is not enough.
    std::filesystem::create_directory("WDM_camera_flipV.xml");
    Tracker tracker;
    EXPECT_EQ(tracker.InitializeWebcam(1, 0, 0), -1);
    EXPECT_EQ(tracker.cameraOpen, 0);
}

// The working frame is cv::resize's nearest neighbour, pixel for pixel, on
// both instruction-set paths. Padding makes the camera frame a region of a
// wider picture whose right edge it touches (rows farther apart than their
// pixels, the last pixel at the end of the allocation); a camera size of zero
// stands for random sizes, each followed by a second camera size into the same
// working frame.
namespace {

struct ResizeCase {
    const char* name;
    cv::Size camera, working;
    // Columns that the wider picture has to the left of the frame.
    int padding;
};

class NearestResize : public testing::TestWithParam<std::tuple<ResizeCase, const char*>> {
protected:
    // Captures frame into the rig's working frame of the given size and compares.
    static void expectNearest(FakeRig& rig, const cv::Mat& frame, cv::Size working, const std::string& what) {
        rig.feed->frames.push_back(frame);
        ASSERT_EQ(rig.tracker.CaptureFrame(working.width, working.height), 1) << what;
        ASSERT_TRUE(samePixels(rig.tracker.workImage->mat, nearest(frame, working.width, working.height))) << what;
    }
    static cv::Mat randomFrame(cv::RNG& rng, cv::Size size, int padding) {
        // With 23 columns and a padding of 3, rows start 78 bytes apart while their pixels take
        // 69. The region returned shares this memory and keeps it alive.
        cv::Mat whole(size.height, size.width + padding, CV_8UC3);
        rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
        return whole(cv::Rect(padding, 0, size.width, size.height));
    }
};

}  // namespace

TEST_P(NearestResize, WorkingFrameIsOpenCvsNearestNeighbour) {
    const auto& [run, tier] = GetParam();
    const kernels::Table* kernels = kernels::tier(tier);
    // A tier without a table here is skipped, not failed, so the suite also passes on machines
    // with fewer instruction sets.
    if (!kernels) GTEST_SKIP() << tier << " kernels do not run here";
    // A fixed seed gives the same sizes and pixels in each run, so a failure can be repeated.
    cv::RNG rng(7);
    if (run.camera.area() > 0) {
        FakeRig rig;
        rig.tracker.useKernels(*kernels);
        const cv::Mat frame = randomFrame(rng, run.camera, run.padding);
        // Checks the test's own input: rows must lie back to back exactly when no padding was
        // asked for.
        ASSERT_EQ(frame.step == frame.cols * 3u, run.padding == 0);
        expectNearest(rig, frame, run.working, "first frame");
        // New pixels go into the working frame that the first call made, so anything wrongly kept
        // from that call shows.
        expectNearest(rig, randomFrame(rng, run.camera, run.padding), run.working, "second frame, same sizes");
        return;
    }
    for (int trial = 0; trial < 300; ++trial) {
        const cv::Size camera(rng.uniform(1, 200), rng.uniform(1, 150));
        const cv::Size working(rng.uniform(1, 260), rng.uniform(1, 200));
        FakeRig rig;
        rig.tracker.useKernels(*kernels);
        std::ostringstream what;
        what << camera << " to " << working;
        expectNearest(rig, randomFrame(rng, camera, trial % 3), working, what.str());
        // The working frame stays, but the camera's size changes, so the choice of source pixels
        // must be worked out anew. One left from the first size would take wrong pixels or read
        // past a smaller frame.
        const cv::Size other(rng.uniform(1, 300), rng.uniform(1, 200));
        what << ", then " << other;
        expectNearest(rig, randomFrame(rng, other, trial % 2), working, what.str());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, NearestResize,
    testing::Combine(
        testing::Values(
            ResizeCase{"PalToVga", {768, 576}, {640, 480}, 0}, ResizeCase{"PalToQuarter", {768, 576}, {320, 240}, 0},
            ResizeCase{"Half", {640, 480}, {320, 240}, 0}, ResizeCase{"Third", {960, 720}, {320, 240}, 0},
            ResizeCase{"Sixth", {1920, 1080}, {320, 240}, 0}, ResizeCase{"Double", {320, 240}, {640, 480}, 0},
            ResizeCase{"OddGrowth", {97, 61}, {301, 203}, 0}, ResizeCase{"OddShrink", {301, 203}, {157, 97}, 0},
            ResizeCase{"SameWidthFewerRows", {640, 480}, {640, 240}, 0},
            ResizeCase{"SameWidthMoreRows", {320, 120}, {320, 240}, 0},
            ResizeCase{"SameSize", {160, 120}, {160, 120}, 0}, ResizeCase{"OnePixelWideCamera", {1, 50}, {17, 40}, 0},
            ResizeCase{"OnePixelWideWorkingFrame", {200, 100}, {1, 60}, 0},
            ResizeCase{"OnePixelToMany", {1, 1}, {23, 3}, 0}, ResizeCase{"ManyToOnePixel", {50, 40}, {1, 1}, 0},
            ResizeCase{"FiveToSix", {5, 4}, {6, 5}, 0}, ResizeCase{"RegionShrunk", {767, 577}, {640, 480}, 5},
            ResizeCase{"RegionGrown", {23, 17}, {61, 41}, 3}, ResizeCase{"RegionSameWidth", {64, 48}, {64, 30}, 1},
            ResizeCase{"RandomSizes", {0, 0}, {0, 0}, 0}),
        testing::ValuesIn(kernels::kTiers)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + tierLabel(std::get<1>(info.param)); });

// In each round both threads try to open at once, and exactly one may succeed. The loser then
// releases a stream it does not hold, which must not close the winner's, and tries again while the
// winner may be letting go.
TEST_F(VideoBackend, TwoThreadsRacingForTheStreamGetItOneAtATime) {
    writeSequence(2, 16, 12, "<loop>1</loop>\n");
    constexpr int kRounds = 200;
    constexpr int kRetries = 3;
    Tracker trackers[2];
    std::vector<int> winners(kRounds, 0);
    // Each thread writes only the element with its own number, and the test reads them after the
    // join, so these need no lock.
    int opens[2] = {}, goodFrames[2] = {};
    Rendezvous start(2);

    auto play = [&](int me) {
        Tracker& tracker = trackers[me];
        // After each open: one frame, the sequence's first, then the stream goes back.
        auto useAndRelease = [&] {
            ++opens[me];
            if (tracker.CaptureFrame(16, 12) == 1 && samePixels(tracker.workImage->mat, frames[0])) ++goodFrames[me];
            tracker.FreeWebcam();
        };
        for (int round = 0; round < kRounds; ++round) {
            start.arriveAndWait();
            const bool won = tracker.InitializeWebcam(1, 0, 0) == 0;
            // The winner keeps the stream until both have tried.
            start.arriveAndWait();
            if (won) {
                // Both threads add to the same element if both open the stream in one round; a
                // plain increment could then lose one and hide the second winner.
                __atomic_add_fetch(&winners[round], 1, __ATOMIC_RELAXED);
                useAndRelease();
            } else {
                // A release of a stream this tracker never got, while the other holds it,
                // then opens that race the other's release.
                tracker.FreeWebcam();
                // These tries may all fail, depending on timing, so the number of opens is counted
                // and not fixed in advance.
                for (int attempt = 0; attempt < kRetries; ++attempt)
                    if (tracker.InitializeWebcam(1, 0, 0) == 0) {
                        useAndRelease();
                        break;
                    }
            }
        }
    };
    // Standard output belongs to the whole process, so it is captured once around both threads and
    // not by each of them.
    testing::internal::CaptureStdout();
    std::thread other(play, 1);
    play(0);
    other.join();
    const std::string printed = testing::internal::GetCapturedStdout();

    for (int round = 0; round < kRounds; ++round) ASSERT_EQ(winners[round], 1) << "round " << round;
    EXPECT_EQ(goodFrames[0], opens[0]);
    EXPECT_EQ(goodFrames[1], opens[1]);
    std::string releases;
    // Built from the opens that really happened. The texts are all alike, so the order in which
    // the threads released does not matter.
    for (int i = 0; i < opens[0] + opens[1]; ++i) releases += "stop capture video\n";
    EXPECT_EQ(printed, releases) << "one release message per open, none for a tracker that held nothing";
    EXPECT_EQ(arVideoClose(), -1) << "no stream was left open";
}

// Back-end 1 on frames handed to its video library in memory, against back-end
// 0 on the same frames: the camera image, the working frame, its conversion and
// everything a player reads from it agree, at the camera's size (one pass over
// the library's buffer) and at others, on each tier. Odd widths leave tails past
// the wide loops; a padded 4-byte frame has rows farther apart than its pixels.
namespace {

struct StreamCase {
    const char* name;
    cv::Size camera, working;
    int channels;  // of the frames the video library is fed
    int padding;   // bytes of each fed row past its pixels
};

// Frame i: a gradient with a blue square that moves, in the fed channels.
cv::Mat fedFrame(const StreamCase& run, int i) {
    cv::Mat bgr = gradientFrame(run.camera.width, run.camera.height);
    // The square moves a seventh of the width per frame: at 640 it starts at 0, 91, 182 and 274.
    // The lower bound of 1 keeps it visible in a picture one pixel wide, where a third of the
    // width is 0.
    const cv::Rect square(i * run.camera.width / 7, run.camera.height / 4, std::max(1, run.camera.width / 3),
                          std::max(1, run.camera.height / 3));
    cv::rectangle(bgr, square, cv::Scalar(255, 40, 0), cv::FILLED);
    const int code = run.channels == 1 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGR2BGRA;
    cv::Mat fed = bgr;
    if (run.channels != 3) cv::cvtColor(bgr, fed, code);
    if (run.padding == 0) return fed;
    // The wider picture has whole pixels, so its row is rounded up. For 53 pixels of 4 bytes and
    // 12 more the step is 224, which is 56 columns; for 41 pixels of 3 bytes and 5 more it is 128,
    // which becomes 43 columns or 129 bytes.
    const int step = static_cast<int>(fed.elemSize()) * run.camera.width + run.padding;
    // The padding is filled with one fixed value, so pixels wrongly taken from it differ from the
    // picture's own.
    cv::Mat wide(run.camera.height, (step + static_cast<int>(fed.elemSize()) - 1) / static_cast<int>(fed.elemSize()),
                 fed.type(), cv::Scalar::all(77));
    cv::Mat region = wide(cv::Rect(0, 0, run.camera.width, run.camera.height));
    fed.copyTo(region);
    return region;
}

cv::Mat asBgr(const cv::Mat& fed) {
    cv::Mat bgr;
    // A copy even when nothing needs converting, so the expected picture does not change if
    // someone writes into the fed frame.
    if (fed.channels() == 3) return fed.clone();
    cv::cvtColor(fed, bgr, fed.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
    return bgr;
}

// What a player reads after a capture: slot 0's position and rectangle, its
// back projection, the conversion, the movement's count.
struct Reading {
    int found = 0, x = 0, y = 0, moved = 0;
    cv::Rect box;
    cv::Mat projection, hsv;
};

// Runs the colour search and then the movement step on the current working frame. It needs
// slot.xml in the working folder. The pictures are cloned because the tracker's own may be written
// again by the next capture, while the reading is still to be compared.
Reading read(Tracker& tracker) {
    Reading r;
    tracker.CalculateColorBackground("slot.xml", 0, 1000, 1000, 1, 1, 10, 30);
    r.found = tracker.GetColorPosition(0, &r.x, &r.y);
    r.box = tracker.slotRectangle[0];
    r.projection = tracker.backProjection[0]->mat.clone();
    r.hsv = tracker.hsvPicture().clone();
    tracker.CalculateMovement();
    // 640 by 480 is the largest working size among the stream cases, so the count takes in the
    // whole picture.
    r.moved = tracker.GetPixelsNoZero(0, 0, 640, 480);
    return r;
}

void expectSameReading(const Reading& got, const Reading& expected, const std::string& what) {
    EXPECT_EQ(std::vector<int>({got.found, got.x, got.y, got.moved}),
              std::vector<int>({expected.found, expected.x, expected.y, expected.moved}))
        << what;
    EXPECT_EQ(got.box, expected.box) << what;
    EXPECT_TRUE(samePixels(got.projection, expected.projection)) << what;
    EXPECT_TRUE(samePixels(got.hsv, expected.hsv)) << what;
}

// Frames fed to the video library live in the test: whatever fails, no later
// test may find them offered or the stream open on them.
struct FedStreamGuard {
    // As a destructor it also runs when a failed ASSERT leaves the test early.
    ~FedStreamGuard() {
        video::offerFrames({}, 0, 0);
        arVideoClose();
    }
};

class StreamAgainstCamera : public testing::TestWithParam<std::tuple<StreamCase, const char*>> {};

}  // namespace

// Gives two trackers the same pictures, one through the video library and one through the fake
// camera, and compares them after each frame. OpenCV's own results are checked as well, because
// two trackers with the same mistake would still agree.
TEST_P(StreamAgainstCamera, SeesWhatBackendZeroSees) {
    const auto& [run, tier] = GetParam();
    const kernels::Table* kernels = kernels::tier(tier);
    if (!kernels) GTEST_SKIP() << tier << " kernels do not run here";
    ScratchFolder folder;
    writeFile("slot.xml", histogramFile({10, 11}));
    std::vector<cv::Mat> fed;
    for (int i = 0; i < 4; ++i) fed.push_back(fedFrame(run, i));
    // Deep copies made before the stream starts; the check at the end compares the fed frames with
    // them.
    const std::vector<cv::Mat> untouched = [&] {
        std::vector<cv::Mat> copies;
        for (const cv::Mat& frame : fed) copies.push_back(frame.clone());
        return copies;
    }();
    size_t next = 0;
    // Declared after fed and next, so it is destroyed before them: the feed below refers to both
    // and is withdrawn while they still exist.
    FedStreamGuard guard;
    video::offerFrames(
        [&](cv::Mat& frame) {
            if (next == fed.size()) return false;
            // Assigning a cv::Mat shares its pixels, so the library works on the test's own memory
            // and a write into it would be found at the end.
            frame = fed[next++];
            return true;
        },
        run.camera.width, run.camera.height);
    Tracker stream;
    stream.useKernels(*kernels);
    ASSERT_EQ(stream.InitializeWebcam(1, 0, 0), 0);
    FakeRig reference;
    reference.tracker.useKernels(*kernels);
    for (size_t i = 0; i < fed.size(); ++i) {
        const std::string what = "frame " + std::to_string(i);
        const cv::Mat bgr = asBgr(fed[i]);
        ASSERT_EQ(stream.CaptureFrame(run.working.width, run.working.height), 1) << what;
        ASSERT_EQ(reference.show(bgr, run.working.width, run.working.height), 1) << what;
        EXPECT_TRUE(samePixels(stream.cameraImage(), bgr)) << what;
        EXPECT_TRUE(samePixels(stream.workImage->mat, nearest(bgr, run.working.width, run.working.height))) << what;
        // Each tracker is read once per frame, so whatever builds up from one call to the next
        // stays level in both.
        const Reading got = read(stream), expected = read(reference.tracker);
        expectSameReading(got, expected, what);
        cv::Mat hsv;
        cv::cvtColor(nearest(bgr, run.working.width, run.working.height), hsv, cv::COLOR_BGR2HSV);
        EXPECT_TRUE(samePixels(got.hsv, hsv)) << what;
    }
    EXPECT_EQ(stream.CaptureFrame(run.working.width, run.working.height), 0) << "the feed ran out";
    for (size_t i = 0; i < fed.size(); ++i)
        EXPECT_TRUE(samePixels(fed[i], untouched[i])) << "fed frame " << i << " was written";
    testing::internal::CaptureStdout();
    stream.FreeWebcam();
    testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamAgainstCamera,
                         testing::Combine(testing::Values(StreamCase{"Vga", {640, 480}, {640, 480}, 3, 0},
                                                          StreamCase{"OddWidth", {37, 29}, {37, 29}, 3, 0},
                                                          StreamCase{"SixteenAndOne", {17, 5}, {17, 5}, 3, 0},
                                                          StreamCase{"OnePixelWide", {1, 9}, {1, 9}, 3, 0},
                                                          StreamCase{"FourBytePixels", {53, 31}, {53, 31}, 4, 0},
                                                          StreamCase{"FourBytePixelsPadded", {53, 31}, {53, 31}, 4, 12},
                                                          StreamCase{"ThreeBytePixelsPadded", {41, 23}, {41, 23}, 3, 5},
                                                          StreamCase{"Grey", {35, 20}, {35, 20}, 1, 0},
                                                          StreamCase{"Shrunk", {640, 480}, {320, 240}, 3, 0},
                                                          StreamCase{"GrownOdd", {23, 17}, {61, 41}, 4, 0}),
                                          testing::ValuesIn(kernels::kTiers)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + tierLabel(std::get<1>(info.param));
                         });

// The working frame outlives the stream: made by back-end 0 at the camera's
// size, then taken by one stream of that size and by another of an odd size,
// whose frames are resized into it; after a reset, a working frame of the
// second stream's own size. The camera image follows each stream's size.
TEST(StreamCapture, WorkingFrameKeepsItsSizeAcrossStreamsAndBackends) {
    ScratchFolder folder;
    writeFile("slot.xml", histogramFile({10, 11}));
    FedStreamGuard guard;
    FakeRig rig;
    Tracker& tracker = rig.tracker;
    const cv::Mat first = gradientFrame(48, 36);
    ASSERT_EQ(rig.show(first, 48, 36), 1);
    read(tracker);  // the shared colour set now converts each captured row
    Image* working = tracker.workImage;
    tracker.FreeWebcam();

    auto open = [&](const cv::Mat& frame) {
        // The feed keeps this header by value, so the pixels stay alive after the lambda's caller
        // drops its own. It hands out the same picture each time and never ends.
        cv::Mat held = frame;
        video::offerFrames(
            [held](cv::Mat& out) {
                out = held;
                return true;
            },
            frame.cols, frame.rows);
        ASSERT_EQ(tracker.InitializeWebcam(1, 0, 0), 0);
    };
    auto close = [&] {
        testing::internal::CaptureStdout();
        tracker.FreeWebcam();
        testing::internal::GetCapturedStdout();
    };
    // Checks the working frame and its HSV conversion against OpenCV's, so a conversion left over
    // from an earlier frame is noticed.
    auto expectConverted = [&](const cv::Mat& expected, const std::string& what) {
        EXPECT_TRUE(samePixels(tracker.workImage->mat, expected)) << what;
        cv::Mat hsv;
        cv::cvtColor(expected, hsv, cv::COLOR_BGR2HSV);
        EXPECT_TRUE(samePixels(read(tracker).hsv, hsv)) << what;
    };

    // Green and red differ from the first picture, so neither its pixels nor its conversion can
    // pass for this one.
    const cv::Mat same = gradientFrame(48, 36) + cv::Scalar(0, 90, 30);
    open(same);
    ASSERT_EQ(tracker.CaptureFrame(48, 36), 1);
    EXPECT_EQ(tracker.workImage, working);
    EXPECT_TRUE(samePixels(tracker.cameraImage(), same));
    expectConverted(same, "stream at the working frame's size");
    close();

    cv::Mat odd = gradientFrame(29, 19);
    cv::rectangle(odd, cv::Rect(3, 4, 9, 7), cv::Scalar(255, 40, 0), cv::FILLED);
    open(odd);
    ASSERT_EQ(tracker.CaptureFrame(29, 19), 1) << "asking the stream's size keeps the working frame's";
    EXPECT_EQ(tracker.workImage, working);
    EXPECT_TRUE(samePixels(tracker.cameraImage(), odd));
    // The 29x19 picture is spread over the 48x36 image that back-end 0 made, although 29x19 was
    // asked for.
    expectConverted(nearest(odd, 48, 36), "odd stream into the earlier working frame");

    // The stream stays open; only the working frame is given up, so the next capture makes one of
    // the asked 29x19.
    tracker.ResetCapture();
    ASSERT_EQ(tracker.CaptureFrame(29, 19), 1);
    EXPECT_EQ(tracker.workImage->mat.size(), cv::Size(29, 19));
    expectConverted(odd, "new working frame, first capture");
    // The same picture again, now into a working frame that already exists, so the result must not
    // depend on whether the capture had to make it.
    ASSERT_EQ(tracker.CaptureFrame(29, 19), 1);
    expectConverted(odd, "new working frame, converted as captured");
    close();
}

// The video library hands a 4-byte frame out without a copy and converts the
// others into a buffer of its own: a 3-byte frame after a 4-byte one must not
// be converted into the 4-byte frame it borrowed.
TEST(StreamCapture, VideoLibraryNeverWritesIntoFramesItWasFed) {
    const cv::Mat bgr = gradientFrame(21, 13);
    cv::Mat bgra, other;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    const cv::Mat bgraBefore = bgra.clone();
    cv::cvtColor(bgr + cv::Scalar(9, 9, 9), other, cv::COLOR_BGR2BGRA);
    // 4-byte and 3-byte frames take turns, so each conversion follows a borrowed frame. The
    // entries made from bgra share its pixels, which lets the check at the end see a write into
    // them.
    const std::vector<cv::Mat> fed = {bgra, bgr + cv::Scalar(9, 9, 9), bgra, bgr + cv::Scalar(9, 9, 9)};
    size_t next = 0;
    FedStreamGuard guard;
    ASSERT_EQ(video::openFrames(
                  [&](cv::Mat& frame) {
                      if (next == fed.size()) return false;
                      frame = fed[next++];
                      return true;
                  },
                  21, 13),
              0);
    ASSERT_EQ(arVideoCapStart(), 0);
    for (size_t i = 0; i < fed.size(); ++i) {
        ARUint8* data = arVideoGetImage();
        ASSERT_NE(data, nullptr) << "frame " << i;
        EXPECT_EQ(arVideoGetImage(), data) << "the buffer stays until it is handed back";
        const cv::Mat delivered(13, 21, CV_8UC4, data);
        // The odd entries are the 3-byte frames, which must arrive as their 4-byte form. The even
        // ones are compared with the copy made at the start, not with bgra, which a wrong write
        // would change too.
        EXPECT_TRUE(samePixels(delivered, i % 2 ? other : bgraBefore)) << "frame " << i;
        arVideoCapNext();
    }
    EXPECT_EQ(arVideoGetImage(), nullptr);
    EXPECT_TRUE(samePixels(bgra, bgraBefore));
    EXPECT_EQ(arVideoClose(), 0);
}

// Until something else writes the working frame, the camera picture it owes
// keeps only the pixels under each red mark: wherever the marks lie (over an
// edge, outside, overlapping, one over another), however many (past the few
// kept, the frame is copied whole) and whatever writes after them, paying the
// debt gives the frame as it was before the first mark.
TEST(StreamCapture, OwedCameraPictureUnderRedMarksIsTheFrameAsItCame) {
    struct Marks {
        const char* name;
        std::vector<cv::Rect> boxes;
    };
    cv::RNG rng(23);
    auto randomBoxes = [&](int count, const cv::Size& size) {
        std::vector<cv::Rect> boxes;
        // A box may begin up to 8 pixels outside the frame, run past its far edge, or have a side
        // of 0.
        for (int i = 0; i < count; ++i)
            boxes.emplace_back(rng.uniform(-8, size.width + 8), rng.uniform(-8, size.height + 8),
                               rng.uniform(0, size.width + 4), rng.uniform(0, size.height + 4));
        return boxes;
    };
    // The smallest frame is narrower than a mark with its line, so there each saved piece has to
    // be cut at several edges at once.
    for (const cv::Size size : {cv::Size(48, 36), cv::Size(640, 480), cv::Size(3, 2)}) {
        const int w = size.width, h = size.height;
        const Marks cases[] = {
            {"none", {}},
            {"inside", {{5, 4, 20, 12}}},
            {"over each corner", {{-3, -2, 10, 8}, {w - 6, -4, 10, 9}, {-5, h - 5, 9, 10}, {w - 4, h - 3, 12, 12}}},
            {"the whole frame", {{0, 0, w, h}}},
            {"empty box", {{7, 6, 0, 0}}},
            {"outside", {{w + 3, h + 3, 5, 5}, {-20, -20, 10, 10}}},
            {"one over another", {{4, 4, 10, 10}, {4, 4, 10, 10}, {6, 5, 3, 2}, {2, 3, 30, 20}}},
            {"many", randomBoxes(60, size)},
        };
        for (const Marks& marks : cases)
            for (const bool writtenAfter : {false, true}) {
                const std::string what = std::to_string(w) + "x" + std::to_string(h) + ", " + marks.name +
                                         (writtenAfter ? ", a disc after" : "");
                std::vector<std::unique_ptr<Image>> images;
                FrameConversion conversion(images);
                Image frame(w, h, 3), camera(w, h, 3);
                rng.fill(frame.mat, cv::RNG::UNIFORM, 0, 256);
                // A flat colour that the random frame will not match, so a debt that was never
                // paid shows.
                camera.mat.setTo(cv::Scalar(7, 7, 7));
                const cv::Mat before = frame.mat.clone();
                conversion.owe(camera, frame);
                for (const cv::Rect& box : marks.boxes) {
                    // Must come before the drawing: the pixels under the mark can be saved only
                    // while they are still there.
                    conversion.marked(box);
                    cv::rectangle(frame.mat, box.tl(), box.br(), cv::Scalar(0, 0, 255), 3, cv::LINE_8);
                }
                if (writtenAfter) {
                    // Announces a write of unknown extent, again before it happens, since
                    // afterwards the frame no longer holds what is owed.
                    conversion.written();
                    cv::circle(frame.mat, {w / 2, h / 2}, 9, cv::Scalar(0, 255, 0), cv::FILLED);
                }
                conversion.payOwed();
                EXPECT_TRUE(samePixels(camera.mat, before)) << what;
                // The debt must be gone after the first payment. Copying the frame again would
                // bring the marks and the disc into the camera picture.
                conversion.payOwed();
                EXPECT_TRUE(samePixels(camera.mat, before)) << what << ": paid twice";
            }
    }
}

// At the camera's size the camera image is the frame as it came, whatever
// writes the working frame after the capture: the library's overlays, its red
// mark, a flip, a swap of red and blue, or the player through a frame it holds
// (also one it took before the capture).
TEST(StreamCapture, CameraImageKeepsTheFrameWhateverWritesTheWorkingFrame) {
    struct Writer {
        const char* name;
        // A plain function pointer is enough because none of the writers below captures anything.
        void (*write)(Tracker& tracker);
    };
    const Writer writers[] = {
        {"nothing", [](Tracker&) {}},
        {"disc", [](Tracker& t) { t.DrawCircle(20, 15); }},
        {"numerals", [](Tracker& t) { t.WriteNumbers(2); }},
        {"points", [](Tracker& t) { t.WritePoints(3, 3, 30, 4, 5, 25, 40, 30); }},
        {"lines", [](Tracker& t) { t.PaintLines(2, 2, 5, 20, 7, 33); }},
        {"flip", [](Tracker& t) { t.ManipulateImage(17); }},
        {"red and blue", [](Tracker& t) { t.ConvertBGRToRGB(t.workImage->header()); }},
        {"red mark",
         [](Tracker& t) {
             // Switching the marks on draws nothing by itself; it is the colour search inside
             // read() that leaves the red mark.
             t.SetTrackingMarks(1);
             read(t);
         }},
        {"player", [](Tracker& t) { std::memset(t.GetPicture(0, 0)->imageData, 9, 100); }},
        {"held before",
         [](Tracker& t) {
             // Writes straight into the memory, with no call that would tell the tracker about it.
             // The tracker has to allow for such writes once a frame has been handed out.
             std::memset(t.workImage->header()->imageData, 200, 300);
             std::memset(t.workImage->header()->imageData + 1000, 3, 30);
         }},
    };
    ScratchFolder folder;
    writeFile("slot.xml", histogramFile({10, 11}));
    for (const Writer& writer : writers) {
        FedStreamGuard guard;
        const StreamCase run{"", {48, 36}, {48, 36}, 4, 0};
        std::vector<cv::Mat> fed;
        for (int i = 0; i < 3; ++i) fed.push_back(fedFrame(run, i));
        size_t next = 0;
        video::offerFrames(
            [&](cv::Mat& frame) {
                if (next == fed.size()) return false;
                frame = fed[next++];
                return true;
            },
            48, 36);
        Tracker tracker;
        // Marks are switched off so that read() leaves the frame alone and each case shows its own
        // writer only.
        tracker.SetTrackingMarks(0);
        ASSERT_EQ(tracker.InitializeWebcam(1, 0, 0), 0);
        if (std::string(writer.name) == "held before") {
            ASSERT_EQ(tracker.CaptureFrame(48, 36), 1);
            // Only the call matters, not its result: it hands the working frame out before the
            // captures that are checked. The frame captured above is used up, so the loop below
            // starts at 1 for this writer and at 0 for the others.
            tracker.GetPicture(0, 0);
        }
        for (size_t i = next; i < fed.size(); ++i) {
            const std::string what = std::string(writer.name) + ", frame " + std::to_string(i);
            ASSERT_EQ(tracker.CaptureFrame(48, 36), 1) << what;
            read(tracker);
            writer.write(tracker);
            // Guards against an empty test: a writer that changed nothing would let the check of
            // the camera image pass without proving anything. Only the first case is meant to
            // leave the frame as it is.
            EXPECT_FALSE(samePixels(tracker.workImage->mat, asBgr(fed[i])) && std::string(writer.name) != "nothing")
                << what << ": the working frame was not written";
            EXPECT_TRUE(samePixels(tracker.cameraImage(), asBgr(fed[i]))) << what;
        }
        testing::internal::CaptureStdout();
        tracker.FreeWebcam();
        testing::internal::GetCapturedStdout();
    }
}
