#include "BlobScan.h"
#include "simd.h"

#include <algorithm>
#include <cstdint>

namespace vexa {

int BlobScan::root(int node) {
    while (nodes_[node].parent != node) {
        nodes_[node].parent = nodes_[nodes_[node].parent].parent;
        node = nodes_[node].parent;
    }
    return node;
}

// The lower index stays the root: it is the region's first segment in raster
// order, and the border's background (node 0) absorbs whatever touches it.
int BlobScan::unite(int a, int b) {
    a = root(a);
    b = root(b);
    if (a == b) return a;
    if (b < a) std::swap(a, b);
    Node& keep = nodes_[a];
    Node& gone = nodes_[b];
    gone.parent = a;
    keep.left = std::min(keep.left, gone.left);
    keep.right = std::max(keep.right, gone.right);
    keep.top = std::min(keep.top, gone.top);
    keep.bottom = std::max(keep.bottom, gone.bottom);
    return a;
}

int BlobScan::addNode(int x0, int x1, int y, bool foreground) {
    const int index = static_cast<int>(nodes_.size());
    nodes_.push_back({index, x0, x1, y, y, foreground ? x0 : x0 - 1, foreground});
    return index;
}

// Only a segment that touches nothing above gets a node, so nodes are made in
// the raster order of the segments that start regions, and a region's lowest
// node is the one its first pixel lies in.
// Foreground 8-connectivity: runs touch when their columns overlap or meet diagonally.
int BlobScan::labelRun(int x0, int x1, int y) {
    while (nextAboveRun_ < aboveRunCount_ && aboveRuns_[nextAboveRun_].x1 + 1 < x0) ++nextAboveRun_;
    int label = -1;
    for (int k = nextAboveRun_; k < aboveRunCount_ && aboveRuns_[k].x0 <= x1 + 1; ++k)
        label = label < 0 ? root(aboveRuns_[k].node) : unite(label, aboveRuns_[k].node);
    if (label < 0) return addNode(x0, x1, y, true);
    Node& region = nodes_[label];
    region.left = std::min(region.left, x0);
    region.right = std::max(region.right, x1);
    region.bottom = y;
    return label;
}

// Background 4-connectivity: segments of two rows touch when they share a column.
int BlobScan::labelGap(int x0, int x1, int y, bool border) {
    while (nextAboveGap_ < aboveGapCount_ && aboveGaps_[nextAboveGap_].x1 < x0) ++nextAboveGap_;
    int label = border ? 0 : -1;
    for (int k = nextAboveGap_; k < aboveGapCount_ && aboveGaps_[k].x0 <= x1; ++k)
        label = label < 0 ? root(aboveGaps_[k].node) : unite(label, aboveGaps_[k].node);
    if (label < 0) return addNode(x0, x1, y, false);
    if (label == 0) return 0;
    Node& region = nodes_[label];
    region.left = std::min(region.left, x0);
    region.right = std::max(region.right, x1);
    region.bottom = y;
    return label;
}

void BlobScan::rowBits(const uchar* row, int cols) {
    uint64_t* bits = bits_.data();
    std::fill(bits, bits + (cols + 63) / 64, uint64_t{0});
    int x = 0;
#if CV_SIMD128
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    for (; x + 16 <= cols; x += 16) {
        const unsigned set = ~static_cast<unsigned>(cv::v_signmask(cv::v_eq(cv::v_load(row + x), zero))) & 0xFFFFu;
        bits[x >> 6] |= static_cast<uint64_t>(set) << (x & 63);
    }
#endif
    for (; x < cols; ++x)
        if (row[x]) bits[x >> 6] |= uint64_t{1} << (x & 63);
    // The first and last columns count as background.
    bits[0] &= ~uint64_t{1};
    bits[(cols - 1) >> 6] &= ~(uint64_t{1} << ((cols - 1) & 63));
}

bool BlobScan::allInside(const uint64_t* row, int x0, int x1) const {
    const int first = x0 >> 6, last = x1 >> 6;
    const uint64_t head = ~uint64_t{0} << (x0 & 63);
    const uint64_t tail = ~uint64_t{0} >> (63 - (x1 & 63));
    if (first == last) return (row[first] & head & tail) == (head & tail);
    if ((row[first] & head) != head || (row[last] & tail) != tail) return false;
    for (int word = first + 1; word < last; ++word)
        if (row[word] != ~uint64_t{0}) return false;
    return true;
}

// The next run of set bits at or after `position` (the previous run's end): [start, end).
// The row's last column is always clear, so a run always ends inside the row.
static inline bool nextRun(const uint64_t* bits, int words, int position, int& start, int& end) {
    int word = position >> 6;
    uint64_t set = word < words ? bits[word] & (~uint64_t{0} << (position & 63)) : 0;
    while (set == 0 && ++word < words) set = bits[word];
    if (set == 0) return false;
    start = (word << 6) + __builtin_ctzll(set);
    uint64_t clear = ~bits[word] & (~uint64_t{0} << (start & 63));
    while (clear == 0) clear = ~bits[++word];
    end = (word << 6) + __builtin_ctzll(clear);
    return true;
}

// Every run and gap covers a pixel, so this bounds the nodes of any picture of
// this size and no frame has to grow the storage again.
size_t BlobScan::reserveFor(int rows, int cols) {
    const size_t pixels = static_cast<size_t>(rows) * cols;
    if (pixels > reservedPixels_) {
        nodes_.reserve(pixels + 1);
        for (int i = 0; i < 2; ++i) {
            runs_[i].reserve(cols / 2 + 1);
            gaps_[i].reserve(cols / 2 + 3);
        }
        rectangles_.reserve(pixels / 2 + 2);
        reservedPixels_ = pixels;
    }
    return pixels;
}

const std::vector<cv::Rect>& BlobScan::scan(const cv::Mat& binary) {
    CV_Assert(binary.type() == CV_8UC1);
    rectangles_.clear();
    nodes_.clear();
    const int rows = binary.rows, cols = binary.cols;
    if (rows < 3 || cols < 3) return rectangles_;
    reserveFor(rows, cols);
    const int words = (cols + 63) / 64;
    if (bits_.size() < static_cast<size_t>(words)) bits_.resize(words);
    uint64_t* bits = bits_.data();
    addNode(0, cols - 1, 0, false);  // the background around the picture

    std::vector<Run>* above = &runs_[0];
    std::vector<Run>* aboveGaps = &gaps_[0];
    std::vector<Run>* runs = &runs_[1];
    std::vector<Run>* gaps = &gaps_[1];
    above->clear();
    aboveGaps->clear();
    aboveGaps->push_back({0, cols - 1, 0});

    for (int y = 1; y < rows - 1; ++y) {
        // The row as one bit a pixel, so runs are found a word at a time.
        rowBits(binary.ptr(y), cols);

        runs->clear();
        gaps->clear();
        aboveRuns_ = above->data();
        aboveRunCount_ = static_cast<int>(above->size());
        aboveGaps_ = aboveGaps->data();
        aboveGapCount_ = static_cast<int>(aboveGaps->size());
        nextAboveRun_ = nextAboveGap_ = 0;
        int gapStart = 0;
        int start = 0, end = 0;
        while (nextRun(bits, words, end, start, end)) {
            // The gap before this run is labelled first: its starting point, the
            // previous run's last pixel, comes earlier in raster order.
            gaps->push_back({gapStart, start - 1, labelGap(gapStart, start - 1, y, gapStart == 0)});
            runs->push_back({start, end - 1, labelRun(start, end - 1, y)});
            gapStart = end;
        }
        gaps->push_back({gapStart, cols - 1, labelGap(gapStart, cols - 1, y, true)});
        std::swap(above, runs);
        std::swap(aboveGaps, gaps);
    }
    // The last row is all background and touches every gap above it.
    for (const Run& gap : *aboveGaps) unite(0, gap.node);

    for (int index = static_cast<int>(nodes_.size()) - 1; index > 0; --index) {
        const Node& node = nodes_[index];
        if (node.parent != index) continue;
        const cv::Rect box(node.left, node.top, node.right - node.left + 1, node.bottom - node.top + 1);
        rectangles_.push_back(node.foreground ? box : cv::Rect(box.x - 1, box.y - 1, box.width + 2, box.height + 2));
    }
    return rectangles_;
}

const std::vector<cv::Rect>& BlobScan::scan(const cv::Mat& binary, const SizeTest& test) {
    CV_Assert(binary.type() == CV_8UC1);
    rectangles_.clear();
    nodes_.clear();
    rowRuns_.clear();
    const int rows = binary.rows, cols = binary.cols;
    if (rows < 3 || cols < 3) return rectangles_;
    const size_t pixels = reserveFor(rows, cols);
    const int words = (cols + 63) / 64;
    if (rowRuns_.capacity() < pixels / 2 + 1) rowRuns_.reserve(pixels / 2 + 1);
    rowFirst_.resize(rows + 1);
    inside_.resize(static_cast<size_t>(rows) * words);
    rowInside_.resize(rows);
    if (bits_.size() < static_cast<size_t>(words)) bits_.resize(words);
    const uint64_t* bits = bits_.data();
    addNode(0, cols - 1, 0, false);  // the background around the picture

    // Blobs first: every row's runs, labelled and kept.
    std::vector<Run>* above = &runs_[0];
    std::vector<Run>* runs = &runs_[1];
    above->clear();
    for (int y = 1; y < rows - 1; ++y) {
        rowBits(binary.ptr(y), cols);
        runs->clear();
        aboveRuns_ = above->data();
        aboveRunCount_ = static_cast<int>(above->size());
        nextAboveRun_ = 0;
        rowFirst_[y] = static_cast<int>(rowRuns_.size());
        int start = 0, end = 0;
        while (nextRun(bits, words, end, start, end)) {
            const Run run{start, end - 1, labelRun(start, end - 1, y)};
            runs->push_back(run);
            rowRuns_.push_back(run);
        }
        std::swap(above, runs);
    }
    rowFirst_[rows - 1] = static_cast<int>(rowRuns_.size());
    const int blobEnd = static_cast<int>(nodes_.size());

    // A hole lies inside its blob's box, and its rectangle, one pixel larger
    // all round, is at most that box: only blobs passing the lower bounds can
    // hold a hole that passes. Their insides, one bit a column per row.
    std::fill(inside_.begin(), inside_.end(), uint64_t{0});
    std::fill(rowInside_.begin(), rowInside_.end(), char{0});
    bool anyInside = false;
    for (int index = 1; index < blobEnd; ++index) {
        const Node& node = nodes_[index];
        if (node.parent != index) continue;
        const int width = node.right - node.left + 1, height = node.bottom - node.top + 1;
        if (width < 3 || height < 3 || width <= test.minWidth || height <= test.minHeight) continue;
        anyInside = true;
        const int x0 = node.left + 1, x1 = node.right - 1;
        for (int y = node.top + 1; y < node.bottom; ++y) {
            uint64_t* row = &inside_[static_cast<size_t>(y) * words];
            rowInside_[y] = 1;
            const int first = x0 >> 6, last = x1 >> 6;
            const uint64_t head = ~uint64_t{0} << (x0 & 63);
            const uint64_t tail = ~uint64_t{0} >> (63 - (x1 & 63));
            if (first == last) {
                row[first] |= head & tail;
                continue;
            }
            row[first] |= head;
            for (int word = first + 1; word < last; ++word) row[word] = ~uint64_t{0};
            row[last] |= tail;
        }
    }

    // Holes: the gaps between the kept runs, in the rows with insides and the
    // rows next to them; a gap not wholly inside counts as touching the border,
    // and so does everything above a stretch of such rows.
    if (anyInside) {
        std::vector<Run>* aboveGaps = &gaps_[0];
        std::vector<Run>* gaps = &gaps_[1];
        bool stretch = false;
        for (int y = 1; y < rows - 1; ++y) {
            const bool insideHere = rowInside_[y];
            if (!insideHere && !rowInside_[y - 1] && !rowInside_[y + 1]) {
                stretch = false;
                continue;
            }
            if (!stretch) {
                aboveGaps->clear();
                aboveGaps->push_back({0, cols - 1, 0});
                stretch = true;
            }
            const uint64_t* insideRow = &inside_[static_cast<size_t>(y) * words];
            gaps->clear();
            aboveGaps_ = aboveGaps->data();
            aboveGapCount_ = static_cast<int>(aboveGaps->size());
            nextAboveGap_ = 0;
            int gapStart = 0;
            for (int r = rowFirst_[y]; r < rowFirst_[y + 1]; ++r) {
                const Run& run = rowRuns_[r];
                const int x1 = run.x0 - 1;
                const bool border = !insideHere || gapStart == 0 || !allInside(insideRow, gapStart, x1);
                gaps->push_back({gapStart, x1, labelGap(gapStart, x1, y, border)});
                gapStart = run.x1 + 1;
            }
            gaps->push_back({gapStart, cols - 1, labelGap(gapStart, cols - 1, y, true)});
            std::swap(aboveGaps, gaps);
        }
        // The last row is all background.
        if (stretch)
            for (const Run& gap : *aboveGaps) unite(0, gap.node);
    }

    // Both kinds in the reverse raster order of their starting points; at one
    // point a blob starts before the hole whose gap follows its one-pixel run.
    int blob = blobEnd - 1, hole = static_cast<int>(nodes_.size()) - 1;
    const auto nextRoot = [&](int index, int end) {
        while (index >= end && nodes_[index].parent != index) --index;
        return index;
    };
    blob = nextRoot(blob, 1);
    hole = nextRoot(hole, blobEnd);
    while (blob >= 1 || hole >= blobEnd) {
        bool takeHole = hole >= blobEnd;
        if (takeHole && blob >= 1) {
            const Node& b = nodes_[blob];
            const Node& h = nodes_[hole];
            takeHole = h.top > b.top || (h.top == b.top && h.start >= b.start);
        }
        const Node& node = nodes_[takeHole ? hole : blob];
        const cv::Rect box(node.left, node.top, node.right - node.left + 1, node.bottom - node.top + 1);
        const cv::Rect r = takeHole ? cv::Rect(box.x - 1, box.y - 1, box.width + 2, box.height + 2) : box;
        if (test.passes(r)) rectangles_.push_back(r);
        if (takeHole)
            hole = nextRoot(hole - 1, blobEnd);
        else
            blob = nextRoot(blob - 1, 1);
    }
    return rectangles_;
}

}  // namespace vexa
