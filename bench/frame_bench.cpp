// SPDX-License-Identifier: MIT
// One player frame through the library, against the same work written plainly
// with OpenCV and against a floor, on the same frames, timed in alternating
// passes in one process so that all see the same machine load. Time is the
// thread's CPU time, with OpenCV on one thread. Run by `make bench`
// (scripts/bench), once per kernel tier.
#include "FakeCamera.h"
#include "PlainOpenCV.h"
#include "arvideo_frames.h"
#include "kernels.h"
#include "scene.h"
#include "vexa.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

using namespace vexa;
using namespace vexa::test;

namespace {

const char* const kHistFiles[kSlots] = {"bench-slot0.xml", "bench-slot1.xml", "bench-slot2.xml", "bench-slot3.xml"};
// Greens, blues, reds, and oranges with purples: the scene's balls and marks, and
// whatever speckle real footage has of them.
const std::vector<int> kSlotBins[kSlots] = {{5, 6}, {10, 11}, {0, 1}, {2, 3, 13, 14}};
constexpr int kMinValue = 10;
constexpr int kMinSaturation = 30;
// A game's size test: blobs wider and taller than 8, narrower than 300 and lower than 220.
constexpr int kMinSide = 8, kMaxWidth = 300, kMaxHeight = 220;
const SlotSettings kSettings{kMaxWidth, kMaxHeight, kMinSide, kMinSide, kMinValue, kMinSaturation};

Bins binsOf(const std::vector<int>& marked) {
    Bins bins{};
    for (int bin : marked) bins[bin] = 400;
    return bins;
}

const char* clipPath(const char* variable) {
    const char* path = std::getenv(variable);
    return path && std::filesystem::is_regular_file(path) ? path : nullptr;
}

// Frames of one source at one camera size (the working size too).
struct Footage {
    std::string name;
    cv::Size size;
    std::vector<cv::Mat> frames;
};

int framesAt(cv::Size size) { return size.width > 1000 ? 16 : 60; }

std::vector<Footage> loadFootage(const std::vector<cv::Size>& sizes) {
    std::vector<std::pair<std::string, std::vector<cv::Mat>>> sources;
    const int wanted = framesAt(sizes.front());
    std::vector<cv::Mat> scene;
    demo::Scene built;
    for (int frame = 0; frame < wanted; ++frame) scene.push_back(built.render(frame));
    sources.emplace_back("scene", std::move(scene));
    for (const auto& [name, variable] : {std::pair{"vtest", "VEXA_BENCH_VTEST"}, std::pair{"box", "VEXA_BENCH_BOX"}}) {
        const char* path = clipPath(variable);
        if (!path) {
            std::fprintf(stderr, "bench: no %s footage (%s unset or not a file); skipped\n", name, variable);
            continue;
        }
        cv::VideoCapture video(path);
        std::vector<cv::Mat> frames;
        cv::Mat frame;
        while (static_cast<int>(frames.size()) < wanted && video.read(frame)) frames.push_back(frame.clone());
        if (frames.empty()) {
            std::fprintf(stderr, "bench: %s could not be read; skipped\n", path);
            continue;
        }
        sources.emplace_back(name, std::move(frames));
    }
    std::vector<Footage> all;
    for (const cv::Size size : sizes) {
        for (const auto& [name, frames] : sources) {
            Footage sized{name, size, {}};
            for (int f = 0; f < std::min<int>(framesAt(size), static_cast<int>(frames.size())); ++f) {
                cv::Mat camera;
                cv::resize(frames[f], camera, size, 0, 0, cv::INTER_LINEAR);
                sized.frames.push_back(camera);
            }
            all.push_back(std::move(sized));
        }
        // The worst case for the blob search: every pixel random.
        Footage noise{"noise", size, {}};
        cv::RNG rng(11);
        for (int frame = 0; frame < 4; ++frame) {
            cv::Mat image(size, CV_8UC3);
            rng.fill(image, cv::RNG::UNIFORM, 0, 256);
            noise.frames.push_back(image);
        }
        all.push_back(std::move(noise));
    }
    return all;
}

std::vector<cv::Rect> grid(cv::Size size) {
    std::vector<cv::Rect> cells;
    for (int cell = 0; cell < 12; ++cell)
        cells.emplace_back((cell % 4) * size.width / 4, (cell / 4) * size.height / 3, size.width / 4, size.height / 3);
    return cells;
}

// The library counts within rectangles up to 640x480 whose corner lies within
// that too, and answers 0 for others, whatever the frame's size.
bool countable(const cv::Rect& cell) {
    return cell.x <= 640 && cell.y <= 480 && cell.width <= 640 && cell.height <= 480;
}

// What a player reads of a frame: each slot's position, then the cells' counts.
using Outputs = std::vector<int>;

// Drives a tracker handle the way a game does each frame after capture: the
// slots, movement and twelve counts; in full also the overlays and the frame
// picture (a player that shows the frame holds its picture, and every tracking
// call and motion calculation then compares the frame with its converted copy).
void playFrame(VexaHandle handle, cv::Size size, int slots, const std::vector<cv::Rect>& cells, Outputs& outputs,
               bool full) {
    int shown = 0;
    int xs[kSlots], ys[kSlots];
    for (int slot = 0; slot < slots; ++slot) {
        VexaCalculateColorBackground(handle, kHistFiles[slot], slot, kMaxWidth, kMaxHeight, kMinSide, kMinSide,
                                     kMinValue, kMinSaturation);
        const int found = VexaGetColorPosition(handle, slot, &xs[shown], &ys[shown]);
        outputs.insert(outputs.end(), {found, found ? xs[shown] : 0, found ? ys[shown] : 0});
        if (found == 1) ++shown;
    }
    VexaCalculateMovement(handle);
    for (const cv::Rect& cell : cells)
        outputs.push_back(VexaGetPixelsNoZero(handle, cell.x, cell.y, cell.width, cell.height));
    if (!full) return;
    VexaPaintLines(handle, 2, 2, size.height / 3, 2 * size.height / 3, size.width / 3, 2 * size.width / 3);
    VexaWriteNumbers(handle, shown);
    for (int i = 0; i < shown; ++i) VexaDrawCircle(handle, xs[i], ys[i]);
    benchmark::DoNotOptimize(VexaGetPicture(handle, 0, 0));
}

double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One way of doing a frame's work.
class Side {
public:
    virtual ~Side() = default;
    // Around each timed run of frames, untimed.
    virtual void begin() {}
    virtual void end() {}
    virtual void frame(const cv::Mat& camera) = 0;
    Outputs outputs;
    std::vector<double> ms;  // per frame, one a pass
};

// A tracker on an in-memory camera that hands it frames at camera size.
class Player : public Side {
public:
    Player(cv::Size size, int slots, bool full) : size_(size), slots_(slots), full_(full), cells_(grid(size)) {
        VexaInitializeWebcam(handle_, 0, 0, 0);
    }
    ~Player() override { VexaFreeWebcam(handle_); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void frame(const cv::Mat& camera) override {
        feed_->frames.push_back(camera);
        VexaCaptureFrame(handle_, size_.width, size_.height);
        playFrame(handle_, size_, slots_, cells_, outputs, full_);
    }

private:
    const cv::Size size_;
    const int slots_;
    const bool full_;
    const std::vector<cv::Rect> cells_;
    std::shared_ptr<FakeFeed> feed_ = std::make_shared<FakeFeed>();
    Tracker tracker_{fakeCamera(feed_)};
    VexaHandle handle_ = reinterpret_cast<VexaHandle>(&tracker_);
};

// A tracker on back-end 1 whose video library is fed the decoded frames at
// camera size: the library's 4-byte buffer, then the capture. The process has
// one stream, so each run of frames opens it and closes it after.
class StreamPlayer : public Side {
public:
    StreamPlayer(cv::Size size, int slots) : size_(size), slots_(slots), cells_(grid(size)) {}
    ~StreamPlayer() override { VexaDestroy(handle_); }
    StreamPlayer(const StreamPlayer&) = delete;
    StreamPlayer& operator=(const StreamPlayer&) = delete;

