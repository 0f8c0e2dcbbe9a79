// SPDX-License-Identifier: MIT
#include "Image.h"

#include <algorithm>
#include <stdexcept>

namespace vexa {

Image::Image(int width, int height, int channels) {
    if (!fitsImage(width, height) || channels < 1 || channels > 4) throw std::length_error("image size out of range");
    // Rounds up to a multiple of 4: 5 pixels of 3 channels take 15 bytes and get 16.
    const int rowBytes = (width * channels + 3) & ~3;
    storage_.create(height, rowBytes, CV_8UC1);
    storage_.setTo(0);
    // Borrows the pixels without owning them, so storage_ must live as long as mat and the header.
    mat = cv::Mat(height, width, CV_8UC(channels), storage_.data, static_cast<size_t>(rowBytes));
    ipl_ = cvIplImage(mat);
}

Image* PendingImages::make(int width, int height, int channels) {
    made_.push_back(std::make_unique<Image>(width, height, channels));
    return made_.back().get();
}

void PendingImages::moveInto(std::vector<std::unique_ptr<Image>>& kept) {
    if (made_.empty()) return;
    const size_t needed = kept.size() + made_.size();
    // Growing the list is the one step that can throw, so it precedes the first move; the
    // push_backs below then never reallocate.
    if (needed > kept.capacity()) kept.reserve(std::max(needed, 2 * kept.capacity()));
    for (auto& image : made_) kept.push_back(std::move(image));
    made_.clear();
}

}  // namespace vexa
