// SPDX-License-Identifier: MIT
// The library as a player sees it: loaded at run time, called by name.
#include "PlayerLibrary.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

using namespace vexa::test;

namespace {

// In ordinal order: the 28 of the design, then the calls for new players.
std::vector<std::string> exportsInOrder() {
    // Names are split at whitespace, so the layout of the list does not matter. A list that cannot
    // be opened gives an empty vector, which the size checks in the tests then report.
    std::ifstream in(VEXA_EXPORTS_LIST);
    std::vector<std::string> names;
    for (std::string name; in >> name;) names.push_back(name);
    return names;
}

// Turning the list into a set drops the order and merges duplicates, so a name listed twice makes
// the set smaller than the expected 33.
std::set<std::string> expectedExports() {
    const auto names = exportsInOrder();
    return {names.begin(), names.end()};
}

// Together with the five below this makes 33. The last design export therefore has index 27 in the
// list and ordinal 28.
constexpr size_t kDesignExports = 28;
constexpr size_t kNewPlayerExports = 5;

#ifdef _WIN32
// Name and ordinal of every export, from the export directory of the loaded DLL.
std::map<std::string, int> exportTable(HMODULE module) {
    std::map<std::string, int> table;
    // A module handle is the address at which the image is mapped. The headers store offsets from
    // that address, so each one is added to base before use.
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // An image that exports nothing has no directory to read, and its offset must not be followed.
    if (entry.Size == 0) return table;
    const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    const auto* indexes = reinterpret_cast<const WORD*>(base + directory->AddressOfNameOrdinals);
    // The two arrays run in parallel: names[i] locates the text and indexes[i] is the position in
    // the address table. The ordinal is that position plus Base, so with a Base of 1, position 27
    // is ordinal 28.
    for (DWORD i = 0; i < directory->NumberOfNames; ++i)
        table[reinterpret_cast<const char*>(base + names[i])] = static_cast<int>(directory->Base + indexes[i]);
    // An address without a name would be an export reachable by ordinal only.
    if (directory->NumberOfFunctions != directory->NumberOfNames) table["(unnamed ordinals)"] = -1;
    return table;
}

// Reads the loaded DLL and ignores the path, which is there to match the signature used elsewhere.
// An "(unnamed ordinals)" entry passes through as a name, so it makes the comparison with the list
// fail.
std::set<std::string> dynamicSymbols(const std::string&) {
    std::set<std::string> names;
    PlayerLibrary lib;
    for (const auto& [name, ordinal] : exportTable(lib.module())) names.insert(name);
    return names;
}
#else
// Lets nm list the dynamic symbols that the library defines itself, leaving out those it imports.
std::set<std::string> dynamicSymbols(const std::string& library) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only " + library;
    FILE* pipe = popen(command.c_str(), "r");
    // An empty set cannot equal the expected names, so a command that does not start fails the
    // test.
    if (!pipe) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // fgets keeps the line end, which would otherwise become part of the name.
        text.erase(text.find_last_not_of("\r\n") + 1);
        // The name is the last field, so "0000000000001139 T VexaCreate" gives "VexaCreate".
        // Without a space, find_last_of returns npos, npos + 1 is 0, and the whole text is taken.
        names.insert(text.substr(text.find_last_of(' ') + 1));
    }
    pclose(pipe);
    return names;
}
#endif

}  // namespace

TEST(LibraryAbi, ExportsExactlyTheListedNames) {
    const auto expected = expectedExports();
    // Must be an ASSERT: the next check indexes the list at 27, which needs that many names to
    // exist.
    ASSERT_EQ(expected.size(), kDesignExports + kNewPlayerExports);
    EXPECT_EQ(exportsInOrder()[kDesignExports - 1], "VexaFreeWebcam");
    // Comparing sets catches both a listed name that is not exported and an exported name that is
    // not listed.
    EXPECT_EQ(dynamicSymbols(VEXA_LIBRARY_PATH), expected);
    PlayerLibrary lib;
    for (const auto& name : expected) EXPECT_NE(lib.symbol(name.c_str()), nullptr) << name;
}

