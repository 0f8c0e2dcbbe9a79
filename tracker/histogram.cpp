// SPDX-License-Identifier: MIT
#include "Tracker.h"
#include "messages.h"
#include "ReplaceFile.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vexa {

namespace {

constexpr int kSampleSide = 20;
constexpr int kSampleHalf = 10;
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 200;
// A bin holding at least 5 per cent of a 400-pixel sample belongs to the colour.
constexpr double kBinFloor = 20.0;

const char* const kFileHead[] = {
    "<?xml version=\"1.0\"?>\n",
    "<opencv_storage>\n",
    "<hist type_id=\"opencv-nd-matrix\">\n",
    "<sizes>\n",
    "16</sizes>\n",
    "<dt>f</dt>\n",
    "<data>\n",
};
const char* const kFileTail[] = {"</data></hist>\n", "</opencv_storage>"};

cv::Mat emptyHueHistogram() { return cv::Mat::zeros(kBins, 1, CV_32F); }

// The old in-range test: a pixel passes when lower <= value < upper on every
// channel. Today's cv::inRange includes its upper bound and saturates bounds to
// 0..255, so a floor of 256 or more would still let 255 through.
void inRangeExclusive(const cv::Mat& source, const cv::Vec3i& lower, const cv::Vec3i& upper, cv::Mat& mask) {
    cv::Scalar low, high;
    for (int channel = 0; channel < 3; ++channel) {
        low[channel] = std::max(lower[channel], 0);
        high[channel] = std::min(upper[channel] - 1, 255);
        if (low[channel] > high[channel]) {
            mask.create(source.size(), CV_8UC1);
            mask.setTo(cv::Scalar::all(0));
            return;
        }
    }
    cv::inRange(source, low, high, mask);
}

}  // namespace

void Tracker::SetUpColorSlot(int slot) {
    if (!workImage) return;
    const bool makeShared = !hsvImage;
    const bool makeSlot = !backProjection[slot];
    if (!makeShared && !makeSlot) return;
    const int width = workImage->mat.cols;
    const int height = workImage->mat.rows;
    // Everything is made before anything is recorded, so that a shortage
    // part-way leaves the markers as they were and the next call starts afresh.
    PendingImages made;
    Image *hsv = nullptr, *hue = nullptr, *saturation = nullptr, *value = nullptr, *grey = nullptr, *kept = nullptr;
    Image* scenePicture = nullptr;
    Image *mask = nullptr, *projection = nullptr, *view = nullptr, *slotPicture = nullptr;
    cv::Mat sceneBins, slotBins;
    if (makeShared) {
        hsv = made.make(width, height, 3);
        hue = made.make(width, height, 1);
        saturation = made.make(width, height, 1);
        value = made.make(width, height, 1);
        grey = made.make(width, height, 1);
        kept = made.make(width, height, 1);
        scenePicture = made.make(kPictureWidth, kPictureHeight, 3);
        sceneBins = emptyHueHistogram();
    }
    if (makeSlot) {
        mask = made.make(width, height, 1);
        projection = made.make(width, height, 1);
        view = made.make(width, height, 3);
        slotBins = emptyHueHistogram();
        slotPicture = made.make(kPictureWidth, kPictureHeight, 3);
    }
    made.moveInto(images_);
    if (makeShared) {
        hsvImage = hsv;
        hueImage = hue;
        // Cleared first, so that attach has nothing owed to count from the old set.
        conversion_.clearScene();
        conversion_.attach({hsv, hue, saturation, value, grey, kept});
        sceneHistImage = scenePicture;
        sceneDrawn_.take();
        sceneHist = sceneBins;
    }
    if (makeSlot) {
        slotMask[slot] = mask;
        backProjection[slot] = projection;
        backProjectionView[slot] = view;
        projectionViews_[slot].forget();
        slotHist[slot] = slotBins;
        slotHistImage[slot] = slotPicture;
    }
}

