// SPDX-License-Identifier: MIT
#include "Camera.h"

#include <opencv2/core/types_c.h>  // only for the fields of IplImage

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace player {

namespace fs = std::filesystem;

namespace {

// The library's video back-end reads its settings from this name in the working folder.
const char kVideoSettings[] = "WDM_camera_flipV.xml";

// Grey-level change that counts as movement: low enough for a hand in a dim classroom.
constexpr int kMoveThreshold = 30;

std::string xmlEscaped(const std::string& text) {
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

std::string makeScratchFolder() {
    std::random_device seed;
    std::error_code error;
    const fs::path parent = fs::temp_directory_path(error);
    for (int attempt = 0; attempt < 100 && !error; ++attempt) {
        const fs::path folder = parent / ("vexa-player-" + std::to_string(seed() % 100000000));
        if (fs::create_directory(folder, error)) return folder.u8string();
    }
    return std::string();
}

// Whether a saved histogram file keeps any hue: one of its 16 bin lines says 400, not 0.
bool marksAHue(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::string line;
    while (std::getline(in, line) && line.rfind("<data>", 0) != 0) {
    }
    for (int bin = 0; bin < 16 && std::getline(in, line); ++bin) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "400") return true;
    }
    return false;
}

}  // namespace

// The calls the player makes, looked up by name with the types vexa.h gives them.
struct Camera::Calls {
    decltype(&VexaCreate) create;
    decltype(&VexaInitializeWebcam) initializeWebcam;
    decltype(&VexaCaptureFrame) captureFrame;
    decltype(&VexaGetFrameSize) getFrameSize;
    decltype(&VexaGetPicture) getPicture;
    decltype(&VexaSetMoveThreshold) setMoveThreshold;
    decltype(&VexaCalculateMovement) calculateMovement;
    decltype(&VexaGetPixelsNoZero) getPixelsNoZero;
    decltype(&VexaCalculateColorBackground) calculateColorBackground;
    decltype(&VexaCreateHistogram) createHistogram;
    decltype(&VexaSaveHistFile) saveHistFile;
    decltype(&VexaGetColorPosition) getColorPosition;
    decltype(&VexaFreeWebcam) freeWebcam;
};

namespace {

// Loaded once and never unloaded: the pictures the library hands out live as long as the process.
const Camera::Calls* loadLibrary(std::string& reason) {
#ifdef _WIN32
    HMODULE library = LoadLibraryA("vexa.dll");
    const char* name = "vexa.dll";
    auto find = [&](const char* symbol) { return reinterpret_cast<void*>(GetProcAddress(library, symbol)); };
#else
    // Found through the program's run path, as its other libraries are.
    void* library = dlopen("libvexa.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    const char* name = "libvexa.so.1";
    auto find = [&](const char* symbol) { return dlsym(library, symbol); };
#endif
    if (!library) {
        reason = std::string("cannot load the tracking library ") + name;
        return nullptr;
    }
    static Camera::Calls calls;
    bool complete = true;
    auto bind = [&](auto& call, const char* symbol) {
        call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(find(symbol));
        complete = complete && call;
    };
    bind(calls.create, "VexaCreate");
    bind(calls.initializeWebcam, "VexaInitializeWebcam");
    bind(calls.captureFrame, "VexaCaptureFrame");
    bind(calls.getFrameSize, "VexaGetFrameSize");
    bind(calls.getPicture, "VexaGetPicture");
    bind(calls.setMoveThreshold, "VexaSetMoveThreshold");
    bind(calls.calculateMovement, "VexaCalculateMovement");
    bind(calls.getPixelsNoZero, "VexaGetPixelsNoZero");
    bind(calls.calculateColorBackground, "VexaCalculateColorBackground");
    bind(calls.createHistogram, "VexaCreateHistogram");
    bind(calls.saveHistFile, "VexaSaveHistFile");
    bind(calls.getColorPosition, "VexaGetColorPosition");
    bind(calls.freeWebcam, "VexaFreeWebcam");
    if (!complete) {
        reason = std::string(name) + " lacks a call the player needs";
        return nullptr;
    }
    return &calls;
}

}  // namespace

Camera::~Camera() {
    // Releases the camera; the tracker itself lives as long as the process, as the library wants.
    if (tracker_) vexa_->freeWebcam(tracker_);
    if (!scratch_.empty()) {
        std::error_code ignored;
        fs::remove_all(fs::u8path(scratch_), ignored);
    }
}

bool Camera::open(const std::string& recording, bool loop, std::string& reason) {
    if (!vexa_) vexa_ = loadLibrary(reason);
    if (!vexa_) return false;
    if (!tracker_) tracker_ = vexa_->create();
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
    vexa_->setMoveThreshold(tracker_, kMoveThreshold);

    if (recording.empty()) {
        // Back-end 0: the first camera OpenCV finds.
        if (vexa_->initializeWebcam(tracker_, VEXA_BACKEND_OPENCV, 0, 0) != 0) {
            reason = "no webcam found";
            return false;
        }
        return true;
    }

    // Back-end 1 plays the file named in its settings at the recording's own size, which the
    // library scales to the working frame as it does a webcam's pictures; the settings are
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
            << "\"</source>\n<width>0</width>\n<height>0</height>\n<flip_v>0</flip_v>\n<loop>" << (loop ? 1 : 0)
            << "</loop>\n</opencv_storage>\n";
        if (!xml) {
            reason = "cannot write " + settings.u8string();
            return false;
        }
    }
    const fs::path before = fs::current_path(error);
    fs::current_path(fs::u8path(scratch_), error);
    const int opened = error ? -1 : vexa_->initializeWebcam(tracker_, VEXA_BACKEND_VIDEO, 0, 0);
    fs::current_path(before, error);
    if (opened != 0) {
        reason = "cannot play the recording " + recording;
        return false;
    }
    return true;
}

