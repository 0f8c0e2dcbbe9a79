// SPDX-License-Identifier: MIT
#include "FrameConversion.h"
#include "bands.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <new>

namespace vexa {

const cv::Mat& everyByte() {
    static const cv::Mat values = [] {
        cv::Mat ramp(1, 256, CV_8UC1);
        for (int v = 0; v < 256; ++v) ramp.at<uchar>(v) = static_cast<uchar>(v);
        return ramp;
    }();
    return values;
}

const std::array<uchar, 256>& binPlusOneOfHue() {
    static const std::array<uchar, 256> binPlusOne = [] {
        const int channel = 0;
        const float hueRange[] = {0.0f, 180.0f};
        const float* ranges[] = {hueRange};
        cv::Mat numbered(kBins, 1, CV_32F);
        for (int bin = 0; bin < kBins; ++bin) numbered.at<float>(bin) = static_cast<float>(bin + 1);
        cv::Mat table;
        cv::calcBackProject(&everyByte(), 1, &channel, numbered, table, ranges, 1.0, true);
        std::array<uchar, 256> result{};
        std::memcpy(result.data(), table.data, 256);
        return result;
    }();
    return binPlusOne;
}

namespace {

// A three-pixel line reaches at most two pixels either side of its path, its
// round ends included: the mark round `box` changes no pixel outside these.
void markStrips(const cv::Rect& box, const cv::Size& size, cv::Rect (&strips)[4]) {
    constexpr int kReach = 2;
    const cv::Rect whole(0, 0, size.width, size.height);
    const int right = box.x + box.width, bottom = box.y + box.height;
    strips[0] = cv::Rect(box.x - kReach, box.y - kReach, box.width + 2 * kReach + 1, 2 * kReach + 1) & whole;
    strips[1] = cv::Rect(box.x - kReach, bottom - kReach, box.width + 2 * kReach + 1, 2 * kReach + 1) & whole;
    strips[2] = cv::Rect(box.x - kReach, box.y - kReach, 2 * kReach + 1, box.height + 2 * kReach + 1) & whole;
    strips[3] = cv::Rect(right - kReach, box.y - kReach, 2 * kReach + 1, box.height + 2 * kReach + 1) & whole;
}

}  // namespace

bool FrameConversion::HueCounts::counts(const int lowBounds[3], const int highBounds[3]) const {
    return known && std::equal(lowBounds, lowBounds + 3, low) && std::equal(highBounds, highBounds + 3, high);
}

void FrameConversion::attach(const Planes& planes) {
    // The scene's counts outlive the planes they were taken from.
    settleScene();
    planes_ = planes;
    current_ = false;
    hsvMerged_ = false;
    counts_.known = false;
    counts_.keptKnown = false;
    counts_.owed = false;
}

void FrameConversion::takeScene() {
    scene_.owed = counts_.owed;
    if (scene_.owed)
        std::fill(scene_.drift, scene_.drift + kBins, 0);
    else
        std::copy(counts_.bins + 1, counts_.bins + kBins + 1, scene_.bins);
}

void FrameConversion::clearScene() {
    scene_.owed = false;
    std::fill(scene_.bins, scene_.bins + kBins, 0);
}

const int* FrameConversion::sceneBins() {
    settleScene();
    return scene_.bins;
}

void FrameConversion::settleScene() {
    if (!scene_.owed) return;
    unsigned counted[kBins] = {};
    const cv::Mat& kept = planes_.kept->mat;
    const int rows = kept.isContinuous() ? 1 : kept.rows;
    const int cols = static_cast<int>(kept.total()) / rows;
    for (int y = 0; y < rows; ++y) kernels_->countKeptRow(kept.ptr(y), cols, counted);
    for (int bin = 0; bin < kBins; ++bin) scene_.bins[bin] = static_cast<int>(counted[bin]) - scene_.drift[bin];
    scene_.owed = false;
    // The conversion's owed counts are the kept bins' as they are now.
    if (counts_.owed) {
        counts_.bins[0] = 0;
        for (int bin = 0; bin < kBins; ++bin) counts_.bins[bin + 1] = static_cast<int>(counted[bin]);
        counts_.owed = false;
    }
}

void FrameConversion::setKept(uchar& at, uchar bin) {
    if (scene_.owed && at != bin) {
        if (at < kBins) --scene_.drift[at];
        if (bin < kBins) ++scene_.drift[bin];
    }
    at = bin;
}

void FrameConversion::marked(const cv::Rect& box) {
    if (owedTo_ && !keepUnderMark(box)) payOwed();
    pendingMark_ = box;
    markPending_ = true;
}

// A mark is drawn at nearly every tracking call, so the owed copy keeps the few
// pixels the mark may change rather than being paid in whole each frame.
bool FrameConversion::keepUnderMark(const cv::Rect& box) {
    const cv::Mat& frame = owedFrom_->mat;
    cv::Rect strips[4];
    markStrips(box, frame.size(), strips);
    const size_t pixel = frame.elemSize();
    size_t bytes = 0;
    for (const cv::Rect& strip : strips) bytes += static_cast<size_t>(strip.area()) * pixel;
    // Past a quarter of the frame, copying the whole frame costs less.
    if (patchBytes_.size() + bytes > frame.total() * pixel / 4) return false;
    const size_t patches = patches_.size(), kept = patchBytes_.size();
    try {
        for (const cv::Rect& strip : strips) {
            if (strip.empty()) continue;
            patches_.push_back(strip);
            const size_t rowBytes = static_cast<size_t>(strip.width) * pixel;
            for (int y = strip.y; y < strip.y + strip.height; ++y) {
                const uchar* row = frame.ptr(y) + static_cast<size_t>(strip.x) * pixel;
                patchBytes_.insert(patchBytes_.end(), row, row + rowBytes);
            }
        }
    } catch (const std::bad_alloc&) {
        patches_.resize(patches);
        patchBytes_.resize(kept);
        return false;
    }
    return true;
}

void FrameConversion::owe(Image& copy, const Image& frame) {
    CV_Assert(copy.mat.size() == frame.mat.size() && copy.mat.type() == frame.mat.type() && !frame.handedOut);
    owedTo_ = &copy;
    owedFrom_ = &frame;
    forgetPatches();
}

void FrameConversion::payOwed() {
    if (!owedTo_) return;
    Image* to = owedTo_;
    owedTo_ = nullptr;
    owedFrom_->mat.copyTo(to->mat);
    // A later patch may hold what an earlier mark drew: the earliest is put back last.
    const size_t pixel = to->mat.elemSize();
    size_t end = patchBytes_.size();
    for (auto area = patches_.rbegin(); area != patches_.rend(); ++area) {
        const size_t rowBytes = static_cast<size_t>(area->width) * pixel;
        end -= rowBytes * static_cast<size_t>(area->height);
        const uchar* from = patchBytes_.data() + end;
        for (int y = area->y; y < area->y + area->height; ++y, from += rowBytes)
            std::memcpy(to->mat.ptr(y) + static_cast<size_t>(area->x) * pixel, from, rowBytes);
    }
    forgetPatches();
}

void FrameConversion::forgetPatches() {
    patches_.clear();
    patchBytes_.clear();
}

bool FrameConversion::convertsRows(const Image& frame) const {
    // A held frame is converted with its copy, once the copy is made.
    return kernels_->hsvRow && planes_.hsv && planes_.hsv->mat.size() == frame.mat.size() &&
           (!frame.handedOut || (copy_ && copy_->mat.size() == frame.mat.size()));
}

void FrameConversion::begin(Image& frame) {
    rowsOf_ = &frame;
    keepRows_ = frame.handedOut;
}

void FrameConversion::row(int y) {
    const cv::Mat& frame = rowsOf_->mat;
    kernels_->hsvRow(frame.ptr(y), planes_.hue->mat.ptr(y), planes_.saturation->mat.ptr(y), planes_.value->mat.ptr(y),
                     planes_.grey->mat.ptr(y), frame.cols);
    if (keepRows_) std::memcpy(copy_->mat.ptr(y), frame.ptr(y), static_cast<size_t>(frame.cols) * 3);
}

void FrameConversion::rowFromFour(const unsigned char* bgra, int y) {
    cv::Mat& frame = rowsOf_->mat;
    kernels_->hsvRowFromFour(bgra, frame.ptr(y), planes_.hue->mat.ptr(y), planes_.saturation->mat.ptr(y),
                             planes_.value->mat.ptr(y), planes_.grey->mat.ptr(y), frame.cols);
    if (keepRows_) std::memcpy(copy_->mat.ptr(y), frame.ptr(y), static_cast<size_t>(frame.cols) * 3);
}

void FrameConversion::done() {
    copyKept_ = keepRows_;
    keepRows_ = false;
    rowsOf_ = nullptr;
    markPending_ = false;
    greyMade_ = kernels_->hsvRow != nullptr;
    hsvMerged_ = false;
    current_ = true;
    counts_.known = false;
    counts_.keptKnown = false;
    counts_.owed = false;
}

bool FrameConversion::upToDate(const Image& frame) const {
    return current_ && planes_.hsv->mat.size() == frame.mat.size() && (!frame.handedOut || copyKept_);
}

void FrameConversion::update(Image& frame) {
    if (upToDate(frame)) {
        takeWrites(frame);
        return;
    }
    convertWhole(frame);
}

const cv::Mat* FrameConversion::grey(Image& frame) {
    if (!planes_.hsv || !greyMade_ || !upToDate(frame)) return nullptr;
    takeWrites(frame);
    return &planes_.grey->mat;
}

Image* FrameConversion::takeGrey(Image& frame, Image* spare) {
    if (!spare || !grey(frame) || spare->mat.size() != planes_.grey->mat.size()) return nullptr;
    Image* taken = planes_.grey;
    planes_.grey = spare;
    greyMade_ = false;
    return taken;
}

void FrameConversion::convertWhole(Image& frame) {
    prepareCopy(frame);
    begin(frame);
    const cv::Mat& bgr = frame.mat;
    cv::Mat& hsv = planes_.hsv->mat;
    inBands(bgr, [&](const cv::Range& rows) {
        if (kernels_->hsvRow) {
            // OpenCV's conversion gets only its baseline vectors here; the tier's
            // is faster and gives the planes and the grey for motion at the same time.
            for (int y = rows.start; y < rows.end; ++y) row(y);
            return;
        }
        cv::Mat hsvPart = hsv.rowRange(rows);
        cv::cvtColor(bgr.rowRange(rows), hsvPart, cv::COLOR_BGR2HSV);
        for (int y = rows.start; y < rows.end; ++y) {
            kernels::splitRow(hsv.ptr(y), planes_.hue->mat.ptr(y), planes_.saturation->mat.ptr(y),
                              planes_.value->mat.ptr(y), hsv.cols);
            if (keepRows_) std::memcpy(copy_->mat.ptr(y), bgr.ptr(y), static_cast<size_t>(bgr.cols) * 3);
        }
    });
    done();
    // OpenCV's conversion made the merged picture on the way.
    hsvMerged_ = kernels_->hsvRow == nullptr;
}

const cv::Mat& FrameConversion::hsv() {
    cv::Mat& hsv = planes_.hsv->mat;
    if (!hsvMerged_) {
        const cv::Mat planes[] = {planes_.hue->mat, planes_.saturation->mat, planes_.value->mat};
        cv::merge(planes, 3, hsv);
        hsvMerged_ = true;
    }
    return hsv;
}

void FrameConversion::prepareCopy(const Image& frame) {
    if (!frame.handedOut) return;
    if (copy_ && copy_->mat.size() == frame.mat.size()) return;
    PendingImages made;
    Image* copy = made.make(frame.mat.cols, frame.mat.rows, 3);
    made.moveInto(images_);
    copy_ = copy;
    copyKept_ = false;
}

void FrameConversion::takeWrites(Image& frame) {
    if (!frame.handedOut) {
        if (markPending_) markIntoHsv(frame, pendingMark_);
        markPending_ = false;
        return;
    }
    // The player may have written anywhere, through any pointer it kept: the
    // frame is compared with its converted copy row by row (equal rows are the
    // rule and cost one memcmp), and the pixels that differ are converted
    // again. The library's own mark is found the same way.
    markPending_ = false;
    const cv::Mat& bgr = frame.mat;
    const cv::Mat& copy = copy_->mat;
    const size_t rowBytes = static_cast<size_t>(bgr.cols) * 3;
    constexpr int kBlock = 16;
    for (int y = 0; y < bgr.rows; ++y) {
        const uchar* now = bgr.ptr(y);
        const uchar* then = copy.ptr(y);
        if (std::memcmp(now, then, rowBytes) == 0) continue;
        for (int x = 0; x < bgr.cols; x += kBlock) {
            const int end = std::min(bgr.cols, x + kBlock);
            if (std::memcmp(now + 3 * x, then + 3 * x, static_cast<size_t>(end - x) * 3) == 0) continue;
            // Marks and strokes change few pixels of a block.
            for (int at = x; at < end; ++at)
                if (std::memcmp(now + 3 * at, then + 3 * at, 3) != 0) reconvertPixels(frame, y, at, at + 1);
        }
    }
}

void FrameConversion::reconvertPixels(Image& frame, int y, int from, int to) {
    const std::array<uchar, 256>& binPlusOne = binPlusOneOfHue();
    uchar* hues = planes_.hue->mat.ptr(y);
    uchar* saturations = planes_.saturation->mat.ptr(y);
    uchar* values = planes_.value->mat.ptr(y);
    uchar* kept = planes_.kept->mat.ptr(y);
    // Owed counts follow the kept bins by themselves.
    const bool counted = counts_.known && !counts_.owed;
    if (counted)
        for (int x = from; x < to; ++x)
            counts_.bins[binPlusOne[hues[x]]] -= counts_.in(hues[x], saturations[x], values[x]);
    kernels::hsvPixels(frame.mat.ptr(y), hues, saturations, values, planes_.grey->mat.ptr(y), from, to);
    hsvMerged_ = false;
    for (int x = from; x < to; ++x) {
        const int in = counts_.known ? counts_.in(hues[x], saturations[x], values[x]) : 0;
        if (counted) counts_.bins[binPlusOne[hues[x]]] += in;
        // Kept bins exist only for bounds that keep every hue past the last bin out.
        if (counts_.keptKnown)
            setKept(kept[x], in ? static_cast<uchar>((hues[x] * kernels::kBinMultiplier) >> 16) : 255);
    }
    std::memcpy(copy_->mat.ptr(y) + 3 * from, frame.mat.ptr(y) + 3 * from, static_cast<size_t>(to - from) * 3);
}

// The mark turns pixels pure red, whose HSV is (0, 255, 255); no other pixel
// of the frame changes, and a pixel that was red already converts the same.
void FrameConversion::markIntoHsv(const Image& frame, const cv::Rect& box) {
    cv::Rect strips[4];
    markStrips(box, frame.mat.size(), strips);
    for (const cv::Rect& part : strips)
        for (int y = part.y; y < part.y + part.height; ++y) redIntoRow(frame, y, part.x, part.x + part.width);
}

void FrameConversion::redIntoRow(const Image& frame, int y, int from, int to) {
    const uchar redGrey = kernels::greyLevel(0, 0, 255);
    const int redCounted = counts_.known ? counts_.in(0, 255, 255) : 0;
    const std::array<uchar, 256>& binPlusOne = binPlusOneOfHue();
    const uchar* bgr = frame.mat.ptr(y);
    uchar* hues = planes_.hue->mat.ptr(y);
    uchar* saturations = planes_.saturation->mat.ptr(y);
    uchar* values = planes_.value->mat.ptr(y);
    uchar* greys = planes_.grey->mat.ptr(y);
    uchar* kept = planes_.kept->mat.ptr(y);
    for (int x = from; x < to; ++x) {
        const uchar* in = bgr + 3 * x;
        if (in[0] != 0 || in[1] != 0 || in[2] != 255) continue;
        // Pixels other than pure red can convert to pure red's HSV, never to its grey.
        greys[x] = redGrey;
        if (hues[x] == 0 && saturations[x] == 255 && values[x] == 255) continue;
        if (counts_.known && !counts_.owed) {
            counts_.bins[binPlusOne[hues[x]]] -= counts_.in(hues[x], saturations[x], values[x]);
            counts_.bins[binPlusOne[0]] += redCounted;
        }
        if (counts_.keptKnown) setKept(kept[x], redCounted ? 0 : 255);  // hue 0 lies in bin 0
        hsvMerged_ = false;
        hues[x] = 0;
        saturations[x] = 255;
        values[x] = 255;
    }
}

}  // namespace vexa
