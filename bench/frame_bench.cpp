// One player frame through the library, and the same OpenCV operations done
// plainly on the same frames, at two working sizes and on every footage there
// is. Run by `make bench` (scripts/bench).
#include "FakeCamera.h"
#include "scene.h"
#include "vexa.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vexa;
using namespace vexa::test;

namespace {

constexpr int kFrames = 120;
const char* const kHistFiles[kSlots] = {"bench-slot0.xml", "bench-slot1.xml", "bench-slot2.xml", "bench-slot3.xml"};
// Greens, blues, reds, and oranges with purples: the scene's balls and marks, and
// whatever speckle real footage has of them.
const std::vector<int> kSlotBins[kSlots] = {{5, 6}, {10, 11}, {0, 1}, {2, 3, 13, 14}};
constexpr int kMinValue = 10;
constexpr int kMinSaturation = 30;

std::string histogramFile(const std::vector<int>& marked) {
    std::string text =
        "<?xml version=\"1.0\"?>\n<opencv_storage>\n<hist type_id=\"opencv-nd-matrix\">\n<sizes>\n16</sizes>\n"
        "<dt>f</dt>\n<data>\n";
    for (int bin = 0; bin < 16; ++bin)
        text += std::find(marked.begin(), marked.end(), bin) != marked.end() ? "400\n" : "0\n";
    return text + "</data></hist>\n</opencv_storage>";
}

cv::Mat histogramBins(const std::vector<int>& marked) {
    cv::Mat bins = cv::Mat::zeros(16, 1, CV_32F);
    for (int bin : marked) bins.at<float>(bin) = 400.0f;
    return bins;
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

    const char* vtest = std::getenv("VEXA_BENCH_VTEST");
    const char* box = std::getenv("VEXA_BENCH_BOX");
    const std::pair<std::string, std::string> clips[] = {
        {"vtest", vtest ? vtest : "/usr/share/doc/opencv-doc/examples/data/vtest.avi"}, {"box", box ? box : ""}};
    for (const auto& [name, path] : clips) {
        if (path.empty() || !std::filesystem::is_regular_file(path)) {
            std::fprintf(stderr, "bench: no %s footage (%s); skipped\n", name.c_str(), path.c_str());
            continue;
        }
        cv::VideoCapture video(path);
        Footage clip{name, {}};
        cv::Mat frame;
        while (static_cast<int>(clip.frames.size()) < kFrames && video.read(frame)) clip.frames.push_back(frame.clone());
        if (clip.frames.empty()) {
            std::fprintf(stderr, "bench: %s could not be read; skipped\n", path.c_str());
            continue;
        }
        all.push_back(std::move(clip));
    }
    return all;
}

std::vector<cv::Mat> atSize(const Footage& footage, cv::Size size) {
    std::vector<cv::Mat> frames;
    for (const cv::Mat& frame : footage.frames) {
        cv::Mat sized;
        cv::resize(frame, sized, size, 0, 0, cv::INTER_AREA);
        frames.push_back(sized);
    }
    return frames;
}

struct Limits {
    int maxWidth, maxHeight, minWidth = 2, minHeight = 2;
    explicit Limits(cv::Size size) : maxWidth(size.width * 3 / 8), maxHeight(size.width * 3 / 8) {}
};

std::vector<cv::Rect> grid(cv::Size size) {
    std::vector<cv::Rect> cells;
    for (int cell = 0; cell < 12; ++cell)
        cells.emplace_back((cell % 4) * size.width / 4, (cell / 4) * size.height / 3, size.width / 4, size.height / 3);
    return cells;
}

// A tracker on an in-memory camera, driven the way a game drives it each frame.
class Player {
public:
    explicit Player(cv::Size size) : size_(size), limits_(size), cells_(grid(size)) {
        VexaInitializeWebcam(handle_, 0, 0, 0);
    }
    ~Player() { VexaFreeWebcam(handle_); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Capture, four slots, movement, twelve counts, overlays, the frame picture;
    // gives the colours found and adds the motion pixels counted to `moving`.
    int frame(const cv::Mat& image, long& moving) {
        feed_->frames.push_back(image);
        VexaCaptureFrame(handle_, size_.width, size_.height);
        int shown = 0;
        int xs[kSlots], ys[kSlots];
        for (int slot = 0; slot < kSlots; ++slot) {
            VexaCalculateColorBackground(handle_, kHistFiles[slot], slot, limits_.maxWidth, limits_.maxHeight,
                                         limits_.minWidth, limits_.minHeight, kMinValue, kMinSaturation);
            if (VexaGetColorPosition(handle_, slot, &xs[shown], &ys[shown]) == 1) ++shown;
        }
        VexaCalculateMovement(handle_);
        for (const cv::Rect& cell : cells_)
            moving += VexaGetPixelsNoZero(handle_, cell.x, cell.y, cell.width, cell.height);
        VexaPaintLines(handle_, 2, 3, size_.height / 3, 2 * size_.height / 3, size_.width / 4, size_.width / 2);
        VexaWriteNumbers(handle_, shown);
        for (int i = 0; i < shown; ++i) VexaDrawCircle(handle_, xs[i], ys[i]);
        benchmark::DoNotOptimize(VexaGetPicture(handle_, 0, 0));
        return shown;
    }

private:
    const cv::Size size_;
    const Limits limits_;
    const std::vector<cv::Rect> cells_;
    std::shared_ptr<FakeFeed> feed_ = std::make_shared<FakeFeed>();
    Tracker tracker_{fakeCamera(feed_)};
    VexaHandle handle_ = reinterpret_cast<VexaHandle>(&tracker_);
};

void libraryFrame(benchmark::State& state, const std::vector<cv::Mat>& frames) {
    Player player(frames.front().size());
    size_t next = 0;
    long found = 0, moving = 0;
    for (auto _ : state) {
        found += player.frame(frames[next], moving);
        next = (next + 1) % frames.size();
    }
    state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
    state.counters["moving"] = benchmark::Counter(static_cast<double>(moving), benchmark::Counter::kAvgIterations);
}

// The same operations written the plain way: a contour search per slot and a
// filled contour drawing for the motion mask.
void baselineFrame(benchmark::State& state, const std::vector<cv::Mat>& frames) {
    const cv::Size size = frames.front().size();
    const Limits limits(size);
    const std::vector<cv::Rect> cells = grid(size);
    cv::Mat histograms[kSlots];
    for (int slot = 0; slot < kSlots; ++slot) histograms[slot] = histogramBins(kSlotBins[slot]);
    cv::Mat hsv, mask, hue, projection, scratch, sceneHist, grey, previousGrey, difference, motionMask;
    cv::cvtColor(frames.front(), previousGrey, cv::COLOR_BGR2GRAY);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    const int channel = 0, bins = 16;
    const float hueRange[] = {0.0f, 180.0f};
    const float* ranges[] = {hueRange};
    size_t next = 0;
    long found = 0, moving = 0;
    for (auto _ : state) {
        const cv::Mat& frame = frames[next];
        next = (next + 1) % frames.size();
        for (int slot = 0; slot < kSlots; ++slot) {
            cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
            cv::inRange(hsv, cv::Scalar(0, kMinSaturation, kMinValue), cv::Scalar(179, 255, 255), mask);
            cv::extractChannel(hsv, hue, 0);
            cv::calcBackProject(&hue, 1, &channel, histograms[slot], projection, ranges, 1.0, true);
            cv::calcHist(&hue, 1, &channel, mask, sceneHist, 1, &bins, ranges, true, false);
            cv::bitwise_and(projection, mask, projection);
            projection.copyTo(scratch);
            cv::findContours(scratch, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
            int best = 10000, referenceX = 0, referenceY = 0, accepted = 0;
            for (const auto& contour : contours) {
                const cv::Rect r = cv::boundingRect(contour);
                if (!(limits.minWidth < r.width && r.width < limits.maxWidth && limits.minHeight < r.height &&
                      r.height < limits.maxHeight))
                    continue;
                const double dx = r.x - referenceX, dy = r.y - referenceY;
                const int distance = static_cast<int>(std::sqrt(dx * dx + dy * dy));
                if (distance >= best) continue;
                best = distance;
                referenceX = r.x;
                referenceY = r.y;
                accepted = 1;
            }
            found += accepted;
        }
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        cv::absdiff(grey, previousGrey, difference);
        cv::threshold(difference, difference, 100, 255, cv::THRESH_BINARY);
        cv::findContours(difference, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
        motionMask.create(size, CV_8UC1);
        motionMask.setTo(0);
        if (!contours.empty()) cv::drawContours(motionMask, contours, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8, hierarchy);
        for (const cv::Rect& cell : cells) moving += cv::countNonZero(motionMask(cell));
        cv::swap(grey, previousGrey);
        benchmark::DoNotOptimize(motionMask.data);
    }
    state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
    state.counters["moving"] = benchmark::Counter(static_cast<double>(moving), benchmark::Counter::kAvgIterations);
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
void memoryOverFrames(const std::vector<cv::Mat>& frames, const std::string& footage) {
    const cv::Size size = frames.front().size();
    Player player(size);
    long moving = 0;
    size_t atThousand = 0, peak = 0;
    for (int frame = 1; frame <= 10000; ++frame) {
        player.frame(frames[frame % frames.size()], moving);
        if (frame == 1000) atThousand = residentBytes();
        if (frame >= 1000) peak = std::max(peak, residentBytes());
    }
    const size_t atEnd = residentBytes();
    std::printf("memory (%s %dx%d): resident %.2f MB after 1,000 frames, %.2f MB after 10,000 (peak %.2f MB)\n",
                footage.c_str(), size.width, size.height, atThousand / 1048576.0, atEnd / 1048576.0,
                peak / 1048576.0);
}

// Keeps each benchmark's time per frame (the median when repeated) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            milliseconds[run.run_name.function_name] = seconds * 1e3;
        }
    }
    std::map<std::string, double> milliseconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ScratchFolder folder;
    for (int slot = 0; slot < kSlots; ++slot) writeFile(kHistFiles[slot], histogramFile(kSlotBins[slot]));

    const std::vector<Footage> footage = loadFootage();
    const cv::Size sizes[] = {{320, 240}, {640, 480}};
    std::vector<std::string> order;
    for (const Footage& clip : footage)
        for (const cv::Size& size : sizes) {
            const std::vector<cv::Mat> frames = atSize(clip, size);
            const std::string name = clip.name + "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
            order.push_back(name);
            for (const char* side : {"library", "baseline"})
                benchmark::RegisterBenchmark((name + "/" + side).c_str(),
                                             [frames, side](benchmark::State& state) {
                                                 if (side[0] == 'l')
                                                     libraryFrame(state, frames);
                                                 else
                                                     baselineFrame(state, frames);
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.3)
                    ->Repetitions(5)
                    ->ReportAggregatesOnly(true);
        }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nTime per frame (median of the repetitions), %d frames of each footage, nproc %d\n", kFrames,
                cv::getNumberOfCPUs());
    std::printf("%-18s %12s %12s %8s\n", "footage/size", "library ms", "baseline ms", "ratio");
    for (const std::string& name : order) {
        const auto library = reporter.milliseconds.find(name + "/library");
        const auto baseline = reporter.milliseconds.find(name + "/baseline");
        if (library == reporter.milliseconds.end() || baseline == reporter.milliseconds.end()) continue;
        std::printf("%-18s %12.3f %12.3f %8.2f\n", name.c_str(), library->second, baseline->second,
                    library->second / baseline->second);
    }
    if (std::getenv("VEXA_BENCH_NO_MEMORY") == nullptr) {
        const Footage& clip = footage.back();
        memoryOverFrames(atSize(clip, {320, 240}), clip.name);
    }
    return 0;
}
