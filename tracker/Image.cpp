#include "Image.h"

namespace vexa {

Image::Image(int width, int height, int channels) {
    const size_t rowBytes = (static_cast<size_t>(width) * channels + 3) & ~static_cast<size_t>(3);
    storage_.create(height, static_cast<int>(rowBytes), CV_8UC1);
    storage_.setTo(0);
    mat = cv::Mat(height, width, CV_8UC(channels), storage_.data, rowBytes);
    ipl_ = cvIplImage(mat);
}

}  // namespace vexa
