// SPDX-License-Identifier: MIT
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

// How one call makes its slot's projection and the scene's hue counts.
// Whichever it is, every row of the projection is written, and afterwards the
// frame's counts are those of the pass's bounds (but for Empty, which leaves
// them). Only CountByHue writes the mask, as it counts from it; otherwise the
// mask is made when asked for (maskPicture).
enum class Projection {
    Empty,       // no pixel can pass the bounds: the projection clear, the scene histogram empty
    FromKept,    // the counts are of these bounds and each pixel's bin is kept: made from the kept bins
    Reuse,       // the counts are of these bounds: the tier's pass alone
    CountByBin,  // the tier's pass counts by bin and, where the tier reads them back, keeps each pixel's bin
    CountByHue,  // the tier's pass, then counts per hue value summed into bins
};

// What one call does for its slot, worked out before the pixels are touched.
struct SlotPlan {
    kernels::SlotPass pass{};
    Projection how = Projection::Empty;
    bool keep = false;  // CountByBin keeps each pixel's bin
};

namespace {

using Planes = FrameConversion::Planes;
using HueCounts = FrameConversion::HueCounts;

}  // namespace

// The blob scan's bits of each projected row, made while the row is still in
// the nearest cache rather than in a pass of their own.
struct RowBits {
    uint64_t* rows;  // null: none wanted
    int words;
    void of(const kernels::Table& kernels, const cv::Mat& projection, int y) const {
        if (rows) kernels.bitsRow(projection.ptr(y), rows + static_cast<size_t>(y) * words, projection.cols);
    }
};

namespace {

void clearRows(cv::Mat& projection, const RowBits& bits) {
    for (int y = 0; y < projection.rows; ++y) std::memset(projection.ptr(y), 0, projection.cols);
    if (bits.rows) std::fill_n(bits.rows, static_cast<size_t>(projection.rows) * bits.words, uint64_t{0});
}

void projectFromKept(const kernels::Table& kernels, const kernels::SlotPass& pass, const Planes& planes,
                     cv::Mat& projection, const RowBits& bits) {
    const cv::Mat& kept = planes.kept->mat;
    for (int y = 0; y < kept.rows; ++y) {
        if (bits.rows && kernels.projectKeptBitsRow) {
            kernels.projectKeptBitsRow(kept.ptr(y), projection.ptr(y), bits.rows + static_cast<size_t>(y) * bits.words,
                                       kept.cols, pass.binValue);
            continue;
        }
        kernels.projectKeptRow(kept.ptr(y), nullptr, projection.ptr(y), kept.cols, pass.binValue);
        bits.of(kernels, projection, y);
    }
}

// The tier's pass over every row, counting by bin into `counts` and keeping bins into `kept` when not null.
void projectRows(const kernels::Table& kernels, const kernels::SlotPass& pass, const Planes& planes,
                 cv::Mat& projection, unsigned* counts, cv::Mat* kept, const RowBits& bits) {
    const cv::Mat& hue = planes.hue->mat;
    for (int y = 0; y < hue.rows; ++y) {
        kernels.projectRow(pass, hue.ptr(y), planes.saturation->mat.ptr(y), planes.value->mat.ptr(y), nullptr,
                           projection.ptr(y), hue.cols, counts, kept ? kept->ptr(y) : nullptr);
        bits.of(kernels, projection, y);
    }
}

void recordBounds(HueCounts& counts, const kernels::SlotPass& pass, bool kept, bool owed) {
    std::copy(pass.low, pass.low + 3, counts.low);
    std::copy(pass.high, pass.high + 3, counts.high);
    counts.known = true;
    counts.keptKnown = kept;
    counts.owed = owed;
}

// Kept bins are counted only when the counts are read.
void countByBin(const kernels::Table& kernels, const SlotPlan& plan, const Planes& planes, cv::Mat& projection,
                HueCounts& counts, const RowBits& bits) {
    if (plan.keep) {
        projectRows(kernels, plan.pass, planes, projection, nullptr, &planes.kept->mat, bits);
        recordBounds(counts, plan.pass, true, true);
        return;
    }
    unsigned byBin[kBins] = {};
    projectRows(kernels, plan.pass, planes, projection, byBin, nullptr, bits);
    // No hue past the last bin passes these bounds.
    counts.bins[0] = 0;
    for (int k = 0; k < kBins; ++k) counts.bins[k + 1] = static_cast<int>(byBin[k]);
    recordBounds(counts, plan.pass, false, false);
}

// Four tables of counts per hue, so that neighbouring pixels of one hue do not
// wait on each other's increments. The counts are taken from the mask, which is made too.
void countByHue(const kernels::Table& kernels, const SlotPlan& plan, const Planes& planes, cv::Mat& mask,
                cv::Mat& projection, HueCounts& counts, const RowBits& bits) {
    int byHue[4][256];
    std::memset(byHue, 0, sizeof byHue);
    const cv::Mat& hue = planes.hue->mat;
    for (int y = 0; y < hue.rows; ++y) {
        const uchar* hues = hue.ptr(y);
        uchar* maskRow = mask.ptr(y);
        kernels.projectRow(plan.pass, hues, planes.saturation->mat.ptr(y), planes.value->mat.ptr(y), maskRow,
                           projection.ptr(y), hue.cols, nullptr, nullptr);
        bits.of(kernels, projection, y);
        int x = 0;
        for (; x + 4 <= hue.cols; x += 4)
            for (int k = 0; k < 4; ++k) byHue[k][hues[x + k]] += maskRow[x + k] & 1;
        for (; x < hue.cols; ++x) byHue[0][hues[x]] += maskRow[x] & 1;
    }
    const std::array<uchar, 256>& binPlusOne = binPlusOneOfHue();
    std::fill(counts.bins, counts.bins + kBins + 1, 0);
    for (int h = 0; h < 256; ++h) counts.bins[binPlusOne[h]] += byHue[0][h] + byHue[1][h] + byHue[2][h] + byHue[3][h];
    recordBounds(counts, plan.pass, false, false);
}

}  // namespace

