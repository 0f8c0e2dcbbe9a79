// SPDX-License-Identifier: MIT
#include "sheet.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace demo {

namespace {

constexpr int kTileHeight = 150;
constexpr int kGap = 8;
constexpr int kLabel = 22;
const cv::Scalar kCanvas(40, 40, 40);
const cv::Scalar kInk(230, 230, 230);

// A missing picture (the library did not make it) shows as a black tile.
cv::Mat tile(const cv::Mat& picture, int width) {
    // Same type as the canvas, so that it can be copied in like any other tile.
    if (picture.empty()) return cv::Mat(kTileHeight, width, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat out;
    // Stretches to the given width without keeping proportions; area averaging keeps detail from
    // flickering out when shrinking.
    cv::resize(picture, out, cv::Size(width, kTileHeight), 0, 0, cv::INTER_AREA);
    return out;
}

void text(cv::Mat& canvas, const std::string& words, cv::Point at) {
    cv::putText(canvas, words, at, cv::FONT_HERSHEY_SIMPLEX, 0.5, kInk, 1, cv::LINE_AA);
}

}  // namespace

ContactSheet::ContactSheet(int wanted, int knownFrames, std::vector<int> slots)
    : wanted_(wanted), knownFrames_(knownFrames), slots_(std::move(slots)) {}

// With a known length, picks frames from first to last: 6 wanted of 300 gives 0, 60, 120, 179, 239
// and 299. The n == 1 case avoids dividing by zero. Otherwise takes multiples of stride_, which
// add doubles as entries pile up.
bool ContactSheet::wants(int frame) const {
    if (knownFrames_ > 0) {
        const int n = std::min(wanted_, knownFrames_);
        for (int i = 0; i < n; ++i)
            if (frame == (n == 1 ? 0 : static_cast<int>(std::lround(i * (knownFrames_ - 1.0) / (n - 1))))) return true;
        return false;
    }
    return frame % stride_ == 0;
}

void ContactSheet::add(SheetEntry entry) {
    entries_.push_back(std::move(entry));
    // Unknown length: keep up to twice the wanted count, thinning by half as the run goes on.
    if (knownFrames_ <= 0 && static_cast<int>(entries_.size()) >= 2 * wanted_) {
        // With 6 wanted, frames 0 to 11 thin to 0, 2, ... 10 and the stride becomes 2, so the next
        // one taken is 12 and the spacing stays even. This relies on frames being added in order,
        // as wants picks them.
        std::vector<SheetEntry> kept;
        for (size_t i = 0; i < entries_.size(); i += 2) kept.push_back(std::move(entries_[i]));
        entries_ = std::move(kept);
        stride_ *= 2;
    }
}

bool ContactSheet::write(const std::string& path) const {
    std::vector<const SheetEntry*> chosen;
    const int n = static_cast<int>(entries_.size());
    if (n <= wanted_) {
        for (const auto& e : entries_) chosen.push_back(&e);
    } else {
        // Spreads the picks over the kept entries, both ends included: 6 of 10 takes indices 0, 2,
        // 4, 5, 7 and 9.
        for (int i = 0; i < wanted_; ++i)
            chosen.push_back(&entries_[static_cast<size_t>(std::lround(i * (n - 1.0) / (wanted_ - 1)))]);
    }

    // Width of one moment: frame, histograms, motion side by side.
    int frameW = kTileHeight * 4 / 3;
    // The first frame sets the width for all: 640x480 gives 200.
    if (!chosen.empty() && !chosen.front()->annotated.empty())
        frameW = chosen.front()->annotated.cols * kTileHeight / chosen.front()->annotated.rows;
    const int histW = kTileHeight * 320 / 200;
    // Must equal the steps place makes below: with frameW 200 and two slots, 200 + 2 * 248 + 8 +
    // 200 = 904.
    const int groupW = frameW + static_cast<int>(slots_.size()) * (histW + kGap) + kGap + frameW;
    const int columns = chosen.size() > 6 ? 2 : 1;
    // Rounds up, so 7 moments in two columns need 4 rows; an empty sheet still gets one.
    const int rows = std::max<int>(1, (static_cast<int>(chosen.size()) + columns - 1) / columns);
    const int header = 30;
    cv::Mat canvas(header + rows * (kLabel + kTileHeight + kGap) + kGap, kGap + columns * (groupW + 3 * kGap), CV_8UC3,
                   kCanvas);

    for (int c = 0; c < columns; ++c) {
        int x = kGap + c * (groupW + 3 * kGap);
        text(canvas, "annotated frame", {x, 20});
        x += frameW + kGap;
        for (int slot : slots_) {
            text(canvas, "slot " + std::to_string(slot) + " histogram", {x, 20});
            x += histW + kGap;
        }
        text(canvas, "motion", {x, 20});
    }
    for (size_t i = 0; i < chosen.size(); ++i) {
        const SheetEntry& e = *chosen[i];
        // Fills downwards first: with 4 rows, moment 5 lands in column 1, row 1.
        const int c = static_cast<int>(i) / rows;
        const int r = static_cast<int>(i) % rows;
        int x = kGap + c * (groupW + 3 * kGap);
        const int y = header + r * (kLabel + kTileHeight + kGap);
        text(canvas, "frame " + std::to_string(e.frame), {x, y + 16});
        // Moves x on after each tile, so the order of calls is the order on the sheet. There is
        // room for one histogram per slot in slots_.
        auto place = [&](const cv::Mat& picture, int width) {
            cv::Mat t = tile(picture, width);
            // Writes into the canvas itself only because size and type match; otherwise copyTo
            // would allocate a new picture and leave the canvas untouched.
            t.copyTo(canvas(cv::Rect(x, y + kLabel, t.cols, t.rows)));
            x += t.cols + kGap;
        };
        place(e.annotated, frameW);
        for (const auto& h : e.histograms) place(h, histW);
        place(e.motion, frameW);
    }
    // imwrite throws for some failures, such as an unknown file extension, and returns false for
    // others; callers see false for both.
    try {
        return cv::imwrite(path, canvas);
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace demo
