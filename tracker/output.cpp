// SPDX-License-Identifier: MIT
#include "ImageFile.h"
#include "ReplaceFile.h"
#include "Tracker.h"
#include "bands.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string_view>
#include <vector>

namespace vexa {

void Tracker::GetFrameSize(int* width, int* height) {
    if (width) *width = frameWidth;
    if (height) *height = frameHeight;
}

Image* Tracker::pictureOf(int kind, int slot, bool plainBackProjection) {
    switch (kind) {
        case 0: return workImage;
        case 1:
            if (!validSlot(slot) || !backProjection[slot]) return nullptr;
            if (plainBackProjection) {
                projectionViews_[slot].forget();
                convertHere(backProjection[slot]->mat, backProjectionView[slot]->mat, cv::COLOR_GRAY2BGR);
            } else {
                makeView(slot);
            }
            return backProjectionView[slot];
        case 2:
            if (!motionMask) return nullptr;
            convertHere(motionMask->mat, motionView->mat, cv::COLOR_GRAY2BGR);
            return motionView;
        case 3:
            if (sceneHistImage) drawSceneHistogram();
            return sceneHistImage;
        case 4: return validSlot(slot) ? slotHistImage[slot] : nullptr;
        default: return nullptr;
    }
}

IplImage* Tracker::GetPicture(int kind, int slot) {
    Image* picture = pictureOf(kind, slot, false);
    if (!picture) return nullptr;
    // The player may keep the header and write through it whenever it likes:
    // from now on every call that reads the picture looks at it afresh.
    if (picture == workImage) conversion_.payOwed();
    picture->handedOut = true;
    return picture->header();
}

// The bitmap holds the whole picture upright: bottom-up rows of 24-bit pixels,
// each row padded to 4 bytes, whatever the picture's width.
HBITMAP Tracker::GetWindowsPicture(int kind, int slot) {
    Image* picture = pictureOf(kind, slot, true);
    if (!picture) return nullptr;
    const cv::Mat& pixels = picture->mat;
    const int width = pixels.cols;
    const int height = pixels.rows;
    const size_t rowBytes = ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(rowBytes * height);

    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) return bitmap;
    auto* out = static_cast<unsigned char*>(bits);
    for (int row = 0; row < height; ++row)
        std::memcpy(out + rowBytes * (height - 1 - row), pixels.ptr(row), static_cast<size_t>(width) * 3);
#ifdef _WIN32
    GdiFlush();
#endif
    return bitmap;
}

void Tracker::SaveImageToFile(const char* path, int kind) {
    if (!path) return;
    Image* picture = nullptr;
    if (kind == 0) {
        picture = workImage;
    } else if (kind == 1 && backProjection[0]) {
        projectionViews_[0].forget();
        convertHere(backProjection[0]->mat, backProjectionView[0]->mat, cv::COLOR_GRAY2BGR);
        picture = backProjectionView[0];
    }
    if (!picture) return;
    // Encoded here and written like every other file, so that a FIFO or a device named by the
    // player never blocks the call; the format still follows the extension. The outcome of a
    // save is not reported.
    std::vector<uchar> encoded;
    if (!encodeImage(path, picture->mat, encoded)) return;
    files::replaceFile(path, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()),
                       files::InPlace::Truncate);
}

void Tracker::ManipulateImage(int mode) {
    if (!workImage) return;
    conversion_.written();
    switch (mode) {
        case 1: cv::flip(workImage->mat, workImage->mat, 0); break;
        case 16: cv::flip(workImage->mat, workImage->mat, 1); break;
        case 17: cv::flip(workImage->mat, workImage->mat, -1); break;
        default: break;
    }
}

// Walks the image's bytes as one run, row padding included, by the camera's pixel step.
void Tracker::ConvertBGRToRGB(IplImage* image) {
    if (!image || !image->imageData || image->imageSize <= 0 || frameChannels <= 0) return;
    // It may be any of the pictures the player was handed.
    picturesWritten();
    auto* data = reinterpret_cast<unsigned char*>(image->imageData);
    const long size = image->imageSize;
    for (long at = 0; at + 2 < size; at += frameChannels) std::swap(data[at], data[at + 2]);
}

// The old capture property numbers for the driver's dialogs mean brightness and
// mode today; both calls open the driver's settings dialog instead, and never
// change a camera setting.
void Tracker::SourceDlgProperties() {
    if (backend == 0 && cameraOpen && capture) capture->openSettingsDialog();
}

void Tracker::FormatDlgProperties() {
    if (backend == 0 && cameraOpen && capture) capture->openSettingsDialog();
}

void Tracker::picturesWritten() {
    conversion_.written();
    sceneDrawn_.forget();
    for (DrawnHistogram& drawn : slotDrawn_) drawn.forget();
}

void Tracker::ResetCapture() {
    workImage = nullptr;
    hsvImage = nullptr;
    conversion_.attach({});
    previousFrame = nullptr;
    for (auto& projection : backProjection) projection = nullptr;
}

}  // namespace vexa
