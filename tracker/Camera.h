// SPDX-License-Identifier: MIT
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexa {

// The camera of back-end 0. Production uses OpenCV's capture; tests give the
// tracker cameras that yield frames they built.
class Camera {
public:
    virtual ~Camera() = default;
    // The next frame, 8-bit BGR, owned by the camera and valid until the next read;
    // false when no frame came.
    virtual bool read(cv::Mat& frame) = 0;
    // Opens the driver's settings dialog where the device offers one.
    virtual void openSettingsDialog() = 0;
};

// Opens a camera, or gives null when none could be opened.
using CameraOpener = std::function<std::unique_ptr<Camera>()>;

// The first camera that opens. On Linux only the Video4Linux device nodes are
// tried: with no camera the answer is one listing of /dev, not OpenCV's probe of
// every capture library, which is slow and leaks in some of them on each attempt.
std::unique_ptr<Camera> openAnyCamera();
// The same over the device nodes of another folder.
std::unique_ptr<Camera> openFirstCamera(const std::string& deviceFolder);

// The videoN entries of the folder that are character devices, in number order.
std::vector<std::string> videoDevices(const std::string& folder);

}  // namespace vexa