// The scene's hue counts carry over from the last slot's call when the bounds
// are the same: the frame's conversion keeps them up to date.
void Tracker::planSlot(int slot, const cv::Vec3i& lower, const cv::Vec3i& upper, SlotPlan& plan) {
    int low[3], high[3];
    bool empty = false;
    for (int c = 0; c < 3; ++c) {
        low[c] = std::max(lower[c], 0);
        high[c] = std::min(upper[c] - 1, 255);
        empty = empty || low[c] > high[c];
    }
    kernels::describePass(plan.pass, low, high, projectionTables_[slot].of(slotHist[slot]), binsByMultiplier());
    const HueCounts& counts = conversion_.counts();
    // Bins are kept by the counting pass where the tier reads them back.
    const bool keeps = kernels_->projectKeptRow && plan.pass.byBin;
    plan.keep = false;
    if (empty)
        plan.how = Projection::Empty;
    else if (counts.counts(low, high))
        plan.how = counts.keptKnown && keeps ? Projection::FromKept : Projection::Reuse;
    else if (plan.pass.byBin) {
        plan.how = Projection::CountByBin;
        plan.keep = keeps;
    } else
        plan.how = Projection::CountByHue;
}

void Tracker::projectSlot(int slot, const SlotPlan& plan, const RowBits& bits) {
    const Planes& planes = conversion_.planes();
    HueCounts& counts = conversion_.counts();
    cv::Mat& projection = backProjection[slot]->mat;
    MaskBounds& bounds = maskBounds_[slot];
    std::copy(plan.pass.low, plan.pass.low + 3, bounds.low);
    std::copy(plan.pass.high, plan.pass.high + 3, bounds.high);
    bounds.made = plan.how == Projection::CountByHue;
    switch (plan.how) {
        case Projection::Empty: clearRows(projection, bits); break;
        case Projection::FromKept: projectFromKept(*kernels_, plan.pass, planes, projection, bits); break;
        case Projection::Reuse: projectRows(*kernels_, plan.pass, planes, projection, nullptr, nullptr, bits); break;
        case Projection::CountByBin: countByBin(*kernels_, plan, planes, projection, counts, bits); break;
        case Projection::CountByHue:
            countByHue(*kernels_, plan, planes, slotMask[slot]->mat, projection, counts, bits);
            break;
    }
    if (plan.how == Projection::Empty)
        conversion_.clearScene();
    else
        conversion_.takeScene();
}

