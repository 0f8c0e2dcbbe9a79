// SPDX-License-Identifier: MIT
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vexa {

// The bytes of the image file that OpenCV writes for `path`'s extension, for
// an 8-bit, 3-channel picture; false when nothing is to be written: a format
// OpenCV does not offer for such a picture, or memory that ran out. Where
// OpenCV's encoder cannot fail cleanly when memory runs out, the same bytes
// are made here (JPEG through libjpeg, TIFF), or the format is refused
// (JPEG 2000, WebP).
bool encodeImage(const char* path, const cv::Mat& picture, std::vector<unsigned char>& bytes);

// JPEG through libjpeg's own interface, as OpenCV writes it by default
// (quality 95), with an error handler in place before the first allocation.
bool encodeJpeg(const cv::Mat& picture, std::vector<unsigned char>& bytes);

// TIFF as OpenCV writes it through libtiff (LZW after horizontal differencing,
// in strips of about 8 KiB), made here: libtiff crashes when it closes a file
// after an allocation inside its LZW set-up failed.
bool encodeTiff(const cv::Mat& picture, std::vector<unsigned char>& bytes);

}  // namespace vexa
