// SPDX-License-Identifier: MIT
#include "HistogramFile.h"
#include "ReplaceFile.h"
#include "WellFormedXml.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string_view>

#ifndef _WIN32
#include <sys/stat.h>
#include <time.h>
#endif

namespace vexa {

namespace {

#ifndef _WIN32
long long nanoseconds(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }
#endif

// What stat tells of a regular file; false for anything else or on failure.
bool stampOf(const char* path, FileStamp& stamp) {
#ifdef _WIN32
    (void)path;
    (void)stamp;
    return false;
#else
    struct stat status;
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    stamp = {static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
             static_cast<long long>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
    return true;
#endif
}

// A file whose times are this close to a read could change again within the
// same tick of a coarse clock (two seconds on FAT) without its times moving.
constexpr long long kTimestampTick = 3000000000LL;

long long wallClock() {
#ifdef _WIN32
    return 0;
#else
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
#endif
}

// The histogram file's first object, as 16 float bins; empty when the file
// holds anything else.
cv::Mat parseBins(const std::vector<char>& bytes) {
    if (!isWellFormedXml(std::string_view(bytes.data(), bytes.size()))) return {};
    try {
        cv::FileStorage file(std::string(bytes.begin(), bytes.end()), cv::FileStorage::READ | cv::FileStorage::MEMORY);
        if (!file.isOpened()) return {};
        cv::FileNode node = file.getFirstTopLevelNode();
        if (!node.isMap()) return {};
        cv::Mat bins;
        node >> bins;
        if (bins.empty() || bins.channels() != 1 || bins.total() != kBins) return {};
        bins = bins.reshape(1, kBins);
        if (bins.type() != CV_32F) bins.convertTo(bins, CV_32F);
        return bins;
    } catch (const cv::Exception& error) {
        // A shortage says nothing about the file: the next call reads it again.
        if (error.code == cv::Error::StsNoMem) throw;
        return {};
    }
}

}  // namespace

void HistogramFile::give(cv::Mat& bins) const {
    if (parsed_) cv::Mat(kBins, 1, CV_32F, const_cast<float*>(bins_)).copyTo(bins);
}

void HistogramFile::load(const char* path, std::vector<char>& buffer, cv::Mat& bins) {
    const long long readAt = wallClock();
    FileStamp stamp;
    const bool stamped = stampOf(path, stamp);
    if (stamped && settled_ && stamp == stamp_ && path_ == path) {
        give(bins);
        return;
    }
    settled_ = false;
    if (files::readSmallFile(path, buffer) != files::ReadResult::Read) return;
    if (!known_ || buffer != bytes_) {
        cv::Mat parsed = parseBins(buffer);
        bytes_ = buffer;
        known_ = true;
        parsed_ = !parsed.empty();
        if (parsed_) {
            CV_Assert(parsed.isContinuous());
            std::memcpy(bins_, parsed.data, sizeof(bins_));
        }
    }
    give(bins);
    // Only once the bytes are taken in may the stamp alone stand for them: a
    // shortage part-way must leave the file to be read again.
    if (stamped) {
        if (path_ != path) path_ = path;
        stamp_ = stamp;
        settled_ = stamp.modified < readAt - kTimestampTick && stamp.changed < readAt - kTimestampTick;
    }
}

const unsigned char* ProjectionTable::of(const cv::Mat& bins) {
    const bool cacheable = bins.type() == CV_32FC1 && bins.total() == kBins && bins.isContinuous();
    if (cacheable && known_ && std::memcmp(bins_, bins.data, sizeof(bins_)) == 0) return table_;
    const int channel = 0;
    const float hueRange[] = {0.0f, 180.0f};
    const float* ranges[] = {hueRange};
    // A shortage part-way leaves the table to be made again.
    known_ = false;
    cv::Mat table(1, 256, CV_8UC1, table_);
    // Bins of 400 saturate to 255 in the 8-bit projection.
    cv::calcBackProject(&everyByte(), 1, &channel, bins, table, ranges, 1.0, true);
    CV_Assert(table.data == table_);
    known_ = cacheable;
    if (cacheable) std::memcpy(bins_, bins.data, sizeof(bins_));
    return table_;
}

}  // namespace vexa