    void begin() override {
        capturing_ = 0;
        captured_ = 0;
        video::offerFrames(
            [this](cv::Mat& frame) {
                frame = next_;
                return !frame.empty();
            },
            size_.width, size_.height);
        if (VexaInitializeWebcam(handle_, 1, 0, 0) != 0) {
            std::fprintf(stderr, "bench: back-end 1 did not open on the frames\n");
            std::exit(1);
        }
    }
    void end() override {
        // Its "stop capture video" line is no part of the report.
        std::fflush(stdout);
        const int out = dup(1), nowhere = open("/dev/null", O_WRONLY);
        dup2(nowhere, 1);
        VexaFreeWebcam(handle_);
        std::fflush(stdout);
        if (captured_) captureMs_.push_back(capturing_ / captured_);
        dup2(out, 1);
        close(nowhere);
        close(out);
    }
    void frame(const cv::Mat& camera) override {
        next_ = camera;
        const double start = threadMilliseconds();
        if (VexaCaptureFrame(handle_, size_.width, size_.height) != 1) {
            std::fprintf(stderr, "bench: back-end 1 delivered no frame\n");
            std::exit(1);
        }
        capturing_ += threadMilliseconds() - start;
        ++captured_;
        playFrame(handle_, size_, slots_, cells_, outputs, false);
    }
    // The capture's part of a frame: the median of the timed runs (the first run warms up).
    double captureMs() const { return captureMs_.size() > 1 ? median({captureMs_.begin() + 1, captureMs_.end()}) : 0; }

private:
    const cv::Size size_;
    const int slots_;
    const std::vector<cv::Rect> cells_;
    cv::Mat next_;
    double capturing_ = 0;
    long captured_ = 0;
    std::vector<double> captureMs_;
    VexaHandle handle_ = VexaCreate();
};

// The plain OpenCV reference on the same frames: lean, or with every output
// and the overlays (the benchmark's earlier baseline).
class Plain : public Side {
public:
    Plain(cv::Size size, int slots, bool lean)
        : size_(size), slots_(slots), lean_(lean), cells_(grid(size)), plain_(lean) {}

