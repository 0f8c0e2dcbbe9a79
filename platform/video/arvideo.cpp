#include "arvideo.h"
#include "ReplaceFile.h"
#include "WellFormedXml.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Settings {
    bool sourceIsIndex = true;
    int index = 0;
    std::string path;
    int width = 0;
    int height = 0;
    bool flipVertical = false;
    bool loop = false;
};

// The platform library keeps one stream per process; this is that stream.
struct Stream {
    Settings settings;
    cv::VideoCapture capture;
    cv::Mat bgr;
    cv::Mat bgra;
    int width = 0;
    int height = 0;
    bool started = false;
    bool held = false;
};

std::unique_ptr<Stream>& stream() {
    static std::unique_ptr<Stream> instance;
    return instance;
}

// Every call holds this for its whole length, an open included: players may
// open, use and close the stream from any thread, and a second open must see
// the first one's outcome, not race it.
std::mutex& streamLock() {
    static std::mutex lock;
    return lock;
}

void reason(const char* text, const std::string& detail) {
    std::fprintf(stderr, "arVideoOpen: %s%s\n", text, detail.c_str());
}

bool readSettings(const char* config, Settings& settings) {
    if (!config || !*config) return true;
    std::vector<char> bytes;
    switch (files::readSmallFile(config, bytes)) {
        case files::ReadResult::Missing: return true;  // no file: the default camera
        case files::ReadResult::Unreadable:
            reason("cannot read ", std::string(config) + ": not a readable regular file of at most 1 MiB");
            return false;
        case files::ReadResult::Read: break;
    }
    const std::string text(bytes.begin(), bytes.end());
    if (!vexa::isWellFormedXml(text)) {
        reason("not a settings file: ", config);
        return false;
    }
    try {
        cv::FileStorage file(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        if (!file.isOpened()) {
            reason("cannot read ", config);
            return false;
        }
        cv::FileNode source = file["source"];
        if (source.isInt()) {
            settings.index = static_cast<int>(source);
        } else if (source.isString()) {
            settings.sourceIsIndex = false;
            settings.path = static_cast<std::string>(source);
        } else if (!source.empty() && !source.isNone()) {
            reason("source must be a camera index or a file name in ", config);
            return false;
        }
        auto readInt = [&](const char* name, int& value) {
            cv::FileNode node = file[name];
            if (node.isInt()) value = static_cast<int>(node);
        };
        readInt("width", settings.width);
        readInt("height", settings.height);
        int flag = 0;
        readInt("flip_v", flag);
        settings.flipVertical = flag != 0;
        flag = 0;
        readInt("loop", flag);
        settings.loop = flag != 0;
        // Larger than any camera: refuse rather than scale frames to gigabytes.
        constexpr int kLargest = 8192;
        if (settings.width < 0 || settings.height < 0 || settings.width > kLargest || settings.height > kLargest) {
            reason("size out of range in ", config);
            return false;
        }
    } catch (const cv::Exception& error) {
        reason("cannot read ", std::string(config) + ": " + error.msg);
        return false;
    }
    return true;
}

bool openSource(Stream& s) {
    try {
        if (s.settings.sourceIsIndex) {
#ifdef __linux__
            // Video4Linux only: the other back-ends probe every USB and FireWire device.
            s.capture.open(s.settings.index, cv::CAP_V4L2);
#elif defined(_WIN32)
            s.capture.open(s.settings.index, cv::CAP_DSHOW);
#else
            s.capture.open(s.settings.index, cv::CAP_ANY);
#endif
            if (s.capture.isOpened()) {
                if (s.settings.width > 0) s.capture.set(cv::CAP_PROP_FRAME_WIDTH, s.settings.width);
                if (s.settings.height > 0) s.capture.set(cv::CAP_PROP_FRAME_HEIGHT, s.settings.height);
            }
        } else if (s.settings.path.find('%') != std::string::npos) {
            s.capture.open(s.settings.path, cv::CAP_IMAGES);
        } else {
            // Only the file back-ends: OpenCV's general probe also tries devices, and some of
            // their libraries leak on every failed attempt. Not GStreamer: its allocations end
            // the process when memory runs out, on threads of its own.
            std::error_code error;
            if (!std::filesystem::is_regular_file(s.settings.path, error)) return false;
            for (int api : {cv::CAP_FFMPEG, cv::CAP_IMAGES})
                if (s.capture.open(s.settings.path, api)) break;
        }
    } catch (const cv::Exception&) {
        return false;
    }
    return s.capture.isOpened();
}

// OpenCV hands pictures of 65536 pixels or more to its worker threads, where a
// shortage would end the process instead of failing the read; conversions go in
// bands of fewer pixels, which it runs on the calling thread.
void convertHere(const cv::Mat& source, cv::Mat& target, int code, int channels) {
    target.create(source.size(), CV_MAKETYPE(source.depth(), channels));
    const int band = std::max(1, 65536 / std::max(1, source.cols));
    for (int top = 0; top < source.rows; top += band) {
        const cv::Range rows(top, std::min(source.rows, top + band));
        cv::Mat part = target.rowRange(rows);
        cv::cvtColor(source.rowRange(rows), part, code);
        CV_Assert(part.data == target.ptr(rows.start));
    }
}

// cv::resize's nearest neighbour, on the calling thread: source column
// min(floor(x * sw / dw), sw - 1), rows alike.
cv::Mat resizeNearest(const cv::Mat& source, cv::Size size) {
    cv::Mat target(size, source.type());
    const double columnScale = 1.0 / (static_cast<double>(size.width) / source.cols);
    const double rowScale = 1.0 / (static_cast<double>(size.height) / source.rows);
    const size_t pixel = source.elemSize();
    std::vector<size_t> columns(size.width);
    for (int x = 0; x < size.width; ++x) columns[x] = std::min(cvFloor(x * columnScale), source.cols - 1) * pixel;
    for (int y = 0; y < size.height; ++y) {
        const uchar* in = source.ptr(std::min(cvFloor(y * rowScale), source.rows - 1));
        uchar* out = target.ptr(y);
        for (int x = 0; x < size.width; ++x) std::memcpy(out + x * pixel, in + columns[x], pixel);
    }
    return target;
}

// Reads the next source frame as 4-byte pixels; restarts a file source when asked to loop.
bool nextFrame(Stream& s) {
    if (!s.capture.read(s.bgr) || s.bgr.empty()) {
        if (!s.settings.loop || s.settings.sourceIsIndex) return false;
        s.capture.release();
        if (!openSource(s) || !s.capture.read(s.bgr) || s.bgr.empty()) return false;
    }
    if (s.bgr.cols != s.width || s.bgr.rows != s.height) {
        if (s.settings.sourceIsIndex || s.settings.width > 0 || s.settings.height > 0)
            s.bgr = resizeNearest(s.bgr, cv::Size(s.width, s.height));
        else
            return false;
    }
    switch (s.bgr.channels()) {
        case 1: convertHere(s.bgr, s.bgra, cv::COLOR_GRAY2BGRA, 4); break;
        case 4: s.bgr.copyTo(s.bgra); break;
        default: convertHere(s.bgr, s.bgra, cv::COLOR_BGR2BGRA, 4); break;
    }
    if (s.settings.flipVertical) cv::flip(s.bgra, s.bgra, 0);
    return true;
}

}  // namespace

