// SPDX-License-Identifier: MIT
// The video configuration file of back-end 1, as a user may write it.
#include "FuzzSupport.h"
#include "arvideo.h"

#include <opencv2/imgcodecs.hpp>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto& folder = vexa::fuzz::workFolder();
    std::filesystem::create_directories(folder / "frames");
    cv::Mat frame(12, 16, CV_8UC3, cv::Scalar(10, 200, 30));
    for (int i = 0; i < 3; ++i) cv::imwrite((folder / cv::format("frames/%04d.png", i)).string(), frame);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexa::fuzz::writeBytes("WDM_camera_flipV.xml", std::string(reinterpret_cast<const char*>(data), size));
    if (arVideoOpen("WDM_camera_flipV.xml") < 0) return 0;
    int width = 0, height = 0;
    if (arVideoInqSize(&width, &height) < 0 || width <= 0 || height <= 0) __builtin_trap();
    arVideoCapStart();
    for (int i = 0; i < 5; ++i) {
        ARUint8* pixels = arVideoGetImage();
        if (!pixels) break;
        // Touch the whole buffer: it must hold width x height pixels of 4 bytes.
        volatile unsigned sum = 0;
        for (long at = 0; at < static_cast<long>(width) * height * 4; at += 97) sum += pixels[at];
        arVideoCapNext();
    }
    arVideoCapStop();
    arVideoClose();
    return 0;
}
