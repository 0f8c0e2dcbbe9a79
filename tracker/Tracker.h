#pragma once

#include "BlobScan.h"
#include "Camera.h"
#include "Image.h"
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
// Bins of a hue histogram over OpenCV's hue scale 0..180.
constexpr int kBins = 16;

constexpr bool validSlot(int slot) { return slot >= 0 && slot < kSlots; }

// What stat tells of a file, to see whether it may have changed since it was read.
struct FileStamp {
    unsigned long long device = 0, inode = 0;
    long long size = -1, modified = 0, changed = 0;  // times in nanoseconds
    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size && modified == other.modified &&
               changed == other.changed;
    }
};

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
    cv::Mat sceneHist;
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

    // Bytes of pixel memory of every image the tracker made, retired ones included.
    size_t imageBytes() const;
    // The tier of kernels this tracker runs; the process's choice unless a test picks another.
    void useKernels(const kernels::Table& table) { kernels_ = &table; }

private:
    Image* pictureOf(int kind, int slot, bool plainBackProjection);
    // The histogram file's text for 16 bins, with the platform's line ends.
    static std::string histogramFileText(const cv::Mat& bins);

    CameraOpener openCamera_;
    // True while this tracker holds the process's one video stream of back-end 1.
    bool videoStreamHeld_ = false;
    std::vector<std::unique_ptr<Image>> images_;
    const kernels::Table* kernels_ = &kernels::chosen();

    // Capture's nearest-neighbour resize, its source byte per target column,
    // and the shuffled groups that take the row's first resizeGroupsEnd_ columns.
    // With convert, each target row is converted to HSV as soon as it is written.
    void resizeNearest(const cv::Mat& source, cv::Mat& target, bool convert);
    // The camera frame copied at its own size, likewise.
    void copyFrame(const cv::Mat& source, cv::Mat& target, bool convert);
    std::vector<int> resizeColumns_;
    int resizeFrom_ = 0;
    std::vector<resize::Group> resizeGroups_;
    int resizeGroupsEnd_ = 0;

    // Colour tracking's own state
    // hsvImage's other two channels as planes, made with the shared set, so
    // that later slots read three planes instead of unpicking pixels.
    Image* saturationPlane_ = nullptr;
    Image* valuePlane_ = nullptr;
    // The working frame's grey, made with the conversion when greyConverted_,
    // for motion detection to take instead of converting the frame again.
    Image* greyPlane_ = nullptr;
    bool greyConverted_ = false;
    // That grey with the marks put in, while hsvImage holds the working frame's
    // conversion; null otherwise.
    const cv::Mat* convertedGrey();
    // Brings hsvImage and its planes up to date with workImage: converted whole
    // once a frame, then only the library's own red marks are put in.
    void convertToHsv();
    // Whether capture converts `frame` row by row as it writes it: the working
    // frame, once colour tracking has made its images at that size. While a
    // row's HSV is worked out, the next camera row comes from memory.
    bool convertsRows(const Image* frame) const;
    // Converts row y of workImage into hsvImage, its planes and the grey, with
    // the tier's row conversion.
    void convertRow(int y);
    // Records hsvImage as the working frame's whole conversion.
    void hsvConverted();
    // Whether hsvImage holds the working frame's conversion, but for marks not
    // yet put in or, for a frame the player holds, whatever was written since.
    bool hsvUpToDate() const;
    // Brings the conversion up to date with what was written into workImage
    // since it was converted: the library's own mark, or, once the player holds
    // the frame, any byte that differs from the frame as converted.
    void takeFrameWrites();
    // For a frame the player holds: the frame as it was converted, so that any
    // write through any pointer is found by comparing the two.
    Image* convertedFrame_ = nullptr;
    bool convertedFrameKept_ = false;  // convertedFrame_ holds the bytes hsvImage was made from
    bool keepConvertedRows_ = false;   // the conversion under way copies each row it converts
    // Makes convertedFrame_ at the working frame's size when the player holds the frame.
    void prepareConvertedFrame();
    // Converts columns from..to-1 of row y again, keeping counts and kept bins right.
    void reconvertPixels(int y, int from, int to);
    // The library changed the working frame beyond its red marks: a capture,
    // an overlay, a flip. What the player writes through a held frame is found
    // by takeFrameWrites instead.
    void frameChanged() { hsvCurrent_ = false; }
    // Puts the red mark drawn round `box` into hsvImage, hueImage and the hue counts.
    void markIntoHsv(const cv::Rect& box);
    // 1 when an HSV pixel lies inside the counted bounds on every channel.
    int countedIn(const unsigned char* pixel) const {
        return pixel[0] >= countedLow_[0] && pixel[0] <= countedHigh_[0] && pixel[1] >= countedLow_[1] &&
               pixel[1] <= countedHigh_[1] && pixel[2] >= countedLow_[2] && pixel[2] <= countedHigh_[2];
    }
    // What the slot's mask, projection and hue counts take from this call.
    void planSlot(int slot, const cv::Vec3i& lower, const cv::Vec3i& upper, SlotPlan& plan);
    // Mask, masked back projection and scene histogram in one pass over the planes.
    void projectSlot(int slot, const SlotPlan& plan);
    // Which hsvImage holds the conversion, and whether it is still the working frame's.
    const Image* hsvFor_ = nullptr;
    bool hsvCurrent_ = false;
    // The last call's red mark, put into hsvImage at the next call.
    cv::Rect pendingMark_;
    bool markPending_ = false;
    // The histogram file's bytes at the slot's last call and the bins they gave.
    std::vector<char> histBytes_[kSlots];
    std::vector<char> readBuffer_;
    float histBins_[kSlots][kBins] = {};
    bool histParsed_[kSlots] = {};
    bool histKnown_[kSlots] = {};
    // The file read at the slot's last call, and whether its stamp alone shows it unchanged.
    std::string histPath_[kSlots];
    FileStamp histStamp_[kSlots];
    bool histSettled_[kSlots] = {};
    // Back projection per hue value for the bins it was made from.
    unsigned char projectionTable_[kSlots][256] = {};
    float projectionBins_[kSlots][kBins] = {};
    bool projectionKnown_[kSlots] = {};
    // While countsKnown_: per bin plus one (0: hues past the last bin), the
    // pixels of hsvImage inside countedLow_..countedHigh_ (bounds included) on every channel.
    int binCounts_[kBins + 1] = {};
    int countedLow_[3] = {}, countedHigh_[3] = {};
    bool countsKnown_ = false;
    // While keptKnown_ (only with countsKnown_): each pixel's bin when inside
    // the counted bounds, 255 when outside, kept up to date like the counts.
    Image* keptBins_ = nullptr;
    bool keptKnown_ = false;
    BlobScan blobScan_;
    // A slot's back projection picture is made when the player first looks at
    // it; once handed out, it is made by every call, as the player may keep it.
    bool viewPending_[kSlots] = {};
    cv::Rect viewMark_[kSlots];  // the red mark the pending picture gets, empty for none
    void makeView(int slot);
    // The bins last drawn into a histogram picture, while it holds just that
    // drawing: nothing else wrote it and the player was never handed it.
    struct DrawnHistogram {
        const Image* picture = nullptr;
        float bins[kBins] = {};
        bool holds(const Image* image, const cv::Mat& histogram) const;
        void record(const Image* image, const cv::Mat& histogram);
    };
    DrawnHistogram sceneDrawn_, slotDrawn_[kSlots];
    void drawSlotHistogram(int slot);
    // The scene histogram picture likewise waits for the player to look,
    // until it has been handed out once.
    bool scenePending_ = false;
    void drawSceneHistogram();

    // The corner numerals' pixels at the frame size numeralsFor_, as runs
    // of columns begin..end-1 along row y.
    struct NumeralRun {
        int y, begin, end;
    };
    cv::Size numeralsFor_;
    std::vector<NumeralRun> numeralRuns_[4];

    // Motion detection's own state
    // The previousFrame whose grey previousGrey would be: the greyImage of the calculation that left it.
    const Image* greyOfPrevious_ = nullptr;
};

}  // namespace vexa
