// SPDX-License-Identifier: MIT
// vexa-demo: a small player that drives libvexa through vexa.h only, as a game
// playing a recording would, and writes down what the library reported.
#include "options.h"
#include "scene.h"
#include "sheet.h"
#include "vexa.h"

#include <opencv2/core.hpp>
#include <opencv2/core/types_c.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#ifdef VEXA_DEMO_HIGHGUI
#include <opencv2/highgui.hpp>
#endif

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kUsageError = 2;
const char kConfig[] = "WDM_camera_flipV.xml";
const char kSceneFolder[] = "scene";
const char kScenePattern[] = "scene/%04d.png";

bool progressShowing = false;

[[noreturn]] void fail(const std::string& reason, int status = kUsageError) {
    std::fflush(stdout);
    if (progressShowing) std::fputc('\n', stderr);
    std::fprintf(stderr, "vexa-demo: %s\n", reason.c_str());
    std::exit(status);
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

enum class SourceKind { Scene, Camera, Sequence, File };

struct Source {
    SourceKind kind = SourceKind::Scene;
    std::string text;      // as the user gave it
    std::string location;  // what the configuration file names
    int cameraIndex = 0;
    int knownFrames = 0;  // 0: not known before playing
};

std::string formatted(const std::string& pattern, int index) {
    std::vector<char> buffer(pattern.size() + 32);
    std::snprintf(buffer.data(), buffer.size(), pattern.c_str(), index);
    return buffer.data();
}

bool readable(const fs::path& path) { return ::access(path.string().c_str(), R_OK) == 0; }

// Checks the input before the library sees it, so a bad one gives one clear line.
Source resolveInput(const demo::Options& options) {
    Source source;
    source.text = options.input;
    if (options.input.empty()) return source;
    const std::string& in = options.input;
    if (std::all_of(in.begin(), in.end(), [](unsigned char c) { return std::isdigit(c); })) {
        source.kind = SourceKind::Camera;
        source.cameraIndex = std::atoi(in.c_str());
        return source;
    }
    const fs::path absolute = fs::absolute(in);
    source.location = absolute.string();
    // The library's rule: a name whose only '%' starts %d, %04d or %u and whose picture 0 or 1 is
    // there is an image sequence; any other name is a recording, whatever it holds.
    const std::string& name = source.location;
    const std::size_t percent = name.find('%');
    std::size_t conversion = percent + 1;
    if (conversion < name.size() && name[conversion] == '0') ++conversion;
    if (conversion < name.size() && name[conversion] >= '1' && name[conversion] <= '9') ++conversion;
    const bool isPattern = percent != std::string::npos && name.find('%', percent + 1) == std::string::npos &&
                           conversion < name.size() && (name[conversion] == 'd' || name[conversion] == 'u');
    int first = -1;
    for (int i = 0; i <= 1 && isPattern && first < 0; ++i)
        if (fs::is_regular_file(formatted(source.location, i))) first = i;
    if (first >= 0) {
        source.kind = SourceKind::Sequence;
        if (!readable(formatted(source.location, first))) fail("cannot open input " + quoted(in) + ": not readable");
        int count = 0;
        while (fs::is_regular_file(formatted(source.location, first + count))) ++count;
        source.knownFrames = count;
        return source;
    }
    source.kind = SourceKind::File;
    std::error_code error;
    if (!fs::exists(absolute, error))
        fail("cannot open input " + quoted(in) +
             (isPattern ? ": no such file, nor picture 0 or 1 of it" : ": no such file"));
    if (!fs::is_regular_file(absolute, error)) fail("cannot open input " + quoted(in) + ": not a file");
    if (!readable(absolute)) fail("cannot open input " + quoted(in) + ": not readable");
    return source;
}

void prepareOutputFolder(const std::string& out) {
    std::error_code error;
    fs::create_directories(out, error);
    const fs::path probe = fs::path(out) / ".vexa-demo-probe";
    bool writable = !error && fs::is_directory(out, error);
    if (writable) {
        std::ofstream file(probe);
        writable = static_cast<bool>(file << "probe\n");
    }
    fs::remove(probe, error);
    if (!writable) fail("cannot write output folder " + quoted(out));
}

class Progress {
public:
    Progress(std::string label, int total) : label_(std::move(label)), total_(total), step_(::isatty(2) ? 1 : 10) {}
    void update(int done) {
        if (total_ > 0) {
            // Logs get a few updates, terminals every percent.
            const int percent = static_cast<int>(100LL * done / total_) / step_ * step_;
            if (percent == shown_) return;
            shown_ = percent;
            const int filled = percent * kBar / 100;
            std::fprintf(stderr, "\r%-9s [%s%s] %3d%% %d/%d", label_.c_str(), std::string(filled, '#').c_str(),
                         std::string(kBar - filled, '.').c_str(), percent, done, total_);
        } else {
            if (done % (10 * step_) != 0) return;
            std::fprintf(stderr, "\r%-9s frame %d", label_.c_str(), done);
        }
        std::fflush(stderr);
        open_ = progressShowing = true;
    }
    void finish() {
        if (open_) std::fputc('\n', stderr);
        open_ = progressShowing = false;
    }
    ~Progress() { finish(); }

private:
    static constexpr int kBar = 40;
    std::string label_;
    int total_;
    int step_;
    int shown_ = -1;
    bool open_ = false;
};

int renderScene(const demo::Scene& scene, int frames) {
    std::error_code error;
    fs::remove_all(kSceneFolder, error);
    fs::create_directories(kSceneFolder, error);
    if (error) fail("cannot write the scene into " + quoted(kSceneFolder), 1);
    Progress progress("rendering", frames);
    // Lossless and quick to write: PNG encoding is most of the rendering time.
    const std::vector<int> fast = {cv::IMWRITE_PNG_COMPRESSION, 1, cv::IMWRITE_PNG_STRATEGY,
                                   cv::IMWRITE_PNG_STRATEGY_HUFFMAN_ONLY};
    constexpr int kChunk = 30;
    for (int first = 0; first < frames; first += kChunk) {
        const int last = std::min(frames, first + kChunk);
        std::atomic<bool> written{true};
        cv::parallel_for_(cv::Range(first, last), [&](const cv::Range& range) {
            for (int f = range.start; f < range.end; ++f)
                if (!cv::imwrite(formatted(kScenePattern, f), scene.render(f), fast)) written = false;
        });
        if (!written) {
            progress.finish();
            fail("cannot write the scene into " + quoted(kSceneFolder), 1);
        }
        progress.update(last);
    }
    return frames;
}

// The video library scales every frame to the working size, so the camera frame and the
// working frame agree and a calibration point means the same pixel in both.
void writeConfig(const Source& source, const demo::Options& options) {
    // OpenCV's writer quotes the name and spells what XML and its reader need as entities.
    cv::FileStorage xml(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    if (source.kind == SourceKind::Camera)
        xml << "source" << source.cameraIndex;
    else
        xml << "source" << (source.kind == SourceKind::Scene ? std::string(kScenePattern) : source.location);
    xml << "width" << options.width << "height" << options.height << "flip_v" << 0 << "loop" << 0;
    std::ofstream file(kConfig, std::ios::binary);
    if (!(file << xml.releaseAndGetString()) || !file.flush()) fail(std::string("cannot write ") + kConfig, 1);
}

#ifdef _WIN32
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kNullDevice[] = "/dev/null";
#endif

// The video library explains its refusals on standard error; the demo gives its own one line instead.
int openQuietly(VexaHandle tracker) {
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int sink = ::open(kNullDevice, O_WRONLY);
    if (saved >= 0 && sink >= 0) ::dup2(sink, 2);
    const int result = VexaInitializeWebcam(tracker, VEXA_BACKEND_VIDEO, 0, 0);
    std::fflush(stderr);
    if (saved >= 0) {
        ::dup2(saved, 2);
        ::close(saved);
    }
    if (sink >= 0) ::close(sink);
    return result;
}

// A copy of a picture the tracker hands out; empty when the library has not made it.
cv::Mat copyOf(const IplImage* image) {
    if (!image || !image->imageData || image->width <= 0 || image->height <= 0) return {};
    cv::Mat view(image->height, image->width, CV_8UC(image->nChannels), image->imageData,
                 static_cast<size_t>(image->widthStep));
    cv::Mat out;
    if (view.channels() == 1)
        cv::cvtColor(view, out, cv::COLOR_GRAY2BGR);
    else if (view.channels() == 4)
        cv::cvtColor(view, out, cv::COLOR_BGRA2BGR);
    else
        out = view.clone();
    if (image->origin == 1) cv::flip(out, out, 0);
    return out;
}

struct SlotSetup {
    int slot = 0;
    cv::Point point;  // calibration point, working pixels from the top-left
    std::string histogramFile;
};

struct Limits {
    int minWidth, minHeight, maxWidth, maxHeight;
};

struct SlotStats {
    int found = 0;
    int jumps = 0;  // moves of more than kJumpPixels between two frames that both found the colour
    bool foundBefore = false;
    cv::Point before;
    int inside = 0, foundInside = 0;
    int outside = 0, foundOutside = 0;
    double errorSum = 0, errorMax = 0;
};

constexpr double kJumpPixels = 20;

// The bins a saved histogram file marks (its 16 data lines, "0" or "400"); empty when unreadable.
std::vector<bool> markedBins(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && line.rfind("<data>", 0) != 0) {
    }
    std::vector<bool> marked;
    while (marked.size() < 16 && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line != "0" && line != "400") return {};
        marked.push_back(line == "400");
    }
    if (marked.size() != 16) return {};
    return marked;
}

