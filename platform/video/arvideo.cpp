// SPDX-License-Identifier: MIT
#include "arvideo.h"
#include "ReplaceFile.h"
#include "arvideo_frames.h"
#include "WellFormedXml.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// What the source of a stream is, decided once when it opens.
enum class Form { Camera, Sequence, Recording, Frames };

struct Settings {
    bool sourceIsIndex = true;
    int index = 0;
    std::string path;  // as OpenCV's readers take it
    Form form = Form::Camera;
    int width = 0;
    int height = 0;
    bool flipVertical = false;
    bool loop = false;
};

// Larger than any camera: refuse rather than scale frames to gigabytes.
constexpr int kLargestSide = 8192;

// The platform library keeps one stream per process; this is that stream.
struct Stream {
    Settings settings;
    cv::VideoCapture capture;
    vexa::video::FrameFeed feed;  // Form::Frames
    cv::Mat bgr;
    cv::Mat bgra;
    bool bgraBorrowed = false;  // bgra is the decoded frame itself, not a buffer of the stream's own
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

// A name that OpenCV's image sequence reader takes as a pattern: its only '%' starts a conversion
// of an optional 0, an optional width of one digit and d or u. The sequence numbers from 0 or 1.
struct Pattern {
    std::string before, after;
    bool zeros = false;
    int width = 0;
};

bool sequencePattern(const std::string& path, Pattern& pattern) {
    const std::size_t at = path.find('%');
    if (at == std::string::npos || path.find('%', at + 1) != std::string::npos) return false;
    std::size_t next = at + 1;
    pattern.zeros = next < path.size() && path[next] == '0';
    if (pattern.zeros) ++next;
    pattern.width = next < path.size() && path[next] >= '1' && path[next] <= '9' ? path[next++] - '0' : 0;
    if (next >= path.size() || (path[next] != 'd' && path[next] != 'u')) return false;
    pattern.before = path.substr(0, at);
    pattern.after = path.substr(next + 1);
    return true;
}

std::string pictureName(const Pattern& pattern, int number) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < pattern.width)
        digits.insert(0, static_cast<std::size_t>(pattern.width) - digits.size(), pattern.zeros ? '0' : ' ');
    return pattern.before + digits + pattern.after;
}

enum class Kind { Missing, Unreachable, Regular, Other };

Kind kindOf(const std::string& path) {
#ifdef _WIN32
    struct _stat64 status;
    if (_stat64(path.c_str(), &status) != 0) return errno == ENOENT ? Kind::Missing : Kind::Unreachable;
    return (status.st_mode & _S_IFMT) == _S_IFREG ? Kind::Regular : Kind::Other;
#else
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Kind::Missing : Kind::Unreachable;
    return S_ISREG(status.st_mode) ? Kind::Regular : Kind::Other;
#endif
}

bool readable(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file) std::fclose(file);
    return file != nullptr;
}

#ifdef _WIN32
std::wstring wide(const std::string& text, unsigned codePage, unsigned long flags) {
    const int size = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Empty when a character has no place in the system code page.
std::string systemCodePage(const std::wstring& text) {
    BOOL lost = FALSE;
    const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, &lost);
    if (size <= 0 || lost) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, &lost);
    return lost ? std::string() : out;
}

// The settings file is XML, so its names are UTF-8 (one that is not valid UTF-8 was written in the
// system code page and is kept as it is). OpenCV's readers open names in the system code page;
// a name with a character outside it goes by its short (8.3) form, or by its folder's for a pattern.
std::string systemName(const std::string& name) {
    const std::wstring text = wide(name, CP_UTF8, MB_ERR_INVALID_CHARS);
    if (text.empty()) return name;
    std::string local = systemCodePage(text);
    if (!local.empty()) return local;
    const std::size_t split = name.find('%') == std::string::npos ? std::wstring::npos : text.find_last_of(L"\\/");
    const std::wstring longForm = split == std::wstring::npos ? text : text.substr(0, split);
    const DWORD size = GetShortPathNameW(longForm.c_str(), nullptr, 0);
    if (size == 0) return name;
    std::wstring shortForm(size, L'\0');
    const DWORD length = GetShortPathNameW(longForm.c_str(), shortForm.data(), size);
    if (length == 0 || length >= size) return name;
    shortForm.resize(length);
    if (split != std::wstring::npos) shortForm += text.substr(split);
    local = systemCodePage(shortForm);
    return local.empty() ? name : local;
}
#else
std::string systemName(const std::string& name) { return name; }
#endif

