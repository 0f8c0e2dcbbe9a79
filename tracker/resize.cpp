// SPDX-License-Identifier: MIT
#include "resize.h"
#include "kernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vexa::resize {

namespace {

// Asks for every cache line of a row ahead of its use; the row is read once.
void prefetchRow(const uchar* row, int bytes) {
#if defined(__GNUC__)
    for (int at = 0; at < bytes; at += 64) __builtin_prefetch(row + at, 0, 0);
#else
    (void)row;
    (void)bytes;
#endif
}

// Touches both ends of a row further ahead, so that the translation of its
// pages (costly under a hypervisor) is done before its bytes are asked for.
void prefetchPages(const uchar* row, int bytes) {
#if defined(__GNUC__)
    __builtin_prefetch(row, 0, 0);
    __builtin_prefetch(row + bytes - 1, 0, 0);
#else
    (void)row;
    (void)bytes;
#endif
}

// How many rows ahead the pages of a row are touched.
constexpr int kPagesAhead = 8;

// Groups of up to five target pixels whose source bytes fit one 16-byte load
// that stays inside the source row, and whose store stays inside the target
// row; returns the first column left to the word loop. None when groups would
// average fewer than two pixels (a strong downscale): there the word loop
// moves as many pixels per store.
int planGroups(const std::vector<int>& columns, int sourceBytes, std::vector<Group>& groups) {
    groups.clear();
    const int width = static_cast<int>(columns.size());
    groups.reserve(width / 2 + 1);
    int x = 0;
    while (x < width) {
        const int from = columns[x];
        if (from + 16 > sourceBytes || 3 * x + 16 > 3 * width) break;
        int pixels = 1;
        while (pixels < 5 && x + pixels < width && columns[x + pixels] + 3 - from <= 16) ++pixels;
        Group group{};
        for (int i = 0; i < 16; ++i) group.shuffle[i] = 0x80;
        for (int i = 0; i < pixels; ++i)
            for (int c = 0; c < 3; ++c)
                group.shuffle[3 * i + c] = static_cast<unsigned char>(columns[x + i] - from + c);
        group.from = from;
        group.to = 3 * x;
        groups.push_back(group);
        x += pixels;
    }
    if (x < 2 * static_cast<int>(groups.size())) {
        groups.clear();
        return 0;
    }
    return x;
}

// Columns x.. of one target row, each pixel moved as one 4-byte word whose
// last byte the next pixel overwrites, up to `words`; the rest as three bytes.
void moveWords(const uchar* in, uchar* out, const int* columns, int x, int words, int width) {
    for (; x < words; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, in + columns[x], 4);
        std::memcpy(out + 3 * x, &pixel, 4);
    }
    for (; x < width; ++x) std::memcpy(out + 3 * x, in + columns[x], 3);
}

}  // namespace

void Nearest::plan(int sourceColumns, int targetColumns, double columnScale) {
    columns_.resize(targetColumns);
    for (int x = 0; x < targetColumns; ++x) columns_[x] = 3 * std::min(cvFloor(x * columnScale), sourceColumns - 1);
    from_ = sourceColumns;
    groupsEnd_ = planGroups(columns_, 3 * sourceColumns, groups_);
    // In the source's last row, words may be read only before the first column
    // that takes its last pixel.
    wordsInLastRow_ =
        static_cast<int>(std::find(columns_.begin(), columns_.end(), 3 * (sourceColumns - 1)) - columns_.begin());
}

bool Nearest::groupsRun(const kernels::Table& kernels) const {
    return kernels.resizeGroupsRow && !groups_.empty() && static_cast<int>(columns_.size()) != from_;
}

void Nearest::row(const uchar* in, uchar* out, const uchar* next, bool lastSourceRow,
                  const kernels::Table& kernels) const {
    const int width = static_cast<int>(columns_.size());
    if (width == from_) {
        std::memcpy(out, in, static_cast<size_t>(width) * 3);
        return;
    }
    int x = 0;
    if (groupsRun(kernels)) {
        kernels.resizeGroupsRow(in, out, groups_.data(), static_cast<int>(groups_.size()), next);
        x = groupsEnd_;
    }
    const int words = lastSourceRow ? std::min(wordsInLastRow_, width - 1) : width - 1;
    moveWords(in, out, columns_.data(), x, words, width);
}

