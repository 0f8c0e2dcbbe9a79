// SPDX-License-Identifier: MIT
#include "ImageFile.h"
#include "ReplaceFile.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

namespace vexa {

namespace {

// OpenCV's quality when none is asked for.
constexpr int kJpegQuality = 95;

struct JpegFailure {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it leads here
    std::jmp_buf back;
};

// libjpeg's own handler ends the process; this one returns to the encoder's caller.
[[noreturn]] void leaveJpeg(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->back, 1); }

// The encoded bytes, in memory of our own that grows by doubling; a failed
// growth keeps what was written and fails the encoder.
struct JpegOutput {
    jpeg_destination_mgr manager;  // first, so that libjpeg's pointer to it leads here
    unsigned char* data;
    size_t capacity;
    size_t size;
};

// Everything libjpeg writes lives here, outside the frame that calls setjmp.
struct JpegJob {
    jpeg_compress_struct info;
    JpegFailure failure;
    JpegOutput output;
};

[[noreturn]] void outOfMemory(j_compress_ptr info) {
    info->err->msg_code = JERR_OUT_OF_MEMORY;
    info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    std::abort();  // error_exit never returns
}

JpegOutput& outputOf(j_compress_ptr info) { return *reinterpret_cast<JpegOutput*>(info->dest); }

void startOutput(j_compress_ptr info) {
    JpegOutput& output = outputOf(info);
    constexpr size_t kFirst = 1 << 16;
    output.data = static_cast<unsigned char*>(std::malloc(kFirst));
    if (!output.data) outOfMemory(info);
    output.capacity = kFirst;
    output.manager.next_output_byte = output.data;
    output.manager.free_in_buffer = kFirst;
}

boolean growOutput(j_compress_ptr info) {
    JpegOutput& output = outputOf(info);
    auto* grown = static_cast<unsigned char*>(std::realloc(output.data, 2 * output.capacity));
    if (!grown) outOfMemory(info);
    output.data = grown;
    output.manager.next_output_byte = grown + output.capacity;
    output.manager.free_in_buffer = output.capacity;
    output.capacity *= 2;
    return TRUE;
}

void endOutput(j_compress_ptr info) {
    JpegOutput& output = outputOf(info);
    output.size = output.capacity - output.manager.free_in_buffer;
}

// Only plain C objects between setjmp and libjpeg, so that the jump back skips no destructor.
bool compressJpeg(JpegJob& job, const cv::Mat& picture) {
    job.info.err = jpeg_std_error(&job.failure.manager);
    job.failure.manager.error_exit = leaveJpeg;
    job.output = JpegOutput{};
    job.output.manager.init_destination = startOutput;
    job.output.manager.empty_output_buffer = growOutput;
    job.output.manager.term_destination = endOutput;
    if (setjmp(job.failure.back)) {
        jpeg_destroy_compress(&job.info);
        return false;
    }
    jpeg_create_compress(&job.info);
    job.info.dest = &job.output.manager;
    job.info.image_width = static_cast<JDIMENSION>(picture.cols);
    job.info.image_height = static_cast<JDIMENSION>(picture.rows);
    job.info.input_components = 3;
    job.info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&job.info);
    jpeg_set_quality(&job.info, kJpegQuality, TRUE);
    jpeg_start_compress(&job.info, TRUE);
    for (int y = 0; y < picture.rows; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.ptr(y));
        jpeg_write_scanlines(&job.info, &row, 1);
    }
    jpeg_finish_compress(&job.info);
    jpeg_destroy_compress(&job.info);
    return true;
}

// LZW as TIFF has it: codes of 9 to 12 bits, most significant bit first, a
// clear code first, the width growing one code early, and the table cleared
// when full or when the compression ratio stops improving, checked every
// 10000 bytes, as libtiff decides it.
class LzwStrip {
public:
    explicit LzwStrip(std::vector<unsigned char>& out) : out_(out), table_(kTableSize) { clearTable(); }

    void add(const unsigned char* data, size_t count) {
        size_t at = 0;
        if (previous_ < 0 && count > 0) {
            put(kClear);
            previous_ = data[at++];
            ++inCount_;
        }
        for (; at < count; ++at) {
            const int byte = data[at];
            ++inCount_;
            const int32_t key = (byte << 12) + previous_;
            const int found = find(key);
            if (found >= 0) {
                previous_ = found;
                continue;
            }
            put(previous_);
            previous_ = byte;
            insert(key, nextCode_++);
            if (nextCode_ == kMaxCode - 1) {
                restart();
            } else if (nextCode_ > widest_) {
                ++bits_;
                widest_ = (1 << bits_) - 1;
            } else if (inCount_ >= checkpoint_) {
                checkpoint_ = inCount_ + kCheckGap;
                // Bytes in per bit out, in 24.8 fixed point.
                const long ratio = inCount_ <= 0x007fffff  ? (inCount_ << 8) / outCount_
                                   : (outCount_ >> 8) == 0 ? 0x7fffffff
                                                           : inCount_ / (outCount_ >> 8);
                if (ratio <= ratio_)
                    restart();
                else
                    ratio_ = ratio;
            }
        }
    }

