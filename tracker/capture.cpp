#include "Tracker.h"
#include "arvideo.h"
#include "bands.h"
#include "messages.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

namespace vexa {

namespace {

const char kVideoConfig[] = "WDM_camera_flipV.xml";

class OpenCvCamera : public Camera {
public:
#ifdef __linux__
    bool open(const std::string& device) { return capture_.open(device, cv::CAP_V4L2) && capture_.isOpened(); }
#elif defined(_WIN32)
    // DirectShow numbers the cameras from 0 and has no "any camera" index.
    bool open() { return capture_.open(0, cv::CAP_DSHOW) && capture_.isOpened(); }
#else
    bool open() { return capture_.open(-1) && capture_.isOpened(); }
#endif
    bool read(cv::Mat& frame) override { return capture_.read(frame) && !frame.empty(); }
    void openSettingsDialog() override { capture_.set(cv::CAP_PROP_SETTINGS, 0.0); }

private:
    cv::VideoCapture capture_;
};

// Asks for every cache line of a row ahead of its use; the row is read once.
void prefetchRow(const uchar* row, int bytes) {
#if defined(__GNUC__)
    for (int at = 0; at < bytes; at += 64) __builtin_prefetch(row + at, 0, 0);
#else
    (void)row;
    (void)bytes;
#endif
}

// Touches both ends of a row further ahead, so that the translation of its
// pages (costly under a hypervisor) is done before its bytes are asked for.
void prefetchPages(const uchar* row, int bytes) {
#if defined(__GNUC__)
    __builtin_prefetch(row, 0, 0);
    __builtin_prefetch(row + bytes - 1, 0, 0);
#else
    (void)row;
    (void)bytes;
#endif
}

// How many rows ahead the pages of a row are touched.
constexpr int kPagesAhead = 8;

}  // namespace

namespace {

// Groups of up to five target pixels whose source bytes fit one 16-byte load
// that stays inside the source row, and whose store stays inside the target
// row; returns the first column left to the word loop. None when groups would
// average fewer than two pixels (a strong downscale): there the word loop
// moves as many pixels per store.
int planGroups(const std::vector<int>& columns, int sourceBytes, std::vector<resize::Group>& groups) {
    groups.clear();
    const int width = static_cast<int>(columns.size());
    groups.reserve(width / 2 + 1);
    int x = 0;
    while (x < width) {
        const int from = columns[x];
        if (from + 16 > sourceBytes || 3 * x + 16 > 3 * width) break;
        int pixels = 1;
        while (pixels < 5 && x + pixels < width && columns[x + pixels] + 3 - from <= 16) ++pixels;
        resize::Group group{};
        for (int i = 0; i < 16; ++i) group.shuffle[i] = 0x80;
        for (int i = 0; i < pixels; ++i)
            for (int c = 0; c < 3; ++c) group.shuffle[3 * i + c] = static_cast<unsigned char>(columns[x + i] - from + c);
        group.from = from;
        group.to = 3 * x;
        groups.push_back(group);
        x += pixels;
    }
    if (x < 2 * static_cast<int>(groups.size())) {
        groups.clear();
        return 0;
    }
    return x;
}

}  // namespace

// cv::resize's nearest neighbour for 3-byte pixels: source column
// min(floor(x * sw / dw), sw - 1), and rows alike. OpenCV moves such pixels
// byte by byte. Here, where the tier has a shuffle, runs of pixels
// move as one; the rest move each as one 4-byte word whose last byte
// the next pixel overwrites, so only the last pixel of a row, and any pixel
// read from the end of the source, moves as three bytes.
void Tracker::resizeNearest(const cv::Mat& source, cv::Mat& target, bool convert) {
    CV_Assert(source.type() == CV_8UC3 && target.type() == CV_8UC3);
    const int width = target.cols, height = target.rows;
    const double columnScale = 1.0 / (static_cast<double>(width) / source.cols);
    const double rowScale = 1.0 / (static_cast<double>(height) / source.rows);
    if (resizeColumns_.size() != static_cast<size_t>(width) || resizeFrom_ != source.cols) {
        resizeColumns_.resize(width);
        for (int x = 0; x < width; ++x) resizeColumns_[x] = 3 * std::min(cvFloor(x * columnScale), source.cols - 1);
        resizeFrom_ = source.cols;
        resizeGroupsEnd_ = planGroups(resizeColumns_, 3 * source.cols, resizeGroups_);
    }
    const int* columns = resizeColumns_.data();
    const bool shuffled = kernels_->resizeGroupsRow && !resizeGroups_.empty();
    const bool sameColumns = width == source.cols;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const auto rowOf = [&](int y) { return std::min(cvFloor(y * rowScale), source.rows - 1); };
    // In the source's last row, words may be read only before the first column
    // that takes its last pixel.
    const int lastPixel = 3 * (source.cols - 1);
    const int wordsInLastRow =
        static_cast<int>(std::find(columns, columns + width, lastPixel) - columns);
    int previousRow = -1;
    for (int y = 0; y < height; ++y) {
        const int sourceRow = rowOf(y);
        uchar* out = target.ptr(y);
        // Growing: a row taken from the same source row as the one before is that row again.
        if (sourceRow == previousRow) {
            std::memcpy(out, target.ptr(y - 1), rowBytes);
            if (convert) convertRow(y);
            continue;
        }
        previousRow = sourceRow;
        const uchar* in = source.ptr(sourceRow);
        // A driver's frame is rarely in the cache, and the hardware prefetcher
        // stops at each skipped row: the source row two target rows on is asked
        // for now, so that it arrives while this row and the next are worked on.
        int nextRow = y + 2 < height ? rowOf(y + 2) : source.rows;
        if (nextRow == sourceRow) nextRow = sourceRow + 1;
        const uchar* next = nextRow < source.rows ? source.ptr(nextRow) : nullptr;
        // The shuffled groups ask for it along the way; the other loops here.
        const bool groupsRun = shuffled && !sameColumns;
        if (next && !groupsRun) prefetchRow(next, source.cols * 3);
        if (y + kPagesAhead < height) prefetchPages(source.ptr(rowOf(y + kPagesAhead)), source.cols * 3);
        if (sameColumns) {
            std::memcpy(out, in, rowBytes);
            if (convert) convertRow(y);
            continue;
        }
        int x = 0;
        if (groupsRun) {
            kernels_->resizeGroupsRow(in, out, resizeGroups_.data(), static_cast<int>(resizeGroups_.size()), next);
            x = resizeGroupsEnd_;
        }
        const int words = sourceRow == source.rows - 1 ? std::min(wordsInLastRow, width - 1) : width - 1;
        for (; x < words; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, in + columns[x], 4);
            std::memcpy(out + 3 * x, &pixel, 4);
        }
        for (; x < width; ++x) std::memcpy(out + 3 * x, in + columns[x], 3);
        if (convert) convertRow(y);
    }
}