extern "C" {

int arVideoOpen(const char* config) {
    std::lock_guard<std::mutex> hold(streamLock());
    if (stream()) return -1;
    auto s = std::make_unique<Stream>();
    if (!readSettings(config, s->settings)) return -1;
    if (!openSource(*s)) {
        reason("cannot open source ",
               s->settings.sourceIsIndex ? "camera " + std::to_string(s->settings.index) : s->settings.path);
        return -1;
    }
    // The size comes from the first frame, which is then delivered first.
    cv::Mat first;
    if (!s->capture.read(first) || first.empty()) {
        reason("no frame from source ", s->settings.path);
        return -1;
    }
    s->width = first.cols;
    s->height = first.rows;
    if (!s->settings.sourceIsIndex && (s->settings.width > 0 || s->settings.height > 0)) {
        s->width = s->settings.width > 0 ? s->settings.width : first.cols;
        s->height = s->settings.height > 0 ? s->settings.height : first.rows;
    }
    s->capture.release();
    if (!openSource(*s)) return -1;
    stream() = std::move(s);
    return 0;
}

int arVideoInqSize(int* width, int* height) {
    std::lock_guard<std::mutex> hold(streamLock());
    if (!stream() || !width || !height) return -1;
    *width = stream()->width;
    *height = stream()->height;
    return 0;
}

int arVideoCapStart(void) {
    std::lock_guard<std::mutex> hold(streamLock());
    if (!stream()) return -1;
    stream()->started = true;
    return 0;
}

ARUint8* arVideoGetImage(void) {
    std::lock_guard<std::mutex> hold(streamLock());
    Stream* s = stream().get();
    if (!s || !s->started) return nullptr;
    if (!s->held) {
        try {
            if (!nextFrame(*s)) return nullptr;
        } catch (const cv::Exception&) {
            return nullptr;
        }
        s->held = true;
    }
    return s->bgra.data;
}

int arVideoCapNext(void) {
    std::lock_guard<std::mutex> hold(streamLock());
    if (!stream()) return -1;
    stream()->held = false;
    return 0;
}

int arVideoCapStop(void) {
    std::lock_guard<std::mutex> hold(streamLock());
    if (!stream()) return -1;
    stream()->started = false;
    stream()->held = false;
    return 0;
}

int arVideoClose(void) {
    std::lock_guard<std::mutex> hold(streamLock());
    if (!stream()) return -1;
    stream().reset();
    return 0;
}

}  // extern "C"
