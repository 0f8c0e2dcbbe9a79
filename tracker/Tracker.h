// SPDX-License-Identifier: MIT
#pragma once

#include "BlobScan.h"
#include "Camera.h"
#include "FrameConversion.h"
#include "HistogramFile.h"
#include "Image.h"
#include "Pictures.h"
#include "kernels.h"
#include "resize.h"
#include "vexa_bitmap.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vexa {

constexpr int kSlots = 4;
struct SlotPlan;
struct RowBits;

constexpr bool validSlot(int slot) { return slot >= 0 && slot < kSlots; }

// One use of the camera: everything behind a player's handle. Image sets are
// made lazily and recognised by one pointer being null; a reset only forgets
// them, and every image stays alive with the tracker, so a picture handed to
// the player never dangles.
class Tracker {
public:
    explicit Tracker(CameraOpener openCamera = openAnyCamera);
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;
    ~Tracker();

    // Camera capture
    int InitializeWebcam(int backend, int flipVertical, int flipHorizontal);
    int CaptureFrame(int width, int height);
    void FreeWebcam();

    // Frame output
    void GetFrameSize(int* width, int* height);
    IplImage* GetPicture(int kind, int slot);
    HBITMAP GetWindowsPicture(int kind, int slot);
    void SaveImageToFile(const char* path, int kind);
    void ManipulateImage(int mode);
    void ConvertBGRToRGB(IplImage* image);
    void SourceDlgProperties();
    void FormatDlgProperties();
    void ResetCapture();

    // Parameters file
    int SaveParameters(const char* path, int slot, int value1, int value2, int value3, int value4, int value5,
                       int value6);
    int GetParameters(const char* path, int slot, int* value1, int* value2, int* value3, int* value4, int* value5,
                      int* value6);

    // Colour histogram and histogram file
    int CreateHistogram(int x, int y, int slot);
    void SaveHistFile(const char* path, int slot);
    void SetUpColorSlot(int slot);
    void LoadSlotHistogram(const char* path, int slot);
    static Image& DrawHistogram(const cv::Mat& histogram, Image& picture, int bins);
    // The same on a picture cleared to black first, each pixel written once.
    static Image& DrawHistogramCleared(const cv::Mat& histogram, Image& picture, int bins);
    static cv::Scalar HueToColor(float hue);

    // Colour tracking
    int CalculateColorBackground(const char* histogramPath, int slot, int maxWidth, int maxHeight, int minWidth,
                                 int minHeight, int minValue, int minSaturation);
    int GetColorPosition(int slot, int* x, int* y);
    void SetNoiseThreshold(int threshold);

    // Motion detection
    int CalculateMovement();
    int GetPixelsNoZero(int x, int y, int width, int height);
    int SetMoveThreshold(int threshold);
    // Makes the motion images at the working frame's size: 1 made, 0 already there.
    int SetUpMotionImages();

    // Overlay drawing
    void PaintLines(int horizontalLines, int verticalLines, int y1, int y2, int x1, int x2);
    void WriteNumbers(int highlighted);
    void DrawCircle(int x, int y);
    void WritePoints(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);

    // Calls for new players
    int GetColorRectangle(int slot, int* x, int* y, int* width, int* height);
    int CalibrateColor(const char* histogramPath, int slot, int x, int y);
    int SetTrackingMarks(int enabled);
    int OpenVideo(const char* source, int width, int height, int flags);
    int GetPixels(int kind, int slot, unsigned char** pixels, int* width, int* height, int* stride, int* channels);

    // Fields, in the order of the tracker's design. Images are owned by images_.
    std::unique_ptr<Camera> capture;
    cv::Mat cameraFrame;  // back-end 0: the camera's own frame; back-end 1: a header over arFrameData
    Image* arBgrImage = nullptr;
    // Back-end 1's camera-size image, with what capture left owed to it.
    const cv::Mat& cameraImage();
    Image* workImage = nullptr;
    int frameWidth = 0;
    int frameHeight = 0;
    int frameChannels = 3;
    unsigned char* arFrameData = nullptr;
    int backend = 0;
    int flipVertical = 0;
    int flipHorizontal = 0;
    int cameraOpen = 0;

