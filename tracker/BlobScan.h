// SPDX-License-Identifier: MIT
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kernels.h"

namespace vexa {

// The bounding rectangles that cv::findContours with RETR_LIST lists for a
// binary picture whose outermost rows and columns count as background, in the
// same order, found in one pass over the picture's runs instead of by tracing.
// That list holds the outer border of every 8-connected blob (the blob's box,
// starting at its first pixel in raster order) and the border of every hole,
// a 4-connected background region not reaching the edge (the hole's box grown
// by one pixel, starting left of its first pixel), in the reverse raster order
// of those starting points. Holes are flooded from where the labelling closes
// a loop round them. The scan keeps its memory from call to call.
class BlobScan {
public:
    // A tracking call's size test: bounds excluded.
    struct SizeTest {
        int minWidth, maxWidth, minHeight, maxHeight;
        bool passes(const cv::Rect& r) const {
            return minWidth < r.width && r.width < maxWidth && minHeight < r.height && r.height < maxHeight;
        }
    };

    // Rows to bits and bits to runs by the tier's kernels.
    explicit BlobScan(const kernels::Table& kernels = kernels::chosen()) : kernels_(&kernels) {}
    void useKernels(const kernels::Table& kernels) { kernels_ = &kernels; }

    // Non-zero pixels of an 8-bit one-channel picture are the foreground.
    const std::vector<cv::Rect>& scan(const cv::Mat& binary);
    // Only the rectangles of that list that pass the test, in the same order.
    // Holes are looked for only inside blobs large enough to hold one that
    // could pass: a hole's rectangle lies within its blob's box.
    const std::vector<cv::Rect>& scan(const cv::Mat& binary, const SizeTest& test);

    // The same from bits a caller makes while the picture's rows are at hand:
    // bitRows gives room for a picture of rows x cols, wordsFor(cols) words a
    // row in the kernels' bitsRow form (null when the picture has fewer than
    // three rows or columns: it has no blob). Rows 1 to rows - 2 are filled
    // in, then scanBits lists the rectangles.
    static int wordsFor(int cols) { return (cols + 63) / 64; }
    uint64_t* bitRows(int rows, int cols);
    const std::vector<cv::Rect>& scanBits(const SizeTest& test);

private:
    struct Run {
        int x0, x1, label;  // inclusive columns; the label may be a merged region's former root
    };
    struct Box {
        int left, right, top, bottom;  // inclusive; holes' before growing
    };
    size_t reserveFor(int rows, int cols);
    struct Regions;
    void dropFlatRuns(int y);
    int bitEdges(int y);
    // With tallOnly, leaving out blobs one row high and, when lowest is 2 or
    // more, blobs no taller than lowest.
    void labelBlobs(bool tallOnly, int lowest);
    void dropLowBlobs(int lowest, int offset);
    bool specked(int step) const;
    bool reachFrom(int y, int from);
    // When the floods cannot be trusted: marks the insides of the blobs that
    // can hold a hole passing the test; false when there are none.
    bool markInsides(const SizeTest& test, int blobEnd);
    // With oneRowHolesFail (only after labelBlobs with tallOnly), leaving out holes one row high.
    void labelHoles(bool oneRowHolesFail);
    bool reachBackground(int y, int from);
    bool reachOutside(int first, int last);
    void labelLeftGaps(int first, int last);
    struct Window {
        int first, last;  // words
    };
    // Floods the holes closed in labelBlobs that could pass the test, adding
    // those that do; false when that cannot be trusted and the insides must
    // be swept instead.
    bool floodHoles(const SizeTest& test);
    int floodHole(int y, int x0, int x1, Box& box, int& start, Window& window);
    int growHole(int y, int from, Box& box, int& start, Window& window, uint64_t& back);
    bool fitsItsWord(Box& box, int& start, int word);
    static void growBox(Box& box, int& start, int y, int left, int right);
    void collect(const SizeTest& test, int blobEnd);

    // Storage sized for the worst picture but left unwritten, so that only
    // what a picture's regions and runs use is ever touched.
    template <typename T>
    struct Unwritten : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = Unwritten<U>;
        };
        Unwritten() = default;
        template <typename U>
        Unwritten(const Unwritten<U>&) {}
        template <typename U>
        void construct(U* at) {
            ::new (static_cast<void*>(at)) U;
        }
        template <typename U, typename... Args>
        void construct(U* at, Args&&... args) {
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
        }
    };
    template <typename T>
    using Storage = std::vector<T, Unwritten<T>>;

    const kernels::Table* kernels_;
    int rows_ = 0, cols_ = 0, words_ = 0;
    // Regions: 0 is the background around the picture, then the blobs in
    // the raster order of their first runs, then the holes.
    Storage<int> parent_;
    Storage<Box> boxes_;
    Storage<int> starts_;  // column of the region's starting point
    int regions_ = 0;
    // Every row's runs, where each row's runs begin, and the gaps of two rows.
    Storage<Run> runs_;
    std::vector<int> rowFirst_;
    std::vector<Run> gaps_[2];
    std::vector<int> edges_;
    // Per row one bit a column for the insides of blobs that can hold a hole.
    std::vector<uint64_t> inside_;
    // Per row one bit a column for the foreground, less the blobs left out.
    std::vector<uint64_t> bits_;
    std::vector<uint64_t> rowFill_, gapFill_;
    // Per row one bit a column for the foreground joined to a grid row.
    std::vector<uint64_t> reach_;
    std::vector<int> grewIn_;
    std::vector<char> rowInside_;
    std::vector<std::pair<int, int>> insideWords_;  // per row, the first and last word with insides
    // Where labelBlobs closed a loop: a run below joining two runs of one
    // region shuts in the gap between them, row y, columns x0..x1.
    struct Closing {
        int y, x0, x1, label;
    };
    std::vector<Closing> closings_;
    // Per row one bit a column for the holes flooded so far; all clear between scans.
    std::vector<uint64_t> holeBits_;
    std::vector<std::pair<Box, Window>> flooded_;
    long floodBudget_ = 0;  // rows of words the floods may still look at
    struct FoundHole {
        Box box;
        int start;
    };
    std::vector<FoundHole> found_;
    std::vector<cv::Rect> rectangles_;
    size_t reservedPixels_ = 0;
};

}  // namespace vexa