// Source column min(floor(x * sw / dw), sw - 1), and rows alike. OpenCV moves
// such pixels byte by byte. Here, where the tier has a shuffle, runs of pixels
// move as one; the rest move each as one 4-byte word whose last byte the next
// pixel overwrites, so only the last pixel of a row, and any pixel read from
// the end of the source, moves as three bytes.
void Nearest::run(const cv::Mat& source, cv::Mat& target, const kernels::Table& kernels, RowDone done) {
    CV_Assert(source.type() == CV_8UC3 && target.type() == CV_8UC3);
    const int width = target.cols, height = target.rows;
    const double columnScale = 1.0 / (static_cast<double>(width) / source.cols);
    const double rowScale = 1.0 / (static_cast<double>(height) / source.rows);
    if (columns_.size() != static_cast<size_t>(width) || from_ != source.cols) plan(source.cols, width, columnScale);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const int sourceBytes = source.cols * 3;
    const auto rowOf = [&](int y) { return std::min(cvFloor(y * rowScale), source.rows - 1); };
    int previousRow = -1;
    for (int y = 0; y < height; ++y) {
        const int sourceRow = rowOf(y);
        uchar* out = target.ptr(y);
        if (sourceRow == previousRow) {
            // Growing: a row taken from the same source row as the one before is that row again.
            std::memcpy(out, target.ptr(y - 1), rowBytes);
        } else {
            // A driver's frame is rarely in the cache, and the hardware prefetcher
            // stops at each skipped row: the source row two target rows on is asked
            // for now, so that it arrives while this row and the next are worked on.
            int nextRow = y + 2 < height ? rowOf(y + 2) : source.rows;
            if (nextRow == sourceRow) nextRow = sourceRow + 1;
            const uchar* next = nextRow < source.rows ? source.ptr(nextRow) : nullptr;
            // The shuffled groups ask for it along the way; the other loops here.
            if (next && !groupsRun(kernels)) prefetchRow(next, sourceBytes);
            if (y + kPagesAhead < height) prefetchPages(source.ptr(rowOf(y + kPagesAhead)), sourceBytes);
            row(source.ptr(sourceRow), out, next, sourceRow == source.rows - 1, kernels);
            previousRow = sourceRow;
        }
        done(y);
    }
}

void copyRows(const cv::Mat& source, cv::Mat& target, RowDone done) {
    if (!done.call) {
        source.copyTo(target);
        return;
    }
    const size_t rowBytes = static_cast<size_t>(source.cols) * source.elemSize();
    for (int y = 0; y < source.rows; ++y) {
        if (y + 1 < source.rows) prefetchRow(source.ptr(y + 1), static_cast<int>(rowBytes));
        if (y + kPagesAhead < source.rows) prefetchPages(source.ptr(y + kPagesAhead), static_cast<int>(rowBytes));
        std::memcpy(target.ptr(y), source.ptr(y), rowBytes);
        done(y);
    }
}

namespace {

// Each pixel moved as one 4-byte word whose last byte the next pixel
// overwrites; the row's last pixel as three bytes.
void dropFourthWords(const uchar* in, uchar* out, int cols) {
    int x = 0;
    for (; x + 1 < cols; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, in + 4 * x, 4);
        std::memcpy(out + 3 * x, &pixel, 4);
    }
    if (x < cols) std::memcpy(out + 3 * x, in + 4 * x, 3);
}

}  // namespace

void dropFourth(const cv::Mat& source, cv::Mat& target, cv::Mat* copy, const kernels::Table& kernels, RowDone done) {
    CV_Assert(source.type() == CV_8UC4 && target.type() == CV_8UC3 && target.size() == source.size());
    CV_Assert(!copy || (copy->type() == CV_8UC3 && copy->size() == source.size()));
#ifdef VEXA_X86_KERNELS
    const auto drop = kernels.resizeGroupsRow ? dropFourthRow : dropFourthWords;
#else
    (void)kernels;
    const auto drop = dropFourthWords;
#endif
    const int sourceBytes = source.cols * 4;
    const size_t rowBytes = static_cast<size_t>(source.cols) * 3;
    for (int y = 0; y < source.rows; ++y) {
        if (y + 1 < source.rows) prefetchRow(source.ptr(y + 1), sourceBytes);
        if (y + kPagesAhead < source.rows) prefetchPages(source.ptr(y + kPagesAhead), sourceBytes);
        drop(source.ptr(y), target.ptr(y), source.cols);
        done(y);
        if (copy) std::memcpy(copy->ptr(y), target.ptr(y), rowBytes);
    }
}

void eachRow(const cv::Mat& source, RowTaken take) {
    const int rowBytes = static_cast<int>(static_cast<size_t>(source.cols) * source.elemSize());
    for (int y = 0; y < source.rows; ++y) {
        if (y + 1 < source.rows) prefetchRow(source.ptr(y + 1), rowBytes);
        if (y + kPagesAhead < source.rows) prefetchPages(source.ptr(y + kPagesAhead), rowBytes);
        take.call(take.context, source.ptr(y), y);
    }
}

}  // namespace vexa::resize