// Decides what the source named in the settings is; the reason when it is nothing that can play.
// A pattern whose first picture is there is a sequence; any other name must be a regular file.
bool classify(Settings& settings, std::string& why) {
    if (settings.sourceIsIndex) {
        settings.form = Form::Camera;
        return true;
    }
    Pattern pattern;
    const bool isPattern = sequencePattern(settings.path, pattern);
    if (isPattern &&
        (kindOf(pictureName(pattern, 0)) == Kind::Regular || kindOf(pictureName(pattern, 1)) == Kind::Regular)) {
        settings.form = Form::Sequence;
        return true;
    }
    switch (kindOf(settings.path)) {
        case Kind::Regular:
            if (!readable(settings.path)) {
                why = "not readable: ";
                return false;
            }
            settings.form = Form::Recording;
            return true;
        case Kind::Other: why = "not a regular file: "; return false;
        case Kind::Unreachable: why = "cannot be looked at (a folder on the way may not be searched): "; return false;
        case Kind::Missing:
            why = isPattern ? "no such file, nor a first picture (" + pictureName(pattern, 0) + " or " +
                                  pictureName(pattern, 1) + ") of an image sequence: "
                            : "no such file: ";
            return false;
    }
    return false;
}

// XML lets text hold an apostrophe as it is, OpenCV's reader does not: a name written by hand,
// "Marta's ball.mp4", is handed to it as &apos;. Markup (tags with their quoted values, comments,
// the declaration) is copied as it is; the text is known to be well-formed.
std::string apostrophesAsEntities(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, 4, "<!--") == 0) {
            const std::size_t end = std::min(text.find("-->", at + 4), text.size() - 3) + 3;
            out.append(text, at, end - at);
            at = end;
        } else if (text[at] == '<') {
            char quote = 0;
            for (; at < text.size(); ++at) {
                const char c = text[at];
                out += c;
                if (quote == 0 && c == '>') {
                    ++at;
                    break;
                }
                if (c == '"' || c == '\'') quote = quote == 0 ? c : quote == c ? 0 : quote;
            }
        } else {
            if (text[at] == '\'')
                out += "&apos;";
            else
                out += text[at];
            ++at;
        }
    }
    return out;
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
        cv::FileStorage file(apostrophesAsEntities(text), cv::FileStorage::READ | cv::FileStorage::MEMORY);
        if (!file.isOpened()) {
            reason("cannot read ", config);
            return false;
        }
        cv::FileNode source = file["source"];
        if (source.isInt()) {
            settings.index = static_cast<int>(source);
        } else if (source.isString()) {
            settings.sourceIsIndex = false;
            settings.path = systemName(static_cast<std::string>(source));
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
        if (settings.width < 0 || settings.height < 0 || settings.width > kLargestSide ||
            settings.height > kLargestSide) {
            reason("size out of range in ", config);
            return false;
        }
    } catch (const cv::Exception& error) {
        reason("cannot read ", std::string(config) + ": " + error.msg);
        return false;
    }
    return true;
}

// Opens the source that classify() named; the reason when it cannot be opened.
bool openSource(Stream& s, std::string* why = nullptr) {
    const std::string& path = s.settings.path;
    const char* failure = nullptr;
    try {
        switch (s.settings.form) {
            case Form::Camera:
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
                failure = "cannot open camera ";
                break;
            case Form::Sequence:
                s.capture.open(path, cv::CAP_IMAGES);
                failure = "no picture reader could read the first picture of the image sequence ";
                break;
            case Form::Recording:
                // Only the file back-ends: OpenCV's general probe also tries devices, and some of
                // their libraries leak on every failed attempt. Not GStreamer: its allocations end
                // the process when memory runs out, on threads of its own. The sequence reader
                // would take a '%' in the name for a pattern.
                for (int api : {cv::CAP_FFMPEG, cv::CAP_OPENCV_MJPEG, cv::CAP_IMAGES}) {
                    if (api == cv::CAP_IMAGES && path.find('%') != std::string::npos) continue;
                    if (s.capture.open(path, api)) break;
                }
                failure = "no decoder could open ";
                break;
            case Form::Frames: return true;  // nothing to open: the feed hands over frames
        }
    } catch (const cv::Exception&) {
    }
    if (s.capture.isOpened()) return true;
    if (why)
        *why = std::string(failure ? failure : "cannot open ") +
               (s.settings.form == Form::Camera ? std::to_string(s.settings.index) : path);
    return false;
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

bool readFrame(Stream& s) {
    if (s.feed) return s.feed(s.bgr) && !s.bgr.empty() && s.bgr.depth() == CV_8U;
    return s.capture.read(s.bgr) && !s.bgr.empty();
}

// Reads the next source frame as 4-byte pixels; restarts a file source when asked to loop.
bool nextFrame(Stream& s) {
    if (!readFrame(s)) {
        if (!s.settings.loop || s.settings.sourceIsIndex || s.feed) return false;
        s.capture.release();
        if (!openSource(s) || !readFrame(s)) return false;
    }
    if (s.bgr.cols != s.width || s.bgr.rows != s.height) {
        if (!s.feed && (s.settings.sourceIsIndex || s.settings.width > 0 || s.settings.height > 0))
            s.bgr = resizeNearest(s.bgr, cv::Size(s.width, s.height));
        else
            return false;
    }
    // A decoded frame that already has 4-byte pixels in one run is handed out
    // as it is; it stays until the next read, as long as the buffer must.
    if (s.bgr.channels() == 4 && s.bgr.isContinuous() && !s.settings.flipVertical) {
        s.bgra = s.bgr;
        s.bgraBorrowed = true;
        return true;
    }
    // The stream's own buffer is never one it borrowed: that belongs to the decoder or the feed.
    if (s.bgraBorrowed) s.bgra.release();
    s.bgraBorrowed = false;
    switch (s.bgr.channels()) {
        case 1: convertHere(s.bgr, s.bgra, cv::COLOR_GRAY2BGRA, 4); break;
        case 4: s.bgr.copyTo(s.bgra); break;
        default: convertHere(s.bgr, s.bgra, cv::COLOR_BGR2BGRA, 4); break;
    }
    if (s.settings.flipVertical) cv::flip(s.bgra, s.bgra, 0);
    return true;
}

// Frames the next arVideoOpen takes instead of its configuration.
struct Offer {
    vexa::video::FrameFeed feed;
    int width = 0, height = 0;
};

Offer& offered() {
    static Offer offer;
    return offer;
}

// A stream on frames handed over; the caller holds the lock.
int openFramesHeld(vexa::video::FrameFeed feed, int width, int height) {
    if (stream()) {
        reason("the stream is already open (one per process); close it first", "");
        return -1;
    }
    if (!feed || width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) {
        reason("no frames or a size out of range for a stream of frames", "");
        return -1;
    }
    auto s = std::make_unique<Stream>();
    s->settings.sourceIsIndex = false;
    s->settings.form = Form::Frames;
    s->feed = std::move(feed);
    s->width = width;
    s->height = height;
    stream() = std::move(s);
    return 0;
}

// Opens the stream its settings describe and makes it the process's one stream; the caller holds the lock.
int openStream(std::unique_ptr<Stream> s);

}  // namespace