TEST(LibraryAbi, WindowsOrdinalsNumberTheExportsInOrder) {
    std::ifstream def(VEXA_DEF_FILE);
    std::string line;
    int ordinal = 0;
    std::set<std::string> names;
    const auto inOrder = exportsInOrder();
    while (std::getline(def, line)) {
        // Only export entries carry " @"; other lines of the definition file are skipped.
        const auto at = line.find(" @");
        if (at == std::string::npos) continue;
        // The counter goes up once per entry, so the ordinals must be 1, 2, 3 and so on in file
        // order, with no gap or repeat.
        EXPECT_EQ(std::stoi(line.substr(at + 2)), ++ordinal) << line;
        // For "  Name @7", at is 6 and the first non-blank is 2, so the name is the 4 characters
        // from 2 and the number starts at 8.
        const std::string name = line.substr(line.find_first_not_of(' '), at - line.find_first_not_of(' '));
        names.insert(name);
        // Keeps a definition file with more entries than the list from indexing past its end; the
        // count after the loop reports the surplus.
        if (static_cast<size_t>(ordinal) <= inOrder.size()) {
            EXPECT_EQ(name, inOrder[ordinal - 1]) << "ordinal " << ordinal;
        }
    }
    EXPECT_EQ(static_cast<size_t>(ordinal), kDesignExports + kNewPlayerExports);
    EXPECT_EQ(names, expectedExports());
}

#ifdef _WIN32
// The test before this one compares two text files; this one checks that the built DLL really
// carries those numbers.
TEST(LibraryAbi, DllExportsCarryTheOrdinalsOfTheDefFile) {
    std::ifstream def(VEXA_DEF_FILE);
    std::map<std::string, int> wanted;
    for (std::string line; std::getline(def, line);) {
        const auto at = line.find(" @");
        if (at == std::string::npos) continue;
        const auto start = line.find_first_not_of(' ');
        wanted[line.substr(start, at - start)] = std::stoi(line.substr(at + 2));
    }
    ASSERT_EQ(wanted.size(), kDesignExports + kNewPlayerExports);
    PlayerLibrary lib;
    EXPECT_EQ(exportTable(lib.module()), wanted);
    // MAKEINTRESOURCEA passes the ordinal in place of a name pointer. Both ways of looking up a
    // function must lead to the same address.
    for (const auto& [name, ordinal] : wanted)
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib.module(), MAKEINTRESOURCEA(ordinal))),
                  lib.symbol(name.c_str()))
            << name;
}
#endif

