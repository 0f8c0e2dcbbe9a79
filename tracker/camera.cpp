// SPDX-License-Identifier: MIT
#include "Camera.h"

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace vexa {

namespace {

// Camera input through OpenCV, with a platform-specific way of choosing the device. On Linux
// openAnyCamera passes "/dev" to openFirstCamera, which tries the nodes listed by videoDevices in
// number order and returns the first that opens. Elsewhere the folder is ignored and a single open
// by index decides. Null means that no camera could be opened, and the caller owns whatever is
// returned.
class OpenCvCamera : public Camera {
public:
#ifdef __linux__
    bool open(const std::string& device) { return capture_.open(device, cv::CAP_V4L2) && capture_.isOpened(); }
#elif defined(_WIN32)
    // DirectShow numbers the cameras from 0 and has no "any camera" index.
    bool open() { return capture_.open(0, cv::CAP_DSHOW) && capture_.isOpened(); }
#else
    bool open() { return capture_.open(-1) && capture_.isOpened(); }
#endif
    // An empty frame counts as a failed read, so captureCamera never goes on to convert or flip a
    // picture without pixels.
    bool read(cv::Mat& frame) override { return capture_.read(frame) && !frame.empty(); }
    void openSettingsDialog() override { capture_.set(cv::CAP_PROP_SETTINGS, 0.0); }

private:
    cv::VideoCapture capture_;
};

}  // namespace

std::vector<std::string> videoDevices(const std::string& folder) {
    // The number comes first in the pair so that sorting is numeric: video2 precedes video10,
    // which a sort by name would reverse.
    std::vector<std::pair<unsigned long, std::string>> found;
    std::error_code error;
    // The error_code forms do not throw: a missing folder gives an empty list, and an error midway
    // keeps the devices found so far.
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Nine digits at most, so that every number fits and none sorts wrongly.
        if (name.size() <= 5 || name.size() > 14 || name.compare(0, 5, "video") != 0) continue;
        if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::error_code typeError;
        if (!entry->is_character_file(typeError)) continue;
        found.emplace_back(std::stoul(name.substr(5)), entry->path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> devices;
    for (auto& device : found) devices.push_back(std::move(device.second));
    return devices;
}

std::unique_ptr<Camera> openAnyCamera() { return openFirstCamera("/dev"); }

std::unique_ptr<Camera> openFirstCamera(const std::string& deviceFolder) {
#ifdef __linux__
    for (const std::string& device : videoDevices(deviceFolder)) {
        auto camera = std::make_unique<OpenCvCamera>();
        try {
            if (camera->open(device)) return camera;
        } catch (const cv::Exception&) {
            // A node that is not a capture device: the next one may be.
        }
    }
    return nullptr;
#else
    (void)deviceFolder;
    auto camera = std::make_unique<OpenCvCamera>();
    if (!camera->open()) return nullptr;
    return camera;
#endif
}

}  // namespace vexa
