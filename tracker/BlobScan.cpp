// SPDX-License-Identifier: MIT
#include "BlobScan.h"
#include "bitRows.h"
#include "simd.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexa {

namespace {

template <typename Values>
void growTo(Values& values, size_t size) {
    if (values.size() < size) values.resize(size);
}

// Whether every column x0..x1 is set in a row of bits.
inline bool allSet(const uint64_t* row, int x0, int x1) {
    const int first = x0 >> 6, last = x1 >> 6;
    const uint64_t head = ~uint64_t{0} << (x0 & 63);
    const uint64_t tail = ~uint64_t{0} >> (63 - (x1 & 63));
    if (first == last) return (row[first] & head & tail) == (head & tail);
    if ((row[first] & head) != head || (row[last] & tail) != tail) return false;
    for (int word = first + 1; word < last; ++word)
        if (row[word] != ~uint64_t{0}) return false;
    return true;
}

// The bits of m reachable from those of g (a part of m) along set bits of m,
// towards the lower bits.
inline uint64_t fillDown(uint64_t g, uint64_t m) {
    g |= m & (g >> 1);
    m &= m >> 1;
    g |= m & (g >> 2);
    m &= m >> 2;
    g |= m & (g >> 4);
    m &= m >> 4;
    g |= m & (g >> 8);
    m &= m >> 8;
    g |= m & (g >> 16);
    m &= m >> 16;
    return g | (m & (g >> 32));
}

// The runs of m (whole, in both directions) holding a bit of g, a part of m,
// within one word: upwards by the carries of an addition.
inline uint64_t fillRuns(uint64_t g, uint64_t m) { return fillDown(g | (m & ~(m + g)), m); }

#if defined(__SSE2__)
inline __m128i load2(const uint64_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// fillRuns in both of two words.
inline __m128i fillRuns2(__m128i g, __m128i m) {
    g = _mm_or_si128(g, _mm_andnot_si128(_mm_add_epi64(m, g), m));
    g = _mm_or_si128(g, _mm_and_si128(m, _mm_srli_epi64(g, 1)));
    m = _mm_and_si128(m, _mm_srli_epi64(m, 1));
    g = _mm_or_si128(g, _mm_and_si128(m, _mm_srli_epi64(g, 2)));
    m = _mm_and_si128(m, _mm_srli_epi64(m, 2));
    g = _mm_or_si128(g, _mm_and_si128(m, _mm_srli_epi64(g, 4)));
    m = _mm_and_si128(m, _mm_srli_epi64(m, 4));
    g = _mm_or_si128(g, _mm_and_si128(m, _mm_srli_epi64(g, 8)));
    m = _mm_and_si128(m, _mm_srli_epi64(m, 8));
    g = _mm_or_si128(g, _mm_and_si128(m, _mm_srli_epi64(g, 16)));
    m = _mm_and_si128(m, _mm_srli_epi64(m, 16));
    return _mm_or_si128(g, _mm_and_si128(m, _mm_srli_epi64(g, 32)));
}

// Whether bit 0 of either word is set.
inline bool anyFirstBit(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi64x(1)), _mm_setzero_si128())) != 0xFFFF;
}
#endif

// The runs of a row's bits m holding a bit of g (a part of m), into g. Each
// word is filled by itself, so that the words do not wait on each other; runs
// crossing into the next word are followed after, when a word's edge has one
// side filled and the other not.
inline void fillRow(const uint64_t* m, uint64_t* g, int words) {
    int word = 0;
#if defined(__SSE2__)
    for (; word + 2 <= words; word += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + word), fillRuns2(load2(g + word), load2(m + word)));
#endif
    for (; word < words; ++word) g[word] = fillRuns(g[word], m[word]);
    bool open = false;
    word = 0;
#if defined(__SSE2__)
    __m128i opened = _mm_setzero_si128();
    for (; word + 3 <= words; word += 2) {
        const __m128i crossing = _mm_and_si128(_mm_srli_epi64(load2(m + word), 63), load2(m + word + 1));
        const __m128i oneSided = _mm_xor_si128(_mm_srli_epi64(load2(g + word), 63), load2(g + word + 1));
        opened = _mm_or_si128(opened, _mm_and_si128(crossing, oneSided));
    }
    open = anyFirstBit(opened);
#endif
    for (; word + 1 < words; ++word) open |= (m[word] >> 63 & m[word + 1] & (g[word] >> 63 ^ g[word + 1]) & 1) != 0;
    if (!open) return;
    for (word = 0; word + 1 < words; ++word)
        if (g[word] >> 63 & m[word + 1] & ~g[word + 1] & 1) g[word + 1] = fillRuns(g[word + 1] | 1, m[word + 1]);
    for (word = words - 1; word > 0; --word)
        if (g[word] & m[word - 1] >> 63 & ~g[word - 1] >> 63 & 1)
            g[word - 1] = fillRuns(g[word - 1] | uint64_t{1} << 63, m[word - 1]);
}

}  // namespace

