#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <memory>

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

// "Any camera" through cv::VideoCapture.
std::unique_ptr<Camera> openAnyCamera();

}  // namespace vexa