// The sample comes from the camera's own picture, in three channels; its row
// is counted from the bottom with the working frame's height, as callers
// calibrated against it expect.
int Tracker::CreateHistogram(int x, int y, int slot) {
    if (!validSlot(slot) || !workImage) return -1;
    const cv::Mat& camera = backend == 1 ? cameraImage() : cameraFrame;
    if (camera.empty() || camera.channels() != 3) return -1;
    if (x >= camera.cols || y >= camera.rows) return -1;

    // The square's edges in 64 bits: x and y may be any int.
    const long long left = std::max(static_cast<long long>(x) - kSampleHalf, 0LL);
    const long long top = std::max(static_cast<long long>(workImage->mat.rows) - y - kSampleHalf, 0LL);
    const long long right = std::min(static_cast<long long>(x) - kSampleHalf + kSampleSide, 0LL + camera.cols);
    const long long bottom =
        std::min(static_cast<long long>(workImage->mat.rows) - y - kSampleHalf + kSampleSide, 0LL + camera.rows);
    if (left >= right || top >= bottom) return -1;
    const cv::Rect sample(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                          static_cast<int>(bottom - top));

    // Counted before the slot is touched, so that a shortage leaves its
    // histogram and picture as they were.
    cv::Mat hsv, mask, bins;
    cv::cvtColor(camera(sample), hsv, cv::COLOR_BGR2HSV);
    inRangeExclusive(hsv, {0, 30, 10}, {180, 256, 256}, mask);
    const int channel = 0;
    const int binCount = kBins;
    const float hueRange[] = {0.0f, 180.0f};
    const float* ranges[] = {hueRange};
    cv::calcHist(&hsv, 1, &channel, mask, bins, 1, &binCount, ranges, true, false);

    SetUpColorSlot(slot);
    cv::Mat& picture = slotHistImage[slot]->mat;
    for (int row = 0; row < picture.rows; ++row) std::memset(picture.ptr(row), 0, picture.cols * picture.elemSize());
    slotDrawn_[slot].forget();
    slotHist[slot] = bins;
    return 0;
}

// Writes the slot's histogram as it stands, also after a reset: only the next tracking call
// makes the slot anew. A slot that never had one writes nothing.
void Tracker::SaveHistFile(const char* path, int slot) {
    if (!path || !validSlot(slot) || slotHist[slot].total() != kBins) return;
    // A failed write keeps the file it would have replaced, and says so like a failed opening.
    if (!files::replaceFile(path, histogramFileText(slotHist[slot]), files::InPlace::Truncate))
        say("ERROR salvant fitxer %s", path);
}

std::string Tracker::histogramFileText(const cv::Mat& bins) {
    std::string text;
    for (const char* line : kFileHead) text += line;
    for (int bin = 0; bin < kBins; ++bin) {
        const float value = bins.at<float>(bin);
        text += std::floor(value) >= kBinFloor ? "400\n" : "0\n";
    }
    for (const char* line : kFileTail) text += line;
    if (std::string(files::kLineEnd) != "\n") {
        std::string lines;
        for (char c : text) c == '\n' ? lines += files::kLineEnd : lines += c;
        text.swap(lines);
    }
    return text;
}

void Tracker::LoadSlotHistogram(const char* path, int slot) {
    if (path) histogramFiles_[slot].load(path, readBuffer_, slotHist[slot]);
}

namespace {

// One bar of a histogram picture: columns left..right and rows top..rows-1,
// inclusive; absent when it has no height or no columns.
struct Bar {
    int left, right, top;
    bool present;
    uchar colour[3];
};

// Calls draw(bar) for each bin's bar, in bin order.
template <typename Draw>
void forEachBar(const cv::Mat& histogram, const cv::Mat& pixels, int bins, Draw draw) {
    bins = std::min(bins, static_cast<int>(histogram.total()));
    if (bins <= 0) return;
    const int barWidth = pixels.cols / bins;
    for (int bin = 0; bin < bins; ++bin) {
        // Bars taller than the picture are cut by it; the bound only keeps
        // absurd bin values from overflowing the corner arithmetic.
        double scaled = static_cast<double>(histogram.at<float>(bin)) * pixels.rows / 255.0;
        scaled = std::isnan(scaled) ? 0.0 : std::clamp(scaled, -1e6, 1e6);
        const int barHeight = cvRound(scaled);
        const cv::Scalar colour = Tracker::HueToColor(static_cast<float>(bin * 180.0 / bins));
        // The filled rectangle from (bin * barWidth, rows) to ((bin + 1) * barWidth,
        // rows - barHeight), both corners included, cut by the picture.
        Bar bar{};
        bar.left = std::max(bin * barWidth, 0);
        bar.right = std::min((bin + 1) * barWidth, pixels.cols - 1);
        bar.top = std::max(pixels.rows - barHeight, 0);
        bar.present = barHeight > 0 && bar.left <= bar.right;
        for (int c = 0; c < 3; ++c) bar.colour[c] = cv::saturate_cast<uchar>(colour[c]);
        draw(bar);
    }
}

}  // namespace

