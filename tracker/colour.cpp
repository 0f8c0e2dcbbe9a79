#include "Tracker.h"
#include "bands.h"
#include "kernels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vexa {

namespace {

constexpr int kNoDistance = 10000;
const cv::Scalar kRed(0, 0, 255, 0);

void markRectangle(cv::Mat& picture, const cv::Rect& r) {
    cv::rectangle(picture, cv::Point(r.x, r.y), cv::Point(r.x + r.width, r.y + r.height), kRed, 3, cv::LINE_8, 0);
}

void greyToColour(const cv::Mat& grey, cv::Mat& colour, const kernels::Table& kernels) {
    for (int y = 0; y < grey.rows; ++y) kernels.greyToColourRow(grey.ptr(y), colour.ptr(y), grey.cols);
}

}  // namespace

namespace {

const float kHueRange[] = {0.0f, 180.0f};

const cv::Mat& everyByte() {
    static const cv::Mat values = [] {
        cv::Mat ramp(1, 256, CV_8UC1);
        for (int v = 0; v < 256; ++v) ramp.at<uchar>(v) = static_cast<uchar>(v);
        return ramp;
    }();
    return values;
}

// The bin of each hue value plus one, 0 for none; from OpenCV's own back
// projection of every 8-bit value, so it bins exactly as cv::calcBackProject
// and cv::calcHist do.
const std::array<uchar, 256>& binPlusOneOfHue() {
    static const std::array<uchar, 256> binPlusOne = [] {
        const int channel = 0;
        const float* ranges[] = {kHueRange};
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

// Whether (hue * kBinMultiplier) >> 16 is the bin of every hue below 180.
bool binsByMultiplier() {
    static const bool matches = [] {
        const std::array<uchar, 256>& binPlusOne = binPlusOneOfHue();
        for (int h = 0; h < 180; ++h)
            if (binPlusOne[h] != ((h * kernels::kBinMultiplier) >> 16) + 1) return false;
        return true;
    }();
    return matches;
}

}  // namespace

// What one call does for its slot, worked out before the pixels are touched.
struct SlotPlan {
    kernels::SlotPass pass{};
    bool empty = false;  // no pixel can pass the bounds
};

bool Tracker::hsvUpToDate() const {
    return hsvCurrent_ && hsvFor_ == hsvImage && hsvImage->mat.size() == workImage->mat.size() &&
           (!workImage->handedOut || convertedFrameKept_);
}

void Tracker::convertToHsv() {
    const cv::Mat& frame = workImage->mat;
    cv::Mat& hsv = hsvImage->mat;
    cv::Mat& hue = hueImage->mat;
    cv::Mat& saturation = saturationPlane_->mat;
    cv::Mat& value = valuePlane_->mat;
    if (hsvUpToDate()) {
        takeFrameWrites();
        return;
    }
    prepareConvertedFrame();
    keepConvertedRows_ = workImage->handedOut;
    inBands(frame, [&](const cv::Range& rows) {
        if (kernels_->hsvRow) {
            // OpenCV's conversion gets only its baseline vectors here; the tier's
            // is faster and gives the planes and the grey for motion at the same time.
            for (int y = rows.start; y < rows.end; ++y) convertRow(y);
            return;
        }
        cv::Mat hsvPart = hsv.rowRange(rows);
        cv::cvtColor(frame.rowRange(rows), hsvPart, cv::COLOR_BGR2HSV);
        for (int y = rows.start; y < rows.end; ++y) {
            kernels::splitRow(hsv.ptr(y), hue.ptr(y), saturation.ptr(y), value.ptr(y), hsv.cols);
            if (keepConvertedRows_)
                std::memcpy(convertedFrame_->mat.ptr(y), frame.ptr(y), static_cast<size_t>(frame.cols) * 3);
        }
    });
    hsvConverted();
}

void Tracker::prepareConvertedFrame() {
    if (!workImage->handedOut) return;
    if (convertedFrame_ && convertedFrame_->mat.size() == workImage->mat.size()) return;
    PendingImages made;
    Image* copy = made.make(workImage->mat.cols, workImage->mat.rows, 3);
    made.moveInto(images_);
    convertedFrame_ = copy;
    convertedFrameKept_ = false;
}

void Tracker::takeFrameWrites() {
    if (!workImage->handedOut) {
        if (markPending_) markIntoHsv(pendingMark_);
        markPending_ = false;
        return;
    }
    // The player may have written anywhere, through any pointer it kept: the
    // frame is compared with its converted copy row by row (equal rows are the
    // rule and cost one memcmp), and the pixels that differ are converted
    // again. The library's own mark is found the same way.
    markPending_ = false;
    const cv::Mat& frame = workImage->mat;
    const cv::Mat& copy = convertedFrame_->mat;
    const size_t rowBytes = static_cast<size_t>(frame.cols) * 3;
    constexpr int kBlock = 16;
    for (int y = 0; y < frame.rows; ++y) {
        const uchar* now = frame.ptr(y);
        const uchar* then = copy.ptr(y);
        if (std::memcmp(now, then, rowBytes) == 0) continue;
        for (int x = 0; x < frame.cols; x += kBlock) {
            const int end = std::min(frame.cols, x + kBlock);
            if (std::memcmp(now + 3 * x, then + 3 * x, static_cast<size_t>(end - x) * 3) == 0) continue;
            // Marks and strokes change few pixels of a block.
            for (int at = x; at < end; ++at)
                if (std::memcmp(now + 3 * at, then + 3 * at, 3) != 0) reconvertPixels(y, at, at + 1);
        }
    }
}

void Tracker::reconvertPixels(int y, int from, int to) {
    const std::array<uchar, 256>& binPlusOne = binPlusOneOfHue();
    uchar* hsv = hsvImage->mat.ptr(y);
    uchar* kept = keptBins_->mat.ptr(y);
    if (countsKnown_)
        for (int x = from; x < to; ++x) binCounts_[binPlusOne[hsv[3 * x]]] -= countedIn(hsv + 3 * x);
    kernels::hsvPixels(workImage->mat.ptr(y), hsv, hueImage->mat.ptr(y), saturationPlane_->mat.ptr(y),
                       valuePlane_->mat.ptr(y), greyPlane_->mat.ptr(y), from, to);
    for (int x = from; x < to; ++x) {
        const int in = countsKnown_ ? countedIn(hsv + 3 * x) : 0;
        binCounts_[binPlusOne[hsv[3 * x]]] += in;
        // Kept bins exist only for bounds that keep every hue past the last bin out.
        if (keptKnown_) kept[x] = in ? static_cast<uchar>((hsv[3 * x] * kernels::kBinMultiplier) >> 16) : 255;
    }
    std::memcpy(convertedFrame_->mat.ptr(y) + 3 * from, workImage->mat.ptr(y) + 3 * from,
                static_cast<size_t>(to - from) * 3);
}

bool Tracker::convertsRows(const Image* frame) const {
    // A held frame is converted with its copy, once the copy is made.
    return kernels_->hsvRow && frame && frame == workImage && hsvImage && hsvImage->mat.size() == frame->mat.size() &&
           (!frame->handedOut || (convertedFrame_ && convertedFrame_->mat.size() == frame->mat.size()));
}

void Tracker::convertRow(int y) {
    const cv::Mat& frame = workImage->mat;
    kernels_->hsvRow(frame.ptr(y), hsvImage->mat.ptr(y), hueImage->mat.ptr(y), saturationPlane_->mat.ptr(y),
                     valuePlane_->mat.ptr(y), greyPlane_->mat.ptr(y), frame.cols);
    if (keepConvertedRows_) std::memcpy(convertedFrame_->mat.ptr(y), frame.ptr(y), static_cast<size_t>(frame.cols) * 3);
}

void Tracker::hsvConverted() {
    convertedFrameKept_ = keepConvertedRows_;
    keepConvertedRows_ = false;
    markPending_ = false;
    greyConverted_ = kernels_->hsvRow != nullptr;
    hsvFor_ = hsvImage;
    hsvCurrent_ = true;
    countsKnown_ = false;
    keptKnown_ = false;
}

const cv::Mat* Tracker::convertedGrey() {
    if (!hsvImage || !greyConverted_ || !hsvUpToDate()) return nullptr;
    takeFrameWrites();
    return &greyPlane_->mat;
}

// The mark turns pixels pure red, whose HSV is (0, 255, 255); no other pixel
// of the frame changes, and a pixel that was red already converts the same.
void Tracker::markIntoHsv(const cv::Rect& box) {
    const cv::Mat& frame = workImage->mat;
    cv::Mat& hsv = hsvImage->mat;
    cv::Mat& hue = hueImage->mat;
    cv::Mat& saturation = saturationPlane_->mat;
    cv::Mat& value = valuePlane_->mat;
    cv::Mat& grey = greyPlane_->mat;
    static const uchar kRedHsv[3] = {0, 255, 255};
    const uchar redGrey = kernels::greyLevel(0, 0, 255);
    const int redCounted = countsKnown_ ? countedIn(kRedHsv) : 0;
    const std::array<uchar, 256>& binPlusOne = binPlusOneOfHue();
    // A three-pixel line reaches at most two pixels either side of its path,
    // its round ends included.
    constexpr int kReach = 2;
    const cv::Rect whole(0, 0, frame.cols, frame.rows);
    const int right = box.x + box.width, bottom = box.y + box.height;
    const cv::Rect strips[] = {
        cv::Rect(box.x - kReach, box.y - kReach, box.width + 2 * kReach + 1, 2 * kReach + 1),
        cv::Rect(box.x - kReach, bottom - kReach, box.width + 2 * kReach + 1, 2 * kReach + 1),
        cv::Rect(box.x - kReach, box.y - kReach, 2 * kReach + 1, box.height + 2 * kReach + 1),
        cv::Rect(right - kReach, box.y - kReach, 2 * kReach + 1, box.height + 2 * kReach + 1),
    };
    for (const cv::Rect& strip : strips) {
        const cv::Rect part = strip & whole;
        for (int y = part.y; y < part.y + part.height; ++y) {
            const uchar* bgr = frame.ptr(y);
            uchar* pixels = hsv.ptr(y);
            uchar* hues = hue.ptr(y);
            uchar* saturations = saturation.ptr(y);
            uchar* values = value.ptr(y);
            uchar* greys = grey.ptr(y);
            uchar* kept = keptBins_->mat.ptr(y);
            for (int x = part.x; x < part.x + part.width; ++x) {
                const uchar* in = bgr + 3 * x;
                uchar* out = pixels + 3 * x;
                if (in[0] != 0 || in[1] != 0 || in[2] != 255) continue;
                // Pixels other than pure red can convert to pure red's HSV, never to its grey.
                greys[x] = redGrey;
                if (out[0] == 0 && out[1] == 255 && out[2] == 255) continue;
                if (countsKnown_) {
                    binCounts_[binPlusOne[out[0]]] -= countedIn(out);
                    binCounts_[binPlusOne[0]] += redCounted;
                }
                if (keptKnown_) kept[x] = redCounted ? 0 : 255;  // hue 0 lies in bin 0
                std::memcpy(out, kRedHsv, 3);
                hues[x] = 0;
                saturations[x] = 255;
                values[x] = 255;
            }
        }
    }
}

void Tracker::planSlot(int slot, const cv::Vec3i& lower, const cv::Vec3i& upper, SlotPlan& plan) {
    const int channel = 0;
    const float hueRange[] = {0.0f, 180.0f};
    const float* ranges[] = {hueRange};
    const cv::Mat& values = everyByte();
    const cv::Mat& bins = slotHist[slot];
    const bool cacheable = bins.type() == CV_32FC1 && bins.total() == kBins && bins.isContinuous();
    if (!cacheable || !projectionKnown_[slot] ||
        std::memcmp(projectionBins_[slot], bins.data, sizeof(projectionBins_[slot])) != 0) {
        cv::Mat table(1, 256, CV_8UC1, projectionTable_[slot]);
        // Bins of 400 saturate to 255 in the 8-bit projection.
        cv::calcBackProject(&values, 1, &channel, bins, table, ranges, 1.0, true);
        CV_Assert(table.data == projectionTable_[slot]);
        projectionKnown_[slot] = cacheable;
        if (cacheable) std::memcpy(projectionBins_[slot], bins.data, sizeof(projectionBins_[slot]));
    }
    int low[3], high[3];
    for (int c = 0; c < 3; ++c) {
        low[c] = std::max(lower[c], 0);
        high[c] = std::min(upper[c] - 1, 255);
    }
    kernels::describePass(plan.pass, low, high, projectionTable_[slot], binsByMultiplier());
    plan.empty = low[0] > high[0] || low[1] > high[1] || low[2] > high[2];
}

void Tracker::projectSlot(int slot, const SlotPlan& plan) {
    const std::array<uchar, 256>& binPlusOne = binPlusOneOfHue();
    const cv::Mat& hue = hueImage->mat;
    const cv::Mat& saturation = saturationPlane_->mat;
    const cv::Mat& value = valuePlane_->mat;
    cv::Mat& mask = slotMask[slot]->mat;
    cv::Mat& projection = backProjection[slot]->mat;
    // The scene's hue counts carry over from the last slot's call when the
    // bounds are the same: convertToHsv keeps them up to date.
    const kernels::SlotPass& pass = plan.pass;
    const bool sameBounds = countsKnown_ && std::equal(pass.low, pass.low + 3, countedLow_) &&
                            std::equal(pass.high, pass.high + 3, countedHigh_);
    const bool count = !plan.empty && !sameBounds;
    // Counted by bin when the pass bins by multiplier; else four tables of
    // counts per hue, so that neighbouring pixels of one hue do not wait on
    // each other's increments.
    const bool countByBin = count && pass.byBin;
    // The counting pass keeps each pixel's bin, or 255 outside the mask, where
    // the tier reads them back: a later slot with the same bounds makes its
    // mask and projection from them.
    const bool keeps = kernels_->projectKeptRow && pass.byBin;
    const bool keep = countByBin && keeps;
    const bool fromKept = !plan.empty && sameBounds && keptKnown_ && keeps;
    unsigned countsByBin[kBins] = {};
    int counts[4][256];
    if (count && !countByBin) std::memset(counts, 0, sizeof counts);
    for (int y = 0; y < hue.rows; ++y) {
        const uchar* hues = hue.ptr(y);
        uchar* maskRow = mask.ptr(y);
        uchar* projectionRow = projection.ptr(y);
        uchar* keptRow = keptBins_->mat.ptr(y);
        if (plan.empty) {
            std::memset(maskRow, 0, hue.cols);
            std::memset(projectionRow, 0, hue.cols);
            continue;
        }
        if (fromKept) {
            kernels_->projectKeptRow(keptRow, maskRow, projectionRow, hue.cols, pass.binValue);
            continue;
        }
        kernels_->projectRow(pass, hues, saturation.ptr(y), value.ptr(y), maskRow, projectionRow, hue.cols,
                             countByBin ? countsByBin : nullptr, keep ? keptRow : nullptr);
        if (!count || countByBin) continue;
        int x = 0;
        for (; x + 4 <= hue.cols; x += 4) {
            counts[0][hues[x]] += maskRow[x] & 1;
            counts[1][hues[x + 1]] += maskRow[x + 1] & 1;
            counts[2][hues[x + 2]] += maskRow[x + 2] & 1;
            counts[3][hues[x + 3]] += maskRow[x + 3] & 1;
        }
        for (; x < hue.cols; ++x) counts[0][hues[x]] += maskRow[x] & 1;
    }
    if (count) {
        std::fill(binCounts_, binCounts_ + kBins + 1, 0);
        if (countByBin) {
            // No hue past the last bin passes these bounds.
            for (int k = 0; k < kBins; ++k) binCounts_[k + 1] = static_cast<int>(countsByBin[k]);
        } else {
            for (int h = 0; h < 256; ++h)
                binCounts_[binPlusOne[h]] += counts[0][h] + counts[1][h] + counts[2][h] + counts[3][h];
        }
        std::copy(pass.low, pass.low + 3, countedLow_);
        std::copy(pass.high, pass.high + 3, countedHigh_);
        countsKnown_ = true;
        keptKnown_ = keep;
    }
    sceneHist.create(kBins, 1, CV_32F);
    for (int bin = 0; bin < kBins; ++bin)
        sceneHist.at<float>(bin) = plan.empty ? 0.0f : static_cast<float>(binCounts_[bin + 1]);
}

int Tracker::CalculateColorBackground(const char* histogramPath, int slot, int maxWidth, int maxHeight, int minWidth,
                                      int minHeight, int minValue, int minSaturation) {
    if (!validSlot(slot) || !workImage) return -1;
    SetUpColorSlot(slot);
    LoadSlotHistogram(histogramPath, slot);

    cv::Mat& frame = workImage->mat;
    cv::Mat& projection = backProjection[slot]->mat;
    convertToHsv();
    SlotPlan plan;
    planSlot(slot, {0, minSaturation, std::min(minValue, 256)}, {180, 256, std::max(minValue, 256)}, plan);
    projectSlot(slot, plan);
    drawSlotHistogram(slot);
    scenePending_ = true;
    if (sceneHistImage->handedOut) drawSceneHistogram();

    slotFound[slot] = 0;
    int referenceX = 0, referenceY = 0;
    bool filtered = false;
    int filteredX = 0, filteredY = 0;
    cv::Rect picked;

    // The blob rectangles in the order of the old contour list, whose search
    // took the outermost rows and columns as background.
    for (const cv::Rect& r : blobScan_.scan(projection, {minWidth, maxWidth, minHeight, maxHeight})) {
        const double dx = r.x - referenceX;
        const double dy = r.y - referenceY;
        const int distance = static_cast<int>(std::sqrt(dx * dx + dy * dy));
        if (distance >= bestDistance[slot]) continue;
        bestDistance[slot] = distance;
        picked = r;
        slotFound[slot] = 1;
        // The dead band only compares candidates of this call.
        if (!filtered || std::abs(r.x - filteredX) > noiseThreshold) filteredX = r.x;
        if (!filtered || std::abs(r.y - filteredY) > noiseThreshold) filteredY = r.y;
        filtered = true;
        referenceX = filteredX;
        referenceY = filteredY;
        slotX[slot] = filteredX;
        slotY[slot] = filteredY;
    }
    bestDistance[slot] = kNoDistance;

    if (slotFound[slot]) slotRectangle[slot] = picked;
    const bool mark = slotFound[slot] && trackingMarks;
    if (mark) {
        markRectangle(frame, picked);
        pendingMark_ = picked;
        markPending_ = true;
    }
    viewMark_[slot] = mark ? picked : cv::Rect();
    viewPending_[slot] = true;
    if (backProjectionView[slot]->handedOut) makeView(slot);
    return 0;
}

void Tracker::makeView(int slot) {
    if (!viewPending_[slot]) return;
    viewPending_[slot] = false;
    greyToColour(backProjection[slot]->mat, backProjectionView[slot]->mat, *kernels_);
    if (!viewMark_[slot].empty()) markRectangle(backProjectionView[slot]->mat, viewMark_[slot]);
}

int Tracker::GetColorPosition(int slot, int* x, int* y) {
    if (!validSlot(slot)) return -1;
    if (x) *x = slotX[slot];
    if (y) *y = slotY[slot];
    return slotFound[slot] == 1 ? 1 : 0;
}

void Tracker::SetNoiseThreshold(int threshold) { noiseThreshold = threshold; }

}  // namespace vexa