// Every run and gap covers a pixel of its row, so this bounds the regions and
// runs of any picture of this size and no frame has to grow the storage again.
size_t BlobScan::reserveFor(int rows, int cols) {
    const size_t pixels = static_cast<size_t>(rows) * cols;
    const int words = wordsFor(cols);
    if (pixels > reservedPixels_) {
        growTo(parent_, pixels + 1);
        growTo(boxes_, pixels + 1);
        growTo(starts_, pixels + 1);
        growTo(runs_, pixels / 2 + rows + 1);
        rectangles_.reserve(pixels + 1);
        reservedPixels_ = pixels;
    }
    for (auto& gaps : gaps_) growTo(gaps, static_cast<size_t>(cols) / 2 + 2);
    growTo(edges_, static_cast<size_t>(cols) + 4);
    growTo(inside_, static_cast<size_t>(rows) * words);
    growTo(bits_, static_cast<size_t>(rows) * words);
    growTo(rowFill_, static_cast<size_t>(words));
    growTo(gapFill_, static_cast<size_t>(words));
    growTo(reach_, static_cast<size_t>(rows) * words);
    growTo(holeBits_, static_cast<size_t>(rows) * words);
    growTo(grewIn_, static_cast<size_t>(rows));
    growTo(rowFirst_, static_cast<size_t>(rows) + 1);
    growTo(rowInside_, static_cast<size_t>(rows));
    growTo(insideWords_, static_cast<size_t>(rows));
    return pixels;
}

// The regions' arrays held in locals while a pass labels, so that stores to
// them do not make the compiler reload the count or the arrays' addresses.
struct BlobScan::Regions {
    int* parent;
    Box* boxes;
    int* starts;
    int count;

    explicit Regions(BlobScan& scan)
        : parent(scan.parent_.data()), boxes(scan.boxes_.data()), starts(scan.starts_.data()), count(scan.regions_) {}

    int find(int label) {
        while (parent[label] != label) {
            parent[label] = parent[parent[label]];
            label = parent[label];
        }
        return label;
    }

    // Both roots, different; returns the merged region's root. The lower
    // index stays the root: it is the region's first segment in raster order,
    // and the border's background (region 0) absorbs whatever touches it.
    int merge(int a, int b) {
        if (b < a) std::swap(a, b);
        parent[b] = a;
        Box& keep = boxes[a];
        const Box& gone = boxes[b];
        keep.left = std::min(keep.left, gone.left);
        keep.right = std::max(keep.right, gone.right);
        keep.top = std::min(keep.top, gone.top);
        keep.bottom = std::max(keep.bottom, gone.bottom);
        return a;
    }

    // Only a segment that touches nothing above starts a region, so regions
    // are made in the raster order of their first segments, and a region's
    // lowest index is the one its first pixel lies in.
    int add(int x0, int x1, int y, int start) {
        const int label = count++;
        parent[label] = label;
        boxes[label] = {x0, x1, y, y};
        starts[label] = start;
        return label;
    }

    void extend(int label, int x0, int x1, int y) {
        Box& box = boxes[label];
        box.left = std::min(box.left, x0);
        box.right = std::max(box.right, x1);
        box.bottom = y;
    }
};

// Clears the runs of row y (of the rows' bits) that touch no foreground in
// the row above or below. Such a run is a blob one row high: it fails a size
// test that asks for more, and its pixels, once background, join the one
// background region all round them without changing that region's box or
// first pixel, so no other rectangle changes either.
void BlobScan::dropFlatRuns(int y) {
    const int words = words_;
    uint64_t* row = &bits_[static_cast<size_t>(y) * words];
    const uint64_t* above = row - words;
    const uint64_t* below = row + words;
    uint64_t* kept = rowFill_.data();
    // The runs holding a bit next to the rows around (in the same column or
    // the one either side), filled along the row both ways, so that no run
    // costs a branch of its own.
    for (int word = 0; word < words; ++word) {
        const uint64_t near = above[word] | below[word];
        const uint64_t before = word > 0 ? (above[word - 1] | below[word - 1]) >> 63 : 0;
        const uint64_t after = word + 1 < words ? (above[word + 1] | below[word + 1]) << 63 : 0;
        kept[word] = row[word] & (near | near << 1 | near >> 1 | before | after);
    }
    fillRow(row, kept, words);
    std::copy_n(kept, words, row);
}

// The columns where row y's foreground starts and ends (one past), in pairs;
// returns their count.
int BlobScan::bitEdges(int y) {
    return kernels_->edgesRow(&bits_[static_cast<size_t>(y) * words_], words_, edges_.data());
}

// Adds to row y's reach the runs of its foreground touching the reach of row
// from (the row above or below); whether that added any.
bool BlobScan::reachFrom(int y, int from) {
    const int words = words_;
    const uint64_t* m = &bits_[static_cast<size_t>(y) * words];
    const uint64_t* near = &reach_[static_cast<size_t>(from) * words];
    uint64_t* reach = &reach_[static_cast<size_t>(y) * words];
    uint64_t* up = rowFill_.data();
    const auto seeds = [&](int word) {
        const uint64_t before = word > 0 ? near[word - 1] >> 63 : 0;
        const uint64_t after = word + 1 < words ? near[word + 1] << 63 : 0;
        up[word] = m[word] & (near[word] | near[word] << 1 | near[word] >> 1 | before | after) & ~reach[word];
        return up[word];
    };
    uint64_t fresh = seeds(0);
    int word = 1;
#if defined(__SSE2__)
    // Two words at a time, with the words either side from loads one word off.
    __m128i any = _mm_setzero_si128();
    for (; word + 3 <= words; word += 2) {
        const __m128i centre = load2(near + word);
        const __m128i sides =
            _mm_or_si128(_mm_srli_epi64(load2(near + word - 1), 63), _mm_slli_epi64(load2(near + word + 1), 63));
        const __m128i next = _mm_or_si128(_mm_or_si128(centre, sides),
                                          _mm_or_si128(_mm_slli_epi64(centre, 1), _mm_srli_epi64(centre, 1)));
        const __m128i found = _mm_andnot_si128(load2(reach + word), _mm_and_si128(load2(m + word), next));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(up + word), found);
        any = _mm_or_si128(any, found);
    }
    fresh |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF);
