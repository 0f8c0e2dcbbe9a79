// SPDX-License-Identifier: MIT
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vexa::kernels {
struct Table;
}

// Nearest-neighbour resize of 3-byte pixels: runs of target pixels whose
// source bytes lie within one 16-byte load move as one byte shuffle.
namespace vexa::resize {

// One load of 16 source bytes at `from` and one store of 16 target bytes at
// `to` (both counted from the row's start); shuffle[i] is the loaded byte that
// target byte i takes. Past the group's pixels the store leaves bytes that a
// later group or the caller's own loop writes over.
struct Group {
    unsigned char shuffle[16];
    int from;
    int to;
};

// Table::resizeGroupsRow of the tiers from SSE4.1 on, built for SSE4.1:
// reached only through their tables.
void groupsRow(const unsigned char* in, unsigned char* out, const Group* groups, int count, const unsigned char* next);

// Called with each target row as soon as it is written, while the next source
// row comes from memory; `call` null for none.
struct RowDone {
    void (*call)(void* context, int y) = nullptr;
    void* context = nullptr;
    void operator()(int y) const {
        if (call) call(context, y);
    }
};

// cv::resize's nearest neighbour (INTER_NEAREST) of 8-bit 3-channel pictures,
// with the source column of each target column worked out once per pair of widths.
class Nearest {
public:
    void run(const cv::Mat& source, cv::Mat& target, const kernels::Table& kernels, RowDone done = {});

private:
    void plan(int sourceColumns, int targetColumns, double columnScale);
    // One target row from source row `in`; `next` is asked for meanwhile.
    void row(const unsigned char* in, unsigned char* out, const unsigned char* next, bool lastSourceRow,
             const kernels::Table& kernels) const;
    bool groupsRun(const kernels::Table& kernels) const;

    std::vector<int> columns_;   // the source byte of each target column
    int from_ = 0;               // the source width they are for
    std::vector<Group> groups_;  // the shuffled groups that take the row's first groupsEnd_ columns
    int groupsEnd_ = 0;
    int wordsInLastRow_ = 0;  // the columns of the source's last row that may move as words
};

// A picture copied at its own size row by row, likewise.
void copyRows(const cv::Mat& source, cv::Mat& target, RowDone done = {});

// The first three bytes of each of `cols` 4-byte pixels (cv::COLOR_BGRA2BGR),
// built for SSE4.1 and reached only from the tiers that have the byte shuffle.
void dropFourthRow(const unsigned char* in, unsigned char* out, int cols);

// A picture of 4-byte pixels into one of 3-byte pixels at its size, as
// cv::COLOR_BGRA2BGR, row by row, done(y) after each row; `copy` (or null), a
// second picture of that size, takes each row too, after done.
void dropFourth(const cv::Mat& source, cv::Mat& target, cv::Mat* copy, const kernels::Table& kernels,
                RowDone done = {});

// Hands each row of a picture to `take` in order, asking for the rows ahead
// as dropFourth does.
struct RowTaken {
    void (*call)(void* context, const unsigned char* row, int y);
    void* context;
};
void eachRow(const cv::Mat& source, RowTaken take);

}  // namespace vexa::resize