    void finish() {
        if (previous_ >= 0) {
            put(previous_);
            if (nextCode_ + 1 == kMaxCode - 1) {
                put(kClear);
                bits_ = kFirstBits;
            } else if (nextCode_ + 1 > widest_) {
                ++bits_;
            }
        }
        put(kEnd);
        if (pendingBits_ > 0) out_.push_back(static_cast<unsigned char>((pending_ << (8 - pendingBits_)) & 0xff));
    }

private:
    static constexpr int kClear = 256, kEnd = 257, kFirstCode = 258, kFirstBits = 9, kMaxCode = 4095;
    static constexpr long kCheckGap = 10000;
    static constexpr size_t kTableSize = 8192;  // a power of two above the 4096 codes
    struct Entry {
        int32_t key;
        int32_t code;
    };

    void put(int code) {
        pending_ = (pending_ << bits_) | static_cast<uint32_t>(code);
        pendingBits_ += bits_;
        while (pendingBits_ >= 8) {
            out_.push_back(static_cast<unsigned char>(pending_ >> (pendingBits_ - 8)));
            pendingBits_ -= 8;
        }
        pending_ &= (1u << pendingBits_) - 1;
        outCount_ += bits_;
    }
    void restart() {
        clearTable();
        ratio_ = 0;
        inCount_ = 0;
        outCount_ = 0;
        nextCode_ = kFirstCode;
        put(kClear);
        bits_ = kFirstBits;
        widest_ = (1 << kFirstBits) - 1;
    }
    void clearTable() { std::fill(table_.begin(), table_.end(), Entry{-1, 0}); }
    size_t slotOf(int32_t key) const { return (static_cast<uint32_t>(key) * 2654435761u) & (kTableSize - 1); }
    int find(int32_t key) const {
        for (size_t slot = slotOf(key);; slot = (slot + 1) & (kTableSize - 1)) {
            if (table_[slot].key == key) return table_[slot].code;
            if (table_[slot].key < 0) return -1;
        }
    }
    void insert(int32_t key, int code) {
        size_t slot = slotOf(key);
        while (table_[slot].key >= 0) slot = (slot + 1) & (kTableSize - 1);
        table_[slot] = {key, code};
    }

    std::vector<unsigned char>& out_;
    std::vector<Entry> table_;
    int previous_ = -1;
    int nextCode_ = kFirstCode;
    int bits_ = kFirstBits;
    int widest_ = (1 << kFirstBits) - 1;
    uint32_t pending_ = 0;
    int pendingBits_ = 0;
    long inCount_ = 0, outCount_ = 0, checkpoint_ = kCheckGap, ratio_ = 0;
};