    void frame(const cv::Mat& camera) override {
        plain_.show(camera);
        int shown = 0;
        cv::Point centres[kSlots];
        for (int slot = 0; slot < slots_; ++slot) {
            plain_.track(slot, binsOf(kSlotBins[slot]), kSettings);
            const int found = plain_.found[slot];
            outputs.insert(outputs.end(), {found, found ? plain_.x[slot] : 0, found ? plain_.y[slot] : 0});
            if (found) centres[shown++] = {plain_.x[slot], plain_.y[slot]};
        }
        plain_.movement();
        for (const cv::Rect& cell : cells_)
            outputs.push_back(countable(cell) ? cv::countNonZero(plain_.motionMask(cell)) : 0);
        if (!lean_) overlays(shown, centres);
        benchmark::DoNotOptimize(plain_.frame.data);
    }

private:
    // The library's lines, corner numerals and discs.
    void overlays(int shown, const cv::Point* centres) {
        cv::Mat& frame = plain_.frame;
        const cv::Scalar red(0, 0, 255), green(0, 255, 0), blue(255, 0, 0);
        for (int line : {size_.height / 3, 2 * size_.height / 3}) cv::line(frame, {0, line}, {size_.width, line}, red);
        for (int line : {size_.width / 3, 2 * size_.width / 3}) cv::line(frame, {line, 0}, {line, size_.height}, red);
        const int w = size_.width, h = size_.height;
        const std::pair<const char*, cv::Point> numerals[] = {
            {"I", {40, h - 60}}, {"II", {w - 60, h - 60}}, {"III", {w - 60, 40}}, {"IIII", {40, 40}}};
        for (int rank = 0; rank < 4; ++rank)
            cv::putText(frame, numerals[rank].first, numerals[rank].second, cv::FONT_HERSHEY_PLAIN, 4.0,
                        rank < shown ? green : blue, 5);
        for (int i = 0; i < shown; ++i) cv::circle(frame, centres[i], 5, red, cv::FILLED);
    }