Image& Tracker::DrawHistogram(const cv::Mat& histogram, Image& picture, int bins) {
    cv::Mat& pixels = picture.mat;
    forEachBar(histogram, pixels, bins, [&](const Bar& b) {
        if (!b.present) return;
        cv::Mat bar = pixels(cv::Range(b.top, pixels.rows), cv::Range(b.left, b.right + 1));
        if (bar.type() != CV_8UC3) {
            bar.setTo(cv::Scalar(b.colour[0], b.colour[1], b.colour[2]));
            return;
        }
        // One row filled pixel by pixel and copied down: setTo walks a box
        // this narrow row by row through a general iterator, and filling the
        // box directly is many times faster than OpenCV's polygon filler.
        uchar* first = bar.ptr(0);
        for (int x = 0; x < bar.cols; ++x) std::memcpy(first + 3 * x, b.colour, 3);
        for (int y = 1; y < bar.rows; ++y) std::memcpy(bar.ptr(y), first, static_cast<size_t>(bar.cols) * 3);
    });
    return picture;
}

namespace {

constexpr int kMostBars = 64;

// The bars of a cleared picture's drawing; false when they do not fit the list.
bool collectBars(const cv::Mat& histogram, const cv::Mat& pixels, int bins, Bar* bars, int& count) {
    count = 0;
    if (pixels.type() != CV_8UC3) return false;
    forEachBar(histogram, pixels, bins, [&](const Bar& b) {
        if (count < kMostBars) bars[count] = b;
        ++count;
    });
    return count <= kMostBars;
}

// Whether row y of the cleared drawing holds anything that the row above does not.
bool barBeginsAt(const Bar* bars, int count, int y) {
    for (int k = 0; k < count; ++k)
        if (bars[k].present && bars[k].top == y) return true;
    return false;
}

// Row y of the cleared drawing: black, with the bars that reach it painted in
// bin order, each bar's run of pixels doubled up from its first.
void paintRow(cv::Mat& pixels, const Bar* bars, int count, int y) {
    uchar* row = pixels.ptr(y);
    std::memset(row, 0, static_cast<size_t>(pixels.cols) * 3);
    for (int k = 0; k < count; ++k) {
        const Bar& b = bars[k];
        if (!b.present || b.top > y) continue;
        uchar* run = row + 3 * b.left;
        const size_t bytes = static_cast<size_t>(b.right - b.left + 1) * 3;
        std::memcpy(run, b.colour, 3);
        for (size_t done = 3; done < bytes; done *= 2) std::memcpy(run + done, run, std::min(done, bytes - done));
    }
}

}  // namespace

// Rows change only where a bar begins: such a row is made in place, and the
// rows below it are copies of it.
Image& Tracker::DrawHistogramCleared(const cv::Mat& histogram, Image& picture, int bins) {
    cv::Mat& pixels = picture.mat;
    Bar bars[kMostBars];
    int count = 0;
    if (!collectBars(histogram, pixels, bins, bars, count)) {
        // cv::Mat::setTo takes a heap block for a picture this wide.
        for (int y = 0; y < pixels.rows; ++y) std::memset(pixels.ptr(y), 0, pixels.cols * pixels.elemSize());
        return DrawHistogram(histogram, picture, bins);
    }
    const size_t rowBytes = static_cast<size_t>(pixels.cols) * 3;
    for (int y = 0; y < pixels.rows; ++y) {
        if (y == 0 || barBeginsAt(bars, count, y))
            paintRow(pixels, bars, count, y);
        else
            std::memcpy(pixels.ptr(y), pixels.ptr(y - 1), rowBytes);
    }
    return picture;
}