#endif
    for (; word < words; ++word) fresh |= seeds(word);
    // Reach is made of whole runs: most rows add none, and need no fill.
    if (!fresh) return false;
    fillRow(m, up, words);
    for (int w = 0; w < words; ++w) reach[w] |= up[w];
    return true;
}

// A blob taller than lowest touches one of the grid rows lowest + 1 apart,
// from offset on; one that touches none lies between two of them (or the
// outermost rows), no taller than lowest, and fails with its holes, which lie
// inside its box. Between each two grid rows, what the foreground joins to
// either is filled in (down and up until nothing grows) and the rest is left
// out, as dropFlatRuns leaves out its runs.
void BlobScan::dropLowBlobs(int lowest, int offset) {
    const int words = words_;
    const int step = std::min(lowest, rows_) + 1;
    for (int top = 0, bottom = std::min(offset, rows_ - 1); top < rows_ - 1;
         top = bottom, bottom = std::min(top + step, rows_ - 1)) {
        if (bottom - top < 2) continue;
        for (int y = top; y <= bottom; ++y) {
            uint64_t* reach = &reach_[static_cast<size_t>(y) * words];
            if (y == top || y == bottom)
                std::copy_n(&bits_[static_cast<size_t>(y) * words], words, reach);
            else
                std::fill_n(reach, words, uint64_t{0});
        }
        // Each sweep leaves what it grew closed in its own direction: once a
        // later sweep grows nothing, nothing can grow any more. A row needs
        // another look only when its neighbour grew since its last one: the
        // sweep each row last grew in, the edges as if in the first of theirs.
        int* grewIn = grewIn_.data();
        for (int y = top + 1; y < bottom; ++y) grewIn[y] = -3;
        grewIn[top] = -1;
        grewIn[bottom] = 0;
        for (int sweep = 0;; ++sweep) {
            bool grew = false;
            if (sweep % 2 == 0) {
                for (int y = top + 1; y < bottom; ++y)
                    if (grewIn[y - 1] >= sweep - 1 && reachFrom(y, y - 1)) grewIn[y] = sweep, grew = true;
            } else {
                for (int y = bottom - 1; y > top; --y)
                    if (grewIn[y + 1] >= sweep - 1 && reachFrom(y, y + 1)) grewIn[y] = sweep, grew = true;
            }
            if (sweep > 0 && !grew) break;
        }
        for (int y = top + 1; y < bottom; ++y) {
            uint64_t* row = &bits_[static_cast<size_t>(y) * words];
            const uint64_t* reach = &reach_[static_cast<size_t>(y) * words];
            for (int word = 0; word < words; ++word) row[word] &= reach[word];
        }
    }
}

// Whether the grid rows y = step, 2 step, ... hold on average a quarter or
// more of a speck per 64 columns: a pixel with no foreground next to it in
// the rows above and below. Counting stops once they do.
bool BlobScan::specked(int step) const {
    const long gridRows = (rows_ - 2) / step;
    const long enough = (gridRows * words_ + 3) / 4;
    long specks = 0;
    for (int y = step; y < rows_ - 1; y += step) {
        const uint64_t* row = &bits_[static_cast<size_t>(y) * words_];
        const uint64_t* above = row - words_;
        const uint64_t* below = row + words_;
        for (int word = 0; word < words_; ++word) {
            // Ignoring the neighbouring words' edge columns only miscounts a few.
            const uint64_t near = above[word] | below[word];
            specks += bitRows::count(row[word] & ~(near | near << 1 | near >> 1));
        }
        if (specks >= enough) return true;
    }
    return specks >= enough;
}