TEST(LibraryAbi, NullHandleGivesTheFixedResultsAndPrintsNothing) {
    PlayerLibrary lib;
    // Six different start values, compared again at the end, reveal an output that a call with a
    // null handle wrote to.
    int a = 11, b = 12, c = 13, d = 14, e = 15, f = 16;
    ScratchFolder folder;
    // The file exists and is readable, so the -1 from the two parameter calls is due to the handle
    // and not to a missing file.
    writeFile("params.txt", "1 2 3 4 5 6\n");
    testing::internal::CaptureStdout();
    VEXA_FN(lib, VexaDestroy)(nullptr);
    EXPECT_EQ(VEXA_FN(lib, VexaInitializeWebcam)(nullptr, 0, 0, 0), -1);
    // Here 0 means that no frame was captured, as success is 1, whereas many of the other calls
    // report failure with -1.
    EXPECT_EQ(VEXA_FN(lib, VexaCaptureFrame)(nullptr, 320, 240), 0);
    VEXA_FN(lib, VexaGetFrameSize)(nullptr, &a, &b);
    EXPECT_EQ(VEXA_FN(lib, VexaGetPicture)(nullptr, 0, 0), nullptr);
    EXPECT_EQ(VEXA_FN(lib, VexaGetWindowsPicture)(nullptr, 0, 0), nullptr);
    VEXA_FN(lib, VexaSaveImageToFile)(nullptr, "frame.png", 0);
    VEXA_FN(lib, VexaManipulateImage)(nullptr, 1);
    VEXA_FN(lib, VexaConvertBGRToRGB)(nullptr, nullptr);
    VEXA_FN(lib, VexaSourceDlgProperties)(nullptr);
    VEXA_FN(lib, VexaFormatDlgProperties)(nullptr);
    VEXA_FN(lib, VexaResetCapture)(nullptr);
    EXPECT_EQ(VEXA_FN(lib, VexaGetColorPosition)(nullptr, 0, &a, &b), -1);
    EXPECT_EQ(VEXA_FN(lib, VexaCalculateColorBackground)(nullptr, "h.xml", 0, 100, 100, 1, 1, 10, 30), -1);
    VEXA_FN(lib, VexaSetNoiseThreshold)(nullptr, 5);
    EXPECT_EQ(VEXA_FN(lib, VexaCreateHistogram)(nullptr, 10, 10, 0), -1);
    VEXA_FN(lib, VexaSaveHistFile)(nullptr, "hist.xml", 0);
    EXPECT_EQ(VEXA_FN(lib, VexaGetPixelsNoZero)(nullptr, 0, 0, 640, 480), 0);
    EXPECT_EQ(VEXA_FN(lib, VexaCalculateMovement)(nullptr), -1);
    EXPECT_EQ(VEXA_FN(lib, VexaSetMoveThreshold)(nullptr, 50), -1);
    VEXA_FN(lib, VexaPaintLines)(nullptr, 1, 1, 10, 20, 30, 40);
    VEXA_FN(lib, VexaWriteNumbers)(nullptr, 2);
    VEXA_FN(lib, VexaDrawCircle)(nullptr, 5, 5);
    VEXA_FN(lib, VexaWritePoints)(nullptr, 1, 2, 3, 4, 5, 6, 7, 8);
    EXPECT_EQ(VEXA_FN(lib, VexaSaveParameters)(nullptr, "params.txt", 0, 9, 9, 9, 9, 9, 9), -1);
    EXPECT_EQ(VEXA_FN(lib, VexaGetParameters)(nullptr, "params.txt", 0, &a, &b, &c, &d, &e, &f), -1);
    VEXA_FN(lib, VexaFreeWebcam)(nullptr);
    EXPECT_EQ(VEXA_FN(lib, VexaGetColorRectangle)(nullptr, 0, &a, &b, &c, &d), -1);
    EXPECT_EQ(VEXA_FN(lib, VexaCalibrateColor)(nullptr, "hist.xml", 0, 1, 1), -1);
    EXPECT_EQ(VEXA_FN(lib, VexaSetTrackingMarks)(nullptr, 0), -1);
    EXPECT_EQ(VEXA_FN(lib, VexaOpenVideo)(nullptr, "frames/%04d.png", 0, 0, 0), -1);
    unsigned char* pixels = nullptr;
    EXPECT_EQ(VEXA_FN(lib, VexaGetPixels)(nullptr, 0, 0, &pixels, &a, &b, &c, &d), -1);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::vector<int>({a, b, c, d, e, f}), std::vector<int>({11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(readFile("params.txt"), "1 2 3 4 5 6\n");
    EXPECT_FALSE(std::filesystem::exists("frame.png"));
    EXPECT_FALSE(std::filesystem::exists("hist.xml"));
}

TEST(LibraryAbi, NewTrackerHasItsDefaults) {
    PlayerLibrary lib;
    VexaHandle tracker = VEXA_FN(lib, VexaCreate)();
    ASSERT_NE(tracker, nullptr);
    testing::internal::CaptureStdout();
    // Starting at -1 shows that the call really stores zeros and does not just leave the outputs
    // alone.
    int width = -1, height = -1;
    VEXA_FN(lib, VexaGetFrameSize)(tracker, &width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    for (int kind = 0; kind <= 4; ++kind) {
        EXPECT_EQ(VEXA_FN(lib, VexaGetPicture)(tracker, kind, 0), nullptr) << kind;
        EXPECT_EQ(VEXA_FN(lib, VexaGetWindowsPicture)(tracker, kind, 0), nullptr) << kind;
    }
    int x = -1, y = -1;
    // The result 0 means that no colour was found, and the position is set to 0, 0. A null handle
    // differs: it gives -1 and leaves the outputs as they were.
    EXPECT_EQ(VEXA_FN(lib, VexaGetColorPosition)(tracker, 0, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(VEXA_FN(lib, VexaGetPixelsNoZero)(tracker, 0, 0, 640, 480), 0);
    EXPECT_EQ(VEXA_FN(lib, VexaCaptureFrame)(tracker, 320, 240), 0);
    // With no video opened, neither freeing nor destroying may print "stop capture video".
    VEXA_FN(lib, VexaFreeWebcam)(tracker);
    VEXA_FN(lib, VexaDestroy)(tracker);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The comparison is made after VexaDestroy, so it also shows that the next tracker does not
    // get the destroyed one's handle value.
    EXPECT_NE(VEXA_FN(lib, VexaCreate)(), tracker) << "each call makes its own tracker";
}

// Gives each test an image sequence in place of a camera, described by a configuration file in the
// scratch folder. Both must be there before a test calls VexaInitializeWebcam.
class LibraryOnVideo : public testing::Test {
protected:
    ScratchFolder folder;
    PlayerLibrary lib;
    cv::Mat source = gradientFrame(64, 48);

    void SetUp() override {
        std::filesystem::create_directory("frames");
        // The four frames are identical, so the expected pixels do not depend on which one a
        // capture returns.
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(cv::imwrite(cv::format("frames/%04d.png", i), source));
        writeFile("WDM_camera_flipV.xml",
                  "<?xml version=\"1.0\"?>\n<opencv_storage>\n<source>\"frames/%04d.png\"</source>\n"
                  "<loop>1</loop>\n</opencv_storage>\n");
    }
};

TEST_F(LibraryOnVideo, TwoTrackersKeepTheirOwnImages) {
    VexaHandle first = VEXA_FN(lib, VexaCreate)();
    VexaHandle second = VEXA_FN(lib, VexaCreate)();
    ASSERT_EQ(VEXA_FN(lib, VexaInitializeWebcam)(first, 1, 0, 0), 0);
    ASSERT_EQ(VEXA_FN(lib, VexaCaptureFrame)(first, 32, 24), 1);
    EXPECT_NE(VEXA_FN(lib, VexaGetPicture)(first, 0, 0), nullptr);
    // Only the first tracker has captured, so a picture here would mean that the two share their
    // images.
    EXPECT_EQ(VEXA_FN(lib, VexaGetPicture)(second, 0, 0), nullptr);
    int width = 0, height = 0;
    VEXA_FN(lib, VexaGetFrameSize)(second, &width, &height);
    EXPECT_EQ(width, 0);
    testing::internal::CaptureStdout();
    VEXA_FN(lib, VexaDestroy)(first);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "stop capture video\n");
}

TEST_F(LibraryOnVideo, HandleAndPicturesStayUsableAfterDestroy) {
    VexaHandle tracker = VEXA_FN(lib, VexaCreate)();
    ASSERT_EQ(VEXA_FN(lib, VexaInitializeWebcam)(tracker, 1, 0, 0), 0);
    ASSERT_EQ(VEXA_FN(lib, VexaCaptureFrame)(tracker, 32, 24), 1);
    // Kept across the destroy on purpose: the pixels behind it are compared afterwards.
    IplImage* picture = VEXA_FN(lib, VexaGetPicture)(tracker, 0, 0);
    testing::internal::CaptureStdout();
    VEXA_FN(lib, VexaFreeWebcam)(tracker);
    VEXA_FN(lib, VexaDestroy)(tracker);
    // The message must appear once although two calls could each stop the capture.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "stop capture video\n") << "stopped and closed once";
    // A destroyed handle still takes calls; with the video closed, a capture simply returns 0.
    EXPECT_EQ(VEXA_FN(lib, VexaCaptureFrame)(tracker, 32, 24), 0);
    cv::Mat expected;
    // The capture asked for 32 x 24 from a 64 x 48 source, so the expected picture is the source
    // at half size by nearest neighbour.
    cv::resize(source, expected, cv::Size(32, 24), 0, 0, cv::INTER_NEAREST);
    EXPECT_TRUE(samePixels(viewOf(picture), expected));
    ASSERT_EQ(VEXA_FN(lib, VexaInitializeWebcam)(tracker, 1, 0, 0), 0);
    EXPECT_EQ(VEXA_FN(lib, VexaCaptureFrame)(tracker, 32, 24), 1);
    // After reopening, a capture of the same size fills the same image, so a player may go on
    // using the pointer it already has.
    EXPECT_EQ(VEXA_FN(lib, VexaGetPicture)(tracker, 0, 0), picture);
    // Captured only to keep the stop message out of the test output; the text is not compared.
    testing::internal::CaptureStdout();
    VEXA_FN(lib, VexaDestroy)(tracker);
    testing::internal::GetCapturedStdout();
}

TEST_F(LibraryOnVideo, AnOpenCvErrorFailsTheCallAndTheTrackerGoesOn) {
    VexaHandle tracker = VEXA_FN(lib, VexaCreate)();
    ASSERT_EQ(VEXA_FN(lib, VexaInitializeWebcam)(tracker, 1, 0, 0), 0);
    // Rows of 3 GiB: OpenCV refuses the size.
    EXPECT_EQ(VEXA_FN(lib, VexaCaptureFrame)(tracker, 1 << 30, 1), 0);
    // The refused size must not leave a partly made picture behind.
    EXPECT_EQ(VEXA_FN(lib, VexaGetPicture)(tracker, 0, 0), nullptr);
    EXPECT_EQ(VEXA_FN(lib, VexaCaptureFrame)(tracker, 32, 24), 1);
    EXPECT_NE(VEXA_FN(lib, VexaGetPicture)(tracker, 0, 0), nullptr);
    testing::internal::CaptureStdout();
    VEXA_FN(lib, VexaDestroy)(tracker);
    testing::internal::GetCapturedStdout();
}

// A new player's loop through the function-pointer types, with no configuration file: the
// recording by name, marks off, calibration from the top-left, the rectangle, the pixels.
TEST(LibraryAbi, NewPlayerLoopThroughTheFunctionPointerTypes) {
    ScratchFolder folder;
    PlayerLibrary lib;
    std::filesystem::create_directory("frames");
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(128, 128, 128));
    // OpenCV stores blue first, so this is pure blue, covering columns 20 to 35 and rows 2 to 13.
    frame(cv::Rect(20, 2, 16, 12)).setTo(cv::Scalar(255, 0, 0));
    // One frame serves the calibration and the other the tracking after it.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(cv::imwrite(cv::format("frames/%04d.png", i), frame));
    // The compiler cannot check these casts against the library, so the calls below are what shows
    // that the declared types fit.
    const auto create = reinterpret_cast<VexaCreate_fn>(lib.symbol("VexaCreate"));
    const auto openVideo = reinterpret_cast<VexaOpenVideo_fn>(lib.symbol("VexaOpenVideo"));
    const auto capture = reinterpret_cast<VexaCaptureFrame_fn>(lib.symbol("VexaCaptureFrame"));
    const auto marks = reinterpret_cast<VexaSetTrackingMarks_fn>(lib.symbol("VexaSetTrackingMarks"));
    const auto calibrate = reinterpret_cast<VexaCalibrateColor_fn>(lib.symbol("VexaCalibrateColor"));
    const auto track = reinterpret_cast<VexaCalculateColorBackground_fn>(lib.symbol("VexaCalculateColorBackground"));
    const auto rectangle = reinterpret_cast<VexaGetColorRectangle_fn>(lib.symbol("VexaGetColorRectangle"));
    const auto pixelsOf = reinterpret_cast<VexaGetPixels_fn>(lib.symbol("VexaGetPixels"));
    const auto release = reinterpret_cast<VexaFreeWebcam_fn>(lib.symbol("VexaFreeWebcam"));
    VexaHandle tracker = create();
    ASSERT_EQ(openVideo(tracker, "frames/%04d.png", 0, 0, 0), 0);
    ASSERT_EQ(capture(tracker, 64, 48), 1);
    // Switched off before tracking so that no outline is drawn into the frame, which is compared
    // with the untouched source at the end.
    EXPECT_EQ(marks(tracker, 0), 1);
    EXPECT_EQ(calibrate(tracker, "blue.xml", 0, 28, 0), VEXA_CALIBRATED);
    // Pure blue has hue 120 on OpenCV's 8-bit scale of 180. Over 16 bins that is 120 * 16 / 180 =
    // 10.67, so bin 10 is the one that is filled.
    EXPECT_EQ(readFile("blue.xml"), histogramFile({10}));
    ASSERT_EQ(capture(tracker, 64, 48), 1);
    ASSERT_EQ(track(tracker, "blue.xml", 0, 64, 48, 2, 2, 10, 30), 0);
    int x = -1, y = -1, width = -1, height = -1;
    EXPECT_EQ(rectangle(tracker, 0, &x, &y, &width, &height), 1);
    // The result matches the painted rectangle exactly, in position as well as size.
    EXPECT_EQ(cv::Rect(x, y, width, height), cv::Rect(20, 2, 16, 12));
    unsigned char* pixels = nullptr;
    int stride = 0, channels = 0;
    ASSERT_EQ(pixelsOf(tracker, VEXA_PICTURE_FRAME, 0, &pixels, &width, &height, &stride, &channels), 0);
    // The Mat wraps the library's memory without copying it, and the stride lets rows be longer
    // than width * channels. The comparison therefore comes before the release.
    EXPECT_TRUE(samePixels(cv::Mat(height, width, CV_8UC(channels), pixels, static_cast<size_t>(stride)), frame));
    testing::internal::CaptureStdout();
    release(tracker);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "stop capture video\n");
}
