// SPDX-License-Identifier: MIT
#include "Tracker.h"
#include "arvideo.h"
#include "bands.h"
#include "messages.h"

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <thread>

namespace vexa {

namespace {

const char kVideoConfig[] = "WDM_camera_flipV.xml";

// The working frame is converted row by row as it is written: while a row's
// HSV is worked out, the next camera row comes from memory.
resize::RowDone convertingRows(FrameConversion& conversion, bool convert, Image& frame) {
    if (!convert) return {};
    conversion.begin(frame);
    return {[](void* context, int y) { static_cast<FrameConversion*>(context)->row(y); }, &conversion};
}

}  // namespace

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
    if (backend == 1) return startStream(arVideoOpen(kVideoConfig));
    return -1;
}

int Tracker::startStream(int opened) {
    if (opened < 0) {
        cameraOpen = 0;
        return -1;
    }
    // A size no image can take counts as one that cannot be asked.
    int width = 0, height = 0;
    if (arVideoInqSize(&width, &height) < 0 || !fitsImage(width, height)) {
        arVideoClose();
        cameraOpen = 0;
        return -1;
    }
    frameWidth = width;
    frameHeight = height;
    cameraOpen = 1;
    frameChannels = 4;
    videoStreamHeld_ = true;
    arVideoCapStart();
    return 0;
}

bool Tracker::fillFrame(const cv::Mat& source, Image& frame) {
    const bool convert = &frame == workImage && conversion_.convertsRows(frame);
    const resize::RowDone done = convertingRows(conversion_, convert, frame);
    // A working frame made at another size takes the frame resized, also when
    // the caller asks for the camera size.
    if (frame.mat.size() == source.size())
        resize::copyRows(source, frame.mat, done);
    else
        resizer_.run(source, frame.mat, *kernels_, done);
    return convert;
}

void Tracker::frameTaken(bool converted) {
    conversion_.written();
    if (converted) conversion_.done();
}

int Tracker::CaptureFrame(int width, int height) {
    if (!cameraOpen) return 0;
    // A size past the limit (a garbage size from the player, or one whose
    // bytes would overflow) is refused before anything is taken or changed.
    if (width < 0 || height < 0 || width > kLargestSide || height > kLargestSide) return 0;
    const bool resize = width != 0 && height != 0;
    if (backend == 0) return captureCamera(resize, width, height);
    if (backend == 1) return captureStream(resize, width, height);
    return 0;
}

int Tracker::captureCamera(bool resize, int width, int height) {
    if (!capture || !capture->read(cameraFrame)) return 0;
    if (cameraFrame.depth() != CV_8U) return 0;
    if (cameraFrame.channels() == 1 || cameraFrame.channels() == 4) {
        cv::Mat bgr(cameraFrame.size(), CV_8UC3);
        convertHere(cameraFrame, bgr, cameraFrame.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
        cameraFrame = bgr;
    }
    if (flipVertical) cv::flip(cameraFrame, cameraFrame, 0);
    if (flipHorizontal) cv::flip(cameraFrame, cameraFrame, 1);
    // A working frame of the camera's size has the same limit.
    if (!workImage && !resize && !fitsImage(cameraFrame.cols, cameraFrame.rows)) return 0;
    frameWidth = cameraFrame.cols;
    frameHeight = cameraFrame.rows;
    // A new working frame is recorded only once it holds the frame.
    PendingImages made;
    Image* frame = workImage;
    if (!frame) frame = resize ? made.make(width, height, 3) : made.make(cameraFrame.cols, cameraFrame.rows, 3);
    // The camera-size image keeps the last stream frame it was owed.
    conversion_.payOwed();
    const bool converted = fillFrame(cameraFrame, *frame);
    made.moveInto(images_);
    workImage = frame;
    frameTaken(converted);
    return 1;
}

int Tracker::captureStream(bool resize, int width, int height) {
    arFrameData = arVideoGetImage();
    if (!arFrameData) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 0;
    }
    bool converted = false;
    bool owed = false;
    if (resize) {
        // The camera-size image comes with the working frame; it is made again when
        // the working frame came from back-end 0 or from a stream of another size.
        // Both are recorded only once they hold the frame.
        PendingImages made;
        Image* bgr = arBgrImage;
        Image* frame = workImage;
        if (!workImage || !arBgrImage || arBgrImage->mat.cols != frameWidth || arBgrImage->mat.rows != frameHeight)
            bgr = made.make(frameWidth, frameHeight, 3);
        if (!workImage) frame = made.make(width, height, 3);
        cameraFrame = cv::Mat(frameHeight, frameWidth, CV_8UC4, arFrameData, static_cast<size_t>(frameWidth) * 4);
        // Both pictures take this frame: whatever the last one owed is void.
        conversion_.forgetOwed();
        // The fourth byte of each camera pixel is dropped. At the camera's size
        // the working frame is the camera image: it is converted row by row while
        // at hand, and the camera-size image is copied from it only when
        // something is about to write it or reads the camera image (the buffer
        // goes back to the video library below). A frame the player holds may
        // change at any time, so its copy is made now.
        if (frame->mat.size() == cameraFrame.size()) {
            converted = frame == workImage && conversion_.convertsRows(*frame);
            owed = !frame->handedOut;
            if (converted && conversion_.convertsFourRows()) {
                conversion_.begin(*frame);
                resize::eachRow(cameraFrame, {[](void* context, const unsigned char* row, int y) {
                                                  static_cast<FrameConversion*>(context)->rowFromFour(row, y);
                                              },
                                              &conversion_});
                if (!owed) frame->mat.copyTo(bgr->mat);
            } else {
                resize::dropFourth(cameraFrame, frame->mat, owed ? nullptr : &bgr->mat, *kernels_,
                                   convertingRows(conversion_, converted, *frame));
            }
        } else {
            resize::dropFourth(cameraFrame, bgr->mat, nullptr, *kernels_);
            converted = fillFrame(bgr->mat, *frame);
        }
        made.moveInto(images_);
        arBgrImage = bgr;
        workImage = frame;
    }
    arVideoCapNext();
    frameTaken(converted);
    if (owed) conversion_.owe(*arBgrImage, *workImage);
    return 1;
}

const cv::Mat& Tracker::cameraImage() {
    conversion_.payOwed();
    static const cv::Mat none;
    return arBgrImage ? arBgrImage->mat : none;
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
