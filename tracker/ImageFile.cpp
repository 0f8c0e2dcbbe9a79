#include "ImageFile.h"

#include <opencv2/imgcodecs.hpp>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <jpeglib.h>

namespace vexa {

namespace {

// OpenCV's quality when none is asked for.
constexpr int kJpegQuality = 95;

struct JpegFailure {
    jpeg_error_mgr manager;  // first, so that libjpeg's pointer to it leads here
    std::jmp_buf back;
};

// libjpeg's own handler ends the process; this one returns to the encoder's caller.
[[noreturn]] void leaveJpeg(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->back, 1);
}

// Everything libjpeg writes lives here, outside the frame that calls setjmp.
struct JpegJob {
    jpeg_compress_struct info;
    JpegFailure failure;
    unsigned char* out = nullptr;  // malloc'd by libjpeg's memory destination
    unsigned long size = 0;
};

// Only plain C objects between setjmp and libjpeg, so that the jump back skips no destructor.
bool compressJpeg(JpegJob& job, const cv::Mat& picture) {
    job.info.err = jpeg_std_error(&job.failure.manager);
    job.failure.manager.error_exit = leaveJpeg;
    if (setjmp(job.failure.back)) {
        jpeg_destroy_compress(&job.info);
        return false;
    }
    jpeg_create_compress(&job.info);
    jpeg_mem_dest(&job.info, &job.out, &job.size);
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
    } freed{job.out};
    if (!made) return false;
    bytes.assign(job.out, job.out + job.size);
    return true;
}

bool encodeImage(const char* path, const cv::Mat& picture, std::vector<unsigned char>& bytes) {
    try {
        // The formats are OpenCV's: none that it would not write.
        if (!std::strrchr(path, '.') || !cv::haveImageWriter(path)) return false;
        const std::string extension = extensionOf(path);
        if (extension == "jpg" || extension == "jpeg" || extension == "jpe") return encodeJpeg(picture, bytes);
        // OpenJPEG crashes when an allocation inside its encoder fails.
        if (extension == "jp2") return false;
        return cv::imencode(std::strrchr(path, '.'), picture, bytes);
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace vexa
