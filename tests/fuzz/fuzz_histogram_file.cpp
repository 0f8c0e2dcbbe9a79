// SPDX-License-Identifier: MIT
// A histogram file as a tracking call loads it at every frame.
#include "FakeCamera.h"
#include "FuzzSupport.h"

#include <opencv2/imgproc.hpp>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vexa::fuzz::workFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexa::fuzz::writeBytes("hist.xml", std::string(reinterpret_cast<const char*>(data), size));
    vexa::test::FakeRig rig;
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(30, 30, 30));
    cv::circle(frame, {20, 20}, 8, cv::Scalar(255, 0, 0), -1);
    cv::rectangle(frame, cv::Rect(40, 10, 12, 20), cv::Scalar(0, 255, 255), -1);
    if (rig.show(frame, 64, 48) != 1) __builtin_trap();
    if (rig.tracker.CalculateColorBackground("hist.xml", 0, 60, 60, 0, 0, 10, 30) != 0) __builtin_trap();
    int x = 0, y = 0;
    const int found = rig.tracker.GetColorPosition(0, &x, &y);
    if (found < 0 || found > 1) __builtin_trap();
    // Saving what was loaded must give a file that loads to the same bins.
    rig.tracker.SaveHistFile("again.xml", 0);
    const cv::Mat loaded = rig.tracker.slotHist[0].clone();
    rig.tracker.CalculateColorBackground("again.xml", 0, 60, 60, 0, 0, 10, 30);
    for (int bin = 0; bin < 16; ++bin) {
        const bool marked = loaded.at<float>(bin) >= 20.0f;
        if (marked != (rig.tracker.slotHist[0].at<float>(bin) >= 20.0f)) __builtin_trap();
    }
    return 0;
}