    const cv::Size size_;
    const int slots_;
    const bool lean_;
    const std::vector<cv::Rect> cells_;
    PlainTracker plain_;
};

// The floor F: one copy of the camera frame and one HSV conversion of it.
class Floor : public Side {
public:
    void frame(const cv::Mat& camera) override {
        camera.copyTo(frame_);
        cv::cvtColor(frame_, hsv_, cv::COLOR_BGR2HSV);
        benchmark::DoNotOptimize(hsv_.data);
    }

private:
    cv::Mat frame_, hsv_;
};

double millisecondsPerFrame(Side& side, const std::vector<cv::Mat>& frames) {
    side.begin();
    const double start = threadMilliseconds();
    for (const cv::Mat& frame : frames) side.frame(frame);
    const double ms = (threadMilliseconds() - start) / static_cast<double>(frames.size());
    side.end();
    return ms;
}

// The median of the passes' ratios, with their least and greatest.
struct Ratio {
    double median, low, high;
};

Ratio ratioOf(const std::vector<double>& top, const std::vector<double>& bottom) {
    std::vector<double> ratios;
    for (size_t i = 0; i < top.size() && i < bottom.size(); ++i) ratios.push_back(top[i] / bottom[i]);
    if (ratios.empty()) return {0, 0, 0};
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    return {median(ratios), *low, *high};
}

// The sides of one case, timed in turn.
struct Case {
    std::string name;
    const std::vector<cv::Mat>* frames;
    std::unique_ptr<Side> library, lean, floor, full, old;
    std::unique_ptr<StreamPlayer> stream;  // the library on back-end 1
    // The same on the frames already in 4-byte pixels, as a camera driver hands
    // them: without the video library's conversion of decoded frames.
    std::unique_ptr<StreamPlayer> cameraStream;
    std::vector<cv::Mat> fourByteFrames;
    std::vector<Side*> sides() const {
        std::vector<Side*> all;
        for (Side* side : {library.get(), lean.get(), floor.get(), full.get(), old.get(),
                           static_cast<Side*>(stream.get()), static_cast<Side*>(cameraStream.get())})
            if (side) all.push_back(side);
        return all;
    }
    const std::vector<cv::Mat>& framesOf(const Side* side) const {
        return side == cameraStream.get() ? fourByteFrames : *frames;
    }
};

size_t residentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long pages = 0, resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Resident memory of the player loop over 10,000 frames: it must stay flat.
void memoryOverFrames(const Footage& footage) {
    Player player(footage.size, kSlots, true);
    size_t atThousand = 0, peak = 0;
    for (int frame = 1; frame <= 10000; ++frame) {
        player.frame(footage.frames[frame % footage.frames.size()]);
        player.outputs.clear();
        if (frame == 1000) atThousand = residentBytes();
        if (frame >= 1000) peak = std::max(peak, residentBytes());
    }
    std::printf("memory (%s %dx%d): resident %.2f MB after 1,000 frames, %.2f MB after 10,000 (peak %.2f MB)\n",
                footage.name.c_str(), footage.size.width, footage.size.height, atThousand / 1048576.0,
                residentBytes() / 1048576.0, peak / 1048576.0);
}

// What a game waits for per frame when back-end 1 decodes the clip itself:
// the capture (decoding, 4-byte conversion, resize) and the player frame.
void endToEnd(const char* clip, cv::Size size) {
    // OpenCV's writer spells whatever the clip's name holds as the settings file needs it.
    cv::FileStorage settings(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    settings << "source" << std::string(clip) << "loop" << 1;
    writeFile("WDM_camera_flipV.xml", settings.releaseAndGetString());
    VexaHandle handle = VexaCreate();
    if (!handle || VexaInitializeWebcam(handle, 1, 0, 0) != 0) {
        std::printf("end to end: back-end 1 could not open %s\n", clip);
        if (handle) VexaDestroy(handle);
        return;
    }
    const std::vector<cv::Rect> cells = grid(size);
    Outputs outputs;
    using Clock = std::chrono::steady_clock;
    Clock::duration capturing{}, playing{};
    constexpr int kWarm = 20, kTimed = 300;
    for (int frame = 0; frame < kWarm + kTimed; ++frame) {
        const auto start = Clock::now();
        int attempts = 0;
        while (VexaCaptureFrame(handle, size.width, size.height) != 1)
            if (++attempts == 1000) {
                std::printf("end to end: back-end 1 stopped delivering frames\n");
                VexaFreeWebcam(handle);
                VexaDestroy(handle);
                return;
            }
        const auto captured = Clock::now();
        playFrame(handle, size, kSlots, cells, outputs, true);
        outputs.clear();
        if (frame < kWarm) continue;
        capturing += captured - start;
        playing += Clock::now() - captured;
    }
    VexaFreeWebcam(handle);
    VexaDestroy(handle);
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / kTimed; };
    std::printf(
        "end to end (wall clock), back-end 1 decoding vtest.avi, %dx%d, 4 slots: %.3f ms a frame (capture "
        "%.3f, tracking and outputs %.3f)\n",
        size.width, size.height, ms(capturing + playing), ms(capturing), ms(playing));
}

// The processor features OpenCV and the library use here (OPENCV_CPU_DISABLE counts).
std::string features() {
    std::string line;
    for (const auto& [name, feature] : {std::pair{"SSE4.1", CV_CPU_SSE4_1}, std::pair{"AVX2", CV_CPU_AVX2}})
        line += std::string(" ") + name + (cv::checkHardwareSupport(feature) ? "+" : "-");
    return line;
}

}  // namespace

// Arguments: --passes=N (default 7), --filter=TEXT (cases whose name holds it),
// --library-only (the library alone: for a profiler), --no-old (without the
// earlier baseline and the library's full frame), --no-backend1 (without the
// library on back-end 1), --backend1-only (the library on back-end 1 alone).
int main(int argc, char** argv) {
    int passes = 7;
    std::string filter;
    bool libraryOnly = false, old = true, backendOne = true, backendOneOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--passes=", 0) == 0) {
            passes = std::max(1, std::atoi(argument.c_str() + 9));
        } else if (argument.rfind("--filter=", 0) == 0) {
            filter = argument.substr(9);
        } else if (argument == "--library-only") {
            libraryOnly = true;
        } else if (argument == "--no-old") {
            old = false;
        } else if (argument == "--no-backend1") {
            backendOne = false;
        } else if (argument == "--backend1-only") {
            backendOneOnly = libraryOnly = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--passes=N] [--filter=TEXT] [--library-only] [--no-old] [--no-backend1] "
                         "[--backend1-only]\n",
                         argv[0]);
            return 1;
        }
    }
    // Thread CPU time counts only this thread's work.
    cv::setNumThreads(1);