const cv::Mat& Tracker::sceneCounts() {
    // Empty until the colour set is made; the conversion's scene is empty then too.
    if (sceneHist.total() == static_cast<size_t>(kBins)) {
        const int* bins = conversion_.sceneBins();
        for (int bin = 0; bin < kBins; ++bin) sceneHist.at<float>(bin) = static_cast<float>(bins[bin]);
    }
    return sceneHist;
}

const cv::Mat& Tracker::maskPicture(int slot) {
    static const cv::Mat none;
    if (!validSlot(slot) || !slotMask[slot]) return none;
    MaskBounds& bounds = maskBounds_[slot];
    cv::Mat& mask = slotMask[slot]->mat;
    if (bounds.made) return mask;
    bounds.made = true;
    const Planes& planes = conversion_.planes();
    const int* low = bounds.low;
    const int* high = bounds.high;
    for (int y = 0; y < mask.rows; ++y) {
        const uchar* hues = planes.hue->mat.ptr(y);
        const uchar* saturations = planes.saturation->mat.ptr(y);
        const uchar* values = planes.value->mat.ptr(y);
        uchar* out = mask.ptr(y);
        for (int x = 0; x < mask.cols; ++x)
            out[x] = hues[x] >= low[0] && hues[x] <= high[0] && saturations[x] >= low[1] && saturations[x] <= high[1] &&
                             values[x] >= low[2] && values[x] <= high[2]
                         ? 255
                         : 0;
    }
    return mask;
}

int Tracker::CalculateColorBackground(const char* histogramPath, int slot, int maxWidth, int maxHeight, int minWidth,
                                      int minHeight, int minValue, int minSaturation) {
    if (!validSlot(slot) || !workImage) return -1;
    SetUpColorSlot(slot);
    LoadSlotHistogram(histogramPath, slot);

    cv::Mat& frame = workImage->mat;
    cv::Mat& projection = backProjection[slot]->mat;
    conversion_.update(*workImage);
    SlotPlan plan;
    planSlot(slot, {0, minSaturation, std::min(minValue, 256)}, {180, 256, std::max(minValue, 256)}, plan);
    projectSlot(slot, plan, {blobScan_.bitRows(projection.rows, projection.cols), BlobScan::wordsFor(projection.cols)});
    drawSlotHistogram(slot);
    sceneDrawn_.due();
    if (sceneHistImage->handedOut) drawSceneHistogram();

    slotFound[slot] = 0;
    int referenceX = 0, referenceY = 0;
    bool filtered = false;
    int filteredX = 0, filteredY = 0;
    cv::Rect picked;

    // The blob rectangles in the order of the old contour list, whose search
    // took the outermost rows and columns as background.
    for (const cv::Rect& r : blobScan_.scanBits({minWidth, maxWidth, minHeight, maxHeight})) {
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
        conversion_.marked(picked);
        markRectangle(frame, picked);
    }
    projectionViews_[slot].due(mark ? picked : cv::Rect());
    if (backProjectionView[slot]->handedOut) makeView(slot);
    return 0;
}

void Tracker::makeView(int slot) {
    projectionViews_[slot].make(backProjection[slot]->mat, *backProjectionView[slot], *kernels_);
}

void ProjectionView::make(const cv::Mat& projection, Image& view, const kernels::Table& kernels) {
    if (!pending_) return;
    pending_ = false;
    greyToColour(projection, view.mat, kernels);
    if (!mark_.empty()) markRectangle(view.mat, mark_);
}

int Tracker::GetColorPosition(int slot, int* x, int* y) {
    if (!validSlot(slot)) return -1;
    if (x) *x = slotX[slot];
    if (y) *y = slotY[slot];
    return slotFound[slot] == 1 ? 1 : 0;
}

void Tracker::SetNoiseThreshold(int threshold) { noiseThreshold = threshold; }

}  // namespace vexa
