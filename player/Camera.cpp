#include "Camera.h"

#include <opencv2/core/types_c.h>  // only for the fields of IplImage

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

namespace player {

namespace fs = std::filesystem;

namespace {

// The library's video back-end reads its settings from this name in the working folder.
const char kVideoSettings[] = "WDM_camera_flipV.xml";

// Grey-level change that counts as movement: low enough for a hand in a dim classroom.
constexpr int kMoveThreshold = 30;

std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string makeScratchFolder()
{
    std::random_device seed;
    std::error_code error;
    const fs::path parent = fs::temp_directory_path(error);
    for (int attempt = 0; attempt < 100 && !error; ++attempt) {
        const fs::path folder = parent / ("vexa-player-" + std::to_string(seed() % 100000000));
        if (fs::create_directory(folder, error))
            return folder.u8string();
    }
    return std::string();
}

}  // namespace

Camera::Camera() : tracker_(VexaCreate()) {}

Camera::~Camera()
{
    // Releases the camera; the tracker itself lives as long as the process, as the library wants.
    VexaFreeWebcam(tracker_);
    if (!scratch_.empty()) {
        std::error_code ignored;
        fs::remove_all(fs::u8path(scratch_), ignored);
    }
}

bool Camera::open(const std::string& recording, std::string& reason)
{
    if (!tracker_) {
        reason = "out of memory";
        return false;
    }
    scratch_ = makeScratchFolder();
    if (scratch_.empty()) {
        reason = "cannot make a scratch folder";
        return false;
    }
    histogram_ = (fs::u8path(scratch_) / "colour.xml").u8string();
    VexaSetMoveThreshold(tracker_, kMoveThreshold);

    if (recording.empty()) {
        // Back-end 0: the first camera OpenCV finds.
        if (VexaInitializeWebcam(tracker_, VEXA_BACKEND_OPENCV, 0, 0) != 0) {
            reason = "no webcam found";
            return false;
        }
        return true;
    }

    // Back-end 1 plays the file named in its settings, scaled to the working size; the settings are
    // written in a folder of our own so that the activity folder stays as the teacher left it.
    // A name with % is a numbered picture sequence (frame%04d.png), which the back-end plays too.
    std::error_code error;
    const fs::path video = fs::absolute(fs::u8path(recording), error);
    const bool sequence = recording.find('%') != std::string::npos;
    if (error || (!sequence && !fs::is_regular_file(video, error))) {
        reason = "no such recording: " + recording;
        return false;
    }
    const fs::path settings = fs::u8path(scratch_) / kVideoSettings;
    {
        std::ofstream xml(settings, std::ios::binary);
        xml << "<?xml version=\"1.0\"?>\n<opencv_storage>\n<source>\"" << xmlEscaped(video.u8string())
            << "\"</source>\n<width>" << kWidth << "</width>\n<height>" << kHeight
            << "</height>\n<flip_v>0</flip_v>\n<loop>0</loop>\n</opencv_storage>\n";
        if (!xml) {
            reason = "cannot write " + settings.u8string();
            return false;
        }
    }
    const fs::path before = fs::current_path(error);
    fs::current_path(fs::u8path(scratch_), error);
    const int opened = error ? -1 : VexaInitializeWebcam(tracker_, VEXA_BACKEND_VIDEO, 0, 0);
    fs::current_path(before, error);
    if (opened != 0) {
        reason = "cannot play the recording " + recording;
        return false;
    }
    return true;
}

bool Camera::capture()
{
    return VexaCaptureFrame(tracker_, kWidth, kHeight) == 1;
}

void Camera::measureMotion()
{
    VexaCalculateMovement(tracker_);
}

int Camera::movingPixels(int x, int y, int width, int height)
{
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + width, kWidth), bottom = std::min(y + height, kHeight);
    if (right <= left || bottom <= top)
        return 0;
    return VexaGetPixelsNoZero(tracker_, left, top, right - left, bottom - top);
}

bool Camera::calibrate(int x, int y)
{
    // A slot is set up by a tracking call before it is sampled; the library counts y from the bottom.
    VexaCalculateColorBackground(tracker_, histogram_.c_str(), 0, kWidth, kHeight, 4, 4, 40, 60);
    if (VexaCreateHistogram(tracker_, x, kHeight - y, 0) != 0)
        return false;
    VexaSaveHistFile(tracker_, histogram_.c_str(), 0);
    calibrated_ = true;
    return true;
}

bool Camera::findColour(int& x, int& y)
{
    if (!calibrated_)
        return false;
    // Also draws a red box around what it found, which the child then sees.
    if (VexaCalculateColorBackground(tracker_, histogram_.c_str(), 0, kWidth, kHeight, 4, 4, 40, 60) != 0)
        return false;
    return VexaGetColorPosition(tracker_, 0, &x, &y) == 1;
}

Camera::Picture Camera::picture()
{
    Picture picture;
    const IplImage* frame = VexaGetPicture(tracker_, VEXA_PICTURE_FRAME, 0);
    if (!frame || frame->nChannels != 3 || !frame->imageData)
        return picture;
    picture.pixels = reinterpret_cast<const unsigned char*>(frame->imageData);
    picture.width = frame->width;
    picture.height = frame->height;
    picture.rowBytes = frame->widthStep;
    picture.bottomUp = frame->origin == 1;
    return picture;
}

}  // namespace player
