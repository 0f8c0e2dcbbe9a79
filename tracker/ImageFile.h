#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vexa {

// The bytes of the image file that OpenCV writes for `path`'s extension, for
// an 8-bit, 3-channel picture; false when nothing is to be written: a format
// OpenCV does not offer for such a picture, or memory that ran out. Encoders
// that cannot fail cleanly when memory runs out are replaced by our own use
// of their libraries, with the same bytes, or refused.
bool encodeImage(const char* path, const cv::Mat& picture, std::vector<unsigned char>& bytes);

// JPEG through libjpeg's own interface, as OpenCV writes it by default
// (quality 95), with an error handler in place before the first allocation.
bool encodeJpeg(const cv::Mat& picture, std::vector<unsigned char>& bytes);

}  // namespace vexa
