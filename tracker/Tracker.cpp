#include "Tracker.h"

namespace vexa {

Tracker::Tracker(CameraOpener openCamera) : openCamera_(std::move(openCamera)) {}

Tracker::~Tracker() = default;

Image* Tracker::makeImage(int width, int height, int channels) {
    images_.push_back(std::make_unique<Image>(width, height, channels));
    return images_.back().get();
}

}  // namespace vexa
