// SPDX-License-Identifier: MIT
#include "Tracker.h"
#include "vexa.h"

#include <new>

using vexa::Tracker;

namespace {

// The C interface of the tracker: each call turns an opaque handle back into the Tracker it points
// to and forwards its arguments to the method. VexaCreate makes that object, and the other Vexa
// functions go through one of the two guarded templates, so a null handle or an exception ends in
// a fixed result and not in a crash of the host. A typical round is create, initialise the webcam,
// then for each frame capture, calculate a slot's colour background and read its position. The
// state between calls lives in the Tracker.
Tracker* tracker(VexaHandle handle) { return reinterpret_cast<Tracker*>(handle); }

// Every entry runs here: a null handle gives the entry's fixed result, and no
// exception (OpenCV's included) leaves the library; the call fails instead.
template <typename Result, typename Call>
Result guarded(VexaHandle handle, Result failure, Call&& call) noexcept {
    // The failure value also fixes the return type, so it has to be of the exact type the entry
    // returns.
    if (!handle) return failure;
    try {
        // The call runs before guarded returns, which is why the entries' lambdas can capture
        // their parameters by reference. Nothing is rolled back when it throws: what the tracker
        // had changed by then stays changed.
        return call(*tracker(handle));
    } catch (...) {
        return failure;
    }
}

// The overload for entries without a result. Callers cannot tell a failure from a success here, so
// an entry whose failure matters to them needs the form above.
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

VexaHandle VEXA_CALL VexaCreate(void) {
    try {
        // The handle is the object's address itself, so it must come back unaltered. A failed
        // allocation or a throwing constructor gives null, which the other entries accept and
        // answer with their failure result.
        return reinterpret_cast<VexaHandle>(new Tracker());
    } catch (...) {
        return nullptr;
    }
}

void VEXA_CALL VexaDestroy(VexaHandle handle) {
    guarded(handle, [](Tracker& t) { t.FreeWebcam(); });
}

int VEXA_CALL VexaInitializeWebcam(VexaHandle handle, int backend, int flipVertical, int flipHorizontal) {
    // Back-end 0 opens a camera and 1 the video stream; another number gives -1, the same result
    // as a failed opening.
    return guarded(handle, -1, [&](Tracker& t) { return t.InitializeWebcam(backend, flipVertical, flipHorizontal); });
}

int VEXA_CALL VexaCaptureFrame(VexaHandle handle, int width, int height) {
    // Failure is 0 here, not -1, to match CaptureFrame, which returns 1 for a frame taken and 0
    // for none. A width or height of 0 asks for the camera's size. With a working frame already
    // made, the picture is fitted to that frame's size, whatever is asked for.
    return guarded(handle, 0, [&](Tracker& t) { return t.CaptureFrame(width, height); });
}

void VEXA_CALL VexaGetFrameSize(VexaHandle handle, int* width, int* height) {
    // With a null handle width and height are left untouched, so callers should set them
    // beforehand.
    guarded(handle, [&](Tracker& t) { t.GetFrameSize(width, height); });
}

IplImage* VEXA_CALL VexaGetPicture(VexaHandle handle, int kind, int slot) {
    // The cast is needed: a bare nullptr would make the deduced result type nullptr_t, and the
    // picture's pointer could not be returned as that.
    return guarded(handle, static_cast<IplImage*>(nullptr), [&](Tracker& t) { return t.GetPicture(kind, slot); });
}

HBITMAP VEXA_CALL VexaGetWindowsPicture(VexaHandle handle, int kind, int slot) {
    return guarded(handle, static_cast<HBITMAP>(nullptr), [&](Tracker& t) { return t.GetWindowsPicture(kind, slot); });
}

void VEXA_CALL VexaSaveImageToFile(VexaHandle handle, const char* path, int kind) {
    guarded(handle, [&](Tracker& t) { t.SaveImageToFile(path, kind); });
}

void VEXA_CALL VexaManipulateImage(VexaHandle handle, int mode) {
    guarded(handle, [&](Tracker& t) { t.ManipulateImage(mode); });
}

void VEXA_CALL VexaConvertBGRToRGB(VexaHandle handle, IplImage* image) {
    guarded(handle, [&](Tracker& t) { t.ConvertBGRToRGB(image); });
}

void VEXA_CALL VexaSourceDlgProperties(VexaHandle handle) {
    guarded(handle, [](Tracker& t) { t.SourceDlgProperties(); });
}

void VEXA_CALL VexaFormatDlgProperties(VexaHandle handle) {
    guarded(handle, [](Tracker& t) { t.FormatDlgProperties(); });
}

void VEXA_CALL VexaResetCapture(VexaHandle handle) {
    guarded(handle, [](Tracker& t) { t.ResetCapture(); });
}

int VEXA_CALL VexaGetColorPosition(VexaHandle handle, int slot, int* x, int* y) {
    // Gives 1 when the slot's last search found a blob, 0 when it did not and -1 for an invalid
    // slot. With 0 the coordinates are still written and are those of an earlier find; with -1
    // they are not written. Either pointer may be null.
    return guarded(handle, -1, [&](Tracker& t) { return t.GetColorPosition(slot, x, y); });
}

int VEXA_CALL VexaCalculateColorBackground(VexaHandle handle, const char* histogramPath, int slot, int maxWidth,
                                           int maxHeight, int minWidth, int minHeight, int minValue,
                                           int minSaturation) {
    return guarded(handle, -1, [&](Tracker& t) {
        // A result of 0 means that the search ran, not that it found something:
        // VexaGetColorPosition tells that. A minValue above 255 lets no pixel pass: 300 gives a
        // lower bound of 256 against a highest value of 255, so the projection is cleared.
        return t.CalculateColorBackground(histogramPath, slot, maxWidth, maxHeight, minWidth, minHeight, minValue,
                                          minSaturation);
    });
}

void VEXA_CALL VexaSetNoiseThreshold(VexaHandle handle, int threshold) {
    // The threshold is a dead band within one search: with 5 and a first blob at x 100, a nearer
    // candidate at 105 leaves x at 100, while one at 106 moves it.
    guarded(handle, [&](Tracker& t) { t.SetNoiseThreshold(threshold); });
}

int VEXA_CALL VexaCreateHistogram(VexaHandle handle, int x, int y, int slot) {
    return guarded(handle, -1, [&](Tracker& t) { return t.CreateHistogram(x, y, slot); });
}

void VEXA_CALL VexaSaveHistFile(VexaHandle handle, const char* path, int slot) {
    guarded(handle, [&](Tracker& t) { t.SaveHistFile(path, slot); });
}

int VEXA_CALL VexaGetPixelsNoZero(VexaHandle handle, int x, int y, int width, int height) {
    return guarded(handle, 0, [&](Tracker& t) { return t.GetPixelsNoZero(x, y, width, height); });
}

int VEXA_CALL VexaCalculateMovement(VexaHandle handle) {
    return guarded(handle, -1, [](Tracker& t) { return t.CalculateMovement(); });
}

int VEXA_CALL VexaSetMoveThreshold(VexaHandle handle, int threshold) {
    return guarded(handle, -1, [&](Tracker& t) { return t.SetMoveThreshold(threshold); });
}

void VEXA_CALL VexaPaintLines(VexaHandle handle, int horizontalLines, int verticalLines, int y1, int y2, int x1,
                              int x2) {
    guarded(handle, [&](Tracker& t) { t.PaintLines(horizontalLines, verticalLines, y1, y2, x1, x2); });
}

void VEXA_CALL VexaWriteNumbers(VexaHandle handle, int highlighted) {
    guarded(handle, [&](Tracker& t) { t.WriteNumbers(highlighted); });
}

void VEXA_CALL VexaDrawCircle(VexaHandle handle, int x, int y) {
    guarded(handle, [&](Tracker& t) { t.DrawCircle(x, y); });
}

void VEXA_CALL VexaWritePoints(VexaHandle handle, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    guarded(handle, [&](Tracker& t) { t.WritePoints(x1, y1, x2, y2, x3, y3, x4, y4); });
}

int VEXA_CALL VexaSaveParameters(VexaHandle handle, const char* path, int slot, int value1, int value2, int value3,
                                 int value4, int value5, int value6) {
    return guarded(handle, -1, [&](Tracker& t) {
        return t.SaveParameters(path, slot, value1, value2, value3, value4, value5, value6);
    });
}

int VEXA_CALL VexaGetParameters(VexaHandle handle, const char* path, int slot, int* value1, int* value2, int* value3,
                                int* value4, int* value5, int* value6) {
    return guarded(handle, -1, [&](Tracker& t) {
        return t.GetParameters(path, slot, value1, value2, value3, value4, value5, value6);
    });
}

void VEXA_CALL VexaFreeWebcam(VexaHandle handle) {
    // Frames can be captured again only after another successful VexaInitializeWebcam, as this
    // marks the camera closed. The tracker itself and its images remain usable through the same
    // handle.
    guarded(handle, [](Tracker& t) { t.FreeWebcam(); });
}

int VEXA_CALL VexaGetColorRectangle(VexaHandle handle, int slot, int* x, int* y, int* width, int* height) {
    return guarded(handle, -1, [&](Tracker& t) { return t.GetColorRectangle(slot, x, y, width, height); });
}

int VEXA_CALL VexaCalibrateColor(VexaHandle handle, const char* histogramPath, int slot, int x, int y) {
    return guarded(handle, -1, [&](Tracker& t) { return t.CalibrateColor(histogramPath, slot, x, y); });
}

int VEXA_CALL VexaSetTrackingMarks(VexaHandle handle, int enabled) {
    return guarded(handle, -1, [&](Tracker& t) { return t.SetTrackingMarks(enabled); });
}

int VEXA_CALL VexaOpenVideo(VexaHandle handle, const char* source, int width, int height, int flags) {
    return guarded(handle, -1, [&](Tracker& t) { return t.OpenVideo(source, width, height, flags); });
}

int VEXA_CALL VexaGetPixels(VexaHandle handle, int kind, int slot, unsigned char** pixels, int* width, int* height,
                            int* stride, int* channels) {
    return guarded(handle, -1,
                   [&](Tracker& t) { return t.GetPixels(kind, slot, pixels, width, height, stride, channels); });
}

}  // extern "C"

#ifdef _WIN32
#include <windows.h>
// TRUE is the answer to every notification; on process attach, FALSE would make loading the
// library fail.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
