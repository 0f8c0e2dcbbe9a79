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

bool readable(const fs::path& path) { return ::access(path.c_str(), R_OK) == 0; }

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
    // The configuration file holds the path as a quoted XML string.
    if (source.location.find_first_of("\"<>&") != std::string::npos)
        fail("cannot open input " + quoted(in) + ": its path holds one of \" < > &");
    if (in.find('%') != std::string::npos) {
        source.kind = SourceKind::Sequence;
        int first = -1;
        for (int i = 0; i <= 1000 && first < 0; ++i)
            if (fs::is_regular_file(formatted(source.location, i))) first = i;
        if (first < 0) fail("cannot open input " + quoted(in) + ": no file matches it");
        if (!readable(formatted(source.location, first))) fail("cannot open input " + quoted(in) + ": not readable");
        int count = 0;
        while (fs::is_regular_file(formatted(source.location, first + count))) ++count;
        source.knownFrames = count;
        return source;
    }
    source.kind = SourceKind::File;
    std::error_code error;
    if (!fs::exists(absolute, error)) fail("cannot open input " + quoted(in) + ": no such file");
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
    Progress(std::string label, int total)
        : label_(std::move(label)), total_(total), step_(::isatty(2) ? 1 : 10) {}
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
    std::ofstream xml(kConfig);
    xml << "<?xml version=\"1.0\"?>\n<opencv_storage>\n";
    if (source.kind == SourceKind::Camera)
        xml << "<source>" << source.cameraIndex << "</source>\n";
    else
        xml << "<source>\"" << (source.kind == SourceKind::Scene ? kScenePattern : source.location.c_str())
            << "\"</source>\n";
    xml << "<width>" << options.width << "</width>\n<height>" << options.height << "</height>\n"
        << "<flip_v>0</flip_v>\n<loop>0</loop>\n</opencv_storage>\n";
    if (!xml) fail(std::string("cannot write ") + kConfig, 1);
}