bool DrawnHistogram::holds(const Image* image, const cv::Mat& histogram) const {
    return picture_ == image && histogram.type() == CV_32FC1 && histogram.total() == kBins &&
           histogram.isContinuous() && std::memcmp(bins_, histogram.data, sizeof bins_) == 0;
}

void DrawnHistogram::record(const Image* image, const cv::Mat& histogram) {
    const bool recordable = histogram.type() == CV_32FC1 && histogram.total() == kBins && histogram.isContinuous();
    picture_ = recordable ? image : nullptr;
    if (recordable) std::memcpy(bins_, histogram.data, sizeof bins_);
}

// The slot's bars painted again over themselves change nothing, unless the
// player holds the picture and may have written on it.
void Tracker::drawSlotHistogram(int slot) {
    if (!slotHistImage[slot]->handedOut && slotDrawn_[slot].holds(slotHistImage[slot], slotHist[slot])) return;
    DrawHistogram(slotHist[slot], *slotHistImage[slot], kBins);
    slotDrawn_[slot].record(slotHistImage[slot], slotHist[slot]);
}

// Only the rows between a bar's old and new top can differ from the drawing
// the picture holds; a picture the player holds is drawn whole.
void Tracker::drawSceneHistogram() {
    DrawnHistogram& drawn = sceneDrawn_;
    if (!drawn.take()) return;
    Image& picture = *sceneHistImage;
    cv::Mat& pixels = picture.mat;
    Bar bars[kMostBars], before[kMostBars];
    int count = 0, countBefore = 0;
    const cv::Mat previous(kBins, 1, CV_32FC1, const_cast<float*>(drawn.bins()));
    const cv::Mat& counts = sceneCounts();
    if (picture.handedOut || drawn.picture() != &picture || !collectBars(counts, pixels, kBins, bars, count) ||
        !collectBars(previous, pixels, kBins, before, countBefore) || count != countBefore) {
        DrawHistogramCleared(counts, picture, kBins);
        drawn.record(&picture, counts);
        return;
    }
    int from[kMostBars], to[kMostBars];
    int first = pixels.rows, last = 0;
    for (int k = 0; k < count; ++k) {
        const int top = bars[k].present ? bars[k].top : pixels.rows;
        const int topBefore = before[k].present ? before[k].top : pixels.rows;
        from[k] = std::min(top, topBefore);
        to[k] = std::max(top, topBefore);
        if (from[k] < to[k]) {
            first = std::min(first, from[k]);
            last = std::max(last, to[k]);
        }
    }
    for (int y = first; y < last; ++y) {
        bool changed = false;
        for (int k = 0; k < count && !changed; ++k) changed = from[k] <= y && y < to[k];
        if (changed) paintRow(pixels, bars, count, y);
    }
    drawn.record(&picture, counts);
}

cv::Scalar Tracker::HueToColor(float hue) {
    // Which of red (0), green (1), blue (2) gets 255, 0 and the ramp in each sixth of the circle.
    static const int kFull[6] = {0, 1, 1, 2, 2, 0};
    static const int kNone[6] = {2, 2, 0, 0, 1, 1};
    static const int kRamp[6] = {1, 0, 2, 1, 0, 2};
    const float h = hue * 0.033333335f;
    const int sector = cvFloor(h);
    int ramp = cvRound((h - static_cast<float>(sector)) * 255.0f);
    if (sector & 1) ramp ^= 255;
    const int at = ((sector % 6) + 6) % 6;
    int rgb[3];
    rgb[kFull[at]] = 255;
    rgb[kNone[at]] = 0;
    rgb[kRamp[at]] = ramp;
    return cv::Scalar(rgb[2], rgb[1], rgb[0], 0);
}

}  // namespace vexa
