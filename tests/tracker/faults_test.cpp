// SPDX-License-Identifier: MIT
// What a vanishing camera, a file replaced under the player's feet, a full
// disk or a read-only folder do to a running tracker.
#include "FakeCamera.h"
#include "vexa.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <csignal>
#ifndef _WIN32
#include "../common/FileSizeLimit.h"
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace vexa;
using namespace vexa::test;

// Breaks the surroundings of a live tracker and checks that it refuses, keeps its last good state
// and works again once the fault is gone. A FakeRig feeds the frames, and files are named relative
// to a ScratchFolder. The colour tests show a frame, run the tracking call and then ask for the
// position, in that order. The parameter tests use a plain Tracker under a file size limit or on a
// small mounted file system and compare the file's bytes afterwards.
TEST(Faults, CameraThatStopsAndFailsLeavesTheTrackerUsable) {
    FakeRig rig;
    VexaHandle handle = handleOf(rig.tracker);
    const cv::Mat frame = gradientFrame(64, 48);
    ASSERT_EQ(rig.show(frame, 32, 24), 1);
    IplImage* picture = VexaGetPicture(handle, 0, 0);
    // A deep copy, so that later changes to the picture's pixels cannot change the expectation
    // too.
    const cv::Mat before = viewOf(picture).clone();

    EXPECT_EQ(VexaCaptureFrame(handle, 32, 24), 0) << "no frame comes";
    rig.feed->readThrows = true;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(VexaCaptureFrame(handle, 32, 24), 0) << "the driver fails";
    EXPECT_EQ(VexaCalculateMovement(handle), 0);
    EXPECT_EQ(VexaGetPicture(handle, 0, 0), picture);
    EXPECT_TRUE(samePixels(viewOf(picture), before)) << "the last frame stays";

    VexaFreeWebcam(handle);
    rig.feed->readThrows = false;
    ASSERT_EQ(VexaInitializeWebcam(handle, 0, 0, 0), 0);
    rig.feed->frames.push_back(frame + cv::Scalar(5, 5, 5));
    EXPECT_EQ(VexaCaptureFrame(handle, 32, 24), 1);
    // One opening before the fault and one by VexaInitializeWebcam; the failed reads did not
    // reopen the camera.
    EXPECT_EQ(rig.feed->opened, 2);
}

TEST(Faults, HistogramFileReplacedWhileTracking) {
    ScratchFolder folder;
    FakeRig rig;
    ASSERT_EQ(rig.show(twoColours(), 0, 0), 1);
    int x = 0, y = 0;

    writeFile("slot.xml", histogramFile({kBlueBin}));
    ASSERT_EQ(rig.tracker.CalculateColorBackground("slot.xml", 0, 40, 40, 2, 2, 10, 30), 0);
    ASSERT_EQ(rig.tracker.GetColorPosition(0, &x, &y), 1);
    EXPECT_EQ(cv::Point(x, y), cv::Point(10, 10)) << "blue";

    // A new frame each time: tracking draws its red mark into the frame.
    writeFile("slot.xml", histogramFile({kYellowBin}));
    ASSERT_EQ(rig.show(twoColours(), 0, 0), 1);
    ASSERT_EQ(rig.tracker.CalculateColorBackground("slot.xml", 0, 40, 40, 2, 2, 10, 30), 0);
    ASSERT_EQ(rig.tracker.GetColorPosition(0, &x, &y), 1);
    EXPECT_EQ(cv::Point(x, y), cv::Point(50, 30)) << "the next call sees the new bins";

    // Caught half-way through a rewrite to blue: unreadable, the yellow bins stay.
    const std::string blue = histogramFile({kBlueBin});
    // Damaged files that crash OpenCV's XML reader: NUL bytes, and a declaration
    // inside the data of a cut-off file.
    std::string withNul = blue;
    // Bytes 14 to 33 become NUL and the length stays the same.
    withNul.replace(14, 20, std::string(20, '\0'));
    // The tag is six characters long, so adding 7 to its start keeps the tag and one character
    // after it; the closing tags are lost.
    const std::string declarationInData = blue.substr(0, blue.find("<data>") + 7) + "333333<?xml versi333333330on=\n";
    // Two values far beyond any real length mark the damaged texts; the other entries are the
    // number of bytes kept.
    const size_t kNul = std::string::npos, kDeclaration = kNul - 1;
    for (size_t cut : {size_t{0}, size_t{40}, blue.size() / 2, blue.size() - 30, kNul, kDeclaration}) {
        writeFile("slot.xml", cut == kNul ? withNul : cut == kDeclaration ? declarationInData : blue.substr(0, cut));
        ASSERT_EQ(rig.show(twoColours(), 0, 0), 1);
        testing::internal::CaptureStdout();
        // An unreadable file is no error here: the call returns 0, prints nothing and goes on with
        // the bins it has.
        EXPECT_EQ(rig.tracker.CalculateColorBackground("slot.xml", 0, 40, 40, 2, 2, 10, 30), 0) << cut;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << cut;
        ASSERT_EQ(rig.tracker.GetColorPosition(0, &x, &y), 1) << cut;
        EXPECT_EQ(cv::Point(x, y), cv::Point(50, 30)) << "cut at " << cut;
    }
}

