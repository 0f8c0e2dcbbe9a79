/* vexa: webcam tracking for games played in front of a camera.
 *
 * A player loads the library, makes a tracker with VexaCreate and passes the
 * handle to every other call. Calls on one tracker come from one thread at a
 * time. No call throws; failures show in results and in short messages on
 * standard output. Images handed out stay owned by the tracker and valid for
 * the rest of the process; bitmaps handed out belong to the caller.
 *
 * Coordinates are those of the working frame: x counts columns from the left,
 * y rows from the first image row (except where a call says otherwise). */
#ifndef VEXA_H
#define VEXA_H

/* The toolkit's version, written here only: the build and its packages read it, and tests hold the
 * Python package and the Debian changelog to it. The library's SONAME follows MAJOR. */
#define VEXA_VERSION_MAJOR 1
#define VEXA_VERSION_MINOR 0
#define VEXA_VERSION_PATCH 0
#define VEXA_VERSION_NUMBER (VEXA_VERSION_MAJOR * 10000 + VEXA_VERSION_MINOR * 100 + VEXA_VERSION_PATCH)
#define VEXA_QUOTE_(text) #text
#define VEXA_EXPAND_AND_QUOTE_(text) VEXA_QUOTE_(text)
/* "MAJOR.MINOR.PATCH" */
#define VEXA_VERSION VEXA_EXPAND_AND_QUOTE_(VEXA_VERSION_MAJOR.VEXA_VERSION_MINOR.VEXA_VERSION_PATCH)

/* Self-contained: a player compiles against this header alone. The bitmap
 * calls that read and free an HBITMAP are in vexa_bitmap.h (libvexa_bitmap),
 * or in the GDI on Windows. */
#ifdef _WIN32
#include <windows.h>
#elif !defined(VEXA_HBITMAP_DECLARED)
#define VEXA_HBITMAP_DECLARED
typedef struct VexaBitmapObject* HBITMAP;
#endif

#ifdef _WIN32
#if defined(VEXA_BUILDING)
#define VEXA_API __declspec(dllexport)
#elif defined(VEXA_STATIC) /* the library's objects linked into a program, as its tests do */
#define VEXA_API
#else
#define VEXA_API __declspec(dllimport)
#endif
#else
#define VEXA_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* OpenCV's image header; include <opencv2/core/types_c.h> to read its fields. */
typedef struct _IplImage IplImage;

typedef struct VexaTracker* VexaHandle;

/* Picture kinds of VexaGetPicture and VexaGetWindowsPicture. */
enum {
    VEXA_PICTURE_FRAME = 0,          /* the working frame with what was drawn on it */
    VEXA_PICTURE_BACK_PROJECTION = 1, /* a colour slot's back-projection picture */
    VEXA_PICTURE_MOTION = 2,         /* the motion mask in three channels */
    VEXA_PICTURE_SCENE_HISTOGRAM = 3, /* 320 x 200 hue histogram of the scene */
    VEXA_PICTURE_SLOT_HISTOGRAM = 4  /* 320 x 200 hue histogram of a colour slot */
};

/* The largest width or height of a working frame or a camera frame of back-end 1. */
#define VEXA_LARGEST_SIDE 8192

/* Camera back-ends of VexaInitializeWebcam. */
enum {
    VEXA_BACKEND_OPENCV = 0, /* any camera through OpenCV */
    VEXA_BACKEND_VIDEO = 1   /* the video library, configured by WDM_camera_flipV.xml */
};

/* A new tracker with its defaults, or null when memory is exhausted. */
VEXA_API VexaHandle VexaCreate(void);
/* Stops and releases the camera; the tracker and its images stay usable. Null: nothing. */
VEXA_API void VexaDestroy(VexaHandle handle);
/* Opens a camera on back-end 0 or 1 with the flip flags (back-end 0 only): 0 open, -1 failed (also for a
 * back-end 1 source wider or taller than VEXA_LARGEST_SIDE). Null: -1. */
VEXA_API int VexaInitializeWebcam(VexaHandle handle, int backend, int flipVertical, int flipHorizontal);
/* Takes a frame into the working frame of width x height (0: camera size): 1 taken, 0 none. A width or height
 * below 0 or above VEXA_LARGEST_SIDE takes no frame and changes nothing: 0. A camera frame past that limit
 * that would become the working frame at its own size is dropped: 0. Null: 0. */
VEXA_API int VexaCaptureFrame(VexaHandle handle, int width, int height);
/* Writes the camera frame size (not the working size). Null: nothing written. */
VEXA_API void VexaGetFrameSize(VexaHandle handle, int* width, int* height);
/* The tracker's image of a picture kind (slot for kinds 1 and 4); null while the capture or call that makes
   that image has not run yet, for any other kind, and for a slot outside 0..3. Null handle: null.
   The image belongs to the tracker and stays valid for the rest of the process (a reset retires it
   without freeing it). The player may keep it and write on it at any moment: every later tracking call
   and motion calculation sees the working frame (kind 0) as it is at that moment, and every tracking call
   paints a held histogram picture (kinds 3 and 4) again. A back projection (kind 1) or scene histogram
   picture (kind 3) is brought up to date when it is asked for, and by every call once it was handed out. */
