// SPDX-License-Identifier: MIT
#pragma once

#include "FrameConversion.h"
#include "Image.h"
#include "kernels.h"

#include <opencv2/core.hpp>

#include <vector>

namespace vexa {

// A slot's back projection picture: made when the player first looks at it,
// and by every call once it was handed out, as the player may keep it.
class ProjectionView {
public:
    // The slot's call made a new projection, whose red mark goes round `mark` (empty for none).
    void due(const cv::Rect& mark) {
        pending_ = true;
        mark_ = mark;
    }
    // The picture was made another way (without its mark) since.
    void forget() { pending_ = false; }
    // Makes `view` from `projection` when due.
    void make(const cv::Mat& projection, Image& view, const kernels::Table& kernels);

private:
    bool pending_ = false;
    cv::Rect mark_;
};

// What a histogram picture holds: the bins last drawn into it, while nothing
// else wrote it; and, for a picture drawn only when looked at, whether a
// drawing is due.
class DrawnHistogram {
public:
    bool holds(const Image* image, const cv::Mat& histogram) const;
    void record(const Image* image, const cv::Mat& histogram);
    // The picture was written by something else.
    void forget() { picture_ = nullptr; }
    const Image* picture() const { return picture_; }
    const float* bins() const { return bins_; }

    void due() { pending_ = true; }
    // Whether a drawing was due; it is not any more.
    bool take() {
        const bool was = pending_;
        pending_ = false;
        return was;
    }

private:
    const Image* picture_ = nullptr;
    float bins_[kBins] = {};
    bool pending_ = false;
};

// The corner numerals' pixels at one frame size, as runs of columns
// begin..end-1 along row y.
class NumeralRuns {
public:
    struct Run {
        int y, begin, end;
    };
    // Numeral k's runs (0..3) at `size`, drawn anew only when the size changed.
    const std::vector<Run>& of(int k, const cv::Size& size);

private:
    cv::Size size_;
    std::vector<Run> runs_[4];
};

}  // namespace vexa
