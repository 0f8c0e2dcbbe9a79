// SPDX-License-Identifier: MIT
#pragma once

#include "TestSupport.h"
#include "Tracker.h"
#include "vexa.h"

#include <opencv2/imgproc.hpp>

#include <deque>
#include <memory>

namespace vexa::test {

// Frames a fake camera hands out, shared with the test that fills them.
struct FakeFeed {
    std::deque<cv::Mat> frames;
    bool openFails = false;
    bool readThrows = false;  // a driver error on the next reads
    int opened = 0;
    int dialogs = 0;
};

class FakeCamera : public Camera {
public:
    explicit FakeCamera(std::shared_ptr<FakeFeed> feed) : feed_(std::move(feed)) {}
    bool read(cv::Mat& frame) override {
        if (feed_->readThrows) CV_Error(cv::Error::StsError, "camera vanished");
        if (feed_->frames.empty()) return false;
        // Handed over as a camera driver hands its buffer, without a copy; the
        // feed's owner keeps the frame unchanged meanwhile.
        frame = feed_->frames.front();
        feed_->frames.pop_front();
        return true;
    }
    void openSettingsDialog() override { ++feed_->dialogs; }

private:
    std::shared_ptr<FakeFeed> feed_;
};

inline CameraOpener fakeCamera(const std::shared_ptr<FakeFeed>& feed) {
    return [feed]() -> std::unique_ptr<Camera> {
        if (feed->openFails) return nullptr;
        ++feed->opened;
        return std::make_unique<FakeCamera>(feed);
    };
}

// A tracker on a fake camera, opened on back-end 0.
struct FakeRig {
    std::shared_ptr<FakeFeed> feed = std::make_shared<FakeFeed>();
    Tracker tracker{fakeCamera(feed)};

    explicit FakeRig(int flipVertical = 0, int flipHorizontal = 0) {
        tracker.InitializeWebcam(0, flipVertical, flipHorizontal);
    }
    // Queues a frame and captures it at the given working size.
    int show(const cv::Mat& frame, int width = 0, int height = 0) {
        feed->frames.push_back(frame.clone());
        return tracker.CaptureFrame(width, height);
    }
};

// A tier of kernels in a case's name: "plain" as "Plain". Tests run on every
// tier skip those kernels::tier gives no table for (absent from this build or
// processor, or held back by VEXA_KERNELS).
inline std::string tierLabel(const char* tier) {
    std::string label = tier;
    label[0] = static_cast<char>(label[0] - 'a' + 'A');
    return label;
}

// The handle a player would hold for a tracker made in the test.
inline VexaHandle handleOf(Tracker& tracker) { return reinterpret_cast<VexaHandle>(&tracker); }

// A blue square at (10, 10) and a yellow one at (50, 30) on grey.
inline cv::Mat twoColours() {
    cv::Mat frame(60, 80, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::rectangle(frame, cv::Rect(10, 10, 12, 12), cv::Scalar(255, 0, 0), -1);
    cv::rectangle(frame, cv::Rect(50, 30, 12, 12), cv::Scalar(0, 255, 255), -1);
    return frame;
}
constexpr int kBlueBin = 10;   // hue 120
constexpr int kYellowBin = 2;  // hue 30

}  // namespace vexa::test
