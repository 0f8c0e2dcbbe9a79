#include "Tracker.h"
#include "vexa.h"

#include <new>

using vexa::Tracker;

namespace {

Tracker* tracker(VexaHandle handle) { return reinterpret_cast<Tracker*>(handle); }

// Every entry runs here: a null handle gives the entry's fixed result, and no
// exception (OpenCV's included) leaves the library; the call fails instead.
template <typename Result, typename Call>
Result guarded(VexaHandle handle, Result failure, Call&& call) noexcept {
    if (!handle) return failure;
    try {
        return call(*tracker(handle));
    } catch (...) {
        return failure;
    }
}

template <typename Call>
void guarded(VexaHandle handle, Call&& call) noexcept {
    if (!handle) return;
    try {
        call(*tracker(handle));
    } catch (...) {
    }
}

}  // namespace

extern "C" {

VexaHandle VexaCreate(void) {
    try {
        return reinterpret_cast<VexaHandle>(new Tracker());
    } catch (...) {
        return nullptr;
    }
}

void VexaDestroy(VexaHandle handle) {
    guarded(handle, [](Tracker& t) { t.FreeWebcam(); });
}

int VexaInitializeWebcam(VexaHandle handle, int backend, int flipVertical, int flipHorizontal) {
    return guarded(handle, -1, [&](Tracker& t) { return t.InitializeWebcam(backend, flipVertical, flipHorizontal); });
}

int VexaCaptureFrame(VexaHandle handle, int width, int height) {
    return guarded(handle, 0, [&](Tracker& t) { return t.CaptureFrame(width, height); });
}

void VexaGetFrameSize(VexaHandle handle, int* width, int* height) {
    guarded(handle, [&](Tracker& t) { t.GetFrameSize(width, height); });
}

IplImage* VexaGetPicture(VexaHandle handle, int kind, int slot) {
    return guarded(handle, static_cast<IplImage*>(nullptr), [&](Tracker& t) { return t.GetPicture(kind, slot); });
}

HBITMAP VexaGetWindowsPicture(VexaHandle handle, int kind, int slot) {
    return guarded(handle, static_cast<HBITMAP>(nullptr),
                   [&](Tracker& t) { return t.GetWindowsPicture(kind, slot); });
}

void VexaSaveImageToFile(VexaHandle handle, const char* path, int kind) {
    guarded(handle, [&](Tracker& t) { t.SaveImageToFile(path, kind); });
}

void VexaManipulateImage(VexaHandle handle, int mode) {
    guarded(handle, [&](Tracker& t) { t.ManipulateImage(mode); });
}

void VexaConvertBGRToRGB(VexaHandle handle, IplImage* image) {
    guarded(handle, [&](Tracker& t) { t.ConvertBGRToRGB(image); });
}

void VexaSourceDlgProperties(VexaHandle handle) {
    guarded(handle, [](Tracker& t) { t.SourceDlgProperties(); });
}

void VexaFormatDlgProperties(VexaHandle handle) {
    guarded(handle, [](Tracker& t) { t.FormatDlgProperties(); });
}

void VexaResetCapture(VexaHandle handle) {
    guarded(handle, [](Tracker& t) { t.ResetCapture(); });
}

int VexaGetColorPosition(VexaHandle handle, int slot, int* x, int* y) {
    return guarded(handle, -1, [&](Tracker& t) { return t.GetColorPosition(slot, x, y); });
}

int VexaCalculateColorBackground(VexaHandle handle, const char* histogramPath, int slot, int maxWidth, int maxHeight,
                                 int minWidth, int minHeight, int minValue, int minSaturation) {
    return guarded(handle, -1, [&](Tracker& t) {
        return t.CalculateColorBackground(histogramPath, slot, maxWidth, maxHeight, minWidth, minHeight, minValue,
                                          minSaturation);
    });
}

void VexaSetNoiseThreshold(VexaHandle handle, int threshold) {
    guarded(handle, [&](Tracker& t) { t.SetNoiseThreshold(threshold); });
}

int VexaCreateHistogram(VexaHandle handle, int x, int y, int slot) {
    return guarded(handle, -1, [&](Tracker& t) { return t.CreateHistogram(x, y, slot); });
}

void VexaSaveHistFile(VexaHandle handle, const char* path, int slot) {
    guarded(handle, [&](Tracker& t) { t.SaveHistFile(path, slot); });
}

int VexaGetPixelsNoZero(VexaHandle handle, int x, int y, int width, int height) {
    return guarded(handle, 0, [&](Tracker& t) { return t.GetPixelsNoZero(x, y, width, height); });
}

int VexaCalculateMovement(VexaHandle handle) {
    return guarded(handle, -1, [](Tracker& t) { return t.CalculateMovement(); });
}

int VexaSetMoveThreshold(VexaHandle handle, int threshold) {
    return guarded(handle, -1, [&](Tracker& t) { return t.SetMoveThreshold(threshold); });
}

void VexaPaintLines(VexaHandle handle, int horizontalLines, int verticalLines, int y1, int y2, int x1, int x2) {
    guarded(handle, [&](Tracker& t) { t.PaintLines(horizontalLines, verticalLines, y1, y2, x1, x2); });
}

void VexaWriteNumbers(VexaHandle handle, int highlighted) {
    guarded(handle, [&](Tracker& t) { t.WriteNumbers(highlighted); });
}

void VexaDrawCircle(VexaHandle handle, int x, int y) {
    guarded(handle, [&](Tracker& t) { t.DrawCircle(x, y); });
}

void VexaWritePoints(VexaHandle handle, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    guarded(handle, [&](Tracker& t) { t.WritePoints(x1, y1, x2, y2, x3, y3, x4, y4); });
}

int VexaSaveParameters(VexaHandle handle, const char* path, int slot, int value1, int value2, int value3, int value4,
                       int value5, int value6) {
    return guarded(handle, -1, [&](Tracker& t) {
        return t.SaveParameters(path, slot, value1, value2, value3, value4, value5, value6);
    });
}

int VexaGetParameters(VexaHandle handle, const char* path, int slot, int* value1, int* value2, int* value3,
                      int* value4, int* value5, int* value6) {
    return guarded(handle, -1, [&](Tracker& t) {
        return t.GetParameters(path, slot, value1, value2, value3, value4, value5, value6);
    });
}

void VexaFreeWebcam(VexaHandle handle) {
    guarded(handle, [](Tracker& t) { t.FreeWebcam(); });
}

}  // extern "C"

#ifdef _WIN32
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
