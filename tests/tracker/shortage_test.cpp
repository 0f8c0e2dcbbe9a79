// SPDX-License-Identifier: MIT
// Memory running out part-way through the calls that make image sets: every
// allocation a set-up call takes on the test thread is failed in turn, from
// that one to the end of the call, and the tracker must go on exactly as a
// tracker whose call never began.
#include "../common/ReplacedNew.h"
#include "BlobScan.h"
#include "FakeCamera.h"
#include "PlainOpenCV.h"
#include "vexa.h"

#include <gtest/gtest.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <new>
#include <iostream>
#include <thread>

using namespace vexa;
using namespace vexa::test;

namespace {

// Counts the test thread's allocations while armed; from the failFrom-th on, each one fails.
struct Shortage {
    long taken = 0;
    long failFrom = 0;  // 0: none fails
    bool grant() { return ++taken < failFrom || failFrom == 0; }
};
thread_local Shortage* shortage = nullptr;

class Armed {
public:
    explicit Armed(Shortage& s) { shortage = &s; }
    ~Armed() { shortage = nullptr; }
};

// cv::Mat buffers, failing as cv::fastMalloc fails when memory runs out. A
// buffer granted is made whole: OpenCV's own allocator leaks the pixels when
// the small block it takes after them cannot be had.
class ShortMatAllocator : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override {
        if (!data && shortage && !shortage->grant()) CV_Error(cv::Error::StsNoMem, "test shortage");
        struct Unarmed {
            Shortage* saved = shortage;
            Unarmed() { shortage = nullptr; }
            ~Unarmed() { shortage = saved; }
        } unarmed;
        return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { cv::Mat::getStdAllocator()->deallocate(data); }
};

// Installed for the whole run: buffers go back through the standard allocator,
// so a Mat never outlives the allocator it came from.
[[maybe_unused]] const bool matAllocatorInstalled = [] {
    static ShortMatAllocator allocator;
    cv::Mat::setDefaultAllocator(&allocator);
    // The looping image sequence of back-end 1 warns at every wrap.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    return true;
}();

}  // namespace

bool grantNew() noexcept { return !shortage || shortage->grant(); }

namespace {

const cv::Scalar kGreen(0, 255, 0);  // hue 60, bin 5
const cv::Scalar kBlue(255, 0, 0);   // hue 120, bin 10

// Frame k of a scene: a green and a blue square moving over grey.
cv::Mat sceneFrame(int k, int width = 80, int height = 60) {
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(90, 90, 90));
    frame(cv::Rect(8 + 3 * k, 10, 12, 12)).setTo(kGreen);
    frame(cv::Rect(50 - 2 * k, 30 + k, 10, 14)).setTo(kBlue);
    return frame;
}

// Shows whichever frame the test picks, as often as it is read.
class SceneCamera : public Camera {
public:
    explicit SceneCamera(const int* shown) : shown_(shown) {}
    bool read(cv::Mat& frame) override {
        sceneFrame(*shown_).copyTo(frame);
        return true;
    }
    void openSettingsDialog() override {}

private:
    const int* shown_;
};

struct Rig {
    int shown = 0;
    Tracker tracker{[this] { return std::make_unique<SceneCamera>(&shown); }};
    VexaHandle handle = reinterpret_cast<VexaHandle>(&tracker);

    explicit Rig(int backend) { EXPECT_EQ(VexaInitializeWebcam(handle, backend, 0, 0), 0); }
    int capture(int width, int height) { return VexaCaptureFrame(handle, width, height); }
    int track(int slot) {
        return VexaCalculateColorBackground(handle, slot == 0 ? "green.xml" : "blue.xml", slot, 40, 40, 2, 2, 10, 30);
    }
};

// What a player sees of a few frames after the set-up call.
struct Seen {
    std::vector<int> numbers;
    std::vector<cv::Mat> pictures;
    std::vector<std::string> files;
};

void addPicture(Seen& seen, const IplImage* image) {
    seen.pictures.push_back(image ? viewOf(image).clone() : cv::Mat());
}

