// SPDX-License-Identifier: MIT
// Memory running out anywhere in the process, on any thread, while a player
// runs its loop: the N-th allocation of the loop fails, for every N, in a child
// process of its own. The player's process must not end or hang, the call that
// ran short must fail as it says it does (or succeed with the right outputs),
// and every later call must give what a tracker that never ran short gives
// when fed the same frames.
#include "FakeCamera.h"
#include "ProcessShortage.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace vexa;
using namespace vexa::test;
namespace shortage = vexa::test::shortage;

namespace {

constexpr int kCameraWidth = 640;
constexpr int kCameraHeight = 480;
constexpr int kWorkWidth = 400;
constexpr int kWorkHeight = 300;
constexpr int kSide = 40;
constexpr int kFrames = 16;
// A child that takes this long has hung.
constexpr int kChildSeconds = 60;

// Four colours in four hue bins, each a square moving its own way.
struct Target {
    cv::Scalar colour;
    cv::Point start, step;
};
const Target kTargets[kSlots] = {
    {{0, 255, 0}, {60, 40}, {6, 2}},        // green, hue 60
    {{255, 0, 0}, {300, 60}, {-4, 3}},      // blue, hue 120
    {{0, 255, 255}, {480, 120}, {-5, -2}},  // yellow, hue 30
    {{255, 0, 255}, {200, 180}, {3, -3}},   // magenta, hue 150
};

cv::Rect targetAt(int slot, int frame) {
    const Target& t = kTargets[slot];
    return {t.start + t.step * frame, cv::Size(kSide, kSide)};
}

cv::Mat sceneFrame(int frame) {
    cv::Mat picture(kCameraHeight, kCameraWidth, CV_8UC3, cv::Scalar(96, 104, 112));
    cv::rectangle(picture, cv::Rect(0, 400, kCameraWidth, 20), cv::Scalar(40, 40, 40), cv::FILLED);
    for (int slot = 0; slot < kSlots; ++slot) picture(targetAt(slot, frame)).setTo(kTargets[slot].colour);
    return picture;
}

// A folder in memory when the machine has one: every save flushes its file to disk.
std::filesystem::path scratchParent() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

class MemoryFolder {
public:
    MemoryFolder() : previous_(std::filesystem::current_path()) {
        path_ = makeUniqueFolder(scratchParent(), "vexa-shortage-");
        std::filesystem::current_path(path_);
    }
    ~MemoryFolder() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::filesystem::path previous_, path_;
};

// The frame the tracker under test was handed during the current call, for
// the reference tracker to be handed in its own.
struct Delivery {
    cv::Mat frame;
    bool present = false;
};

class SceneCamera : public Camera {
public:
    SceneCamera(const std::vector<cv::Mat>* frames, Delivery* delivery) : frames_(frames), delivery_(delivery) {}
    bool read(cv::Mat& frame) override {
        if (next_ >= frames_->size()) return false;
        frame = (*frames_)[next_++];
        delivery_->frame = frame;
        delivery_->present = true;
        return true;
    }
    void openSettingsDialog() override {}

private:
    const std::vector<cv::Mat>* frames_;
    size_t next_ = 0;
    Delivery* delivery_;
};

class ReplayCamera : public Camera {
public:
    explicit ReplayCamera(Delivery* pending) : pending_(pending) {}
    bool read(cv::Mat& frame) override {
        if (!pending_->present) return false;
        frame = pending_->frame;
        pending_->present = false;
        return true;
    }
    void openSettingsDialog() override {}

private:
    Delivery* pending_;
};

struct Player {
    Player(CameraOpener opener, const char* name) : tracker(std::move(opener)), prefix(name) {}
    Tracker tracker;
    VexaHandle handle = reinterpret_cast<VexaHandle>(&tracker);
    const char* prefix;
    Delivery pending;  // a reference tracker's next frame
};

// What a call gave the player.
struct Outcome {
    long numbers[8] = {};
    int count = 0;
    bool asksPicture = false;
    const IplImage* picture = nullptr;
    bool asksBitmap = false;
    HBITMAP bitmap = nullptr;
    bool writes = false;  // the call writes a new file
    char file[64] = "";   // the file written, or one the call changes; "" for none
    void add(long number) { numbers[count++] = number; }
};

struct Call {
    std::string name;
    std::function<void(Player&, int index, Outcome&)> run;
    // What the call gives when it fails, or when it never ran.
    std::function<void(Outcome&)> failure;
};

std::function<void(Outcome&)> gives(std::initializer_list<long> numbers) {
    const std::vector<long> values(numbers);
    return [values](Outcome& outcome) {
        for (long value : values) outcome.add(value);
    };
}

const std::function<void(Outcome&)> kNothing = [](Outcome&) {};
// A new file that is not there.
const std::function<void(Outcome&)> kNoFile = [](Outcome& outcome) { outcome.writes = true; };

// Whether a call's failure shows in what it gives: a result, a picture, a bitmap or a file.
bool observable(const Outcome& failure) {
    return failure.count > 0 || failure.asksPicture || failure.asksBitmap || failure.writes;
}

std::optional<std::string> fileOf(const Outcome& outcome) {
    if (!outcome.file[0]) return std::nullopt;
    std::ifstream in(outcome.file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool samePicture(const IplImage* a, const IplImage* b) {
    if (!a || !b) return a == b;
    if (a->width != b->width || a->height != b->height || a->nChannels != b->nChannels) return false;
    const size_t rowBytes = static_cast<size_t>(a->width) * a->nChannels;
    for (int y = 0; y < a->height; ++y)
        if (std::memcmp(a->imageData + y * a->widthStep, b->imageData + y * b->widthStep, rowBytes) != 0) return false;
    return true;
}

bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return false;
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
    return true;
}

bool sameBitmap(HBITMAP a, HBITMAP b) {
    if (!a || !b) return a == b;
    DIBSECTION first{}, second{};
    if (GetObject(a, sizeof first, &first) != static_cast<int>(sizeof first) ||
        GetObject(b, sizeof second, &second) != static_cast<int>(sizeof second))
        return false;
    return first.dsBmih.biWidth == second.dsBmih.biWidth && first.dsBmih.biHeight == second.dsBmih.biHeight &&
           first.dsBmih.biSizeImage == second.dsBmih.biSizeImage &&
           std::memcmp(first.dsBm.bmBits, second.dsBm.bmBits, first.dsBmih.biSizeImage) == 0;
}

bool sameOutcome(const Outcome& a, const Outcome& b) {
    if (a.count != b.count || !std::equal(a.numbers, a.numbers + a.count, b.numbers)) return false;
    if (a.asksPicture && !samePicture(a.picture, b.picture)) return false;
    if (a.asksBitmap && !sameBitmap(a.bitmap, b.bitmap)) return false;
    return fileOf(a) == fileOf(b);
}

std::string describe(const Outcome& outcome) {
    std::ostringstream text;
    text << "{";
    for (int i = 0; i < outcome.count; ++i) text << (i ? ", " : "") << outcome.numbers[i];
    text << "}";
    if (outcome.asksPicture) text << (outcome.picture ? " picture" : " no picture");
    if (outcome.asksBitmap) text << (outcome.bitmap ? " bitmap" : " no bitmap");
    if (outcome.file[0]) {
        const std::optional<std::string> bytes = fileOf(outcome);
        text << " " << outcome.file << (bytes ? " of " + std::to_string(bytes->size()) + " bytes" : " absent");
    }
    return text.str();
}

// Where the tracker under test leaves slot s and how a reference finds it.
const char* slotFile(int slot) {
    static const char* const names[kSlots] = {"slot0.xml", "slot1.xml", "slot2.xml", "slot3.xml"};
    return names[slot];
}

void nameFile(Outcome& outcome, const Player& player, int index, const char* ending) {
    outcome.writes = true;
    std::snprintf(outcome.file, sizeof outcome.file, "%s-%d%s", player.prefix, index, ending);
}

void nameParameters(char (&file)[64], const Player& player) {
    std::snprintf(file, sizeof file, "%s-parameters.txt", player.prefix);
}

// One frame as a player runs it: capture, four colours, motion and its counts, marks.
void addFrame(std::vector<Call>& calls) {
    calls.push_back({"VexaCaptureFrame",
                     [](Player& p, int, Outcome& o) { o.add(VexaCaptureFrame(p.handle, kWorkWidth, kWorkHeight)); },
                     gives({0})});
    calls.push_back({"VexaGetFrameSize",
                     [](Player& p, int, Outcome& o) {
                         int width = -7, height = -7;
                         VexaGetFrameSize(p.handle, &width, &height);
                         o.add(width);
                         o.add(height);
                     },
                     gives({-7, -7})});
    for (int slot = 0; slot < kSlots; ++slot) {
        calls.push_back({"VexaCalculateColorBackground slot " + std::to_string(slot),
                         [slot](Player& p, int, Outcome& o) {
                             o.add(
                                 VexaCalculateColorBackground(p.handle, slotFile(slot), slot, 120, 120, 4, 4, 10, 30));
                         },
                         gives({-1})});
        calls.push_back({"VexaGetColorPosition slot " + std::to_string(slot),
                         [slot](Player& p, int, Outcome& o) {
                             int x = -7, y = -7;
                             o.add(VexaGetColorPosition(p.handle, slot, &x, &y));
                             o.add(x);
                             o.add(y);
                         },
                         gives({-1, -7, -7})});
    }
    calls.push_back({"VexaCalculateMovement",
                     [](Player& p, int, Outcome& o) { o.add(VexaCalculateMovement(p.handle)); }, gives({-1})});
    for (int cell = 0; cell < 4; ++cell)
        calls.push_back({"VexaGetPixelsNoZero cell " + std::to_string(cell),
                         [cell](Player& p, int, Outcome& o) {
                             o.add(VexaGetPixelsNoZero(p.handle, (cell % 2) * 200, (cell / 2) * 150, 200, 150));
                         },
                         gives({0})});
    calls.push_back({"VexaPaintLines",
                     [](Player& p, int, Outcome&) { VexaPaintLines(p.handle, 2, 2, 100, 200, 130, 270); }, kNothing});
    calls.push_back({"VexaWriteNumbers", [](Player& p, int, Outcome&) { VexaWriteNumbers(p.handle, 2); }, kNothing});
    calls.push_back({"VexaDrawCircle", [](Player& p, int, Outcome&) { VexaDrawCircle(p.handle, 210, 160); }, kNothing});
    calls.push_back({"VexaWritePoints",
                     [](Player& p, int, Outcome&) { VexaWritePoints(p.handle, 20, 20, 370, 20, 20, 270, 370, 270); },
                     kNothing});
}

void addPicture(std::vector<Call>& calls, int kind, int slot) {
    calls.push_back({"VexaGetPicture " + std::to_string(kind) + " " + std::to_string(slot),
                     [kind, slot](Player& p, int, Outcome& o) {
                         o.asksPicture = true;
                         o.picture = VexaGetPicture(p.handle, kind, slot);
                     },
                     [](Outcome& o) { o.asksPicture = true; }});
}

void addBitmap(std::vector<Call>& calls, int kind, int slot) {
    calls.push_back({"VexaGetWindowsPicture " + std::to_string(kind) + " " + std::to_string(slot),
                     [kind, slot](Player& p, int, Outcome& o) {
                         o.asksBitmap = true;
                         o.bitmap = VexaGetWindowsPicture(p.handle, kind, slot);
                     },
                     [](Outcome& o) { o.asksBitmap = true; }});
}

// The loop under shortage: a reset, then a frame with every picture and
// bitmap, the parameters file written and read back, a calibration and its
// file, and the frame saved as pictures.
std::vector<Call> loopCalls() {
    std::vector<Call> calls;
    calls.push_back({"VexaResetCapture", [](Player& p, int, Outcome&) { VexaResetCapture(p.handle); }, kNothing});
    addFrame(calls);
    addPicture(calls, 0, 0);
    for (int slot = 0; slot < kSlots; ++slot) addPicture(calls, 1, slot);
    addPicture(calls, 2, 0);
    addPicture(calls, 3, 0);
    for (int slot = 0; slot < kSlots; ++slot) addPicture(calls, 4, slot);
    addBitmap(calls, 0, 0);
    addBitmap(calls, 1, 2);
    addBitmap(calls, 2, 0);
    addBitmap(calls, 3, 0);
    addBitmap(calls, 4, 1);
    calls.push_back({"VexaSaveParameters",
                     [](Player& p, int index, Outcome& o) {
                         char file[64];
                         nameParameters(file, p);
                         o.add(VexaSaveParameters(p.handle, file, 2, index, -index, 33, 44, 55, 66));
                     },
                     gives({-1})});
    calls.push_back({"VexaGetParameters",
                     [](Player& p, int, Outcome& o) {
                         char file[64];
                         nameParameters(file, p);
                         int values[6] = {-7, -7, -7, -7, -7, -7};
                         o.add(VexaGetParameters(p.handle, file, 2, &values[0], &values[1], &values[2], &values[3],
                                                 &values[4], &values[5]));
                         for (int value : values) o.add(value);
                     },
                     gives({-1, -7, -7, -7, -7, -7, -7})});
    calls.push_back({"the parameters file", [](Player& p, int, Outcome& o) { nameParameters(o.file, p); }, kNothing});
    calls.push_back({"VexaCreateHistogram",
                     [](Player& p, int, Outcome& o) { o.add(VexaCreateHistogram(p.handle, 150, 200, 1)); },
                     gives({-1})});
    calls.push_back({"VexaSaveHistFile",
                     [](Player& p, int index, Outcome& o) {
                         nameFile(o, p, index, ".xml");
                         VexaSaveHistFile(p.handle, o.file, 1);
                     },
                     kNoFile});
    calls.push_back({"VexaSaveImageToFile 0",
                     [](Player& p, int index, Outcome& o) {
                         nameFile(o, p, index, ".jpg");
                         VexaSaveImageToFile(p.handle, o.file, 0);
                     },
                     kNoFile});
    calls.push_back({"VexaSaveImageToFile 1",
                     [](Player& p, int index, Outcome& o) {
                         nameFile(o, p, index, ".png");
                         VexaSaveImageToFile(p.handle, o.file, 1);
                     },
                     kNoFile});
    return calls;
}

std::vector<Call> frameCalls() {
    std::vector<Call> calls;
    addFrame(calls);
    addPicture(calls, 0, 0);
    addPicture(calls, 1, 0);
    addPicture(calls, 2, 0);
    return calls;
}

// Each slot sampled at its square in the first frame, and written to its file.
std::vector<Call> calibrationCalls() {
    std::vector<Call> calls;
    calls.push_back({"VexaCaptureFrame",
                     [](Player& p, int, Outcome& o) { o.add(VexaCaptureFrame(p.handle, kWorkWidth, kWorkHeight)); },
                     gives({0})});
    for (int slot = 0; slot < kSlots; ++slot) {
        const cv::Rect square = targetAt(slot, 0);
        const int x = square.x + kSide / 2, row = square.y + kSide / 2;
        calls.push_back({"VexaCreateHistogram",
                         [slot, x, row](Player& p, int, Outcome& o) {
                             // Rows of the sample are counted from the bottom of the working frame.
                             o.add(VexaCreateHistogram(p.handle, x, kWorkHeight - row, slot));
                         },
                         gives({-1})});
        calls.push_back({"VexaSaveHistFile",
                         [slot](Player& p, int, Outcome&) { VexaSaveHistFile(p.handle, slotFile(slot), slot); },
                         kNothing});
    }
    return calls;
}

// Back-end 0 on a camera of the test's frames; back-end 1 on an image
// sequence, read on the calling thread; back-end 1 on a recording, whose
// decoder runs threads of its own.
enum class Source { Camera, ImageSequence, Recording };

struct LoopCase {
    const char* name;
    Source source;
    // What is counted: the whole loop, or its capture only; every thread's
    // allocations, or only those of threads other than the player's (the
    // recording's decoder).
    bool captureOnly;
    bool otherThreadsOnly;
};

// A colour frame as the video library hands it on: 4 bytes a pixel, the
// fourth 255. Made without cvtColor, which would start OpenCV's workers.
cv::Mat withAlpha(const cv::Mat& frame) {
    cv::Mat bgra(frame.size(), CV_8UC4, cv::Scalar::all(255));
    const int fromTo[] = {0, 0, 1, 1, 2, 2};
    cv::mixChannels(&frame, 1, &bgra, 1, fromTo, 3);
    return bgra;
}

// The scene's frames, made once before the children are forked.
const std::vector<cv::Mat>& sceneFrames() {
    static const std::vector<cv::Mat> frames = [] {
        std::vector<cv::Mat> made;
        for (int k = 0; k < kFrames; ++k) made.push_back(sceneFrame(k));
        return made;
    }();
    return frames;
}

// A player's run, twice over: each call runs on the tracker under test, then
// on a reference tracker fed the same frames, and what the two give must
// agree. Allocations are counted only in the tracker under test's calls of the
// loop. The call during which the failing allocation came either gave its
// failure result, and the reference leaves it out, or claims success, and the
// reference makes it too; either way every later call must agree.
class Lockstep {
public:
    Lockstep(Source source, bool otherThreadsOnly)
        : source_(source),
          otherThreadsOnly_(otherThreadsOnly),
          tested_(CameraOpener([this] { return std::make_unique<SceneCamera>(&sceneFrames(), &delivery_); }), "t"),
          reference_([this] { return std::make_unique<ReplayCamera>(&reference_.pending); }, "r") {
        if (source != Source::Camera) videoCopy_.create(kCameraHeight, kCameraWidth, CV_8UC4);
    }

    // Calibration, and every call of the loop once, so that what a process
    // makes once is made: the loop then runs as in a player's every frame. The
    // tracker under test takes the camera here; the recording, whose decoder
    // threads would not live on in a forked child, only in play().
    std::string prepare(bool captureOnly) {
        if (captureOnly)
            armed_ = {*std::find_if(loop_.begin(), loop_.end(),
                                    [](const Call& call) { return call.name == "VexaCaptureFrame"; })};
        if (source_ == Source::ImageSequence)
            for (const cv::Mat& frame : sceneFrames()) sourceFrames_.push_back(withAlpha(frame));
        if (source_ == Source::Recording) {
            const std::string decoded = readFile("scene.bgra");
            const size_t bytes = static_cast<size_t>(kCameraWidth) * kCameraHeight * 4;
            for (size_t at = 0; at + bytes <= decoded.size(); at += bytes) {
                sourceFrames_.emplace_back(kCameraHeight, kCameraWidth, CV_8UC4);
                std::memcpy(sourceFrames_.back().data, decoded.data() + at, bytes);
            }
            if (sourceFrames_.empty()) return "no decoded frames";
        }
        const int backend = source_ == Source::ImageSequence ? 1 : 0;
        if (VexaInitializeWebcam(tested_.handle, backend, 0, 0) != 0 ||
            VexaInitializeWebcam(reference_.handle, 0, 0, 0) != 0)
            return "no camera";
        for (const char* file : {"t-parameters.txt", "r-parameters.txt"}) writeFile(file, kParameters);
        for (const std::vector<Call>* stage : {&calibration_, &loop_, &frame_})
            for (const Call& call : *stage)
                if (call.name != "VexaResetCapture" && !step(call, false)) return failure_;
        for (int slot = 0; slot < kSlots; ++slot) slotBytes_[slot] = readFile(slotFile(slot));
        return "";
    }

    // The loop with the failAt-th allocation failing (none for 0), then two
    // frames. "" when all went as it should, else what did not; `summary` says
    // where the failure fell, or how many allocations the loop made.
    std::string play(long failAt, std::string& summary) {
        if (source_ == Source::Recording && VexaInitializeWebcam(tested_.handle, 1, 0, 0) != 0)
            return "the recording does not play";
        // The players' files go to a folder of this child's, the slots' written anew.
        const std::string folder = "child-" + std::to_string(::getpid());
        if (::mkdir(folder.c_str(), 0700) != 0 || ::chdir(folder.c_str()) != 0) return "no folder";
        for (int slot = 0; slot < kSlots; ++slot) writeFile(slotFile(slot), slotBytes_[slot]);
        for (const char* file : {"t-parameters.txt", "r-parameters.txt"}) writeFile(file, kParameters);
        // A decoder just opened fills its threads first; the loop meets it as every frame does.
        if (source_ == Source::Recording)
            for (const Call& call : frame_)
                if (!step(call, false)) return failure_;

        shortage::start(failAt, otherThreadsOnly_);
        shortage::pause();
        for (const Call& call : armed_)
            if (!step(call, true)) return failure_;
        const shortage::Tally tally = shortage::tally();
        for (int k = 0; k < 2; ++k)
            for (const Call& call : frame_)
                if (!step(call, false)) return failure_;
        // The recording's decoder has threads of its own; nothing else may start one.
        if (source_ != Source::Recording && shortage::threads() != 1)
            return std::to_string(shortage::threads()) + " threads: a call handed work to another thread";
        if (failAt == 0) {
            summary = std::to_string(tally.taken);
            return "";
        }
        if (!tally.failed) {
            summary = "no failure: the loop made fewer allocations";
            return "";
        }
        summary = failedIn_ + (tally.failedElsewhere ? " (on another thread)" : "") +
                  (failedCallLeftOut_ ? ", which failed" : ", which succeeded");
        return "";
    }

private:
    static constexpr const char* kParameters = "1 2 3 4 5 6\n7 8 9 10 11 12\n13 14 15 16 17 18\n19 20 21 22 23 24\n";

    // Runs one call on both trackers; false, with failure_ said, when they disagree.
    bool step(const Call& call, bool counted) {
        const int index = index_++;
        Outcome tested, reference;
        delivery_.present = false;
        const bool failedBefore = shortage::tally().failed;
        if (counted) shortage::resume();
        call.run(tested_, index, tested);
        if (counted) shortage::pause();
        const bool failedHere = counted && !failedBefore && shortage::tally().failed;
        if (call.name == "VexaCaptureFrame" && tested.numbers[0] == 1 && tested_.tracker.backend == 1) {
            // A frame the video library delivers is one of its source's, whole.
            const cv::Mat& camera = tested_.tracker.cameraFrame;
            if (std::none_of(sourceFrames_.begin(), sourceFrames_.end(),
                             [&](const cv::Mat& frame) { return sameBytes(camera, frame); })) {
                failure_ = "call " + std::to_string(index) + " " + call.name +
                           " delivered a frame that the source does not hold";
                return false;
            }
            camera.copyTo(videoCopy_);
            delivery_.frame = videoCopy_;
            delivery_.present = true;
        }
        Outcome failed;
        call.failure(failed);
        failed.asksPicture = tested.asksPicture;
        failed.asksBitmap = tested.asksBitmap;
        // A call that gives nothing to see is taken to have been made.
        const bool leftOut = failedHere && observable(failed) && sameOutcome(tested, failed);
        if (failedHere) {
            failedIn_ = call.name;
            failedCallLeftOut_ = leftOut;
        }
        if (leftOut) {
            reference = failed;
        } else {
            reference_.pending = delivery_;
            call.run(reference_, index, reference);
        }
        const bool agree = sameOutcome(tested, reference);
        for (HBITMAP bitmap : {tested.bitmap, reference.bitmap})
            if (bitmap) DeleteObject(bitmap);
        if (agree) return true;
        std::ostringstream text;
        text << "call " << index << " " << call.name << " gave " << describe(tested) << ", the reference "
             << describe(reference) << "; the allocation failed in " << (failedIn_.empty() ? "none yet" : failedIn_)
             << (failedIn_.empty()    ? ""
                 : failedCallLeftOut_ ? ", left out"
                                      : ", made");
        failure_ = text.str();
        return false;
    }

    Source source_;
    bool otherThreadsOnly_;
    Delivery delivery_;
    cv::Mat videoCopy_;
    std::vector<cv::Mat> sourceFrames_;  // back-end 1: the frames of its source
    Player tested_, reference_;
    const std::vector<Call> calibration_ = calibrationCalls(), loop_ = loopCalls(), frame_ = frameCalls();
    std::vector<Call> armed_ = loop_;
    std::string slotBytes_[kSlots];
    int index_ = 0;
    bool failedCallLeftOut_ = false;
    std::string failedIn_, failure_;
};

// A recording of the scene in the folder, with the video library's settings
// naming it; made in a child, whose encoder threads end with it.
void makeRecording() {
    const std::vector<shortage::ChildEnd> ends = shortage::inChildren(1, 1, kChildSeconds, [](int) -> std::string {
        cv::VideoWriter writer;
        for (const char* codec : {"avc1", "mp4v"}) {
            const int fourcc = cv::VideoWriter::fourcc(codec[0], codec[1], codec[2], codec[3]);
            if (writer.open("scene.mp4", cv::CAP_FFMPEG, fourcc, 25, cv::Size(kCameraWidth, kCameraHeight))) break;
        }
        if (!writer.isOpened()) return "no video writer";
        for (int k = 0; k < kFrames; ++k) writer.write(sceneFrame(k));
        writer.release();
        // The frames a decoder that never ran short gives, as the video library hands them on.
        cv::VideoCapture reader("scene.mp4", cv::CAP_FFMPEG);
        std::ofstream decoded("scene.bgra", std::ios::binary);
        cv::Mat frame;
        while (reader.read(frame)) {
            const cv::Mat bgra = withAlpha(frame);
            decoded.write(reinterpret_cast<const char*>(bgra.data), static_cast<std::streamsize>(bgra.total() * 4));
        }
        return decoded ? "" : "decoded frames not written";
    });
    ASSERT_EQ(ends[0].kind, shortage::ChildEnd::Finished) << ends[0].message;
    ASSERT_EQ(ends[0].message, "");
    writeFile("WDM_camera_flipV.xml",
              "<?xml version=\"1.0\"?>\n<opencv_storage>\n<source>\"scene.mp4\"</source>\n</opencv_storage>\n");
}

// Every allocation of the loop failed in turn: one child prepares both
// trackers and forks a child of its own for each, so that each starts from the
// same state. Says "FAIL" and what went wrong, or how the loop fared.
std::string everyAllocation(const LoopCase& c) {
    const Source source = c.source;
    Lockstep lockstep(source, c.otherThreadsOnly);
    const std::string unprepared = lockstep.prepare(c.captureOnly);
    if (!unprepared.empty()) return "FAIL preparing: " + unprepared;
    if (shortage::threads() != 1) return "FAIL preparing started a thread";
    const auto play = [&](long failAt) {
        std::string summary;
        const std::string failure = lockstep.play(failAt, summary);
        return failure.empty() ? "ok " + summary : "FAIL " + failure;
    };
    // A decoder's threads allocate more in one run than in another: the most of three runs.
    const int countings = source == Source::Recording ? 3 : 1;
    const std::vector<shortage::ChildEnd> counting =
        shortage::inChildren(countings, 1, kChildSeconds, [&](int) { return play(0); });
    long allocations = 0;
    for (const shortage::ChildEnd& end : counting) {
        if (end.kind != shortage::ChildEnd::Finished || end.message.rfind("ok ", 0) != 0)
            return "FAIL counting the loop's allocations: " + end.message;
        allocations = std::max(allocations, std::stol(end.message.substr(3)));
    }
    if (allocations < (c.otherThreadsOnly ? 1 : c.captureOnly ? 5 : 100))
        return "FAIL only " + std::to_string(allocations) + " allocations in the loop";

    const std::vector<shortage::ChildEnd> ends = shortage::inChildren(
        static_cast<int>(allocations), shortage::childrenAtOnce(), kChildSeconds, [&](int n) { return play(n + 1); });
    std::map<std::string, int> fellIn;
    std::string failures;
    int failed = 0;
    for (long n = 1; n <= allocations; ++n) {
        const shortage::ChildEnd& end = ends[n - 1];
        if (end.kind == shortage::ChildEnd::Finished && end.message.rfind("ok ", 0) == 0) {
            ++fellIn[end.message.substr(3)];
        } else if (++failed <= 10) {
            failures += "\n  allocation " + std::to_string(n) + ": " + end.message;
        }
    }
    std::string report = std::to_string(allocations) + " allocations, each failed in turn; where:";
    for (const auto& [where, count] : fellIn) report += "\n  " + std::to_string(count) + " x " + where;
    if (failed) return "FAIL " + std::to_string(failed) + " allocations broke the loop:" + failures + "\n" + report;
    return "ok " + report;
}

// The scene as numbered pictures, and the video library's settings naming them.
void makeImageSequence() {
    std::filesystem::create_directory("frames");
    for (int k = 0; k < kFrames; ++k) ASSERT_TRUE(cv::imwrite(cv::format("frames/%04d.png", k), sceneFrame(k)));
    // Named from the root: each child works in a folder of its own.
    writeFile("WDM_camera_flipV.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<source>\"" +
                                          (std::filesystem::current_path() / "frames/%04d.png").string() +
                                          "\"</source>\n</opencv_storage>\n");
}

class WholeProcessShortage : public testing::TestWithParam<LoopCase> {};

TEST_P(WholeProcessShortage, EveryAllocationFailedInTurn) {
    const LoopCase c = GetParam();
    MemoryFolder folder;
    if (c.source == Source::Recording) makeRecording();
    if (c.source == Source::ImageSequence) makeImageSequence();
    if (HasFatalFailure()) return;
    ASSERT_EQ(shortage::threads(), 1) << "the test process must not fork with threads running";
    const std::vector<shortage::ChildEnd> ends =
        shortage::inChildren(1, 1, 20 * kChildSeconds, [&](int) { return everyAllocation(c); });
    ASSERT_EQ(ends[0].kind, shortage::ChildEnd::Finished) << ends[0].message;
    EXPECT_EQ(ends[0].message.rfind("ok ", 0), 0u) << c.name << ": " << ends[0].message;
    std::cout << c.name << ": " << ends[0].message.substr(ends[0].message.find(' ') + 1) << "\n";
}

INSTANTIATE_TEST_SUITE_P(BothBackends, WholeProcessShortage,
                         testing::Values(LoopCase{"CameraLoop", Source::Camera, false, false},
                                         LoopCase{"ImageSequenceLoop", Source::ImageSequence, false, false},
                                         LoopCase{"RecordingCapture", Source::Recording, true, false},
                                         LoopCase{"RecordingDecoderThreads", Source::Recording, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every path that once handed pixels to OpenCV's worker threads, at sizes
// that OpenCV would spread over them: cameras of three, four and one
// channels, flips, the plain loops beside the wide ones, both kinds of
// converted picture, bitmaps, saved files, and the video library's scaling and
// conversions. The process must end the run with the one thread it began with.
TEST(CallsStayOnTheCallingThread, EveryPathAtCameraSizes) {
    MemoryFolder folder;
    std::filesystem::create_directory("grey");
    cv::Mat grey;
    cv::extractChannel(sceneFrame(0), grey, 1);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(cv::imwrite(cv::format("grey/%04d.png", k), grey));
    // Scaled by the video library to a size no frame has.
    writeFile("WDM_camera_flipV.xml",
              "<?xml version=\"1.0\"?>\n<opencv_storage>\n<source>\"grey/%04d.png\"</source>\n"
              "<width>800</width>\n<height>600</height>\n</opencv_storage>\n");
    writeFile("green.xml", histogramFile({5}));
    ASSERT_EQ(shortage::threads(), 1);
    const std::vector<shortage::ChildEnd> ends = shortage::inChildren(1, 1, kChildSeconds, [](int) -> std::string {
        const auto play = [](Tracker& tracker) {
            const VexaHandle h = handleOf(tracker);
            for (int frame = 0; frame < 2; ++frame) {
                if (VexaCaptureFrame(h, 640, 480) != 1) return std::string("no frame");
                VexaCalculateColorBackground(h, "green.xml", 0, 200, 200, 2, 2, 10, 30);
                VexaCalculateMovement(h);
                for (int kind = 0; kind <= 4; ++kind) {
                    VexaGetPicture(h, kind, 0);
                    DeleteObject(VexaGetWindowsPicture(h, kind, 0));
                }
                VexaSaveImageToFile(h, "frame.png", 0);
                VexaSaveImageToFile(h, "view.jpg", 1);
                VexaManipulateImage(h, 17);
            }
            return std::string();
        };
        for (const int channels : {3, 4, 1})
            for (const char* tier : kernels::kTiers) {
                const kernels::Table* table = kernels::tier(tier);
                if (!table) continue;
                auto feed = std::make_shared<FakeFeed>();
                for (int k = 0; k < 2; ++k) {
                    // Made with mixChannels: cvtColor would start OpenCV's workers itself.
                    const cv::Mat scene = sceneFrame(k);
                    cv::Mat frame(scene.size(), CV_8UC(channels), cv::Scalar::all(255));
                    const int colour[] = {0, 0, 1, 1, 2, 2}, green[] = {1, 0};
                    cv::mixChannels(&scene, 1, &frame, 1, channels == 1 ? green : colour, channels == 1 ? 1 : 3);
                    feed->frames.push_back(frame);
                }
                Tracker tracker(fakeCamera(feed));
                tracker.useKernels(*table);
                if (VexaInitializeWebcam(handleOf(tracker), 0, 1, 1) != 0) return std::string("no camera");
                const std::string failure = play(tracker);
                if (!failure.empty()) return failure;
            }
        Tracker video;
        if (VexaInitializeWebcam(handleOf(video), 1, 0, 0) != 0) return std::string("no video");
        const std::string failure = play(video);
        VexaFreeWebcam(handleOf(video));
        if (!failure.empty()) return failure;
        return shortage::threads() == 1 ? std::string() : std::to_string(shortage::threads()) + " threads";
    });
    EXPECT_EQ(ends[0].kind, shortage::ChildEnd::Finished) << ends[0].message;
    EXPECT_EQ(ends[0].message, "");
}

// The check above sees OpenCV's workers: a whole frame converted at once starts them.
TEST(CallsStayOnTheCallingThread, OpenCvWorkersShowAsThreads) {
    const std::vector<shortage::ChildEnd> ends = shortage::inChildren(1, 1, kChildSeconds, [](int) -> std::string {
        if (cv::getNumThreads() < 2) return "skip";
        cv::Mat grey;
        cv::cvtColor(sceneFrame(0), grey, cv::COLOR_BGR2GRAY);
        return std::to_string(shortage::threads());
    });
    ASSERT_EQ(ends[0].kind, shortage::ChildEnd::Finished) << ends[0].message;
    if (ends[0].message == "skip") GTEST_SKIP() << "OpenCV runs on one thread here";
    EXPECT_GT(std::stoi(ends[0].message), 1);
}

// One extension of each encoder that OpenCV offers here (the others name the same
// encoders: .dib, .jpeg, .jpe, .pnm, .ras, .tiff, .pic), and one it has none for.
const char* const kImageExtensions[] = {".bmp", ".jpg", ".jp2", ".png", ".webp", ".pbm", ".pgm",
                                        ".ppm", ".pxm", ".pfm", ".sr",  ".tif",  ".exr", ".hdr"};

class ImageFileUnderShortage : public testing::TestWithParam<const char*> {};

// OpenCV's temporary files (for the encoders that write only to files) go to the folder
// named here for as long as this lives.
class TemporaryFilesIn {
public:
    explicit TemporaryFilesIn(const std::filesystem::path& folder) {
        if (const char* old = std::getenv(kName)) previous_ = old;
        std::filesystem::create_directory(folder);
        ::setenv(kName, std::filesystem::absolute(folder).c_str(), 1);
    }
    ~TemporaryFilesIn() {
        if (previous_)
            ::setenv(kName, previous_->c_str(), 1);
        else
            ::unsetenv(kName);
    }

private:
    static constexpr const char* kName = "OPENCV_TEMP_PATH";
    std::optional<std::string> previous_;
};

// Each allocation of a save fails in turn: the file is then either not
// written or exactly the file a save with memory to spare writes.
TEST_P(ImageFileUnderShortage, IsWholeOrAbsentAtEveryAllocation) {
    const std::string extension = GetParam();
    MemoryFolder folder;
    const TemporaryFilesIn temporary("temporary");
    // Small, as the encoders' allocations come per row or strip at most.
    FakeRig rig;
    ASSERT_EQ(rig.show(sceneFrame(0), 80, 60), 1);
    const VexaHandle h = handleOf(rig.tracker);
    const std::string expectedName = "expected" + extension;
    VexaSaveImageToFile(h, expectedName.c_str(), 0);
    const std::optional<std::string> expected =
        std::filesystem::exists(expectedName) ? std::optional<std::string>(readFile(expectedName)) : std::nullopt;
    ASSERT_EQ(shortage::threads(), 1);

    const auto save = [&](long failAt) {
        const std::string name = "out-" + std::to_string(failAt) + extension;
        shortage::start(failAt);
        VexaSaveImageToFile(h, name.c_str(), 0);
        shortage::pause();
        return std::to_string(shortage::tally().taken) + " " + std::to_string(shortage::threads());
    };
    const std::vector<shortage::ChildEnd> counting =
        shortage::inChildren(1, 1, kChildSeconds, [&](int) { return save(0); });
    ASSERT_EQ(counting[0].kind, shortage::ChildEnd::Finished) << counting[0].message;
    const long allocations = std::stol(counting[0].message);
    EXPECT_EQ(counting[0].message.substr(counting[0].message.find(' ') + 1), "1") << "threads after the save";
    const std::vector<shortage::ChildEnd> ends = shortage::inChildren(
        static_cast<int>(allocations), shortage::childrenAtOnce(), kChildSeconds, [&](int n) { return save(n + 1); });
    int written = 0;
    for (long n = 1; n <= allocations; ++n) {
        const shortage::ChildEnd& end = ends[n - 1];
        EXPECT_EQ(end.kind, shortage::ChildEnd::Finished) << extension << ", allocation " << n << ": " << end.message;
        const std::string name = "out-" + std::to_string(n) + extension;
        if (!std::filesystem::exists(name)) continue;
        ++written;
        // Some encoders take another road to the same picture when memory runs short.
        const bool same =
            expected && (readFile(name) == *expected || samePixels(cv::imread(name, cv::IMREAD_UNCHANGED),
                                                                   cv::imread(expectedName, cv::IMREAD_UNCHANGED)));
        EXPECT_TRUE(same) << extension << ", allocation " << n
                          << ": not the picture a save with memory to spare writes";
    }
    for (const auto& left : std::filesystem::directory_iterator("temporary"))
        ADD_FAILURE() << extension << ": a temporary file stayed: " << left.path().filename();
    std::cout << extension << ": " << allocations << " allocations, " << written
              << " saves whole despite a failed one, "
              << (expected ? std::to_string(expected->size()) + " bytes" : std::string("nothing written")) << "\n";
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ImageFileUnderShortage, testing::ValuesIn(kImageExtensions),
                         [](const auto& info) { return std::string(info.param + 1); });

}  // namespace
