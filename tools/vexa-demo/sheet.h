// SPDX-License-Identifier: MIT
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace demo {

// One moment of the run: the annotated frame, each followed slot's histogram picture, the motion picture.
struct SheetEntry {
    int frame = 0;
    cv::Mat annotated;
    std::vector<cv::Mat> histograms;
    cv::Mat motion;
};

// Keeps about `wanted` evenly spread moments of a run whose length may be unknown.
class ContactSheet {
public:
    ContactSheet(int wanted, int knownFrames, std::vector<int> slots);

    bool wants(int frame) const;
    void add(SheetEntry entry);
    // Lays the kept moments out in two columns; false when the file cannot be written.
    bool write(const std::string& path) const;

private:
    int wanted_;
    int knownFrames_;
    int stride_ = 1;
    std::vector<int> slots_;
    std::vector<SheetEntry> entries_;
};

}  // namespace demo
