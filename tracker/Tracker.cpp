// SPDX-License-Identifier: MIT
#include "Tracker.h"
#include "arvideo.h"

namespace vexa {

Tracker::Tracker(CameraOpener openCamera) : openCamera_(std::move(openCamera)) {}

Tracker::~Tracker() {
    // The process has one stream, so a tracker not holding it must leave it running.
    if (videoStreamHeld_) {
        arVideoCapStop();
        arVideoClose();
    }
}

size_t Tracker::imageBytes() const {
    size_t bytes = 0;
    // imageSize includes row padding: 5 by 2 pixels of 3 channels count 32 bytes.
    for (const auto& image : images_) bytes += static_cast<size_t>(image->header()->imageSize);
    return bytes;
}

}  // namespace vexa
