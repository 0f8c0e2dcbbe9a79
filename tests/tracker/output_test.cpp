// SPDX-License-Identifier: MIT
#include "../common/CaseName.h"
#include "FakeCamera.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace vexa;
using namespace vexa::test;

// Sweeps kinds -1 to 5 and slots -1 to 4, so both valid and out-of-range arguments must give null
// rather than fail while no frame has been shown.
TEST(Output, NoPictureBeforeTheFirstFrame) {
    FakeRig rig;
    for (int kind = -1; kind <= 5; ++kind)
        for (int slot = -1; slot <= 4; ++slot) {
            EXPECT_EQ(rig.tracker.GetPicture(kind, slot), nullptr) << kind << "," << slot;
            EXPECT_EQ(rig.tracker.GetWindowsPicture(kind, slot), nullptr) << kind << "," << slot;
        }
    ScratchFolder folder;
    // With no frame to work on, the flip must simply return, and the two saves must not leave even
    // an empty file behind.
    rig.tracker.ManipulateImage(1);
    rig.tracker.SaveImageToFile("frame.png", 0);
    rig.tracker.SaveImageToFile("view.png", 1);
    EXPECT_FALSE(std::filesystem::exists("frame.png"));
    EXPECT_FALSE(std::filesystem::exists("view.png"));
}

TEST(Output, WorkingFrameIgnoresTheSlotAndOtherKindsStayAbsent) {
    FakeRig rig;
    ASSERT_EQ(rig.show(gradientFrame(64, 48), 32, 24), 1);
    IplImage* frame = rig.tracker.GetPicture(0, 0);
    ASSERT_NE(frame, nullptr);
    // For kind 0 the same pointer has to come back, not an equal copy, even when the slot number
    // is far out of range.
    for (int slot : {-7, 1, 3, 4, 99}) EXPECT_EQ(rig.tracker.GetPicture(0, slot), frame) << slot;
    EXPECT_EQ(frame->width, 32);
    EXPECT_EQ(frame->height, 24);
    EXPECT_EQ(frame->nChannels, 3);
    EXPECT_EQ(frame->widthStep % 4, 0);
    // The IplImage handed out must describe the same pixels as the tracker's own working matrix.
    EXPECT_TRUE(samePixels(viewOf(frame), rig.tracker.workImage->mat));
    for (int kind : {1, 2, 3, 4, 5}) EXPECT_EQ(rig.tracker.GetPicture(kind, 0), nullptr) << kind;
}

TEST(Output, WindowsPictureIsAnUprightBottomUpCopy) {
    // The widths cover different row padding: 320 pixels take 960 bytes and need none, 321 take
    // 963 and need one, 7 take 21 and need three.
    for (int width : {320, 321, 7}) {
        FakeRig rig;
        const int height = 5;
        const cv::Mat frame = gradientFrame(width, height);
        ASSERT_EQ(rig.show(frame, 0, 0), 1);
        HBITMAP bitmap = rig.tracker.GetWindowsPicture(0, 3);
        ASSERT_NE(bitmap, nullptr);
        DIBSECTION section{};
        // GetObject fills a whole DIBSECTION only for a bitmap created as a DIB section. For
        // another bitmap it returns a smaller size, and the header and bits read below would mean
        // nothing.
        ASSERT_EQ(GetObject(bitmap, sizeof section, &section), static_cast<int>(sizeof section));
        const BITMAPINFOHEADER& h = section.dsBmih;
        // Rows are rounded up to whole 32-bit words. For width 7 that is (168 + 31) / 32 = 6
        // words, or 24 bytes.
        const int rowBytes = ((width * 24 + 31) / 32) * 4;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, width);
        // A positive height marks the bitmap as bottom-up, which is why the rows are compared in
        // reverse below.
        EXPECT_EQ(h.biHeight, height);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, 24);
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(h.biSizeImage, static_cast<DWORD>(rowBytes * height));
        EXPECT_EQ(h.biXPelsPerMeter, 0);
        EXPECT_EQ(h.biYPelsPerMeter, 0);
        EXPECT_EQ(h.biClrUsed, 0u);
        EXPECT_EQ(h.biClrImportant, 0u);
        const auto* bits = static_cast<const unsigned char*>(section.dsBm.bmBits);
        for (int row = 0; row < height; ++row) {
            // The bitmap's first stored row is the picture's last.
            const unsigned char* stored = bits + rowBytes * (height - 1 - row);
            // Compares the pixel bytes alone; the contents of the padding at the end of a row are
            // left open.
            EXPECT_EQ(std::memcmp(stored, frame.ptr(row), width * 3), 0) << "width " << width << " row " << row;
        }
        // The caller owns the returned bitmap and has to delete it.
        EXPECT_TRUE(DeleteObject(bitmap));
    }
}