// Foreground runs, 8-connected: runs of two rows touch when their columns
// overlap or meet diagonally.
void BlobScan::labelBlobs(bool tallOnly, int lowest) {
    if (tallOnly) {
        if (lowest >= 2) {
            const int step = std::min(lowest, rows_) + 1;
            // Dropping the low blobs pays where specks are many (noise, or a
            // sparse speckle of thousands of them); on camera footage, with few
            // specks and mostly larger blobs, the fills cost more than
            // labelling what they would spare, and everything is labelled.
            if (specked(step)) {
                // Left over between the grid rows are only blobs that touch one;
                // a grid row's flat runs are cleared first.
                for (int y = step; y < rows_ - 1; y += step) dropFlatRuns(y);
                dropLowBlobs(lowest, step);
                // A blob left touches a row of the grid above. A second grid half
                // a step on leaves only those that touch a row of each: low blobs
                // whose rows hold none of the second grid go too.
                if (step >= 4) dropLowBlobs(lowest, step / 2);
            }
        }
    }
    closings_.clear();
    Regions regions(*this);
    Run* runs = runs_.data();
    int count = 0, aboveBegin = 0;
    // Each row's runs end with a run far right that touches nothing, so the
    // walks along the row above need no end test.
    const Run sentinel{INT_MAX / 2, INT_MAX / 2, 0};
    runs[count] = sentinel;
    for (int y = 1; y < rows_ - 1; ++y) {
        if (tallOnly && lowest < 2) dropFlatRuns(y);
        const int edgeCount = bitEdges(y);
        const int* edges = edges_.data();
        const int first = count + 1;
        rowFirst_[y] = first;
        count = first;
        int above = aboveBegin;
        for (int e = 0; e < edgeCount; e += 2) {
            const int x0 = edges[e], x1 = edges[e + 1] - 1;
            while (runs[above].x1 + 1 < x0) ++above;
            int label;
            if (runs[above].x0 <= x1 + 1) {
                label = regions.find(runs[above].label);
                runs[above].label = label;
                for (int k = above + 1; runs[k].x0 <= x1 + 1; ++k) {
                    const int other = regions.find(runs[k].label);
                    if (other != label)
                        label = regions.merge(label, other);
                    else
                        closings_.push_back({y - 1, runs[k - 1].x1 + 1, runs[k].x0 - 1, label});
                    runs[k].label = label;
                }
                regions.extend(label, x0, x1, y);
            } else {
                label = regions.add(x0, x1, y, x0);
            }
            runs[count++] = {x0, x1, label};
        }
        runs[count] = sentinel;
        aboveBegin = first;
    }
    rowFirst_[rows_ - 1] = count + 1;
    regions_ = regions.count;
}

// A hole lies inside its blob's box, and its rectangle, one pixel larger all
// round, is at most that box: only blobs passing the lower bounds can hold a
// hole that passes.
bool BlobScan::markInsides(const SizeTest& test, int blobEnd) {
    const int words = words_;
    bool any = false;
    for (int label = 1; label < blobEnd; ++label) {
        if (parent_[label] != label) continue;
        const Box& box = boxes_[label];
        const int width = box.right - box.left + 1, height = box.bottom - box.top + 1;
        if (width < 3 || height < 3 || width <= test.minWidth || height <= test.minHeight) continue;
        if (!any) {
            std::fill(inside_.begin(), inside_.begin() + static_cast<size_t>(rows_) * words, uint64_t{0});
            std::fill(rowInside_.begin(), rowInside_.begin() + rows_, char{0});
            std::fill(insideWords_.begin(), insideWords_.begin() + rows_, std::make_pair(INT_MAX, -1));
            any = true;
        }
        const int x0 = box.left + 1, x1 = box.right - 1;
        const int first = x0 >> 6, last = x1 >> 6;
        const uint64_t head = ~uint64_t{0} << (x0 & 63);
        const uint64_t tail = ~uint64_t{0} >> (63 - (x1 & 63));
        for (int y = box.top + 1; y < box.bottom; ++y) {
            uint64_t* row = &inside_[static_cast<size_t>(y) * words];
            rowInside_[y] = 1;
            insideWords_[y].first = std::min(insideWords_[y].first, first);
            insideWords_[y].second = std::max(insideWords_[y].second, last);
            if (first == last) {
                row[first] |= head & tail;
                continue;
            }
            row[first] |= head;
            std::fill(row + first + 1, row + last, ~uint64_t{0});
            row[last] |= tail;
        }
    }
    return any;
}