// "hue bins 1-2 of 0-15 (hues 11.25 to 33.75 of 180)": runs of marked bins and the hues they cover.
std::string describeBins(const std::vector<bool>& marked) {
    std::string runs, hues;
    for (int first = 0; first < 16; ++first) {
        if (!marked[first] || (first > 0 && marked[first - 1])) continue;
        int last = first;
        while (last + 1 < 16 && marked[last + 1]) ++last;
        std::ostringstream run, span;
        run << first;
        if (last > first) run << "-" << last;
        span.setf(std::ios::fixed);
        span.precision(2);
        span << first * 11.25 << " to " << (last + 1) * 11.25;
        runs += (runs.empty() ? "" : ", ") + run.str();
        hues += (hues.empty() ? "" : ", ") + span.str();
    }
    return "hue bins " + runs + " of 0-15 (hues " + hues + " of 180)";
}

std::string fixed(double value, int decimals) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(decimals);
    out << value;
    return out.str();
}

class Window {
public:
    explicit Window(bool wanted) {
        if (!wanted) return;
#ifdef VEXA_DEMO_HIGHGUI
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((!display || !*display) && (!wayland || !*wayland)) {
            std::fprintf(stderr, "vexa-demo: --show: no display, running without a window\n");
            return;
        }
        try {
            cv::namedWindow("vexa-demo", cv::WINDOW_AUTOSIZE);
            open_ = true;
        } catch (const cv::Exception&) {
            std::fprintf(stderr, "vexa-demo: --show: cannot open a window, running without one\n");
        }
#else
        std::fprintf(stderr, "vexa-demo: --show: built without OpenCV's highgui, running without a window\n");
#endif
    }
    // False when the viewer closed the window or pressed Esc or q.
    bool show(const cv::Mat& picture) {
#ifdef VEXA_DEMO_HIGHGUI
        if (!open_ || picture.empty()) return true;
        cv::imshow("vexa-demo", picture);
        const int key = cv::waitKey(1);
        return key != 27 && key != 'q';
#else
        (void)picture;
        return true;
#endif
    }

private:
    bool open_ = false;
};