TEST(Output, WindowsPictureHeaderForQuarterVga) {
    FakeRig rig;
    ASSERT_EQ(rig.show(gradientFrame(640, 480), 320, 240), 1);
    HBITMAP bitmap = rig.tracker.GetWindowsPicture(0, 0);
    DIBSECTION section{};
    ASSERT_EQ(GetObject(bitmap, sizeof section, &section), static_cast<int>(sizeof section));
    // 320 pixels take 960 bytes, already a multiple of four, and 960 * 240 = 230400.
    EXPECT_EQ(section.dsBmih.biSizeImage, 230400u);
    HBITMAP another = rig.tracker.GetWindowsPicture(0, 0);
    // Both bitmaps must still be alive here, because a handle that was already deleted could be
    // reused for the second one.
    EXPECT_NE(another, bitmap) << "a new bitmap on every call";
    DeleteObject(bitmap);
    DeleteObject(another);
}

TEST(Output, SavedPngReadsBackAsTheWorkingFrame) {
    ScratchFolder folder;
    FakeRig rig;
    // A 33-pixel row holds 99 bytes, so padding that slipped into the file would shift the
    // picture. PNG is lossless, which allows an exact comparison.
    ASSERT_EQ(rig.show(gradientFrame(64, 48), 33, 21), 1);
    rig.tracker.SaveImageToFile("frame.png", 0);
    const cv::Mat back = cv::imread("frame.png", cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(samePixels(back, rig.tracker.workImage->mat));
    // An extension without an encoder must neither throw out of the call nor leave a file.
    rig.tracker.SaveImageToFile("frame.unknown-extension", 0);
    EXPECT_FALSE(std::filesystem::exists("frame.unknown-extension"));
    rig.tracker.SaveImageToFile("other.png", 2);
    rig.tracker.SaveImageToFile("slot.png", 1);
    EXPECT_FALSE(std::filesystem::exists("other.png"));
    EXPECT_FALSE(std::filesystem::exists("slot.png")) << "slot 0 is not set up";
}

class SavedFile : public testing::TestWithParam<const char*> {};

// The bytes OpenCV's encoder writes for the extension; none where it writes
// nothing for a colour picture, and none for the two formats whose encoders
// are refused because they fail badly when memory runs out.
TEST_P(SavedFile, HoldsTheBytesOpenCvWritesForTheExtension) {
    const std::string extension = GetParam();
    ScratchFolder folder;
    cv::Mat noise(300, 400, CV_8UC3);
    // The upper bound is exclusive, giving bytes 0 to 255. Noise hardly compresses, so this
    // picture exercises far larger output than the small gradient.
    cv::randu(noise, 0, 256);
    // Sun raster pads a row of odd length with a byte OpenCV leaves unset.
    const bool oddRows = extension != ".sr" && extension != ".ras";
    // At 34 pixels a row has 102 bytes, and a noise row has 1200, so both are even where Sun
    // raster needs it; 33 pixels would give 99.
    for (const cv::Mat& frame : {gradientFrame(oddRows ? 33 : 34, 21), noise}) {
        FakeRig rig;
        ASSERT_EQ(rig.show(frame), 1);
        const std::string name = "frame" + extension;
        std::error_code ignored;
        // Both pictures are saved under one name. Without this removal, a file left by the first
        // could satisfy the existence check for the second.
        std::filesystem::remove(name, ignored);
        rig.tracker.SaveImageToFile(name.c_str(), 0);
        std::vector<uchar> expected;
        // Which encoders exist depends on the OpenCV build, so the expectation is asked of the
        // library instead of being fixed here.
        bool written = extension != ".jp2" && extension != ".webp" && cv::haveImageWriter(name);
        try {
            // An encoder may reject the picture by returning false or by throwing; both mean that
            // no file is expected.
            written = written && cv::imencode(extension, frame, expected);
        } catch (const cv::Exception&) {
            written = false;
        }
        ASSERT_EQ(std::filesystem::exists(name), written) << extension << " at " << frame.size();
        if (written) {
            EXPECT_EQ(readFile(name), std::string(expected.begin(), expected.end()))
                << extension << " at " << frame.size();
        }
    }
}

// Test names may hold only letters, digits and underscores, so an extension with its leading dot
// cannot serve as a name unchanged.
INSTANTIATE_TEST_SUITE_P(EveryExtension, SavedFile,
                         testing::Values(".bmp", ".dib", ".jpg", ".jpeg", ".jpe", ".JPG", ".jp2", ".png", ".webp",
                                         ".pbm", ".pgm", ".ppm", ".pxm", ".pnm", ".pfm", ".sr", ".ras", ".tif", ".tiff",
                                         ".TIF", ".exr", ".hdr", ".pic"),
                         [](const auto& info) { return CaseName(info.param); });

struct FlipModeCase {
    // The codes are those of cv::flip: 0 turns upside down, 1 mirrors left to right, -1 does both.
    // The value 2 must not reach cv::flip, which would treat it as a mirror like other positive
    // codes.
    int mode, flipCode;  // flipCode 2: unchanged
};

class ManipulateImage : public testing::TestWithParam<FlipModeCase> {};

TEST_P(ManipulateImage, FlipsTheWorkingFrameInPlace) {
    const FlipModeCase c = GetParam();
    FakeRig rig;
    // Odd sides leave a middle row and column that a flip must keep in place.
    const cv::Mat frame = gradientFrame(31, 17);
    ASSERT_EQ(rig.show(frame, 0, 0), 1);
    cv::Mat expected = frame.clone();
    if (c.flipCode != 2) cv::flip(frame, expected, c.flipCode);
    rig.tracker.ManipulateImage(c.mode);
    EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, expected)) << "mode " << c.mode;
}