// Background gaps, 4-connected: gaps of two rows touch when they share a
// column. Only the rows with insides and the rows next to them are labelled;
// a gap not wholly inside counts as touching the border, and so does
// everything above a stretch of such rows.
void BlobScan::labelHoles(bool oneRowHolesFail) {
    Regions regions(*this);
    const Run* runs = runs_.data();
    Run* above = gaps_[0].data();
    Run* gaps = gaps_[1].data();
    int* spans = edges_.data();
    int aboveCount = 0;
    bool stretch = false;
    for (int y = 1; y < rows_ - 1; ++y) {
        const bool insideHere = rowInside_[y];
        if (!insideHere && !rowInside_[y - 1] && !rowInside_[y + 1]) {
            stretch = false;
            continue;
        }
        if (!stretch) {
            above[0] = {0, cols_ - 1, 0};
            aboveCount = 1;
            stretch = true;
        }
        const uint64_t* insideRow = &inside_[static_cast<size_t>(y) * words_];
        // Only gaps meeting the insides of this row or the next to it can
        // join a hole: the others are the border's and touch no gap that may
        // belong to one, so they are left out of the row's list.
        int spanCount = 0;
        uint64_t carry = 0;
        for (int word = 0; word < words_; ++word)
            bitRows::addEdges<false>(insideRow[word - words_] | insideRow[word] | insideRow[word + words_], word << 6,
                                     carry, spans, spanCount);
        // Gap i lies before run i of the row; the last one reaches the right edge.
        const Run* rowRuns = runs + rowFirst_[y];
        const int runCount = rowFirst_[y + 1] - rowFirst_[y] - 1;
        int count = 0, next = 0, gap = 0;
        for (int span = 0; span < spanCount; span += 2) {
            const int from = spans[span], to = spans[span + 1] - 1;
            while (gap < runCount && rowRuns[gap].x0 - 1 < from) ++gap;
            for (; gap <= runCount; ++gap) {
                const int x0 = gap == 0 ? 0 : rowRuns[gap - 1].x1 + 1;
                if (x0 > to) break;
                const bool last = gap == runCount;
                const int x1 = last ? cols_ - 1 : rowRuns[gap].x0 - 1;
                // A gap with foreground all along above and below is a hole
                // one row high, by itself: left out when such holes fail.
                if (oneRowHolesFail && !last && gap > 0 &&
                    allSet(&bits_[static_cast<size_t>(y - 1) * words_], x0, x1) &&
                    allSet(&bits_[static_cast<size_t>(y + 1) * words_], x0, x1))
                    continue;
                const bool border = last || !insideHere || gap == 0 || !allSet(insideRow, x0, x1);
                while (next < aboveCount && above[next].x1 < x0) ++next;
                int region = border ? 0 : -1;
                for (int k = next; k < aboveCount && above[k].x0 <= x1; ++k) {
                    const int other = regions.find(above[k].label);
                    if (region < 0)
                        region = other;
                    else if (other != region)
                        region = regions.merge(region, other);
                    above[k].label = region;
                }
                if (region < 0)
                    region = regions.add(x0, x1, y, x0 - 1);
                else if (region != 0)
                    regions.extend(region, x0, x1, y);
                gaps[count++] = {x0, x1, region};
            }
        }
        std::swap(above, gaps);
        aboveCount = count;
    }
    // The last row is all background; a stretch reaching it touches the border.
    if (stretch)
        for (int k = 0; k < aboveCount; ++k) {
            const int region = regions.find(above[k].label);
            if (region != 0) regions.merge(0, region);
        }
    regions_ = regions.count;
}

// Adds to row y's outside the background under or over the outside of row
// from (4-connected: the same column), along the row's background; whether
// that added any.
bool BlobScan::reachBackground(int y, int from) {
    // Only the words with insides: elsewhere all the background is outside
    // from the start, in gaps whole.
    const int offset = y * words_ + insideWords_[y].first, words = insideWords_[y].second - insideWords_[y].first + 1;
    const uint64_t* m = &bits_[static_cast<size_t>(offset)];
    const uint64_t* near = &reach_[static_cast<size_t>(offset + (from - y) * words_)];
    uint64_t* reach = &reach_[static_cast<size_t>(offset)];
    uint64_t* up = rowFill_.data();
    uint64_t* background = gapFill_.data();
    uint64_t fresh = 0;
    for (int word = 0; word < words; ++word) {
        background[word] = ~m[word];
        up[word] = near[word] & ~m[word] & ~reach[word];
        fresh |= up[word];
    }
    if (!fresh) return false;
    fillRow(background, up, words);
    for (int word = 0; word < words; ++word) reach[word] |= up[word];
    return true;
}

// The background joined to the background outside the insides, in reach_
// for the rows first - 1 to last + 1 (the rows with insides among them). A
// hole that passes lies inside its blob's box, within the insides: what is
// left out of the outside is holes, whole. False when the sweeps would take
// too long (a spiral), leaving the holes to labelHoles.
bool BlobScan::reachOutside(int first, int last) {
    const int words = words_;
    for (int y = first - 1; y <= last + 1; ++y) {
        const uint64_t* m = &bits_[static_cast<size_t>(y) * words];
        const uint64_t* inside = &inside_[static_cast<size_t>(y) * words];
        uint64_t* reach = &reach_[static_cast<size_t>(y) * words];
        for (int word = 0; word < words; ++word) reach[word] = ~m[word] & ~inside[word];
        // Made of whole gaps, as the sweeps keep it.
        if (rowInside_[y]) {
            uint64_t* background = gapFill_.data();
            for (int word = 0; word < words; ++word) background[word] = ~m[word];
            fillRow(background, reach, words);
        }
    }
    // As in dropLowBlobs, every row counting as grown in the first sweep.
    int* grewIn = grewIn_.data();
    std::fill(grewIn + first - 1, grewIn + last + 2, 0);
    for (int sweep = 0;; ++sweep) {
        if (sweep == 12) return false;
        bool grew = false;
        if (sweep % 2 == 0) {
            for (int y = first; y <= last; ++y)
                if (rowInside_[y] && grewIn[y - 1] >= sweep - 1 && reachBackground(y, y - 1))
                    grewIn[y] = sweep, grew = true;
        } else {
            for (int y = last; y >= first; --y)
                if (rowInside_[y] && grewIn[y + 1] >= sweep - 1 && reachBackground(y, y + 1))
                    grewIn[y] = sweep, grew = true;
        }
        if (sweep > 0 && !grew) return true;
    }
}