// What the run knows before its first frame: the input, the working size, the slots and the grid.
struct Setup {
    Source source;
    bool builtIn = false;
    int width = 0, height = 0;
    double sx = 1, sy = 1;  // from scene pixels to working pixels
    demo::Scene scene;
    int knownFrames = 0;
    double renderSeconds = 0;
    std::vector<SlotSetup> slots;  // in slot order
    std::vector<int> slotNumbers;
    Limits limits{};
    std::vector<cv::Rect> cells;  // the motion grid, row by row
    std::vector<int> guideX, guideY;
};

// The files written frame by frame.
struct Outputs {
    cv::VideoWriter video;
    std::ofstream csv;
    std::ofstream truth;  // the built-in scene only
};

// What the frames showed, for the summary.
struct Tally {
    int frames = 0;
    double playSeconds = 0;
    std::vector<SlotStats> stats = std::vector<SlotStats>(4);
    std::vector<long long> cellTotals;
    std::vector<int> cellFrames;  // frames in which each cell moved, the first frame left out
    std::vector<std::string> refused;
};

// Slots: the scene knows where its balls start; other input is calibrated from the command line.
std::vector<SlotSetup> chooseSlots(const Setup& setup, const demo::Options& options) {
    std::vector<SlotSetup> slots;
    if (!options.calibration.empty()) {
        for (const auto& p : options.calibration) slots.push_back({p.slot, {p.x, p.y}, ""});
    } else if (setup.builtIn) {
        for (int ball = 0; ball < demo::Scene::kBalls; ++ball) {
            const cv::Point c = setup.scene.ballCentre(ball, 0);
            const cv::Point point(static_cast<int>(std::lround(c.x * setup.sx)),
                                  static_cast<int>(std::lround(c.y * setup.sy)));
            slots.push_back({ball, point, ""});
        }
    }
    std::sort(slots.begin(), slots.end(), [](const SlotSetup& a, const SlotSetup& b) { return a.slot < b.slot; });
    for (auto& s : slots) {
        s.histogramFile = "histogram-slot" + std::to_string(s.slot) + ".xml";
        std::error_code ignored;
        fs::remove(s.histogramFile, ignored);  // calibrated afresh, never from an earlier run
    }
    return slots;
}