// Modes are matched as whole values, not as bits: 17 does both flips, yet 18 changes nothing
// although it contains 16.
INSTANTIATE_TEST_SUITE_P(Modes, ManipulateImage,
                         testing::Values(FlipModeCase{1, 0}, FlipModeCase{16, 1}, FlipModeCase{17, -1},
                                         FlipModeCase{0, 2}, FlipModeCase{2, 2}, FlipModeCase{18, 2},
                                         FlipModeCase{-1, 2}),
                         [](const auto& info) { return CaseName("mode " + std::to_string(info.param.mode)); });

TEST(Output, HalfTurnTwiceAndMirroringOnePixelColumn) {
    FakeRig rig;
    const cv::Mat frame = gradientFrame(9, 7);
    ASSERT_EQ(rig.show(frame, 0, 0), 1);
    rig.tracker.ManipulateImage(17);
    rig.tracker.ManipulateImage(17);
    EXPECT_TRUE(samePixels(rig.tracker.workImage->mat, frame));

    // A one-pixel-wide picture is its own mirror image, so a swap that ran into the row padding
    // would show up here.
    FakeRig narrow;
    const cv::Mat column = gradientFrame(1, 7);
    ASSERT_EQ(narrow.show(column, 0, 0), 1);
    narrow.tracker.ManipulateImage(16);
    EXPECT_TRUE(samePixels(narrow.tracker.workImage->mat, column));
}