// The holes, from the background left out of the outside: gaps 4-connected,
// touching when they share a column; each region made whole inside.
void BlobScan::labelLeftGaps(int first, int last) {
    Regions regions(*this);
    Run* above = gaps_[0].data();
    Run* gaps = gaps_[1].data();
    int* spans = edges_.data();
    int aboveCount = 0;
    for (int y = first; y <= last; ++y) {
        const uint64_t* m = &bits_[static_cast<size_t>(y) * words_];
        const uint64_t* reach = &reach_[static_cast<size_t>(y) * words_];
        int spanCount = 0;
        uint64_t carry = 0;
        // What is left lies in the words with insides; the word after them
        // ends a gap reaching their last column.
        if (rowInside_[y])
            for (int word = insideWords_[y].first; word <= std::min(insideWords_[y].second + 1, words_ - 1); ++word)
                bitRows::addEdges<false>(~m[word] & ~reach[word], word << 6, carry, spans, spanCount);
        int count = 0, next = 0;
        for (int span = 0; span < spanCount; span += 2) {
            const int x0 = spans[span], x1 = spans[span + 1] - 1;
            while (next < aboveCount && above[next].x1 < x0) ++next;
            int region = -1;
            for (int k = next; k < aboveCount && above[k].x0 <= x1; ++k) {
                const int other = regions.find(above[k].label);
                if (region < 0)
                    region = other;
                else if (other != region)
                    region = regions.merge(region, other);
                above[k].label = region;
            }
            if (region < 0)
                region = regions.add(x0, x1, y, x0 - 1);
            else
                regions.extend(region, x0, x1, y);
            gaps[count++] = {x0, x1, region};
        }
        std::swap(above, gaps);
        aboveCount = count;
    }
    regions_ = regions.count;
}

// A hole's box and starting point (left of its first pixel) with columns
// left..right of row y added.
void BlobScan::growBox(Box& box, int& start, int y, int left, int right) {
    box.left = std::min(box.left, left);
    box.right = std::max(box.right, right);
    if (y < box.top)
        box.top = y, start = left - 1;
    else if (y == box.top)
        start = std::min(start, left - 1);
    box.bottom = std::max(box.bottom, y);
}

// Adds to row y's part of the hole being flooded the background under or
// over that of row from, along the row's background: 1 when that added any,
// 0 when not, -1 when it reached the picture's outermost rows or columns.
// The window widens when a gap runs on past its edge. What it adds that meets
// background in row from not yet flooded goes into back.
int BlobScan::growHole(int y, int from, Box& box, int& start, Window& window, uint64_t& back) {
    const size_t at = static_cast<size_t>(y) * words_;
    const uint64_t* m = &bits_[at];
    const uint64_t* near = &holeBits_[static_cast<size_t>(from) * words_];
    uint64_t* hole = &holeBits_[at];
    const int lastWord = (cols_ - 1) >> 6, lastBit = (cols_ - 1) & 63;
    floodBudget_ -= window.last - window.first + 1;
    uint64_t fresh = 0;
    for (int word = window.first; word <= window.last; ++word) fresh |= near[word] & ~m[word] & ~hole[word];
    if (!fresh) return 0;
    if (y == 0 || y == rows_ - 1) return -1;
    uint64_t* up = rowFill_.data();
    uint64_t* background = gapFill_.data();
    for (;;) {
        const int first = window.first, words = window.last - first + 1;
        for (int word = 0; word < words; ++word) {
            background[word] = ~m[first + word];
            up[word] = near[first + word] & background[word] & ~hole[first + word];
        }
        fillRow(background, up, words);
        if ((first == 0 && (up[0] & 1)) || (window.last == lastWord && (up[words - 1] >> lastBit & 1))) return -1;
        bool wider = false;
        if (first > 0 && (up[0] & 1) && !(m[first - 1] >> 63)) --window.first, wider = true;
        if (window.last < lastWord && up[words - 1] >> 63 && !(m[window.last + 1] & 1)) ++window.last, wider = true;
        if (!wider) {
            int left = -1, right = -1;
            for (int word = 0; word < words; ++word) {
                hole[first + word] |= up[word];
                if (!up[word]) continue;
                back |= up[word] & ~bits_[static_cast<size_t>(from) * words_ + first + word] & ~near[first + word];
                if (left < 0) left = (first + word) * 64 + __builtin_ctzll(up[word]);
                right = (first + word) * 64 + 63 - __builtin_clzll(up[word]);
            }
            growBox(box, start, y, left, right);
            return 1;
        }
    }
}

// Most holes are small and lie within one word: their sweeps, in that word
// alone. True when the hole is whole; false when a gap runs on into the next
// word or the sweeps go on too long, leaving what was flooded to the sweeps
// over a window of words (which give up at once when the floods' budget is spent).
bool BlobScan::fitsItsWord(Box& box, int& start, int word) {
    const size_t stride = words_;
    uint64_t* hole = &holeBits_[word];
    const uint64_t* m = &bits_[word];
    const int lastWord = (cols_ - 1) >> 6;
    // The bits of a fill that would carry on into the next words: where the
    // row's background does, or the picture's outermost columns.
    const uint64_t lastColumn = uint64_t{1} << ((cols_ - 1) & 63);
    // A sweep closes the hole in its own direction; what it adds that meets
    // background not yet flooded in the row it came from needs a sweep back.
    // Without such, the hole is whole: the rows before the first sweep (the
    // gap) have the joining run under them.
    for (int sweep = 0; sweep < 16; ++sweep) {
        uint64_t back = 0;
        const int step = sweep % 2 == 0 ? -1 : 1;
        const int from = step < 0 ? box.bottom - 1 : box.top + 1;
        for (int row = from; step < 0 ? row >= box.top - 1 : row <= box.bottom + 1; row += step) {
            if (--floodBudget_ < 0) return false;
            const uint64_t background = ~m[row * stride];
            const uint64_t fresh = hole[(row - step) * stride] & background & ~hole[row * stride];
            if (!fresh) continue;
            const uint64_t filled = fillRuns(fresh, background);
            const bool onLeft = (filled & 1) && (word == 0 || !(m[row * stride - 1] >> 63));
            const bool onRight = (filled >> 63) && (word == lastWord || !(m[row * stride + 1] & 1));
            if (onLeft || onRight || (word == lastWord && (filled & lastColumn)) || row == 0 || row == rows_ - 1)
                return false;
            hole[row * stride] |= filled;
            growBox(box, start, row, word * 64 + __builtin_ctzll(filled), word * 64 + 63 - __builtin_clzll(filled));
            back |= filled & ~m[(row - step) * stride] & ~hole[(row - step) * stride];
        }
        if (!back) return true;
    }
    return false;
}