Seen playOn(Rig& rig) {
    Seen seen;
    const VexaHandle h = rig.handle;
    for (int k = 1; k <= 3; ++k) {
        rig.shown = k;
        seen.numbers.push_back(rig.capture(64, 48));
        for (int slot : {0, 1}) {
            seen.numbers.push_back(rig.track(slot));
            int x = -1, y = -1;
            seen.numbers.push_back(VexaGetColorPosition(h, slot, &x, &y));
            seen.numbers.insert(seen.numbers.end(), {x, y});
        }
        seen.numbers.push_back(VexaCalculateMovement(h));
        for (int cell = 0; cell < 4; ++cell)
            seen.numbers.push_back(VexaGetPixelsNoZero(h, (cell % 2) * 32, (cell / 2) * 24, 32, 24));
        VexaPaintLines(h, 1, 1, 24, 0, 32, 0);
        VexaDrawCircle(h, 10 + k, 10);
        VexaWritePoints(h, 1, 1, 60, 1, 1, 40, 60, 40);
        VexaWriteNumbers(h, 1);
        for (int kind = 0; kind <= 4; ++kind)
            for (int slot : {0, 1}) addPicture(seen, VexaGetPicture(h, kind, slot));
        HBITMAP bitmap = VexaGetWindowsPicture(h, 1, 0);
        DIBSECTION section{};
        if (bitmap && GetObject(bitmap, sizeof section, &section) == static_cast<int>(sizeof section))
            seen.pictures.push_back(
                cv::Mat(1, static_cast<int>(section.dsBmih.biSizeImage), CV_8UC1, section.dsBm.bmBits).clone());
        DeleteObject(bitmap);
    }
    seen.numbers.push_back(VexaCreateHistogram(h, 30, 20, 2));
    VexaSaveHistFile(h, "calibrated.xml", 2);
    seen.files.push_back(readFile("calibrated.xml"));
    addPicture(seen, VexaGetPicture(h, 4, 2));
    return seen;
}

// The first difference between two runs, or "" when they agree.
std::string differenceOf(const Seen& got, const Seen& expected) {
    if (got.numbers != expected.numbers)
        return "results and positions " + testing::PrintToString(got.numbers) + " instead of " +
               testing::PrintToString(expected.numbers);
    if (got.files != expected.files) return "saved histogram differs";
    if (got.pictures.size() != expected.pictures.size()) return "another number of pictures";
    for (size_t i = 0; i < got.pictures.size(); ++i)
        if (got.pictures[i].empty() != expected.pictures[i].empty() ||
            (!got.pictures[i].empty() && !samePixels(got.pictures[i], expected.pictures[i])))
            return "picture " + std::to_string(i) + " differs";
    return "";
}

// Each set is whole or not recorded: when its marker is set, every image of
// it has the size that goes with the marker's.
std::string halfMadeSet(const Tracker& t) {
    auto sizeOf = [](const Image* image) { return image ? image->mat.size() : cv::Size(-1, -1); };
    const cv::Size picture(320, 200);
    if (t.backend == 1 && t.workImage && sizeOf(t.arBgrImage) != cv::Size(t.frameWidth, t.frameHeight))
        return "camera image";
    if (t.hsvImage) {
        const cv::Size size = sizeOf(t.hsvImage);
        if (sizeOf(t.hueImage) != size || sizeOf(t.sceneHistImage) != picture || t.sceneHist.total() != kBins)
            return "shared colour set";
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!t.backProjection[slot]) continue;
        const cv::Size size = sizeOf(t.backProjection[slot]);
        if (sizeOf(t.slotMask[slot]) != size || sizeOf(t.backProjectionView[slot]) != size ||
            sizeOf(t.slotHistImage[slot]) != picture || t.slotHist[slot].total() != kBins)
            return "set of slot " + std::to_string(slot);
    }
    if (t.previousFrame) {
        const cv::Size size = sizeOf(t.previousFrame);
        for (const Image* image : {t.greyImage, t.previousGrey, t.motionMask, t.motionView})
            if (sizeOf(image) != size) return "motion set";
    }
    return "";
}

struct SetUpCase {
    const char* name;
    int backend;
    void (*prepare)(Rig&);      // the state just before the call
    int (*call)(Rig&);          // the call that makes a set
    int failure;                // its result when it fails
    bool settledFiles = false;  // the histogram files older than the re-read window, as a game's are
};

class ShortageDuringSetUp : public testing::TestWithParam<SetUpCase> {
protected:
    ScratchFolder folder;

    void SetUp() override {
        writeFile("green.xml", histogramFile({5}));
        writeFile("blue.xml", histogramFile({10}));
        // Back-end 1 plays a looping sequence of one repeated frame, so that a
        // frame lost to a shortage changes nothing.
        std::filesystem::create_directory("frames");
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(cv::imwrite(cv::format("frames/%04d.png", i), sceneFrame(0)));
        writeFile("WDM_camera_flipV.xml",
                  "<?xml version=\"1.0\"?>\n<opencv_storage>\n"
                  "<source>\"frames/%04d.png\"</source>\n<loop>1</loop>\n"
                  "</opencv_storage>\n");
        // A file that has not changed for a while is known by its stamp alone.
        if (GetParam().settledFiles) std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    }
};