// The video library explains its refusals on standard error; the demo gives its own one line instead.
int openQuietly(VexaHandle tracker) {
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int sink = ::open("/dev/null", O_WRONLY);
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

int run(const demo::Options& options) {
    const Source source = resolveInput(options);
    prepareOutputFolder(options.out);
    if (::chdir(options.out.c_str()) != 0) fail("cannot write output folder " + quoted(options.out));

    const bool builtIn = source.kind == SourceKind::Scene;
    const int W = options.width, H = options.height;
    const double sx = static_cast<double>(W) / demo::Scene::kWidth;
    const double sy = static_cast<double>(H) / demo::Scene::kHeight;
    demo::Scene scene;
    int knownFrames = source.knownFrames;
    double renderSeconds = 0;
    if (builtIn) {
        const auto start = std::chrono::steady_clock::now();
        knownFrames = renderScene(scene, options.frames > 0 ? options.frames : demo::Scene::kDefaultFrames);
        renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (options.frames > 0 && (knownFrames == 0 || options.frames < knownFrames)) knownFrames = options.frames;
    if (source.kind == SourceKind::Camera && options.frames == 0) knownFrames = demo::Scene::kDefaultFrames;
    writeConfig(source, options);

    // Slots: the scene knows where its balls start; other input is calibrated from the command line.
    std::vector<SlotSetup> slots;
    if (!options.calibration.empty()) {
        for (const auto& p : options.calibration) slots.push_back({p.slot, {p.x, p.y}, ""});
    } else if (builtIn) {
        for (int ball = 0; ball < demo::Scene::kBalls; ++ball) {
            const cv::Point c = scene.ballCentre(ball, 0);
            slots.push_back({ball, {static_cast<int>(std::lround(c.x * sx)), static_cast<int>(std::lround(c.y * sy))}, ""});
        }
    }
    std::sort(slots.begin(), slots.end(), [](const SlotSetup& a, const SlotSetup& b) { return a.slot < b.slot; });
    std::vector<int> slotNumbers;
    for (auto& s : slots) {
        s.histogramFile = "histogram-slot" + std::to_string(s.slot) + ".xml";
        std::error_code ignored;
        fs::remove(s.histogramFile, ignored);  // calibrated afresh, never from an earlier run
        slotNumbers.push_back(s.slot);
    }

    // Measured on real recordings: below a tenth of the frame, specks of a near colour in the
    // background come first in the blob list and win; an upper limit loses a near hand and forearm.
    Limits limits{W / 10, H / 10, W + 1, H + 1};
    if (builtIn) {
        const int dw = static_cast<int>(2 * demo::Scene::kBallRadius * sx);
        const int dh = static_cast<int>(2 * demo::Scene::kBallRadius * sy);
        limits = {std::max(2, dw / 2), std::max(2, dh / 2), 2 * dw + 2, 2 * dh + 2};
    }
    if (options.blobMax > 0) limits = {options.blobMin, options.blobMin, options.blobMax, options.blobMax};

    VexaHandle tracker = VexaCreate();
    if (!tracker) fail("the library could not make a tracker", 1);
    if (openQuietly(tracker) != 0) {
        if (builtIn) fail("the library could not open the rendered scene " + quoted(kScenePattern), 1);
        fail("cannot open input " + quoted(source.text) + ": not a video, image sequence or camera it can play");
    }
    VexaSetMoveThreshold(tracker, options.moveThreshold);

    cv::VideoWriter video("annotated.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), demo::Scene::kFps,
                          cv::Size(W, H));
    if (!video.isOpened()) fail("cannot write annotated.avi", 1);
    std::ofstream csv("tracking.csv");
    std::ofstream truth;
    csv << "frame";
    for (const auto& s : slots)
        for (const char* field : {"found", "x", "y"}) csv << ",slot" << s.slot << "_" << field;
    for (int r = 0; r < options.gridRows; ++r)
        for (int c = 0; c < options.gridColumns; ++c) csv << ",motion_r" << r << "c" << c;
    csv << "\n";
    if (builtIn) {
        truth.open("truth.csv");
        truth << "frame";
        for (int ball = 0; ball < demo::Scene::kBalls; ++ball)
            truth << ",ball" << ball << "_picture,ball" << ball << "_x,ball" << ball << "_y";
        truth << ",block_moved\n";
    }
    if (!csv) fail("cannot write tracking.csv", 1);

    std::vector<cv::Rect> cells;
    for (int r = 0; r < options.gridRows; ++r)
        for (int c = 0; c < options.gridColumns; ++c) {
            const int x0 = c * W / options.gridColumns, x1 = (c + 1) * W / options.gridColumns;
            const int y0 = r * H / options.gridRows, y1 = (r + 1) * H / options.gridRows;
            cells.emplace_back(x0, y0, x1 - x0, y1 - y0);
        }
    std::vector<int> guideX, guideY;
    for (int c = 1; c < options.gridColumns; ++c) guideX.push_back(c * W / options.gridColumns);
    for (int r = 1; r < options.gridRows; ++r) guideY.push_back(r * H / options.gridRows);

    // A video file's length is not known before it ends, even with --frames.
    demo::ContactSheet sheet(12, source.kind == SourceKind::File ? 0 : knownFrames, slotNumbers);
    std::vector<SlotStats> stats(4);
    std::vector<long long> cellTotals(cells.size(), 0);
    std::vector<int> cellFrames(cells.size(), 0);
    std::vector<std::string> refused;
    Window window(options.show);
    Progress progress("playing", knownFrames);
    const auto start = std::chrono::steady_clock::now();

    auto track = [&](const SlotSetup& s) {
        VexaCalculateColorBackground(tracker, s.histogramFile.c_str(), s.slot, limits.maxWidth, limits.maxHeight,
                                     limits.minWidth, limits.minHeight, options.minValue, options.minSaturation);
    };

    // Stop at the known end: reading past an image sequence's last file only draws a warning.
    const int lastFrame = source.kind == SourceKind::File ? options.frames : knownFrames;
    int frame = 0;
    int misses = 0;
    while (lastFrame == 0 || frame < lastFrame) {
        if (VexaCaptureFrame(tracker, W, H) != 1) {
            // A camera may skip a beat; a file that gives nothing has ended.
            if (source.kind == SourceKind::Camera && ++misses < 500) continue;
            break;
        }
        misses = 0;
        if (frame == 0) {
            // The frame as captured, before any slot's mark, to tell what each sample looked like.
            const cv::Mat first = copyOf(VexaGetPicture(tracker, VEXA_PICTURE_FRAME, 0));
            // Calibration as a player does it: a tracking call sets the slot up, then sample and save.
            for (const auto& s : slots) {
                track(s);
                // The library counts the sample's y up from the bottom row.
                const bool sampled = VexaCreateHistogram(tracker, s.point.x, H - s.point.y, s.slot) == 0;
                VexaSaveHistFile(tracker, s.histogramFile.c_str(), s.slot);
                if (!sampled) {
                    refused.push_back("slot " + std::to_string(s.slot));
                    continue;
                }
                const std::vector<bool> marked = markedBins(s.histogramFile);
                const std::string where = "slot " + std::to_string(s.slot) + " at " + std::to_string(s.point.x) +
                                          "," + std::to_string(s.point.y);
                if (marked.empty()) fail("cannot read back " + quoted(s.histogramFile), 1);
                if (std::none_of(marked.begin(), marked.end(), [](bool m) { return m; }))
                    fail("calibration of " + where +
                         " sampled no colour: no hue holds 20 of its 400 pixels (grey, white, black or too dark "
                         "there)");
                std::string look;
                const cv::Rect square =
                    cv::Rect(s.point.x - 10, s.point.y - 10, 20, 20) & cv::Rect(0, 0, first.cols, first.rows);
                if (!first.empty() && square.area() > 0) {
                    cv::Mat hsv;
                    cv::cvtColor(first(square), hsv, cv::COLOR_BGR2HSV);
                    const cv::Scalar bgr = cv::mean(first(square)), mean = cv::mean(hsv);
                    look = "; the sample's mean colour is B " + fixed(bgr[0], 0) + " G " + fixed(bgr[1], 0) + " R " +
                           fixed(bgr[2], 0) + " (saturation " + fixed(mean[1], 0) + ", value " + fixed(mean[2], 0) +
                           ")";
                }
                std::printf("vexa-demo: %s sampled %s%s\n", where.c_str(), describeBins(marked).c_str(), look.c_str());
                std::fflush(stdout);
            }
        }
        csv << frame;
        int foundCount = 0;
        std::vector<cv::Point> found;
        for (const auto& s : slots) {
            track(s);
            int x = 0, y = 0;
            const int isFound = VexaGetColorPosition(tracker, s.slot, &x, &y) == 1;
            csv << "," << isFound << "," << x << "," << y;
            SlotStats& counts = stats[s.slot];
            if (isFound) {
                ++counts.found;
                ++foundCount;
                found.emplace_back(x, y);
                if (counts.foundBefore && std::hypot(x - counts.before.x, y - counts.before.y) > kJumpPixels)
                    ++counts.jumps;
                counts.before = {x, y};
            }
            counts.foundBefore = isFound;
            if (builtIn && s.slot < demo::Scene::kBalls) {
                SlotStats& st = stats[s.slot];
                if (scene.ballFullyInside(s.slot, frame)) {
                    ++st.inside;
                    if (isFound) {
                        const cv::Rect box = scene.ballBox(s.slot, frame);
                        const double error = std::hypot(x - box.x * sx, y - box.y * sy);
                        ++st.foundInside;
                        st.errorSum += error;
                        st.errorMax = std::max(st.errorMax, error);
                    }
                } else if (scene.ballOutside(s.slot, frame)) {
                    ++st.outside;
                    st.foundOutside += isFound;
                }
            }
        }
        VexaCalculateMovement(tracker);
        for (size_t i = 0; i < cells.size(); ++i) {
            const cv::Rect& cell = cells[i];
            const int count = VexaGetPixelsNoZero(tracker, cell.x, cell.y, cell.width, cell.height);
            csv << "," << count;
            if (frame > 0) {
                cellTotals[i] += count;
                cellFrames[i] += count > 0;
            }
        }
        csv << "\n";
        if (builtIn) {
            truth << frame;
            for (int ball = 0; ball < demo::Scene::kBalls; ++ball) {
                const cv::Rect box = scene.ballBox(ball, frame);
                const char* where = scene.ballFullyInside(ball, frame) ? "in"
                                    : scene.ballOutside(ball, frame)   ? "out"
                                                                       : "partly";
                truth << "," << where << "," << fixed(box.x * sx, 2) << "," << fixed(box.y * sy, 2);
            }
            truth << "," << scene.blockMoved(frame) << "\n";
        }

        // Overlays: guide lines on the grid, numerals lit for the colours found, a disc at each position.
        for (size_t i = 0; i < std::max(guideX.size(), guideY.size()); i += 2) {
            const int nh = static_cast<int>(std::min<size_t>(2, guideY.size() > i ? guideY.size() - i : 0));
            const int nv = static_cast<int>(std::min<size_t>(2, guideX.size() > i ? guideX.size() - i : 0));
            VexaPaintLines(tracker, nh, nv, nh > 0 ? guideY[i] : 0, nh > 1 ? guideY[i + 1] : 0, nv > 0 ? guideX[i] : 0,
                           nv > 1 ? guideX[i + 1] : 0);
        }
        VexaWriteNumbers(tracker, std::min(foundCount, 4));
        for (const auto& p : found) VexaDrawCircle(tracker, p.x, p.y);

        const cv::Mat annotated = copyOf(VexaGetPicture(tracker, VEXA_PICTURE_FRAME, 0));
        if (annotated.size() == cv::Size(W, H)) video.write(annotated);
        if (sheet.wants(frame)) {
            demo::SheetEntry entry;
            entry.frame = frame;
            entry.annotated = annotated;
            for (const auto& s : slots)
                entry.histograms.push_back(copyOf(VexaGetPicture(tracker, VEXA_PICTURE_SLOT_HISTOGRAM, s.slot)));
            entry.motion = copyOf(VexaGetPicture(tracker, VEXA_PICTURE_MOTION, 0));
            sheet.add(std::move(entry));
        }
        ++frame;
        progress.update(frame);
        if (!window.show(annotated)) break;
    }
    progress.finish();
    const double playSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fflush(stdout);
    VexaFreeWebcam(tracker);
    std::fflush(stdout);
    video.release();
    csv.close();
    if (truth.is_open()) truth.close();
    if (!csv) fail("cannot write tracking.csv", 1);
    if (!sheet.write("contact-sheet.png")) fail("cannot write contact-sheet.png", 1);
    if (builtIn && !options.keepScene) {
        std::error_code ignored;
        fs::remove_all(kSceneFolder, ignored);
    }
    if (frame == 0) fail("no frame came from the input " + quoted(builtIn ? kScenePattern : source.text), 1);

    // Summary.
    const std::string what = builtIn                               ? "the built-in scene"
                             : source.kind == SourceKind::Camera ? "camera " + source.text
                                                                   : quoted(source.text);
    std::printf("vexa-demo: played %d frames of %s at %dx%d in %.1f s (%.0f frames/s)", frame, what.c_str(), W, H,
                playSeconds, frame / std::max(playSeconds, 1e-6));
    if (builtIn) std::printf(", after rendering it in %.1f s", renderSeconds);
    std::printf("\n");
    for (const auto& r : refused) std::printf("  %s: the library refused the calibration point\n", r.c_str());
    bool targetMet = true;
    for (const auto& s : slots) {
        if (builtIn && s.slot < demo::Scene::kBalls) {
            const SlotStats& st = stats[s.slot];
            const double rate = st.inside ? 100.0 * st.foundInside / st.inside : 0.0;
            const double mean = st.foundInside ? st.errorSum / st.foundInside : 0.0;
            std::printf("  slot %d, %s: found in %d of %d frames fully in the picture (%.1f%%), "
                        "mean error %.2f px, largest %.2f px",
                        s.slot, demo::Scene::ballName(s.slot), st.foundInside, st.inside, rate, mean, st.errorMax);
            if (st.outside > 0) std::printf("; found in %d of %d frames out of the picture", st.foundOutside, st.outside);
            std::printf("; in all frames: found in %d of %d (%.1f%%); jumps of more than %.0f px between frames: %d\n",
                        st.found, frame, 100.0 * st.found / frame, kJumpPixels, st.jumps);
            targetMet = targetMet && st.inside > 0 && rate >= 95.0 && st.foundInside > 0 && mean < 3.0;
        } else {
            const SlotStats& st = stats[s.slot];
            std::printf("  slot %d, calibrated at %d,%d: found in %d of %d frames (%.1f%%); jumps of more than %.0f px "
                        "between frames: %d\n",
                        s.slot, s.point.x, s.point.y, st.found, frame, 100.0 * st.found / frame, kJumpPixels, st.jumps);
        }
    }
    size_t busiest = 0;
    for (size_t i = 0; i < cells.size(); ++i)
        if (cellTotals[i] > cellTotals[busiest]) busiest = i;
    const int moving = frame > 1 ? frame - 1 : 1;
    std::printf("  motion: %dx%d grid; busiest cell row %zu column %zu, moving in %d of %d frames "
                "(%.0f pixels a frame)\n",
                options.gridColumns, options.gridRows, busiest / options.gridColumns, busiest % options.gridColumns,
                cellFrames[busiest], moving, static_cast<double>(cellTotals[busiest]) / moving);
    if (builtIn)
        std::printf("  target (each ball found in >= 95%% of the frames fully in the picture, mean error < 3 px): %s\n",
                    targetMet ? "met" : "NOT met");
    std::string out = options.out;
    if (out.back() != '/') out += '/';
    std::printf("outputs in %s: annotated.avi, contact-sheet.png, tracking.csv%s%s\n", out.c_str(),
                builtIn ? ", truth.csv" : "", builtIn && options.keepScene ? ", scene/" : "");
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