// The background 4-connected to the gap x0..x1 of row y, into holeBits_,
// sweeping up and down until a sweep adds nothing; its box and the window
// of words it lies in. 1 when it is a hole, 0 when it reaches the picture's
// edge, -1 when it takes too many sweeps or the scan's floods too long.
int BlobScan::floodHole(int y, int x0, int x1, Box& box, int& start, Window& window) {
    uint64_t* seedRow = &holeBits_[static_cast<size_t>(y) * words_];
    window = {x0 >> 6, x1 >> 6};
    for (int word = window.first; word <= window.last; ++word) {
        const uint64_t head = word == window.first ? ~uint64_t{0} << (x0 & 63) : ~uint64_t{0};
        const uint64_t tail = word == window.last ? ~uint64_t{0} >> (63 - (x1 & 63)) : ~uint64_t{0};
        seedRow[word] |= head & tail;
    }
    box = {x0, x1, y, y};
    start = x0 - 1;
    if (window.first == window.last && fitsItsWord(box, start, window.first)) return 1;
    // Whatever the fills so far, the first sweep leaves them all closed upwards
    // and the second downwards. From then on a sweep leaves the hole whole
    // unless what it added meets background still unflooded behind it.
    for (int sweep = 0;; ++sweep) {
        if (sweep == 16 || floodBudget_ < 0) return -1;
        uint64_t back = 0;
        if (sweep % 2 == 0) {
            for (int row = box.bottom - 1; row >= box.top - 1; --row)
                if (growHole(row, row + 1, box, start, window, back) < 0) return 0;
        } else {
            for (int row = box.top + 1; row <= box.bottom + 1; ++row)
                if (growHole(row, row - 1, box, start, window, back) < 0) return 0;
        }
        if (sweep > 0 && !back) return 1;
    }
}

// Every loop closed in labelBlobs shuts in a hole (the gap above the joining
// run, between the two runs it joins), and each blob closes as many loops as
// it has holes: its runs less the joins between them are its Euler number,
// one less its holes. Flooding from each closing in the blobs
// large enough to hold a passing hole so finds all their holes, unless two
// closings fall in one hole, which would leave another unfound: that is
// checked, and then, as when a flood reaches the picture's edge or spirals,
// the caller sweeps the insides instead. Holes are added in the raster
// order of their starting points, as labelling would make them.
bool BlobScan::floodHoles(const SizeTest& test) {
    found_.clear();
    // Nothing may fail for want of memory once holeBits_ is written: it must
    // be clear again for the next scan.
    flooded_.reserve(closings_.size());
    found_.reserve(closings_.size());
    // Holes' boxes may overlap, so that their floods cover the same words
    // again; past several times the picture's words, the sweeps of the
    // insides, which cover each word at most a few times, take over.
    floodBudget_ = std::max(8L * rows_ * words_, 4096L);
    Regions regions(*this);
    bool trusted = true;
    for (const Closing& closing : closings_) {
        const Box& outer = regions.boxes[regions.find(closing.label)];
        const int width = outer.right - outer.left + 1, height = outer.bottom - outer.top + 1;
        if (width < 3 || height < 3 || width <= test.minWidth || height <= test.minHeight) continue;
        // A gap with foreground all along above is a hole one row high, by
        // itself, which no other closing shares.
        if (test.minHeight >= 3 && allSet(&bits_[static_cast<size_t>(closing.y - 1) * words_], closing.x0, closing.x1))
            continue;
        if (holeBits_[static_cast<size_t>(closing.y) * words_ + (closing.x0 >> 6)] >> (closing.x0 & 63) & 1) {
            trusted = false;
            break;
        }
        Box box;
        Window window;
        int start;
        const int flooded = floodHole(closing.y, closing.x0, closing.x1, box, start, window);
        flooded_.push_back({flooded > 0 ? box : Box{0, 0, 0, rows_ - 1}, flooded > 0 ? window : Window{0, words_ - 1}});
        if (flooded <= 0) {
            trusted = false;
            break;
        }
        const cv::Rect r(box.left - 1, box.top - 1, box.right - box.left + 3, box.bottom - box.top + 3);
        if (test.passes(r)) found_.push_back({box, start});
    }
    // Most floods stay in one word: cleared by a store a row, not a call.
    for (const auto& [box, window] : flooded_) {
        const int words = window.last - window.first + 1;
        uint64_t* at = &holeBits_[static_cast<size_t>(box.top) * words_ + window.first];
        for (int row = box.top; row <= box.bottom; ++row, at += words_) {
            if (words == 1)
                *at = 0;
            else
                std::fill_n(at, words, uint64_t{0});
        }
    }
    flooded_.clear();
    if (!trusted) return false;
    std::sort(found_.begin(), found_.end(), [](const FoundHole& a, const FoundHole& b) {
        return a.box.top != b.box.top ? a.box.top < b.box.top : a.start < b.start;
    });
    for (const FoundHole& hole : found_) {
        const int label = regions.add(hole.box.left, hole.box.right, hole.box.top, hole.start);
        regions.boxes[label] = hole.box;
    }
    regions_ = regions.count;
    return true;
}