TEST_P(ShortageDuringSetUp, LeavesTheTrackerAsIfTheCallHadNotBegun) {
    const SetUpCase& c = GetParam();
    Seen expected;
    int expectedResult = 0;
    {
        Rig rig(c.backend);
        c.prepare(rig);
        expectedResult = c.call(rig);
        ASSERT_NE(expectedResult, c.failure) << "the call works with memory to spare";
        expected = playOn(rig);
    }

    // Allocation n fails, and every later one in the call, until a call
    // takes fewer than n and runs through.
    long failedCalls = 0;
    for (long n = 1; n < 100000; ++n) {
        Rig rig(c.backend);
        c.prepare(rig);
        Shortage failing{0, n};
        int result = 0;
        {
            Armed armed(failing);
            result = c.call(rig);
        }
        if (failing.taken < n) {
            EXPECT_EQ(result, expectedResult) << c.name;
            std::cout << c.name << ": " << n - 1 << " allocations, each failed in turn\n";
            break;
        }
        EXPECT_EQ(result, c.failure) << c.name << ": allocation " << n;
        EXPECT_EQ(halfMadeSet(rig.tracker), "") << c.name << ": allocation " << n;
        EXPECT_EQ(c.call(rig), expectedResult) << c.name << ": again after allocation " << n;
        EXPECT_EQ(differenceOf(playOn(rig), expected), "") << c.name << ": after allocation " << n;
        if (HasFailure()) break;
        ++failedCalls;
    }
    EXPECT_GE(failedCalls, 3) << "at least the allocations of one set";
}

void nothing(Rig&) {}
int captureWorking(Rig& rig) { return rig.capture(64, 48); }
int captureCameraSize(Rig& rig) { return rig.capture(0, 0); }
int trackSlot0(Rig& rig) { return rig.track(0); }
int trackSlot1(Rig& rig) { return rig.track(1); }
int calibrateSlot2(Rig& rig) { return VexaCreateHistogram(rig.handle, 30, 20, 2); }
int calculateMovement(Rig& rig) { return VexaCalculateMovement(rig.handle); }

void smallFrameEverythingSetUpThenReset(Rig& rig) {
    ASSERT_EQ(rig.capture(32, 24), 1);
    ASSERT_EQ(rig.track(0), 0);
    ASSERT_EQ(rig.track(1), 0);
    ASSERT_EQ(VexaCalculateMovement(rig.handle), 0);
    VexaResetCapture(rig.handle);
}
void captured(Rig& rig) { ASSERT_EQ(rig.capture(64, 48), 1); }
void capturedAndSlot0Tracked(Rig& rig) {
    captured(rig);
    ASSERT_EQ(rig.track(0), 0);
}
void resetToLarger(Rig& rig) {
    smallFrameEverythingSetUpThenReset(rig);
    captured(rig);
}