TEST(Output, ByteSwapStepsByTheCameraPixelSize) {
    // The step comes from the tracker's frameChannels, not from the image, whose nChannels stays
    // zero here. A new tracker steps by three.
    Tracker tracker;
    unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    IplImage image{};
    image.imageData = reinterpret_cast<char*>(data);

    // Two whole pixels are swapped; bytes 7 and 8 lie past imageSize and must survive.
    image.imageSize = 6;
    tracker.ConvertBGRToRGB(&image);
    EXPECT_EQ(std::vector<unsigned char>(data, data + 8), (std::vector<unsigned char>{3, 2, 1, 6, 5, 4, 7, 8}));

    const unsigned char original[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(data, original, 8);
    tracker.frameChannels = 4;
    image.imageSize = 8;
    tracker.ConvertBGRToRGB(&image);
    // With a step of four, the first and third bytes of a pixel trade places and the fourth stays.
    EXPECT_EQ(std::vector<unsigned char>(data, data + 8), (std::vector<unsigned char>{3, 2, 1, 4, 7, 6, 5, 8}));

    // The walk stops before a step whose second byte lies past the data.
    std::memcpy(data, original, 8);
    tracker.frameChannels = 3;
    // The step at offset 3 would swap offsets 3 and 5, but the last valid offset is 4, so only the
    // first pixel changes.
    image.imageSize = 5;
    tracker.ConvertBGRToRGB(&image);
    EXPECT_EQ(std::vector<unsigned char>(data, data + 8), (std::vector<unsigned char>{3, 2, 1, 4, 5, 6, 7, 8}));
    tracker.ConvertBGRToRGB(nullptr);
}

TEST(Output, ByteSwapOnTheWorkingFrameRunsOverRowPadding) {
    FakeRig rig;
    const cv::Mat frame = gradientFrame(3, 2);  // rows of 9 bytes padded to 12
    ASSERT_EQ(rig.show(frame, 0, 0), 1);
    IplImage* image = rig.tracker.GetPicture(0, 0);
    ASSERT_EQ(image->widthStep, 12);
    std::vector<unsigned char> bytes(image->imageData, image->imageData + image->imageSize);
    // The walk is flat over all 24 bytes, so the three padding bytes of a row are swapped too. The
    // second row starts at offset 12, a multiple of three, which keeps its pixels aligned.
    for (size_t at = 0; at + 2 < bytes.size(); at += 3) std::swap(bytes[at], bytes[at + 2]);
    rig.tracker.ConvertBGRToRGB(image);
    EXPECT_EQ(std::vector<unsigned char>(image->imageData, image->imageData + image->imageSize), bytes);
}

TEST(Output, CameraDialogsOnlyReachAnOpenBackendZeroCamera) {
    FakeRig rig;
    rig.tracker.SourceDlgProperties();
    rig.tracker.FormatDlgProperties();
    EXPECT_EQ(rig.feed->dialogs, 2);
    rig.tracker.FreeWebcam();
    rig.tracker.SourceDlgProperties();
    rig.tracker.FormatDlgProperties();
    // The count stays at two because the calls made after FreeWebcam must not reach the camera.
    EXPECT_EQ(rig.feed->dialogs, 2);
}

TEST(Output, ResetForgetsTheFrameButKeepsPicturesHandedOut) {
    FakeRig rig;
    const cv::Mat frame = gradientFrame(64, 48);
    ASSERT_EQ(rig.show(frame, 32, 24), 1);
    // Held across the reset on purpose: a caller may keep using a picture it was given earlier.
    IplImage* before = rig.tracker.GetPicture(0, 0);
    rig.tracker.ResetCapture();
    EXPECT_EQ(rig.tracker.GetPicture(0, 0), nullptr);
    EXPECT_EQ(rig.tracker.GetWindowsPicture(0, 0), nullptr);
    // Must not touch the retired picture; a flip here would break the pixel comparison below.
    rig.tracker.ManipulateImage(17);
    EXPECT_EQ(before->width, 32);
    cv::Mat expected;
    // The working frame is scaled by nearest neighbour, so another interpolation would not match
    // exactly.
    cv::resize(frame, expected, cv::Size(32, 24), 0, 0, cv::INTER_NEAREST);
    EXPECT_TRUE(samePixels(viewOf(before), expected)) << "a retired picture keeps its last content";
    ASSERT_EQ(rig.show(frame, 64, 48), 1);
    EXPECT_EQ(rig.tracker.GetPicture(0, 0)->width, 64);
}
