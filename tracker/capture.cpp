#include "Tracker.h"
#include "arvideo.h"
#include "messages.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <thread>

namespace vexa {

namespace {

const char kVideoConfig[] = "WDM_camera_flipV.xml";

class OpenCvCamera : public Camera {
public:
    bool open() { return capture_.open(-1) && capture_.isOpened(); }
    bool read(cv::Mat& frame) override { return capture_.read(frame) && !frame.empty(); }
    void openSettingsDialog() override { capture_.set(cv::CAP_PROP_SETTINGS, 0.0); }

private:
    cv::VideoCapture capture_;
};

}  // namespace

std::unique_ptr<Camera> openAnyCamera() {
    auto camera = std::make_unique<OpenCvCamera>();
    if (!camera->open()) return nullptr;
    return camera;
}

int Tracker::InitializeWebcam(int backendValue, int flipVerticalValue, int flipHorizontalValue) {
    backend = backendValue;
    flipVertical = flipVerticalValue;
    flipHorizontal = flipHorizontalValue;
    if (backend == 0) {
        capture = openCamera_ ? openCamera_() : nullptr;
        if (!capture) {
            say("Could not initialize Webcam\n");
            cameraOpen = 0;
            return -1;
        }
        cameraOpen = 1;
        return 0;
    }
    if (backend == 1) {
        if (arVideoOpen(kVideoConfig) < 0) {
            cameraOpen = 0;
            return -1;
        }
        if (arVideoInqSize(&frameWidth, &frameHeight) < 0) {
            arVideoClose();
            cameraOpen = 0;
            return -1;
        }
        cameraOpen = 1;
        frameChannels = 4;
        videoStreamHeld_ = true;
        arVideoCapStart();
        return 0;
    }
    return -1;
}

int Tracker::CaptureFrame(int width, int height) {
    if (!cameraOpen) return 0;
    if (width < 0 || height < 0) return 0;
    const bool resize = width != 0 && height != 0;

    if (backend == 0) {
        if (!capture || !capture->read(cameraFrame)) return 0;
        if (cameraFrame.depth() != CV_8U) return 0;
        if (cameraFrame.channels() == 1) cv::cvtColor(cameraFrame, cameraFrame, cv::COLOR_GRAY2BGR);
        if (cameraFrame.channels() == 4) cv::cvtColor(cameraFrame, cameraFrame, cv::COLOR_BGRA2BGR);
        if (flipVertical) cv::flip(cameraFrame, cameraFrame, 0);
        if (flipHorizontal) cv::flip(cameraFrame, cameraFrame, 1);
        frameWidth = cameraFrame.cols;
        frameHeight = cameraFrame.rows;
        if (!workImage)
            workImage = resize ? makeImage(width, height, 3) : makeImage(cameraFrame.cols, cameraFrame.rows, 3);
        // A working frame made at another size takes the frame resized, also when
        // the caller asks for the camera size.
        if (workImage->mat.size() == cameraFrame.size())
            cameraFrame.copyTo(workImage->mat);
        else
            cv::resize(cameraFrame, workImage->mat, workImage->mat.size(), 0, 0, cv::INTER_NEAREST);
        frameChanged();
        return 1;
    }

    if (backend == 1) {
        arFrameData = arVideoGetImage();
        if (!arFrameData) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return 0;
        }
        if (resize) {
            // The camera-size image comes with the working frame; it is made again when
            // the working frame came from back-end 0 or from a stream of another size.
            if (!workImage || !arBgrImage || arBgrImage->mat.cols != frameWidth || arBgrImage->mat.rows != frameHeight)
                arBgrImage = makeImage(frameWidth, frameHeight, 3);
            if (!workImage) workImage = makeImage(width, height, 3);
            cameraFrame = cv::Mat(frameHeight, frameWidth, CV_8UC4, arFrameData,
                                  static_cast<size_t>(frameWidth) * 4);
            // The fourth byte of each camera pixel is dropped.
            cv::cvtColor(cameraFrame, arBgrImage->mat, cv::COLOR_BGRA2BGR);
            cv::resize(arBgrImage->mat, workImage->mat, workImage->mat.size(), 0, 0, cv::INTER_NEAREST);
        }
        arVideoCapNext();
        frameChanged();
        return 1;
    }
    return 0;
}

void Tracker::FreeWebcam() {
    if (backend == 0 && cameraOpen == 1) capture.reset();
    // The stream is released whenever this tracker holds it, also after a later
    // initialisation changed the back-end or failed: otherwise no tracker in the
    // process could open back-end 1 again.
    if (videoStreamHeld_) {
        say("stop capture video\n");
        arVideoCapStop();
        arVideoClose();
        videoStreamHeld_ = false;
    }
    cameraOpen = 0;
}

}  // namespace vexa