INSTANTIATE_TEST_SUITE_P(
    EverySet, ShortageDuringSetUp,
    testing::Values(SetUpCase{"WorkingFrame", 0, nothing, captureWorking, 0},
                    SetUpCase{"WorkingFrameAtCameraSize", 0, nothing, captureCameraSize, 0},
                    SetUpCase{"WorkingFrameAfterReset", 0, smallFrameEverythingSetUpThenReset, captureWorking, 0},
                    SetUpCase{"SharedColourAndSlotSets", 0, captured, trackSlot0, -1},
                    SetUpCase{"SecondSlotSet", 0, capturedAndSlot0Tracked, trackSlot1, -1},
                    SetUpCase{"SlotSetWithSettledFiles", 0, captured, trackSlot0, -1, true},
                    SetUpCase{"ColourSetsAfterResetToLarger", 0, resetToLarger, trackSlot1, -1},
                    SetUpCase{"SlotSetOfACalibration", 0, capturedAndSlot0Tracked, calibrateSlot2, -1},
                    SetUpCase{"MotionSet", 0, captured, calculateMovement, -1},
                    SetUpCase{"MotionSetAfterResetToLarger", 0, resetToLarger, calculateMovement, -1},
                    SetUpCase{"VideoWorkingFrameAndCameraImage", 1, nothing, captureWorking, 0},
                    SetUpCase{"VideoAfterResetToLarger", 1, smallFrameEverythingSetUpThenReset, captureWorking, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Each allocation of a calibration fails in turn: the call fails whole (the file keeps its old
// bytes) or writes the new ones whole, and the next call with memory to spare writes them.
TEST(ShortageDuringCalibration, LeavesTheOldFileOrWritesTheNewOneWhole) {
    ScratchFolder folder;
    const std::string old = histogramFile({3});
    const std::string sampled = histogramFile({5});
    long failedCalls = 0;
    for (long n = 1; n < 100000; ++n) {
        writeFile("slot.xml", old);
        Rig rig(0);
        ASSERT_EQ(rig.capture(80, 60), 1);
        Shortage failing{0, n};
        int result = 0;
        {
            Armed armed(failing);
            result = VexaCalibrateColor(rig.handle, "slot.xml", 0, 14, 16);
        }
        if (failing.taken < n) {
            EXPECT_EQ(result, VEXA_CALIBRATED);
            EXPECT_EQ(readFile("slot.xml"), sampled);
            std::cout << "calibration: " << n - 1 << " allocations, each failed in turn\n";
            break;
        }
        const std::string now = readFile("slot.xml");
        EXPECT_TRUE(result == VEXA_CALIBRATION_REFUSED || result == VEXA_CALIBRATION_NOT_WRITTEN)
            << "allocation " << n << ": " << result;
        EXPECT_EQ(now, old) << "allocation " << n;
        EXPECT_EQ(VexaCalibrateColor(rig.handle, "slot.xml", 0, 14, 16), VEXA_CALIBRATED) << "allocation " << n;
        EXPECT_EQ(readFile("slot.xml"), sampled) << "allocation " << n;
        if (testing::Test::HasFailure()) break;
        ++failedCalls;
    }
    EXPECT_GE(failedCalls, 3) << "the sample's images and the file's text at least";
}

// A player asks for pixels every frame: no kind of picture takes an allocation, so none can fail.
TEST(ShortageDuringPixels, NoPictureAllocates) {
    ScratchFolder folder;
    writeFile("green.xml", histogramFile({5}));
    Rig rig(0);
    ASSERT_EQ(rig.capture(64, 48), 1);
    ASSERT_EQ(rig.track(0), 0);
    ASSERT_EQ(VexaCalculateMovement(rig.handle), 0);
    for (int kind = 0; kind <= 4; ++kind) {
        ASSERT_EQ(rig.track(0), 0);
        Shortage failing{0, 1};
        int width = -1, height = -1, result = 0;
        {
            Armed armed(failing);
            result = VexaGetPixels(rig.handle, kind, 0, nullptr, &width, &height, nullptr, nullptr);
        }
        EXPECT_EQ(result, 0) << kind;
        EXPECT_EQ(failing.taken, 0) << kind;
        EXPECT_EQ(cv::Size(width, height), kind >= 3 ? cv::Size(320, 200) : cv::Size(64, 48)) << kind;
    }
}

// The blob scan keeps its storage from call to call, some of it (the holes'
// bits) all clear between calls. A scan that runs out of memory part-way, in
// turn at every allocation, must leave the next scans, of other pictures
// whose holes lie where its own were, exact.
TEST(ShortageDuringBlobScan, LeavesTheNextScansExact) {
    // Holes of a few sizes, most of them passing a test of more than 8 rows,
    // moved right by shift, or reaching further down.
    const auto picture = [](int shift, int longer) {
        cv::Mat binary = cv::Mat::zeros(120, 200, CV_8UC1);
        binary(cv::Rect(2, 2, 196, 116)) = 255;
        for (int row = 0; row < 6; ++row)
            for (int column = 0; column < 9; ++column) {
                const cv::Rect hole(6 + 21 * column + shift, 5 + 18 * row, 8 + column % 4 * 3,
                                    7 + row % 3 * 3 + longer);
                binary(hole) = 0;
                binary(cv::Rect(hole.x + 2, hole.y + 2, 2, 2)) = 255;
            }
        return binary;
    };
    const BlobScan::SizeTest test{0, INT_MAX, 8, INT_MAX};
    const auto expected = [&](const cv::Mat& binary) {
        std::vector<cv::Rect> passing;
        for (const cv::Rect& r : rectanglesByContours(binary))
            if (test.passes(r)) passing.push_back(r);
        return passing;
    };
    const cv::Mat first = picture(0, 0);
    const std::vector<cv::Mat> next = {picture(0, 2), picture(3, 0), picture(0, 0)};
    std::vector<std::vector<cv::Rect>> wanted;
    for (const cv::Mat& binary : next) wanted.push_back(expected(binary));
    ASSERT_GE(wanted[0].size(), 40u);
    int failedScans = 0;
    for (long n = 1;; ++n) {
        BlobScan scan;
        Shortage failing{0, n};
        bool failed = false;
        {
            Armed armed(failing);
            try {
                scan.scan(first, test);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
        for (size_t k = 0; k < next.size(); ++k)
            ASSERT_EQ(scan.scan(next[k], test), wanted[k]) << "allocation " << n << ", picture " << k;
        if (!failed) break;
        ++failedScans;
    }
    EXPECT_GE(failedScans, 10) << "the storage and the lists of loops and holes at least";
}

}  // namespace