void Tracker::copyFrame(const cv::Mat& source, cv::Mat& target, bool convert) {
    if (!convert) {
        source.copyTo(target);
        return;
    }
    const size_t rowBytes = static_cast<size_t>(source.cols) * source.elemSize();
    for (int y = 0; y < source.rows; ++y) {
        if (y + 1 < source.rows) prefetchRow(source.ptr(y + 1), static_cast<int>(rowBytes));
        if (y + kPagesAhead < source.rows) prefetchPages(source.ptr(y + kPagesAhead), static_cast<int>(rowBytes));
        std::memcpy(target.ptr(y), source.ptr(y), rowBytes);
        convertRow(y);
    }
}

std::vector<std::string> videoDevices(const std::string& folder) {
    std::vector<std::pair<unsigned long, std::string>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Nine digits at most, so that every number fits and none sorts wrongly.
        if (name.size() <= 5 || name.size() > 14 || name.compare(0, 5, "video") != 0) continue;
        if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::error_code typeError;
        if (!entry->is_character_file(typeError)) continue;
        found.emplace_back(std::stoul(name.substr(5)), entry->path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> devices;
    for (auto& device : found) devices.push_back(std::move(device.second));
    return devices;
}

std::unique_ptr<Camera> openAnyCamera() { return openFirstCamera("/dev"); }

std::unique_ptr<Camera> openFirstCamera(const std::string& deviceFolder) {
#ifdef __linux__
    for (const std::string& device : videoDevices(deviceFolder)) {
        auto camera = std::make_unique<OpenCvCamera>();
        try {
            if (camera->open(device)) return camera;
        } catch (const cv::Exception&) {
            // A node that is not a capture device: the next one may be.
        }
    }
    return nullptr;
#else
    (void)deviceFolder;
    auto camera = std::make_unique<OpenCvCamera>();
    if (!camera->open()) return nullptr;
    return camera;
#endif
}

int Tracker::InitializeWebcam(int backendValue, int flipVerticalValue, int flipHorizontalValue) {
    backend = backendValue;
    flipVertical = flipVerticalValue;
    flipHorizontal = flipHorizontalValue;
    if (backend == 0) {
        capture = openCamera_ ? openCamera_() : nullptr;
        if (!capture) {
            say("Could not initialize Webcam\n");
            cameraOpen = 0;
            return -1;
        }
        cameraOpen = 1;
        return 0;
    }
    if (backend == 1) {
        if (arVideoOpen(kVideoConfig) < 0) {
            cameraOpen = 0;
            return -1;
        }
        // A size no image can take counts as one that cannot be asked.
        int width = 0, height = 0;
        if (arVideoInqSize(&width, &height) < 0 || !fitsImage(width, height)) {
            arVideoClose();
            cameraOpen = 0;
            return -1;
        }
        frameWidth = width;
        frameHeight = height;
        cameraOpen = 1;
        frameChannels = 4;
        videoStreamHeld_ = true;
        arVideoCapStart();
        return 0;
    }
    return -1;
}

int Tracker::CaptureFrame(int width, int height) {
    if (!cameraOpen) return 0;
    // A size past the limit (a garbage size from the player, or one whose
    // bytes would overflow) is refused before anything is taken or changed.
    if (width < 0 || height < 0 || width > kLargestSide || height > kLargestSide) return 0;
    const bool resize = width != 0 && height != 0;

    if (backend == 0) {
        if (!capture || !capture->read(cameraFrame)) return 0;
        if (cameraFrame.depth() != CV_8U) return 0;
        if (cameraFrame.channels() == 1 || cameraFrame.channels() == 4) {
            cv::Mat bgr(cameraFrame.size(), CV_8UC3);
            convertHere(cameraFrame, bgr, cameraFrame.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
            cameraFrame = bgr;
        }
        if (flipVertical) cv::flip(cameraFrame, cameraFrame, 0);
        if (flipHorizontal) cv::flip(cameraFrame, cameraFrame, 1);
        // A working frame of the camera's size has the same limit.
        if (!workImage && !resize && !fitsImage(cameraFrame.cols, cameraFrame.rows)) return 0;
        frameWidth = cameraFrame.cols;
        frameHeight = cameraFrame.rows;
        // A new working frame is recorded only once it holds the frame.
        PendingImages made;
        Image* frame = workImage;
        if (!frame)
            frame = resize ? made.make(width, height, 3) : made.make(cameraFrame.cols, cameraFrame.rows, 3);
        // A working frame made at another size takes the frame resized, also when
        // the caller asks for the camera size.
        const bool convert = convertsRows(frame);
        keepConvertedRows_ = convert && frame->handedOut;
        if (frame->mat.size() == cameraFrame.size())
            copyFrame(cameraFrame, frame->mat, convert);
        else
            resizeNearest(cameraFrame, frame->mat, convert);
        made.moveInto(images_);
        workImage = frame;
        frameChanged();
        if (convert) hsvConverted();
        return 1;
    }

    if (backend == 1) {
        bool converted = false;
        arFrameData = arVideoGetImage();
        if (!arFrameData) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return 0;
        }
        if (resize) {
            // The camera-size image comes with the working frame; it is made again when
            // the working frame came from back-end 0 or from a stream of another size.
            // Both are recorded only once they hold the frame.
            PendingImages made;
            Image* bgr = arBgrImage;
            Image* frame = workImage;
            if (!workImage || !arBgrImage || arBgrImage->mat.cols != frameWidth || arBgrImage->mat.rows != frameHeight)
                bgr = made.make(frameWidth, frameHeight, 3);
            if (!workImage) frame = made.make(width, height, 3);
            cameraFrame = cv::Mat(frameHeight, frameWidth, CV_8UC4, arFrameData,
                                  static_cast<size_t>(frameWidth) * 4);
            // The fourth byte of each camera pixel is dropped.
            convertHere(cameraFrame, bgr->mat, cv::COLOR_BGRA2BGR);
            converted = convertsRows(frame);
            keepConvertedRows_ = converted && frame->handedOut;
            resizeNearest(bgr->mat, frame->mat, converted);
            made.moveInto(images_);
            arBgrImage = bgr;
            workImage = frame;
        }
        arVideoCapNext();
        frameChanged();
        if (converted) hsvConverted();
        return 1;
    }
    return 0;
}

void Tracker::FreeWebcam() {
    if (backend == 0 && cameraOpen == 1) capture.reset();
    // The stream is released whenever this tracker holds it, also after a later
    // initialisation changed the back-end or failed: otherwise no tracker in the
    // process could open back-end 1 again.
    if (videoStreamHeld_) {
        say("stop capture video\n");
        arVideoCapStop();
        arVideoClose();
        videoStreamHeld_ = false;
    }
    cameraOpen = 0;
}

}  // namespace vexa
