// One player frame through the library, and the same work done plainly with
// OpenCV on the same frames, timed in alternating passes in one process so that
// both see the same machine load. Run by `make bench` (scripts/bench).
#include "FakeCamera.h"
#include "scene.h"
#include "vexa.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace vexa;
using namespace vexa::test;

namespace {

constexpr int kFrames = 120;
constexpr int kNoiseFrames = 6;
const char* const kHistFiles[kSlots] = {"bench-slot0.xml", "bench-slot1.xml", "bench-slot2.xml", "bench-slot3.xml"};
// Greens, blues, reds, and oranges with purples: the scene's balls and marks, and
// whatever speckle real footage has of them.
const std::vector<int> kSlotBins[kSlots] = {{5, 6}, {10, 11}, {0, 1}, {2, 3, 13, 14}};
constexpr int kMinValue = 10;
constexpr int kMinSaturation = 30;
// A game's size test: blobs wider and taller than 8, narrower than 300 and lower than 220.
constexpr int kMinSide = 8, kMaxWidth = 300, kMaxHeight = 220;

cv::Mat histogramBins(const std::vector<int>& marked) {
    cv::Mat bins = cv::Mat::zeros(16, 1, CV_32F);
    for (int bin : marked) bins.at<float>(bin) = 400.0f;
    return bins;
}

const char* clipPath(const char* variable) {
    const char* path = std::getenv(variable);
    return path && std::filesystem::is_regular_file(path) ? path : nullptr;
}

struct Footage {
    std::string name;
    std::vector<cv::Mat> frames;  // camera size
};

std::vector<Footage> loadFootage() {
    std::vector<Footage> all;
    Footage scene{"scene", {}};
    demo::Scene built;
    for (int frame = 0; frame < kFrames; ++frame) scene.frames.push_back(built.render(frame));
    all.push_back(std::move(scene));

    for (const auto& [name, variable] : {std::pair{"vtest", "VEXA_BENCH_VTEST"}, std::pair{"box", "VEXA_BENCH_BOX"}}) {
        const char* path = clipPath(variable);
        if (!path) {
            std::fprintf(stderr, "bench: no %s footage (%s unset or not a file); skipped\n", name, variable);
            continue;
        }
        cv::VideoCapture video(path);
        Footage clip{name, {}};
        cv::Mat frame;
        while (static_cast<int>(clip.frames.size()) < kFrames && video.read(frame)) clip.frames.push_back(frame.clone());
        if (clip.frames.empty()) {
            std::fprintf(stderr, "bench: %s could not be read; skipped\n", path);
            continue;
        }
        all.push_back(std::move(clip));
    }
    // The worst case for the blob search: every pixel random. Few frames, as
    // the baseline's contour drawing takes a quarter of a second on one.
    Footage noise{"noise", {}};
    cv::RNG rng(11);
    for (int frame = 0; frame < kNoiseFrames; ++frame) {
        cv::Mat image(480, 640, CV_8UC3);
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        noise.frames.push_back(image);
    }
    all.push_back(std::move(noise));
    return all;
}

std::vector<cv::Rect> grid(cv::Size size) {
    std::vector<cv::Rect> cells;
    for (int cell = 0; cell < 12; ++cell)
        cells.emplace_back((cell % 4) * size.width / 4, (cell / 4) * size.height / 3, size.width / 4, size.height / 3);
    return cells;
}

// Drives a tracker handle the way a game does each frame after capture:
// the slots, movement, twelve counts, overlays and the frame picture.
// A player that shows the frame holds its picture, and every tracking call
// and motion calculation then compares the frame with its converted copy.
void playFrame(VexaHandle handle, cv::Size size, int slots, const std::vector<cv::Rect>& cells, long& found,
               long& moving, bool holdsFrame = true) {
    int shown = 0;
    int xs[kSlots], ys[kSlots];
    for (int slot = 0; slot < slots; ++slot) {
        VexaCalculateColorBackground(handle, kHistFiles[slot], slot, kMaxWidth, kMaxHeight, kMinSide, kMinSide,
                                     kMinValue, kMinSaturation);
        if (VexaGetColorPosition(handle, slot, &xs[shown], &ys[shown]) == 1) ++shown;
    }
    found += shown;
    VexaCalculateMovement(handle);
    for (const cv::Rect& cell : cells) moving += VexaGetPixelsNoZero(handle, cell.x, cell.y, cell.width, cell.height);
    VexaPaintLines(handle, 2, 2, size.height / 3, 2 * size.height / 3, size.width / 3, 2 * size.width / 3);
    VexaWriteNumbers(handle, shown);
    for (int i = 0; i < shown; ++i) VexaDrawCircle(handle, xs[i], ys[i]);
    if (holdsFrame) benchmark::DoNotOptimize(VexaGetPicture(handle, 0, 0));
}

// A tracker on an in-memory camera that hands it frames at camera size.
class Player {
public:
    Player(cv::Size size, int slots, bool holdsFrame = true)
        : size_(size), slots_(slots), holdsFrame_(holdsFrame), cells_(grid(size)) {
        VexaInitializeWebcam(handle_, 0, 0, 0);
    }
    ~Player() { VexaFreeWebcam(handle_); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    void frame(const cv::Mat& camera) {
        feed_->frames.push_back(camera);
        VexaCaptureFrame(handle_, size_.width, size_.height);
        playFrame(handle_, size_, slots_, cells_, found, moving, holdsFrame_);
    }
    long found = 0, moving = 0;

private:
    const cv::Size size_;
    const int slots_;
    const bool holdsFrame_;
    const std::vector<cv::Rect> cells_;
    std::shared_ptr<FakeFeed> feed_ = std::make_shared<FakeFeed>();
    Tracker tracker_{fakeCamera(feed_)};
    VexaHandle handle_ = reinterpret_cast<VexaHandle>(&tracker_);
};

// The same work written the plain way: nearest resize, per slot an HSV
// conversion, in-range mask, back projection, scene histogram, AND, a contour
// search with the bounding-rectangle loop, the red mark, the projection as a
// colour picture and both histogram pictures; grey difference, threshold and a
// filled contour drawing for motion; the counts, lines, numerals and discs.
class Baseline {
public:
    Baseline(cv::Size size, int slots) : size_(size), slots_(slots), cells_(grid(size)) {
        for (int slot = 0; slot < kSlots; ++slot) {
            histograms_[slot] = histogramBins(kSlotBins[slot]);
            slotPicture_[slot] = cv::Mat::zeros(200, 320, CV_8UC3);
        }
        scenePicture_ = cv::Mat::zeros(200, 320, CV_8UC3);
    }