    Image* hsvImage = nullptr;
    Image* hueImage = nullptr;
    Image* slotMask[kSlots] = {};
    Image* backProjection[kSlots] = {};
    Image* backProjectionView[kSlots] = {};
    Image* sceneHistImage = nullptr;
    Image* slotHistImage[kSlots] = {};
    cv::Mat slotHist[kSlots];  // 16 x 1 CV_32F bins over hue 0..180; empty until the slot is set up
    cv::Mat sceneHist;         // as sceneCounts() last wrote it
    // The scene histogram's bins (16 x 1 CV_32F), brought up to date.
    const cv::Mat& sceneCounts();
    int bestDistance[kSlots] = {10000, 10000, 10000, 10000};
    int noiseThreshold = 3;
    int slotFound[kSlots] = {};
    int slotX[kSlots] = {};
    int slotY[kSlots] = {};

    Image* motionMask = nullptr;
    Image* greyImage = nullptr;
    Image* previousFrame = nullptr;
    Image* previousGrey = nullptr;
    Image* motionView = nullptr;
    int nonZeroCount = 0;
    int moveThreshold = 100;

    // Beyond the design's fields: the rectangle each slot's tracking picked last, and whether
    // tracking calls draw it.
    cv::Rect slotRectangle[kSlots];
    int trackingMarks = 1;

    // hsvImage with the frame's conversion as it stands, once colour tracking is set up.
    const cv::Mat& hsvPicture() { return conversion_.hsv(); }
    // slotMask[slot] of the slot's last tracking call, made from the planes when asked for: nothing in
    // tracking reads it. Valid until the frame's conversion changes (the next capture, tracking or motion call).
    const cv::Mat& maskPicture(int slot);
    // Bytes of pixel memory of every image the tracker made, retired ones included.
    size_t imageBytes() const;
    // The tier of kernels this tracker runs; the process's choice unless a test picks another.
    void useKernels(const kernels::Table& table) {
        kernels_ = &table;
        conversion_.useKernels(table);
        blobScan_.useKernels(table);
    }

private:
    // The histogram file's text for 16 bins, with the platform's line ends.
    static std::string histogramFileText(const cv::Mat& bins);

    CameraOpener openCamera_;
    // True while this tracker holds the process's one video stream of back-end 1.
    bool videoStreamHeld_ = false;
    // Every image the tracker made; none is freed before the tracker.
    std::vector<std::unique_ptr<Image>> images_;
    const kernels::Table* kernels_ = &kernels::chosen();

    // What is derived from the pictures, each with its own rule of staleness.
    FrameConversion conversion_{images_};
    HistogramFile histogramFiles_[kSlots];
    std::vector<char> readBuffer_;
    ProjectionTable projectionTables_[kSlots];
    ProjectionView projectionViews_[kSlots];
    // Each slot's bounds at its last tracking call (none before it), and whether slotMask holds their mask.
    struct MaskBounds {
        int low[3] = {0, 0, 0}, high[3] = {-1, -1, -1};
        bool made = false;
    };
    MaskBounds maskBounds_[kSlots];
    DrawnHistogram sceneDrawn_, slotDrawn_[kSlots];
    NumeralRuns numerals_;
    resize::Nearest resizer_;
    BlobScan blobScan_{*kernels_};
    // The previousFrame whose grey previousGrey would be: the greyImage of the calculation that left it.
    const Image* greyOfPrevious_ = nullptr;

    // Capture: the back-ends, and `source` written into `frame`; true when the
    // frame's conversion was made on the way.
    // Back-end 1 once its stream was asked to open: the frame's size taken, or the stream closed again.
    int startStream(int opened);
    int captureCamera(bool resize, int width, int height);
    int captureStream(bool resize, int width, int height);
    bool fillFrame(const cv::Mat& source, Image& frame);
    void frameTaken(bool converted);
    // A picture the player was handed was written through the library, and it
    // cannot tell which: every cache derived from one looks at it afresh.
    void picturesWritten();

    Image* pictureOf(int kind, int slot, bool plainBackProjection);
    // What the slot's mask, projection and hue counts take from this call.
    void planSlot(int slot, const cv::Vec3i& lower, const cv::Vec3i& upper, SlotPlan& plan);
    // Mask, masked back projection and scene histogram from the planes.
    void projectSlot(int slot, const SlotPlan& plan, const RowBits& bits);
    void makeView(int slot);
    void drawSlotHistogram(int slot);
    void drawSceneHistogram();
};

}  // namespace vexa