// Both kinds in the reverse raster order of their starting points; at one
// point a blob starts before the hole whose gap follows its one-pixel run.
// Leaving out the rectangles that fail the test keeps the others' order.
void BlobScan::collect(const SizeTest& test, int blobEnd) {
    const auto rectangleOf = [&](int label, bool hole) {
        const Box& box = boxes_[label];
        const cv::Rect r(box.left, box.top, box.right - box.left + 1, box.bottom - box.top + 1);
        return hole ? cv::Rect(r.x - 1, r.y - 1, r.width + 2, r.height + 2) : r;
    };
    const auto nextPassing = [&](int label, int end, bool hole) {
        while (label >= end && (parent_[label] != label || !test.passes(rectangleOf(label, hole)))) --label;
        return label;
    };
    int blob = nextPassing(blobEnd - 1, 1, false);
    int hole = nextPassing(regions_ - 1, blobEnd, true);
    while (blob >= 1 || hole >= blobEnd) {
        bool takeHole = hole >= blobEnd;
        if (takeHole && blob >= 1) {
            const int holeTop = boxes_[hole].top, blobTop = boxes_[blob].top;
            takeHole = holeTop > blobTop || (holeTop == blobTop && starts_[hole] >= starts_[blob]);
        }
        if (takeHole) {
            rectangles_.push_back(rectangleOf(hole, true));
            hole = nextPassing(hole - 1, blobEnd, true);
        } else {
            rectangles_.push_back(rectangleOf(blob, false));
            blob = nextPassing(blob - 1, 1, false);
        }
    }
}

const std::vector<cv::Rect>& BlobScan::scan(const cv::Mat& binary) { return scan(binary, {-1, INT_MAX, -1, INT_MAX}); }

const std::vector<cv::Rect>& BlobScan::scan(const cv::Mat& binary, const SizeTest& test) {
    CV_Assert(binary.type() == CV_8UC1);
    if (uint64_t* bits = bitRows(binary.rows, binary.cols))
        for (int y = 1; y < rows_ - 1; ++y)
            kernels_->bitsRow(binary.ptr(y), bits + static_cast<size_t>(y) * words_, cols_);
    return scanBits(test);
}

// Left empty by a picture too small or by running out of memory: scanBits then lists nothing.
uint64_t* BlobScan::bitRows(int rows, int cols) {
    rows_ = cols_ = 0;
    if (rows < 3 || cols < 3) return nullptr;
    reserveFor(rows, cols);
    rows_ = rows;
    cols_ = cols;
    words_ = wordsFor(cols);
    return bits_.data();
}

const std::vector<cv::Rect>& BlobScan::scanBits(const SizeTest& test) {
    rectangles_.clear();
    regions_ = 0;
    if (rows_ < 3 || cols_ < 3) return rectangles_;
    // The outermost rows and columns count as background.
    std::fill_n(bits_.begin(), words_, uint64_t{0});
    std::fill_n(bits_.begin() + static_cast<size_t>(rows_ - 1) * words_, words_, uint64_t{0});
    const uint64_t lastColumn = uint64_t{1} << ((cols_ - 1) & 63);
    for (int y = 1; y < rows_ - 1; ++y) {
        uint64_t* row = &bits_[static_cast<size_t>(y) * words_];
        row[0] &= ~uint64_t{1};
        row[words_ - 1] &= ~lastColumn;
    }
    Regions(*this).add(0, cols_ - 1, 0, -1);  // the background around the picture
    regions_ = 1;

    // Blobs one row high need not be labelled when the test asks for more,
    // nor holes one row high (three rows in the list) when it asks for more than three.
    labelBlobs(test.minHeight >= 1, test.minHeight);
    const int blobEnd = regions_;
    // With the rows' bits at hand, each hole is flooded from where the
    // labelling shut it in; failing that, the background outside the blobs'
    // insides is filled in, and only what it leaves is labelled.
    if (test.minHeight >= 1 && floodHoles(test)) {
        collect(test, blobEnd);
        return rectangles_;
    }
    regions_ = blobEnd;
    if (markInsides(test, blobEnd)) {
        int first = 1, last = rows_ - 2;
        while (!rowInside_[first]) ++first;
        while (!rowInside_[last]) --last;
        if (test.minHeight >= 1 && reachOutside(first, last))
            labelLeftGaps(first, last);
        else
            labelHoles(test.minHeight >= 3);
    }
    collect(test, blobEnd);
    return rectangles_;
}

}  // namespace vexa