    void frame(const cv::Mat& camera) {
        cv::resize(camera, frame_, size_, 0, 0, cv::INTER_NEAREST);
        const int channel = 0, bins = 16;
        const float hueRange[] = {0.0f, 180.0f};
        const float* ranges[] = {hueRange};
        cv::Point centres[kSlots];
        int shown = 0;
        for (int slot = 0; slot < slots_; ++slot) {
            cv::cvtColor(frame_, hsv_, cv::COLOR_BGR2HSV);
            cv::inRange(hsv_, cv::Scalar(0, kMinSaturation, kMinValue), cv::Scalar(179, 255, 255), mask_);
            cv::extractChannel(hsv_, hue_, 0);
            cv::calcBackProject(&hue_, 1, &channel, histograms_[slot], projection_, ranges, 1.0, true);
            cv::calcHist(&hue_, 1, &channel, mask_, sceneHist_, 1, &bins, ranges, true, false);
            cv::bitwise_and(projection_, mask_, projection_);
            projection_.copyTo(scratch_);
            cv::findContours(scratch_, contours_, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
            int best = 10000, referenceX = 0, referenceY = 0;
            cv::Rect picked;
            for (const auto& contour : contours_) {
                const cv::Rect r = cv::boundingRect(contour);
                if (!(kMinSide < r.width && r.width < kMaxWidth && kMinSide < r.height && r.height < kMaxHeight))
                    continue;
                const double dx = r.x - referenceX, dy = r.y - referenceY;
                const int distance = static_cast<int>(std::sqrt(dx * dx + dy * dy));
                if (distance >= best) continue;
                best = distance;
                referenceX = r.x;
                referenceY = r.y;
                picked = r;
            }
            cv::cvtColor(projection_, view_, cv::COLOR_GRAY2BGR);
            if (best < 10000) {
                const cv::Point far(picked.x + picked.width, picked.y + picked.height);
                cv::rectangle(frame_, picked.tl(), far, cv::Scalar(0, 0, 255), 3);
                cv::rectangle(view_, picked.tl(), far, cv::Scalar(0, 0, 255), 3);
                centres[shown++] = picked.tl();
            }
            scenePicture_.setTo(0);
            drawHistogram(histograms_[slot], slotPicture_[slot]);
            drawHistogram(sceneHist_, scenePicture_);
        }
        found += shown;
        cv::cvtColor(frame_, grey_, cv::COLOR_BGR2GRAY);
        if (previousGrey_.size() != grey_.size()) grey_.copyTo(previousGrey_);
        cv::absdiff(grey_, previousGrey_, difference_);
        cv::threshold(difference_, difference_, 100, 255, cv::THRESH_BINARY);
        cv::findContours(difference_, contours_, hierarchy_, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
        motionMask_.create(size_, CV_8UC1);
        motionMask_.setTo(0);
        if (!contours_.empty())
            cv::drawContours(motionMask_, contours_, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8, hierarchy_);
        for (const cv::Rect& cell : cells_) moving += cv::countNonZero(motionMask_(cell));
        cv::swap(grey_, previousGrey_);
        const cv::Scalar red(0, 0, 255), green(0, 255, 0);
        for (int line : {size_.height / 3, 2 * size_.height / 3})
            cv::line(frame_, {0, line}, {size_.width, line}, red);
        for (int line : {size_.width / 3, 2 * size_.width / 3})
            cv::line(frame_, {line, 0}, {line, size_.height}, red);
        // The library's corner numerals and discs.
        const cv::Scalar blue(255, 0, 0);
        const int w = size_.width, h = size_.height;
        const std::pair<const char*, cv::Point> numerals[] = {
            {"I", {40, h - 60}}, {"II", {w - 60, h - 60}}, {"III", {w - 60, 40}}, {"IIII", {40, 40}}};
        for (int rank = 0; rank < 4; ++rank)
            cv::putText(frame_, numerals[rank].first, numerals[rank].second, cv::FONT_HERSHEY_PLAIN, 4.0,
                        rank < shown ? green : blue, 5);
        for (int i = 0; i < shown; ++i) cv::circle(frame_, centres[i], 5, red, cv::FILLED);
        benchmark::DoNotOptimize(frame_.data);
    }
    long found = 0, moving = 0;

private:
    static void drawHistogram(const cv::Mat& histogram, cv::Mat& picture) {
        const int barWidth = picture.cols / 16;
        for (int bin = 0; bin < 16; ++bin) {
            const int height = cvRound(histogram.at<float>(bin) * picture.rows / 255.0);
            cv::rectangle(picture, {bin * barWidth, picture.rows}, {(bin + 1) * barWidth, picture.rows - height},
                          cv::Scalar(bin * 16, 255 - bin * 16, 128), cv::FILLED);
        }
    }

    const cv::Size size_;
    const int slots_;
    const std::vector<cv::Rect> cells_;
    cv::Mat histograms_[kSlots], slotPicture_[kSlots], scenePicture_;
    cv::Mat frame_, hsv_, mask_, hue_, projection_, scratch_, view_, sceneHist_, grey_, previousGrey_, difference_,
        motionMask_;
    std::vector<std::vector<cv::Point>> contours_;
    std::vector<cv::Vec4i> hierarchy_;
};

struct Case {
    std::string name;
    const std::vector<cv::Mat>* frames;
    std::unique_ptr<Player> library;
    std::unique_ptr<Baseline> baseline;
    // The same player never asking for the frame's picture: the difference is the held frame's check.
    std::unique_ptr<Player> unheld;
    std::vector<double> libraryMs, baselineMs, unheldMs;
};

template <typename Side>
double millisecondsPerFrame(Side& side, const std::vector<cv::Mat>& frames) {
    const auto start = std::chrono::steady_clock::now();
    for (const cv::Mat& frame : frames) side.frame(frame);
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(frames.size());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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
    Player player({320, 240}, kSlots);
    size_t atThousand = 0, peak = 0;
    for (int frame = 1; frame <= 10000; ++frame) {
        player.frame(footage.frames[frame % footage.frames.size()]);
        if (frame == 1000) atThousand = residentBytes();
        if (frame >= 1000) peak = std::max(peak, residentBytes());
    }
    std::printf("memory (%s 320x240): resident %.2f MB after 1,000 frames, %.2f MB after 10,000 (peak %.2f MB)\n",
                footage.name.c_str(), atThousand / 1048576.0, residentBytes() / 1048576.0, peak / 1048576.0);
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
    long found = 0, moving = 0;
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
        playFrame(handle, size, kSlots, cells, found, moving);
        if (frame < kWarm) continue;
        capturing += captured - start;
        playing += Clock::now() - captured;
    }
    VexaFreeWebcam(handle);
    VexaDestroy(handle);
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / kTimed; };
    std::printf("end to end, back-end 1 decoding vtest.avi, %dx%d, 4 slots: %.3f ms a frame (capture %.3f, "
                "tracking and outputs %.3f)\n",
                size.width, size.height, ms(capturing + playing), ms(capturing), ms(playing));
}

}  // namespace

// Arguments: --passes=N (default 7), --filter=TEXT (cases whose name holds it),
// --library-only (no baseline and no ratio: for a profiler).
int main(int argc, char** argv) {
    int passes = 7;
    std::string filter;
    bool libraryOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--passes=", 0) == 0) {
            passes = std::max(1, std::atoi(argument.c_str() + 9));
        } else if (argument.rfind("--filter=", 0) == 0) {
            filter = argument.substr(9);
        } else if (argument == "--library-only") {
            libraryOnly = true;
        } else {
            std::fprintf(stderr, "usage: %s [--passes=N] [--filter=TEXT] [--library-only]\n", argv[0]);
            return 1;
        }
    }
    ScratchFolder folder;
    for (int slot = 0; slot < kSlots; ++slot) writeFile(kHistFiles[slot], histogramFile(std::set<int>(kSlotBins[slot].begin(), kSlotBins[slot].end())));
    const auto written = std::chrono::steady_clock::now();

    const std::vector<Footage> footage = loadFootage();
    // A game calibrates before it plays: the tracker reads a histogram file
    // again at every call while its times lie within the last three seconds
    // (a rewrite within one tick of a coarse clock must still be seen), so
    // the timing starts once the files are older than that.
    std::this_thread::sleep_until(written + std::chrono::milliseconds(3500));
    std::vector<Case> cases;
    for (const Footage& clip : footage)
        for (const cv::Size size : {cv::Size(320, 240), cv::Size(640, 480)})
            for (int slots : {4, 1}) {
                const std::string name = clip.name + "/" + std::to_string(size.width) + "x" +
                                         std::to_string(size.height) + "/" + std::to_string(slots) + "slot" +
                                         (slots > 1 ? "s" : "");
                if (name.find(filter) == std::string::npos) continue;
                cases.push_back({name, &clip.frames, std::make_unique<Player>(size, slots),
                                 std::make_unique<Baseline>(size, slots), std::make_unique<Player>(size, slots, false),
                                 {}, {}, {}});
            }

    // A first untimed pass warms caches and lets both sides make their buffers;
    // then each pass times every case's library and baseline back to back,
    // alternating which goes first.
    for (int pass = 0; pass <= passes; ++pass)
        for (Case& c : cases) {
            const bool libraryFirst = pass % 2 == 0;
            double library = 0, baseline = 0;
            if (libraryFirst) library = millisecondsPerFrame(*c.library, *c.frames);
            if (!libraryOnly) baseline = millisecondsPerFrame(*c.baseline, *c.frames);
            if (!libraryFirst) library = millisecondsPerFrame(*c.library, *c.frames);
            const double unheld = millisecondsPerFrame(*c.unheld, *c.frames);
            if (pass == 0) continue;
            c.libraryMs.push_back(library);
            c.baselineMs.push_back(baseline);
            c.unheldMs.push_back(unheld);
        }

    std::printf("Time per frame, median of %d interleaved passes of %d frames each (noise: %d), nproc %d\n", passes,
                kFrames, kNoiseFrames, cv::getNumberOfCPUs());
    std::printf("%-26s %11s %12s %7s %16s %7s %10s\n", "footage/size/slots", "library ms", "baseline ms", "ratio",
                "ratio min..max", "same", "unheld ms");
    for (const Case& c : cases) {
        if (libraryOnly) {
            std::printf("%-26s %11.3f %52.3f\n", c.name.c_str(), median(c.libraryMs), median(c.unheldMs));
            continue;
        }
        std::vector<double> ratios;
        for (size_t i = 0; i < c.libraryMs.size(); ++i) ratios.push_back(c.libraryMs[i] / c.baselineMs[i]);
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        // The library and the baseline found colours in as many frames.
        const bool same = c.library->found == c.baseline->found;
        std::printf("%-26s %11.3f %12.3f %7.3f %7.3f..%-7.3f %7s %10.3f\n", c.name.c_str(), median(c.libraryMs),
                    median(c.baselineMs), median(c.libraryMs) / median(c.baselineMs), *low, *high,
                    same ? "yes" : "NO", median(c.unheldMs));
    }
    if (filter.empty() || filter == "end") {
        if (const char* vtest = clipPath("VEXA_BENCH_VTEST")) {
            endToEnd(vtest, {320, 240});
            endToEnd(vtest, {640, 480});
        }
    }
    if (std::getenv("VEXA_BENCH_NO_MEMORY") == nullptr && filter.empty()) {
        for (const Footage& clip : footage)
            if (clip.name == "box") memoryOverFrames(clip);
    }
    return 0;
}