TEST(Faults, HistogramFileThatCannotBeWrittenKeepsThePlayerRunning) {
    ScratchFolder folder;
    FakeRig rig;
    ASSERT_EQ(rig.show(twoColours(), 0, 0), 1);
    // There is no slot.xml yet, but the call must still come first: it sets up slot 0, which
    // CreateHistogram then fills.
    rig.tracker.CalculateColorBackground("slot.xml", 0, 40, 40, 2, 2, 10, 30);
    ASSERT_EQ(rig.tracker.CreateHistogram(16, 60 - 16, 0), 0);
    testing::internal::CaptureStdout();
    VexaSaveHistFile(handleOf(rig.tracker), "no-such-folder/slot.xml", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR salvant fitxer no-such-folder/slot.xml");
    // The failed save must leave the histogram in memory, or this one would have nothing to write.
    VexaSaveHistFile(handleOf(rig.tracker), "slot.xml", 0);
    EXPECT_EQ(readFile("slot.xml"), histogramFile({kBlueBin})) << "the next save works";
}

// A full disk and a read-only file system are made with POSIX resource limits and mounts.
#ifndef _WIN32
namespace {

// Twenty-four different numbers, so a value or line that moved shows up in a comparison.
const std::string kFourLines = "1 2 3 4 5 6\n7 8 9 10 11 12\n13 14 15 16 17 18\n19 20 21 22 23 24\n";

// directory_iterator gives no fixed order, hence the sort.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Faults, ParametersOnAFullDiskKeepTheOldFileWhole) {
    ScratchFolder folder;
    writeFile("params.txt", kFourLines);
    Tracker tracker;
    int result = 0;
    {
        // The new text takes 72 bytes (12 + 24 + 18 + 18), so a limit of 20 stops it part way. The
        // limit ends with the block, before the save that must succeed.
        FileSizeLimit nearlyFull(20);
        result = tracker.SaveParameters("params.txt", 1, 100, 200, 300, 400, 500, 600);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(readFile("params.txt"), kFourLines);
    EXPECT_EQ(folderEntries("."), std::vector<std::string>{"params.txt"}) << "no temporary file is left";
    EXPECT_EQ(tracker.SaveParameters("params.txt", 1, 100, 200, 300, 400, 500, 600), 0) << "room again";
    EXPECT_EQ(readFile("params.txt"), "1 2 3 4 5 6\n100 200 300 400 500 600\n13 14 15 16 17 18\n19 20 21 22 23 24\n");
}

// A real small file system, full and then read-only; needs the right to mount.
TEST(Faults, ParametersOnATinyFileSystemFullThenReadOnly) {
    ScratchFolder folder;
    std::filesystem::create_directory("disk");
    if (mount("vexa-test", "disk", "tmpfs", 0, "size=8k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Destroyed before the ScratchFolder, also when an ASSERT leaves the test early, so the mount
    // is gone when the folder is removed.
    struct Unmount {
        ~Unmount() { umount2("disk", MNT_DETACH); }
    } unmount;

    writeFile("disk/params.txt", kFourLines);
    writeFile("disk/filler", std::string(12 * 1024, 'x'));  // takes what is left
    Tracker tracker;
    const int full = tracker.SaveParameters("disk/params.txt", 2, -1, -2, -3, -4, -5, -6);
    EXPECT_EQ(readFile("disk/params.txt"), kFourLines);
    if (full == 0) {
        GTEST_LOG_(INFO) << "the file system still had room";
    } else {
        EXPECT_EQ(full, -1);
        EXPECT_EQ(folderEntries("disk"), (std::vector<std::string>{"filler", "params.txt"}));
    }

    // With room again, a refusal after the remount comes from the read-only state.
    std::filesystem::remove("disk/filler");
    // Linux refuses this with EBUSY while a file is open for writing, so a descriptor left open by
    // the earlier save would show here.
    ASSERT_EQ(mount(nullptr, "disk", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tracker.SaveParameters("disk/params.txt", 2, 7, 7, 7, 7, 7, 7), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR opening file disk/params.txt\n\n");
    EXPECT_EQ(readFile("disk/params.txt"), kFourLines);
    int v[6] = {};
    // Lines count from 0, so index 3 is the fourth line, 19 to 24.
    EXPECT_EQ(tracker.GetParameters("disk/params.txt", 3, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 0);
    EXPECT_EQ(std::vector<int>(v, v + 6), (std::vector<int>{19, 20, 21, 22, 23, 24})) << "reading still works";
}
#endif  // _WIN32