VEXA_API IplImage* VexaGetPicture(VexaHandle handle, int kind, int slot);
/* A new bottom-up 24-bit bitmap copy of a picture, for the caller to DeleteObject, or null. Null: null. */
VEXA_API HBITMAP VexaGetWindowsPicture(VexaHandle handle, int kind, int slot);
/* Saves the working frame (kind 0) or slot 0's back-projection (kind 1), format by extension. Null: nothing. */
VEXA_API void VexaSaveImageToFile(VexaHandle handle, const char* path, int kind);
/* Flips the working frame in place: 1 upside down, 16 mirrored, 17 both, else nothing. Null: nothing. */
VEXA_API void VexaManipulateImage(VexaHandle handle, int mode);
/* Swaps the first and third byte of every pixel step of an image in place. Null: nothing. */
VEXA_API void VexaConvertBGRToRGB(VexaHandle handle, IplImage* image);
/* Opens the camera driver's settings dialog where back-end 0 offers one. Null: nothing. */
VEXA_API void VexaSourceDlgProperties(VexaHandle handle);
/* Opens the camera driver's settings dialog where back-end 0 offers one. Null: nothing. */
VEXA_API void VexaFormatDlgProperties(VexaHandle handle);
/* Forgets the image sets so the next frame and features make them anew, at a new size. Null: nothing. */
VEXA_API void VexaResetCapture(VexaHandle handle);
/* Writes a slot's last position: 1 found, 0 not found, -1 slot outside 0..3. Null: -1. */
VEXA_API int VexaGetColorPosition(VexaHandle handle, int slot, int* x, int* y);
/* Tracks a slot's colour in the working frame with the histogram file and limits: 0 done, -1 failed. Null: -1. */
VEXA_API int VexaCalculateColorBackground(VexaHandle handle, const char* histogramPath, int slot, int maxWidth,
                                          int maxHeight, int minWidth, int minHeight, int minValue,
                                          int minSaturation);
/* Sets the dead band in pixels of position updates. Null: nothing. */
VEXA_API void VexaSetNoiseThreshold(VexaHandle handle, int threshold);
/* Samples the hues of a 20 x 20 square at (x, y counted from the bottom) into a slot: 0 taken, -1 refused. Null: -1. */
VEXA_API int VexaCreateHistogram(VexaHandle handle, int x, int y, int slot);
/* Writes a slot's histogram to a histogram file. Null: nothing. */
VEXA_API void VexaSaveHistFile(VexaHandle handle, const char* path, int slot);
/* Counts motion-mask pixels in a rectangle, or 0 when the rectangle is refused. Null: 0. */
VEXA_API int VexaGetPixelsNoZero(VexaHandle handle, int x, int y, int width, int height);
/* Marks the regions that changed since the last call in the motion mask: 0 done, -1 no frame. Null: -1. */
VEXA_API int VexaCalculateMovement(VexaHandle handle);
/* Sets the grey-level change above which a pixel moves: 0. Null: -1. */
VEXA_API int VexaSetMoveThreshold(VexaHandle handle, int threshold);
/* Draws 1 or 2 horizontal lines at y1, y2 and 1 or 2 vertical lines at x1, x2, red. Null: nothing. */
VEXA_API void VexaPaintLines(VexaHandle handle, int horizontalLines, int verticalLines, int y1, int y2, int x1,
                             int x2);
/* Draws the four corner numerals, the first highlighted (0..4) green, the others blue. Null: nothing. */
VEXA_API void VexaWriteNumbers(VexaHandle handle, int highlighted);
/* Draws a filled red disc of radius 5 at (x, y). Null: nothing. */
VEXA_API void VexaDrawCircle(VexaHandle handle, int x, int y);
/* Draws a filled green 6 x 6 square with its top-left corner at each of four points. Null: nothing. */
VEXA_API void VexaWritePoints(VexaHandle handle, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
/* Stores six integers as a slot's line of an existing parameters file: 0 written, -1 failed. Null: -1. */
VEXA_API int VexaSaveParameters(VexaHandle handle, const char* path, int slot, int value1, int value2, int value3,
                                int value4, int value5, int value6);
/* Reads a slot's six integers from a parameters file: 0 read, -1 failed. Null: -1. */
VEXA_API int VexaGetParameters(VexaHandle handle, const char* path, int slot, int* value1, int* value2, int* value3,
                               int* value4, int* value5, int* value6);
/* Stops and releases the camera. Null: nothing. */
VEXA_API void VexaFreeWebcam(VexaHandle handle);

#ifdef __cplusplus
}
#endif
#endif /* VEXA_H */