bool Camera::capture() { return tracker_ && vexa_->captureFrame(tracker_, kWidth, kHeight) == 1; }

void Camera::measureMotion() {
    if (tracker_) vexa_->calculateMovement(tracker_);
}

int Camera::movingPixels(int x, int y, int width, int height) {
    if (!tracker_) return 0;
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + width, kWidth), bottom = std::min(y + height, kHeight);
    if (right <= left || bottom <= top) return 0;
    return vexa_->getPixelsNoZero(tracker_, left, top, right - left, bottom - top);
}

Camera::Sample Camera::calibrate(int x, int y) {
    if (!tracker_) return Sample::NoPicture;
    // A slot is set up by a tracking call before it is sampled. The sample is taken from the camera's
    // own picture, which a webcam delivers larger than the working frame: its column is a camera
    // column, and its top row is the working frame's height less y (less half the square), so y
    // counts up from there to land on the camera row. Past the working frame's height that y is
    // negative, which this library takes like any other (the calling contract leaves it open).
    int cameraWidth = 0, cameraHeight = 0;
    vexa_->getFrameSize(tracker_, &cameraWidth, &cameraHeight);
    if (cameraWidth <= 0 || cameraHeight <= 0) return Sample::NoPicture;
    const int column = static_cast<int>(static_cast<long long>(x) * cameraWidth / kWidth);
    const int row = static_cast<int>(static_cast<long long>(y) * cameraHeight / kHeight);
    // The sample goes to a file of its own, so that a colourless one leaves the colour in use alone.
    const std::string sample = (fs::u8path(scratch_) / "sample.xml").u8string();
    vexa_->calculateColorBackground(tracker_, sample.c_str(), 0, kWidth, kHeight, 4, 4, 40, 60);
    if (vexa_->createHistogram(tracker_, column, kHeight - row, 0) != 0) return Sample::NoPicture;
    vexa_->saveHistFile(tracker_, sample.c_str(), 0);
    if (!marksAHue(sample)) return Sample::NoColour;
    vexa_->saveHistFile(tracker_, histogram_.c_str(), 0);
    calibrated_ = true;
    return Sample::Taken;
}

bool Camera::findColour(int& x, int& y) {
    if (!calibrated_) return false;
    // Also draws a red box around what it found, which the child then sees.
    if (vexa_->calculateColorBackground(tracker_, histogram_.c_str(), 0, kWidth, kHeight, 4, 4, 40, 60) != 0)
        return false;
    return vexa_->getColorPosition(tracker_, 0, &x, &y) == 1;
}

Camera::Picture Camera::picture() {
    Picture picture;
    if (!tracker_) return picture;
    const IplImage* frame = vexa_->getPicture(tracker_, VEXA_PICTURE_FRAME, 0);
    if (!frame || frame->nChannels != 3 || !frame->imageData) return picture;
    picture.pixels = reinterpret_cast<const unsigned char*>(frame->imageData);
    picture.width = frame->width;
    picture.height = frame->height;
    picture.rowBytes = frame->widthStep;
    picture.bottomUp = frame->origin == 1;
    return picture;
}

}  // namespace player