// Measured on real recordings: below a tenth of the frame, specks of a near colour in the
// background come first in the blob list and win; an upper limit loses a near hand and forearm.
Limits chooseLimits(const Setup& setup, const demo::Options& options) {
    const int W = setup.width, H = setup.height;
    Limits limits{W / 10, H / 10, W + 1, H + 1};
    if (setup.builtIn) {
        const int dw = static_cast<int>(2 * demo::Scene::kBallRadius * setup.sx);
        const int dh = static_cast<int>(2 * demo::Scene::kBallRadius * setup.sy);
        limits = {std::max(2, dw / 2), std::max(2, dh / 2), 2 * dw + 2, 2 * dh + 2};
    }
    if (options.blobMax > 0) limits = {options.blobMin, options.blobMin, options.blobMax, options.blobMax};
    return limits;
}

// Checks the input and the output folder, renders the built-in scene and names the input in the
// video library's configuration file; the output folder becomes the current one.
Setup setUp(const demo::Options& options) {
    Setup setup;
    setup.source = resolveInput(options);
    prepareOutputFolder(options.out);
    if (::chdir(options.out.c_str()) != 0) fail("cannot write output folder " + quoted(options.out));

    setup.builtIn = setup.source.kind == SourceKind::Scene;
    setup.width = options.width;
    setup.height = options.height;
    setup.sx = static_cast<double>(setup.width) / demo::Scene::kWidth;
    setup.sy = static_cast<double>(setup.height) / demo::Scene::kHeight;
    setup.knownFrames = setup.source.knownFrames;
    if (setup.builtIn) {
        const auto start = std::chrono::steady_clock::now();
        setup.knownFrames = renderScene(setup.scene, options.frames > 0 ? options.frames : demo::Scene::kDefaultFrames);
        setup.renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (options.frames > 0 && (setup.knownFrames == 0 || options.frames < setup.knownFrames))
        setup.knownFrames = options.frames;
    if (setup.source.kind == SourceKind::Camera && options.frames == 0) setup.knownFrames = demo::Scene::kDefaultFrames;
    writeConfig(setup.source, options);

    setup.slots = chooseSlots(setup, options);
    for (const auto& s : setup.slots) setup.slotNumbers.push_back(s.slot);
    setup.limits = chooseLimits(setup, options);

    const int W = setup.width, H = setup.height;
    for (int r = 0; r < options.gridRows; ++r)
        for (int c = 0; c < options.gridColumns; ++c) {
            const int x0 = c * W / options.gridColumns, x1 = (c + 1) * W / options.gridColumns;
            const int y0 = r * H / options.gridRows, y1 = (r + 1) * H / options.gridRows;
            setup.cells.emplace_back(x0, y0, x1 - x0, y1 - y0);
        }
    for (int c = 1; c < options.gridColumns; ++c) setup.guideX.push_back(c * W / options.gridColumns);
    for (int r = 1; r < options.gridRows; ++r) setup.guideY.push_back(r * H / options.gridRows);
    return setup;
}

VexaHandle openTracker(const Setup& setup, const demo::Options& options) {
    VexaHandle tracker = VexaCreate();
    if (!tracker) fail("the library could not make a tracker", 1);
    if (openQuietly(tracker) != 0) {
        if (setup.builtIn) fail("the library could not open the rendered scene " + quoted(kScenePattern), 1);
        fail("cannot open input " + quoted(setup.source.text) + ": not a video, image sequence or camera it can play");
    }
    VexaSetMoveThreshold(tracker, options.moveThreshold);
    return tracker;
}

// The annotated video and the tables with their header lines.
void openOutputs(Outputs& outputs, const Setup& setup, const demo::Options& options) {
    const cv::Size size(setup.width, setup.height);
#ifdef _WIN32
    // OpenCV's own Motion JPEG writer, the only one the Windows build has: named, so that the image
    // sequence writer is not tried first and does not complain about the name.
    outputs.video.open("annotated.avi", cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                       demo::Scene::kFps, size);
#else
    outputs.video.open("annotated.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), demo::Scene::kFps, size);
#endif
    if (!outputs.video.isOpened()) fail("cannot write annotated.avi", 1);
    std::ofstream& csv = outputs.csv;
    csv.open("tracking.csv");
    csv << "frame";
    for (const auto& s : setup.slots)
        for (const char* field : {"found", "x", "y"}) csv << ",slot" << s.slot << "_" << field;
    for (int r = 0; r < options.gridRows; ++r)
        for (int c = 0; c < options.gridColumns; ++c) csv << ",motion_r" << r << "c" << c;
    csv << "\n";
    if (setup.builtIn) {
        outputs.truth.open("truth.csv");
        outputs.truth << "frame";
        for (int ball = 0; ball < demo::Scene::kBalls; ++ball)
            outputs.truth << ",ball" << ball << "_picture,ball" << ball << "_x,ball" << ball << "_y";
        outputs.truth << ",block_moved\n";
    }
    if (!csv) fail("cannot write tracking.csv", 1);
}

void track(VexaHandle tracker, const SlotSetup& s, const Limits& limits, const demo::Options& options) {
    VexaCalculateColorBackground(tracker, s.histogramFile.c_str(), s.slot, limits.maxWidth, limits.maxHeight,
                                 limits.minWidth, limits.minHeight, options.minValue, options.minSaturation);
}

// "; the sample's mean colour is B .. G .. R .. (saturation .., value ..)", or empty off the frame.
std::string sampleLook(const cv::Mat& first, const cv::Point& point) {
    const cv::Rect square = cv::Rect(point.x - 10, point.y - 10, 20, 20) & cv::Rect(0, 0, first.cols, first.rows);
    if (first.empty() || square.area() <= 0) return "";
    cv::Mat hsv;
    cv::cvtColor(first(square), hsv, cv::COLOR_BGR2HSV);
    const cv::Scalar bgr = cv::mean(first(square)), mean = cv::mean(hsv);
    return "; the sample's mean colour is B " + fixed(bgr[0], 0) + " G " + fixed(bgr[1], 0) + " R " + fixed(bgr[2], 0) +
           " (saturation " + fixed(mean[1], 0) + ", value " + fixed(mean[2], 0) + ")";
}

// Calibration as a player does it, on the first frame: a tracking call sets the slot up, then
// sample and save. Says what each slot sampled; a slot that sampled no colour ends the run.
void calibrate(VexaHandle tracker, const Setup& setup, const demo::Options& options, Tally& tally) {
    // The frame as captured, before any slot's mark, to tell what each sample looked like.
    const cv::Mat first = copyOf(VexaGetPicture(tracker, VEXA_PICTURE_FRAME, 0));
    for (const auto& s : setup.slots) {
        track(tracker, s, setup.limits, options);
        // The library counts the sample's y up from the bottom row.
        const bool sampled = VexaCreateHistogram(tracker, s.point.x, setup.height - s.point.y, s.slot) == 0;
        VexaSaveHistFile(tracker, s.histogramFile.c_str(), s.slot);
        if (!sampled) {
            tally.refused.push_back("slot " + std::to_string(s.slot));
            continue;
        }
        const std::vector<bool> marked = markedBins(s.histogramFile);
        const std::string where =
            "slot " + std::to_string(s.slot) + " at " + std::to_string(s.point.x) + "," + std::to_string(s.point.y);
        if (marked.empty()) fail("cannot read back " + quoted(s.histogramFile), 1);
        if (std::none_of(marked.begin(), marked.end(), [](bool m) { return m; }))
            fail("calibration of " + where +
                 " sampled no colour: no hue holds 20 of its 400 pixels (grey, white, black or too dark there)");
        std::printf("vexa-demo: %s sampled %s%s\n", where.c_str(), describeBins(marked).c_str(),
                    sampleLook(first, s.point).c_str());
        std::fflush(stdout);
    }
}

// Counts a ball's frames fully in and fully out of the picture, and how far the position was from it.
void judgeBall(SlotStats& st, const Setup& setup, int slot, int frame, bool isFound, int x, int y) {
    const demo::Scene& scene = setup.scene;
    if (scene.ballFullyInside(slot, frame)) {
        ++st.inside;
        if (isFound) {
            const cv::Rect box = scene.ballBox(slot, frame);
            const double error = std::hypot(x - box.x * setup.sx, y - box.y * setup.sy);
            ++st.foundInside;
            st.errorSum += error;
            st.errorMax = std::max(st.errorMax, error);
        }
    } else if (scene.ballOutside(slot, frame)) {
        ++st.outside;
        st.foundOutside += isFound;
    }
}

// Tracks every slot in this frame, writes its columns and returns the positions found.
std::vector<cv::Point> trackSlots(VexaHandle tracker, const Setup& setup, const demo::Options& options, int frame,
                                  std::ofstream& csv, Tally& tally) {
    std::vector<cv::Point> found;
    for (const auto& s : setup.slots) {
        track(tracker, s, setup.limits, options);
        int x = 0, y = 0;
        const int isFound = VexaGetColorPosition(tracker, s.slot, &x, &y) == 1;
        csv << "," << isFound << "," << x << "," << y;
        SlotStats& counts = tally.stats[s.slot];
        if (isFound) {
            ++counts.found;
            found.emplace_back(x, y);
            if (counts.foundBefore && std::hypot(x - counts.before.x, y - counts.before.y) > kJumpPixels)
                ++counts.jumps;
            counts.before = {x, y};
        }
        counts.foundBefore = isFound;
        if (setup.builtIn && s.slot < demo::Scene::kBalls) judgeBall(counts, setup, s.slot, frame, isFound, x, y);
    }
    return found;
}

// Marks this frame's motion and writes each grid cell's moving pixels.
void measureMotion(VexaHandle tracker, const Setup& setup, int frame, std::ofstream& csv, Tally& tally) {
    VexaCalculateMovement(tracker);
    for (size_t i = 0; i < setup.cells.size(); ++i) {
        const cv::Rect& cell = setup.cells[i];
        const int count = VexaGetPixelsNoZero(tracker, cell.x, cell.y, cell.width, cell.height);
        csv << "," << count;
        if (frame > 0) {
            tally.cellTotals[i] += count;
            tally.cellFrames[i] += count > 0;
        }
    }
}

void writeTruth(const Setup& setup, int frame, std::ofstream& truth) {
    const demo::Scene& scene = setup.scene;
    truth << frame;
    for (int ball = 0; ball < demo::Scene::kBalls; ++ball) {
        const cv::Rect box = scene.ballBox(ball, frame);
        const char* where = scene.ballFullyInside(ball, frame) ? "in"
                            : scene.ballOutside(ball, frame)   ? "out"
                                                               : "partly";
        truth << "," << where << "," << fixed(box.x * setup.sx, 2) << "," << fixed(box.y * setup.sy, 2);
    }
    truth << "," << scene.blockMoved(frame) << "\n";
}

// Overlays: guide lines on the grid, numerals lit for the colours found, a disc at each position.
void drawOverlays(VexaHandle tracker, const Setup& setup, const std::vector<cv::Point>& found) {
    const std::vector<int>& guideX = setup.guideX;
    const std::vector<int>& guideY = setup.guideY;
    for (size_t i = 0; i < std::max(guideX.size(), guideY.size()); i += 2) {
        const int nh = static_cast<int>(std::min<size_t>(2, guideY.size() > i ? guideY.size() - i : 0));
        const int nv = static_cast<int>(std::min<size_t>(2, guideX.size() > i ? guideX.size() - i : 0));
        VexaPaintLines(tracker, nh, nv, nh > 0 ? guideY[i] : 0, nh > 1 ? guideY[i + 1] : 0, nv > 0 ? guideX[i] : 0,
                       nv > 1 ? guideX[i + 1] : 0);
    }
    VexaWriteNumbers(tracker, static_cast<int>(std::min<size_t>(found.size(), 4)));
    for (const auto& p : found) VexaDrawCircle(tracker, p.x, p.y);
}

// Plays the input to its end (or --frames, or until the viewer closes the window), calibrating on the
// first frame, and fills the outputs and the tally.
void play(VexaHandle tracker, const Setup& setup, const demo::Options& options, Outputs& outputs,
          demo::ContactSheet& sheet, Tally& tally) {
    tally.cellTotals.assign(setup.cells.size(), 0);
    tally.cellFrames.assign(setup.cells.size(), 0);
    Window window(options.show);
    Progress progress("playing", setup.knownFrames);
    const auto start = std::chrono::steady_clock::now();

    // Stop at the known end: reading past an image sequence's last file only draws a warning.
    const int lastFrame = setup.source.kind == SourceKind::File ? options.frames : setup.knownFrames;
    int frame = 0;
    int misses = 0;
    while (lastFrame == 0 || frame < lastFrame) {
        if (VexaCaptureFrame(tracker, setup.width, setup.height) != 1) {
            // A camera may skip a beat; a file that gives nothing has ended.
            if (setup.source.kind == SourceKind::Camera && ++misses < 500) continue;
            break;
        }
        misses = 0;
        if (frame == 0) calibrate(tracker, setup, options, tally);
        outputs.csv << frame;
        const std::vector<cv::Point> found = trackSlots(tracker, setup, options, frame, outputs.csv, tally);
        measureMotion(tracker, setup, frame, outputs.csv, tally);
        outputs.csv << "\n";
        if (setup.builtIn) writeTruth(setup, frame, outputs.truth);
        drawOverlays(tracker, setup, found);

        const cv::Mat annotated = copyOf(VexaGetPicture(tracker, VEXA_PICTURE_FRAME, 0));
        if (annotated.size() == cv::Size(setup.width, setup.height)) outputs.video.write(annotated);
        if (sheet.wants(frame)) {
            demo::SheetEntry entry;
            entry.frame = frame;
            entry.annotated = annotated;
            for (const auto& s : setup.slots)
                entry.histograms.push_back(copyOf(VexaGetPicture(tracker, VEXA_PICTURE_SLOT_HISTOGRAM, s.slot)));
            entry.motion = copyOf(VexaGetPicture(tracker, VEXA_PICTURE_MOTION, 0));
            sheet.add(std::move(entry));
        }
        ++frame;
        progress.update(frame);
        if (!window.show(annotated)) break;
    }
    progress.finish();
    tally.frames = frame;
    tally.playSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Closes the outputs and writes the contact sheet; the rendered scene goes unless it is to be kept.
void finish(const Setup& setup, const demo::Options& options, Outputs& outputs, const demo::ContactSheet& sheet,
            const Tally& tally) {
    outputs.video.release();
    outputs.csv.close();
    if (outputs.truth.is_open()) outputs.truth.close();
    if (!outputs.csv) fail("cannot write tracking.csv", 1);
    if (!sheet.write("contact-sheet.png")) fail("cannot write contact-sheet.png", 1);
    if (setup.builtIn && !options.keepScene) {
        std::error_code ignored;
        fs::remove_all(kSceneFolder, ignored);
    }
    if (tally.frames == 0)
        fail("no frame came from the input " + quoted(setup.builtIn ? kScenePattern : setup.source.text), 1);
}

// Prints a slot's line; false when it follows a ball of the scene and missed the target.
bool printSlotSummary(const Setup& setup, const SlotSetup& s, const SlotStats& st, int frames) {
    if (setup.builtIn && s.slot < demo::Scene::kBalls) {
        const double rate = st.inside ? 100.0 * st.foundInside / st.inside : 0.0;
        const double mean = st.foundInside ? st.errorSum / st.foundInside : 0.0;
        std::printf(
            "  slot %d, %s: found in %d of %d frames fully in the picture (%.1f%%), "
            "mean error %.2f px, largest %.2f px",
            s.slot, demo::Scene::ballName(s.slot), st.foundInside, st.inside, rate, mean, st.errorMax);
        if (st.outside > 0) std::printf("; found in %d of %d frames out of the picture", st.foundOutside, st.outside);
        std::printf("; in all frames: found in %d of %d (%.1f%%); jumps of more than %.0f px between frames: %d\n",
                    st.found, frames, 100.0 * st.found / frames, kJumpPixels, st.jumps);
        return st.inside > 0 && rate >= 95.0 && st.foundInside > 0 && mean < 3.0;
    }
    std::printf(
        "  slot %d, calibrated at %d,%d: found in %d of %d frames (%.1f%%); jumps of more than %.0f px "
        "between frames: %d\n",
        s.slot, s.point.x, s.point.y, st.found, frames, 100.0 * st.found / frames, kJumpPixels, st.jumps);
    return true;
}

void printSummary(const Setup& setup, const demo::Options& options, const Tally& tally) {
    const int frame = tally.frames;
    const std::string what = setup.builtIn                             ? "the built-in scene"
                             : setup.source.kind == SourceKind::Camera ? "camera " + setup.source.text
                                                                       : quoted(setup.source.text);
    std::printf("vexa-demo: played %d frames of %s at %dx%d in %.1f s (%.0f frames/s)", frame, what.c_str(),
                setup.width, setup.height, tally.playSeconds, frame / std::max(tally.playSeconds, 1e-6));
    if (setup.builtIn) std::printf(", after rendering it in %.1f s", setup.renderSeconds);
    std::printf("\n");
    for (const auto& r : tally.refused) std::printf("  %s: the library refused the calibration point\n", r.c_str());
    bool targetMet = true;
    for (const auto& s : setup.slots) targetMet = printSlotSummary(setup, s, tally.stats[s.slot], frame) && targetMet;
    size_t busiest = 0;
    for (size_t i = 0; i < tally.cellTotals.size(); ++i)
        if (tally.cellTotals[i] > tally.cellTotals[busiest]) busiest = i;
    const int moving = frame > 1 ? frame - 1 : 1;
    std::printf(
        "  motion: %dx%d grid; busiest cell row %zu column %zu, moving in %d of %d frames "
        "(%.0f pixels a frame)\n",
        options.gridColumns, options.gridRows, busiest / options.gridColumns, busiest % options.gridColumns,
        tally.cellFrames[busiest], moving, static_cast<double>(tally.cellTotals[busiest]) / moving);
    if (setup.builtIn)
        std::printf("  target (each ball found in >= 95%% of the frames fully in the picture, mean error < 3 px): %s\n",
                    targetMet ? "met" : "NOT met");
    std::string out = options.out;
    if (out.back() != '/') out += '/';
    std::printf("outputs in %s: annotated.avi, contact-sheet.png, tracking.csv%s%s\n", out.c_str(),
                setup.builtIn ? ", truth.csv" : "", setup.builtIn && options.keepScene ? ", scene/" : "");
}

int run(const demo::Options& options) {
    const Setup setup = setUp(options);
    VexaHandle tracker = openTracker(setup, options);
    Outputs outputs;
    openOutputs(outputs, setup, options);
    // A video file's length is not known before it ends, even with --frames.
    demo::ContactSheet sheet(12, setup.source.kind == SourceKind::File ? 0 : setup.knownFrames, setup.slotNumbers);
    Tally tally;
    play(tracker, setup, options, outputs, sheet, tally);
    std::fflush(stdout);
    VexaFreeWebcam(tracker);
    std::fflush(stdout);
    finish(setup, options, outputs, sheet, tally);
    printSummary(setup, options, tally);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    demo::Options options;
    if (auto error = demo::parseOptions(argc, argv, options)) fail(*error);
    if (options.help) {
        std::fputs(demo::usage(), stdout);
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception& error) {
        fail(error.what(), 1);
    }
}
