// SPDX-License-Identifier: MIT
// The full player loop for many frames on a fake camera, resetting now and
// then, while watching resident memory. Run by `make soak`.
#include "FakeCamera.h"
#include "vexa.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace vexa;
using namespace vexa::test;

namespace {

// The second field of statm is the resident set counted in pages, so the first is read only to
// step over it, and the page size turns the count into bytes. If the file cannot be read, both
// stay 0 and so does the result.
size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The picture depends on the frame number alone, so every run sees the same input. Both balls
// start over every 300 frames, and the dark block is drawn in frames 90 to 179, gone in 180 to
// 269, and so on. Each call makes a fresh image, which matters because the fake camera hands over
// its frames without copying them.
cv::Mat sceneFrame(int frame) {
    cv::Mat image(480, 640, CV_8UC3, cv::Scalar(90, 110, 100));
    for (int y = 0; y < 480; y += 40) cv::line(image, {0, y}, {639, y}, cv::Scalar(70, 80, 75), 2);
    const int t = frame % 300;
    cv::circle(image, {static_cast<int>(60 + t * 1.7), 240 + static_cast<int>(80 * std::sin(t / 20.0))}, 22,
               cv::Scalar(230, 60, 20), -1);
    cv::circle(image, {static_cast<int>(580 - t * 1.6), 120 + t / 3}, 20, cv::Scalar(30, 220, 240), -1);
    if ((frame / 90) % 2) cv::rectangle(image, cv::Rect(300 + t % 60, 380, 60, 50), cv::Scalar(20, 20, 20), -1);
    return image;
}

const char* const kHistFiles[] = {"slot0.xml", "slot1.xml", "slot2.xml", "slot3.xml"};

}  // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 100000;
    const int resetEvery = 1000;
    // The baseline is taken in frame 2000, so a run needs at least 2001 frames to have one.
    const long warmUp = 2 * resetEvery;
    ScratchFolder folder;

    auto feed = std::make_shared<FakeFeed>();
    Tracker tracker(fakeCamera(feed));
    VexaHandle handle = reinterpret_cast<VexaHandle>(&tracker);
    if (VexaInitializeWebcam(handle, 0, 0, 1) != 0) return 1;

    // Calibrate two slots on the first frame; the other two track files with no colour.
    feed->frames.push_back(sceneFrame(0));
    VexaCaptureFrame(handle, 320, 240);
    for (int slot = 0; slot < 4; ++slot)
        VexaCalculateColorBackground(handle, kHistFiles[slot], slot, 120, 120, 2, 2, 10, 30);
    VexaCreateHistogram(handle, 305, 240 - 120, 0);
    VexaCreateHistogram(handle, 290, 240 - 60, 1);
    VexaSaveHistFile(handle, kHistFiles[0], 0);
    VexaSaveHistFile(handle, kHistFiles[1], 1);

    size_t residentAtWarmUp = 0, imagesAtWarmUp = 0, peakGrowth = 0;
    long found = 0;
    for (long frame = 0; frame < frames; ++frame) {
        if (frame > 0 && frame % resetEvery == 0) VexaResetCapture(handle);
        // One frame goes in for each capture: with an empty queue the fake camera's read fails,
        // and with more the queue itself would grow and count as resident memory.
        feed->frames.push_back(sceneFrame(static_cast<int>(frame)));
        if (VexaCaptureFrame(handle, 320, 240) != 1) return 1;
        for (int slot = 0; slot < 4; ++slot) {
            VexaCalculateColorBackground(handle, kHistFiles[slot], slot, 120, 120, 2, 2, 10, 30);
            int x = 0, y = 0;
            found += VexaGetColorPosition(handle, slot, &x, &y) == 1;
        }
        VexaCalculateMovement(handle);
        // Twelve cells of 80 x 80 cover the 320 x 240 working frame, four to a row; cell 7 starts
        // at 240,80.
        for (int cell = 0; cell < 12; ++cell) VexaGetPixelsNoZero(handle, (cell % 4) * 80, (cell / 4) * 80, 80, 80);
        VexaPaintLines(handle, 2, 2, 80, 160, 106, 213);
        VexaWriteNumbers(handle, static_cast<int>(frame % 5));
        VexaDrawCircle(handle, 160, 120);
        VexaGetPicture(handle, 0, 0);
        VexaGetPicture(handle, 2, 0);
        if (frame == warmUp) {
            residentAtWarmUp = residentBytes();
            imagesAtWarmUp = tracker.imageBytes();
        }
        if (frame > warmUp && frame % 500 == 0) {
            const size_t growth = residentBytes() - residentAtWarmUp;
            const size_t retired = tracker.imageBytes() - imagesAtWarmUp;
            // Growth that the tracker's own image count explains is taken off. The test before the
            // subtraction keeps the unsigned difference from wrapping when the images outgrew
            // resident memory.
            peakGrowth = std::max(peakGrowth, growth > retired ? growth - retired : 0);
            std::fprintf(stderr, "\rsoak: frame %ld of %ld, resident +%.1f MB, retired images %.1f MB", frame, frames,
                         growth / 1048576.0, retired / 1048576.0);
        }
    }
    const size_t growth = residentBytes() - residentAtWarmUp;
    const size_t retired = tracker.imageBytes() - imagesAtWarmUp;
    // Allocator slack and OpenCV's own caches settle in well under this.
    const size_t allowance = 8u << 20;
    std::printf(
        "\nsoak: %ld frames, resets every %d; resident growth after warm-up %.1f MB, of which retired "
        "image sets %.1f MB; largest growth beyond them %.1f MB (allowed %.1f MB); colour found %ld times\n",
        frames, resetEvery, growth / 1048576.0, retired / 1048576.0, peakGrowth / 1048576.0, allowance / 1048576.0,
        found);
    VexaFreeWebcam(handle);
    // The first test covers the samples taken every 500 frames, the second the state after the
    // last frame, which may fall between samples.
    return peakGrowth <= allowance && growth <= retired + allowance ? 0 : 1;
}