void putShort(std::vector<unsigned char>& out, size_t at, unsigned value) {
    out[at] = static_cast<unsigned char>(value & 0xff);
    out[at + 1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

void putLong(std::vector<unsigned char>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

// OpenCV's encoders for these formats write only to files. Its own round trip
// through a temporary file leaves the file behind when the write or an
// allocation fails, one more at every save; here it goes in every case.
bool encodeThroughFile(const char* extension, const cv::Mat& picture, std::vector<unsigned char>& bytes) {
    const std::string name = cv::tempfile(extension);
    if (name.empty()) return false;
    struct Removal {
        const std::string& name;
        ~Removal() { std::remove(name.c_str()); }
    } removal{name};
    if (!cv::imwrite(name, picture)) return false;
    // The save's own file, whatever its size.
    std::vector<char> read;
    if (files::readSmallFile(name.c_str(), read, std::numeric_limits<std::size_t>::max() / 2) !=
            files::ReadResult::Read ||
        read.empty())
        return false;
    bytes.assign(read.begin(), read.end());
    return true;
}

// The extension after the last dot, in lower case, as OpenCV matches it.
std::string extensionOf(const char* path) {
    const char* dot = std::strrchr(path, '.');
    std::string extension = dot ? dot + 1 : "";
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

}  // namespace

bool encodeJpeg(const cv::Mat& picture, std::vector<unsigned char>& bytes) {
    CV_Assert(picture.type() == CV_8UC3);
    JpegJob job;
    const bool made = compressJpeg(job, picture);
    struct Freed {
        unsigned char* memory;
        ~Freed() { std::free(memory); }
    } freed{job.output.data};
    if (!made) return false;
    bytes.assign(job.output.data, job.output.data + job.output.size);
    return true;
}

bool encodeTiff(const cv::Mat& picture, std::vector<unsigned char>& bytes) {
    CV_Assert(picture.type() == CV_8UC3 && picture.cols <= 0xffff && picture.rows <= 0xffff);
    const int width = picture.cols, height = picture.rows;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const int rowsPerStrip = std::max(1, std::min(height, static_cast<int>(8192 / rowBytes)));
    const int strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<unsigned char> out(8), row(rowBytes);
    std::vector<uint32_t> offsets(strips), counts(strips);
    for (int strip = 0; strip < strips; ++strip) {
        offsets[strip] = static_cast<uint32_t>(out.size());
        LzwStrip lzw(out);
        for (int y = strip * rowsPerStrip; y < std::min(height, (strip + 1) * rowsPerStrip); ++y) {
            // Red, green, blue, each sample less the one of the pixel before.
            const unsigned char* in = picture.ptr(y);
            for (size_t x = 0; x < rowBytes; x += 3) {
                row[x] = in[x + 2];
                row[x + 1] = in[x + 1];
                row[x + 2] = in[x];
            }
            for (size_t at = rowBytes; at-- > 3;) row[at] = static_cast<unsigned char>(row[at] - row[at - 3]);
            lzw.add(row.data(), rowBytes);
        }
        lzw.finish();
        counts[strip] = static_cast<uint32_t>(out.size() - offsets[strip]);
    }
    if (out.size() % 2) out.push_back(0);

    // The directory, its entries by tag, then what does not fit an entry, in libtiff's order.
    enum { kShort = 3, kLong = 4 };
    struct Entry {
        unsigned tag, type;
        uint32_t count, value;
    };
    const uint32_t directory = static_cast<uint32_t>(out.size());
    const uint32_t entries = 12;
    uint32_t extra = directory + 2 + 12 * entries + 4;
    const uint32_t bitsAt = extra;
    extra += 6;
    const bool oneStrip = strips == 1;
    const uint32_t countsAt = oneStrip ? counts[0] : extra;
    if (!oneStrip) extra += 4 * strips;
    const uint32_t offsetsAt = oneStrip ? offsets[0] : extra;
    if (!oneStrip) extra += 4 * strips;
    const uint32_t formatAt = extra;
    extra += 6;
    const Entry entry[entries] = {
        {256, kShort, 1, static_cast<uint32_t>(width)},
        {257, kShort, 1, static_cast<uint32_t>(height)},
        {258, kShort, 3, bitsAt},  // 8 bits a sample
        {259, kShort, 1, 5},       // LZW
        {262, kShort, 1, 2},       // RGB
        {273, kLong, static_cast<uint32_t>(strips), offsetsAt},
        {277, kShort, 1, 3},
        {278, kShort, 1, static_cast<uint32_t>(rowsPerStrip)},
        {279, kLong, static_cast<uint32_t>(strips), countsAt},
        {284, kShort, 1, 1},         // samples interleaved
        {317, kShort, 1, 2},         // horizontal differencing
        {339, kShort, 3, formatAt},  // unsigned integers
    };
    out.resize(extra, 0);
    size_t at = directory;
    putShort(out, at, entries);
    at += 2;
    for (const Entry& e : entry) {
        putShort(out, at, e.tag);
        putShort(out, at + 2, e.type);
        putLong(out, at + 4, e.count);
        if (e.type == kShort && e.count == 1)
            putShort(out, at + 8, e.value);
        else
            putLong(out, at + 8, e.value);
        at += 12;
    }
    putLong(out, at, 0);  // no further directory
    for (int i = 0; i < 3; ++i) {
        putShort(out, bitsAt + 2 * i, 8);
        putShort(out, formatAt + 2 * i, 1);
    }
    if (!oneStrip)
        for (int strip = 0; strip < strips; ++strip) {
            putLong(out, countsAt + 4 * strip, counts[strip]);
            putLong(out, offsetsAt + 4 * strip, offsets[strip]);
        }
    out[0] = 'I';
    out[1] = 'I';
    putShort(out, 2, 42);
    putLong(out, 4, directory);
    bytes.swap(out);
    return true;
}

bool encodeImage(const char* path, const cv::Mat& picture, std::vector<unsigned char>& bytes) {
    try {
        // The formats are OpenCV's: none that it would not write.
        if (!std::strrchr(path, '.') || !cv::haveImageWriter(path)) return false;
        const std::string extension = extensionOf(path);
        if (extension == "jpg" || extension == "jpeg" || extension == "jpe") return encodeJpeg(picture, bytes);
        if (extension == "tif" || extension == "tiff") return encodeTiff(picture, bytes);
        // Refused: OpenJPEG crashes when an allocation inside its encoder fails, and libwebp
        // reports a stream it could not finish as written (and its decoder, which could
        // check it, crashes in turn).
        if (extension == "jp2" || extension == "webp") return false;
        if (extension == "sr" || extension == "ras" || extension == "exr" || extension == "hdr" || extension == "pic" ||
            extension == "pfm")
            return encodeThroughFile(std::strrchr(path, '.'), picture, bytes);
        return cv::imencode(std::strrchr(path, '.'), picture, bytes);
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace vexa