extern "C" {

int arVideoOpen(const char* config) {
    std::lock_guard<std::mutex> hold(streamLock());
    if (stream()) {
        reason("the stream is already open (one per process); close it first", "");
        return -1;
    }
    if (Offer offer = std::move(offered()); offer.feed) {
        offered() = {};
        return openFramesHeld(std::move(offer.feed), offer.width, offer.height);
    }
    auto s = std::make_unique<Stream>();
    if (!readSettings(config, s->settings)) return -1;
    return openStream(std::move(s));
}

int arVideoOpenSource(const char* source, int width, int height, int flipVertical, int loop) {
    std::lock_guard<std::mutex> hold(streamLock());
    if (stream()) {
        reason("the stream is already open (one per process); close it first", "");
        return -1;
    }
    if (!source || !*source) {
        reason("no source named", "");
        return -1;
    }
    if (width < 0 || height < 0 || width > kLargestSide || height > kLargestSide) {
        reason("size out of range for ", source);
        return -1;
    }
    auto s = std::make_unique<Stream>();
    s->settings.sourceIsIndex = false;
    s->settings.path = source;
    s->settings.width = width;
    s->settings.height = height;
    s->settings.flipVertical = flipVertical != 0;
    s->settings.loop = loop != 0;
    return openStream(std::move(s));
}

}  // extern "C"

namespace {

int openStream(std::unique_ptr<Stream> s) {
    std::string why;
    if (!classify(s->settings, why)) {
        reason(why.c_str(), s->settings.path);
        return -1;
    }
    if (!openSource(*s, &why)) {
        reason(why.c_str(), "");
        return -1;
    }
    // The size comes from the first frame, which is then delivered first.
    cv::Mat first;
    if (!s->capture.read(first) || first.empty()) {
        reason("no frame from source ",
               s->settings.sourceIsIndex ? "camera " + std::to_string(s->settings.index) : s->settings.path);
        return -1;
    }
    s->width = first.cols;
    s->height = first.rows;
    if (!s->settings.sourceIsIndex && (s->settings.width > 0 || s->settings.height > 0)) {
        s->width = s->settings.width > 0 ? s->settings.width : first.cols;
        s->height = s->settings.height > 0 ? s->settings.height : first.rows;
    }
    s->capture.release();
    if (!openSource(*s, &why)) {
        reason(why.c_str(), "");
        return -1;
    }
    stream() = std::move(s);
    return 0;
}

}  // namespace

namespace vexa::video {

int openFrames(FrameFeed feed, int width, int height) {
    std::lock_guard<std::mutex> hold(streamLock());
    return openFramesHeld(std::move(feed), width, height);
}

void offerFrames(FrameFeed feed, int width, int height) {
    std::lock_guard<std::mutex> hold(streamLock());
    offered() = {std::move(feed), width, height};
}

}  // namespace vexa::video

extern "C" {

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