#ifdef __GLIBC__
    // Back-end 1's stream is opened anew for each run of frames: its buffers come
    // back from the heap rather than as fresh pages, as they would in a game that
    // keeps its stream open.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    ScratchFolder folder;
    for (int slot = 0; slot < kSlots; ++slot)
        writeFile(kHistFiles[slot], histogramFile(std::set<int>(kSlotBins[slot].begin(), kSlotBins[slot].end())));
    const auto written = std::chrono::steady_clock::now();

    const std::vector<Footage> footage = loadFootage({cv::Size(640, 480), cv::Size(1920, 1080)});
    // A game calibrates before it plays: the tracker reads a histogram file
    // again at every call while its times lie within the last three seconds
    // (a rewrite within one tick of a coarse clock must still be seen), so
    // the timing starts once the files are older than that.
    std::this_thread::sleep_until(written + std::chrono::milliseconds(3500));
    std::vector<Case> cases;
    for (const Footage& clip : footage)
        for (int slots : {1, 4}) {
            const cv::Size size = clip.size;
            const std::string name = clip.name + "/" + std::to_string(size.width) + "x" + std::to_string(size.height) +
                                     "/" + std::to_string(slots) + "slot" + (slots > 1 ? "s" : "");
            if (name.find(filter) == std::string::npos) continue;
            Case c;
            c.name = name;
            c.frames = &clip.frames;
            c.library = std::make_unique<Player>(size, slots, false);
            // Back-end 1 on the clips; the noise is the blob search's case, not the capture's.
            if (clip.name != "noise" && (backendOne || backendOneOnly)) {
                c.stream = std::make_unique<StreamPlayer>(size, slots);
                c.cameraStream = std::make_unique<StreamPlayer>(size, slots);
                for (const cv::Mat& frame : clip.frames) {
                    cv::Mat bgra;
                    cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
                    c.fourByteFrames.push_back(bgra);
                }
            }
            if (backendOneOnly) {
                if (!c.stream) continue;
                c.library.reset();
            }
            if (!libraryOnly) {
                c.lean = std::make_unique<Plain>(size, slots, true);
                c.floor = std::make_unique<Floor>();
                // The earlier baseline's contour drawing takes seconds on a noise frame this large.
                if (old && !(clip.name == "noise" && size.width > 1000)) {
                    c.full = std::make_unique<Player>(size, slots, true);
                    c.old = std::make_unique<Plain>(size, slots, false);
                }
            }
            cases.push_back(std::move(c));
        }

    // A first untimed pass warms caches and lets every side make its buffers;
    // then each pass times every case's sides back to back, starting with a
    // different one each pass.
    for (int pass = 0; pass <= passes; ++pass)
        for (Case& c : cases) {
            const std::vector<Side*> sides = c.sides();
            for (size_t k = 0; k < sides.size(); ++k) {
                Side& side = *sides[(k + pass) % sides.size()];
                const double ms = millisecondsPerFrame(side, c.framesOf(&side));
                if (pass > 0) side.ms.push_back(ms);
            }
        }

    std::printf(
        "Thread CPU time per frame, OpenCV on one thread; median of %d alternating passes (spread of the "
        "passes' ratios)\n",
        passes);
    std::printf("kernels: %s; processor as OpenCV sees it:%s; nproc %d\n", kernels::chosen().name, features().c_str(),
                cv::getNumberOfCPUs());
    std::printf(
        "library: capture, slots, positions, movement, 12 counts. lean: the same outputs with plain OpenCV.\n"
        "F: one copy of the camera frame and one HSV conversion. full: the library with overlays and the held\n"
        "frame picture; old: the earlier baseline (HSV per slot, every picture, filled contours, overlays).\n");
    std::printf("%-24s %8s %8s %8s %21s %21s %4s %8s %8s %6s\n", "footage/size/slots", "lib ms", "lean ms", "F ms",
                "lib/lean", "lib/F", "same", "full ms", "old ms", "ratio");
    for (const Case& c : cases) {
        if (!c.library) continue;
        const double library = median(c.library->ms);
        if (libraryOnly) {
            std::printf("%-24s %8.3f\n", c.name.c_str(), library);
            continue;
        }
        const Ratio lean = ratioOf(c.library->ms, c.lean->ms), floor = ratioOf(c.library->ms, c.floor->ms);
        const bool same = c.library->outputs == c.lean->outputs && (!c.old || c.full->outputs == c.old->outputs);
        std::printf("%-24s %8.3f %8.3f %8.3f %6.3f (%5.3f..%5.3f) %6.3f (%5.3f..%5.3f) %4s", c.name.c_str(), library,
                    median(c.lean->ms), median(c.floor->ms), lean.median, lean.low, lean.high, floor.median, floor.low,
                    floor.high, same ? "yes" : "NO");
        if (c.old)
            std::printf(" %8.3f %8.3f %6.3f\n", median(c.full->ms), median(c.old->ms),
                        ratioOf(c.full->ms, c.old->ms).median);
        else
            std::printf(" %8s %8s %6s\n", "-", "-", "-");
    }
    std::printf(
        "back-end 1: the library with its video library fed the decoded frames (its conversion to its 4-byte\n"
        "buffer, then the capture); capture: its share. same: its outputs equal the lean version's (or back-end\n"
        "0's). Rows marked \"4-byte\": the same fed frames already in 4-byte pixels, as a camera hands them (no\n"
        "conversion in the video library; lean and F still take the 3-byte frames).\n");
    std::printf("%-31s %8s %8s %8s %8s %21s %21s %4s\n", "footage/size/slots", "b1 ms", "capture", "lean ms", "F ms",
                "b1/lean", "b1/F", "same");
    std::vector<std::pair<const Case*, const StreamPlayer*>> streams;
    for (const Case& c : cases)
        if (c.stream) streams.push_back({&c, c.stream.get()});
    for (const Case& c : cases)
        if (c.cameraStream) streams.push_back({&c, c.cameraStream.get()});
    for (const auto& [at, streamAt] : streams) {
        const Case& c = *at;
        const StreamPlayer& stream = *streamAt;
        const std::string name = c.name + (streamAt == c.cameraStream.get() ? " 4-byte" : "");
        if (!c.lean) {
            const bool same = !c.library || stream.outputs == c.library->outputs;
            std::printf("%-31s %8.3f %8.3f %8s %8s %21s %21s %4s\n", name.c_str(), median(stream.ms),
                        stream.captureMs(), "-", "-", "-", "-", same ? "yes" : "NO");
            continue;
        }
        const Ratio lean = ratioOf(stream.ms, c.lean->ms), floor = ratioOf(stream.ms, c.floor->ms);
        std::printf("%-31s %8.3f %8.3f %8.3f %8.3f %6.3f (%5.3f..%5.3f) %6.3f (%5.3f..%5.3f) %4s\n", name.c_str(),
                    median(stream.ms), stream.captureMs(), median(c.lean->ms), median(c.floor->ms), lean.median,
                    lean.low, lean.high, floor.median, floor.low, floor.high,
                    stream.outputs == c.lean->outputs ? "yes" : "NO");
    }
    if (std::getenv("VEXA_BENCH_NO_END") == nullptr && (filter.empty() || filter == "end")) {
        if (const char* vtest = clipPath("VEXA_BENCH_VTEST")) {
            endToEnd(vtest, {640, 480});
            endToEnd(vtest, {1920, 1080});
        }
    }
    if (std::getenv("VEXA_BENCH_NO_MEMORY") == nullptr && filter.empty()) {
        for (const Footage& clip : footage)
            if (clip.name == "box" && clip.size.width == 640) memoryOverFrames(clip);
    }
    return 0;
}
