#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace vexa {

// The bounding rectangles that cv::findContours with RETR_LIST lists for a
// binary picture whose outermost rows and columns count as background, in the
// same order, found in one pass over the picture's runs instead of by tracing.
// That list holds the outer border of every 8-connected blob (the blob's box,
// starting at its first pixel in raster order) and the border of every hole,
// a 4-connected background region not reaching the edge (the hole's box grown
// by one pixel, starting left of its first pixel), in the reverse raster order
// of those starting points. The scan keeps its memory from call to call.
class BlobScan {
public:
    // A tracking call's size test: bounds excluded.
    struct SizeTest {
        int minWidth, maxWidth, minHeight, maxHeight;
        bool passes(const cv::Rect& r) const {
            return minWidth < r.width && r.width < maxWidth && minHeight < r.height && r.height < maxHeight;
        }
    };

    // Non-zero pixels of an 8-bit one-channel picture are the foreground.
    const std::vector<cv::Rect>& scan(const cv::Mat& binary);
    // Only the rectangles of that list that pass the test, in the same order.
    // Holes are looked for only inside blobs large enough to hold one that
    // could pass: a hole's rectangle lies within its blob's box.
    const std::vector<cv::Rect>& scan(const cv::Mat& binary, const SizeTest& test);

private:
    struct Run {
        int x0, x1, node;  // inclusive columns
    };
    struct Node {
        int parent;
        int left, right, top, bottom;  // inclusive box; holes' before growing
        int start;                     // column of the region's starting point
        bool foreground;
    };
    int root(int node);
    // Returns the merged region's root.
    int unite(int a, int b);
    size_t reserveFor(int rows, int cols);
    int addNode(int x0, int x1, int y, bool foreground);
    // The row's foreground as one bit a pixel, outermost columns cleared.
    void rowBits(const uchar* row, int cols);
    // Whether every column x0..x1 is set in a row of inside_.
    bool allInside(const uint64_t* row, int x0, int x1) const;
    // Labels a row's segment from the previous row's segments it touches; a
    // segment touching none starts a region of its own.
    int labelRun(int x0, int x1, int y);
    int labelGap(int x0, int x1, int y, bool border);

    std::vector<Node> nodes_;
    std::vector<Run> runs_[2];
    std::vector<Run> gaps_[2];
    std::vector<uint64_t> bits_;
    std::vector<cv::Rect> rectangles_;
    // The size-tested scan: every row's runs, where each row's runs begin, and
    // per row one bit a column for the insides of blobs that can hold a hole.
    std::vector<Run> rowRuns_;
    std::vector<int> rowFirst_;
    std::vector<uint64_t> inside_;
    std::vector<char> rowInside_;
    size_t reservedPixels_ = 0;
    // The previous row's segments while a row is labelled.
    const Run* aboveRuns_ = nullptr;
    const Run* aboveGaps_ = nullptr;
    int aboveRunCount_ = 0, aboveGapCount_ = 0;
    int nextAboveRun_ = 0, nextAboveGap_ = 0;
};

}  // namespace vexa
