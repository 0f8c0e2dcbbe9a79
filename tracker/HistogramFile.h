// SPDX-License-Identifier: MIT
#pragma once

#include "FrameConversion.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace vexa {

// What stat tells of a file, to see whether it may have changed since it was read.
struct FileStamp {
    unsigned long long device = 0, inode = 0;
    long long size = -1, modified = 0, changed = 0;  // times in nanoseconds
    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size && modified == other.modified &&
               changed == other.changed;
    }
};

// A slot's histogram file as its last tracking call read it: the file's stamp,
// its bytes and the bins they gave. A file rewritten since takes effect at
// once: it is read again unless stat shows it the same file with the same size
// and times, and those times lie well before that read; bytes equal to the
// last ones give the bins they gave then without parsing again.
class HistogramFile {
public:
    // Puts the file's bins into `bins`; a file that cannot be read or parsed
    // leaves them as they were. `buffer` is scratch shared between slots.
    void load(const char* path, std::vector<char>& buffer, cv::Mat& bins);

private:
    void give(cv::Mat& bins) const;

    std::string path_;
    FileStamp stamp_;
    bool settled_ = false;  // the stamp alone stands for the bytes
    std::vector<char> bytes_;
    bool known_ = false;   // bytes_ holds the last bytes read
    bool parsed_ = false;  // and they gave bins_
    float bins_[kBins] = {};
};

// A slot's back projection of every hue value, for the bins it was made from.
class ProjectionTable {
public:
    // The table for `bins` (a histogram of kBins bins), made again only when they changed.
    const unsigned char* of(const cv::Mat& bins);

private:
    unsigned char table_[256] = {};
    float bins_[kBins] = {};
    bool known_ = false;
};

}  // namespace vexa
