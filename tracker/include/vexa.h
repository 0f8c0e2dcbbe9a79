/* SPDX-License-Identifier: MIT */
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

/* The calling convention of every export: __cdecl on Windows (the caller cleans the stack, as a
 * 32-bit build of plain exported functions has it), the platform's own elsewhere. */
#ifndef VEXA_CALL
#ifdef _WIN32
#define VEXA_CALL __cdecl
#else
#define VEXA_CALL
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* OpenCV's image header; include <opencv2/core/types_c.h> to read its fields. */
typedef struct _IplImage IplImage;

typedef struct VexaTracker* VexaHandle;

/* Picture kinds of VexaGetPicture and VexaGetWindowsPicture. */
enum {
    VEXA_PICTURE_FRAME = 0,           /* the working frame with what was drawn on it */
    VEXA_PICTURE_BACK_PROJECTION = 1, /* a colour slot's back-projection picture */
    VEXA_PICTURE_MOTION = 2,          /* the motion mask in three channels */
    VEXA_PICTURE_SCENE_HISTOGRAM = 3, /* 320 x 200 hue histogram of the scene */
    VEXA_PICTURE_SLOT_HISTOGRAM = 4   /* 320 x 200 hue histogram of a colour slot */
};

/* The largest width or height of a working frame or a camera frame of back-end 1. */
#define VEXA_LARGEST_SIDE 8192

/* Camera back-ends of VexaInitializeWebcam. */
enum {
    VEXA_BACKEND_OPENCV = 0, /* any camera through OpenCV */
    VEXA_BACKEND_VIDEO = 1   /* the video library: WDM_camera_flipV.xml, or the source VexaOpenVideo names */
};

/**
 * @name The 28 calls of the tracker
 * Ordinals 1 to 28, in this order. Every call but VexaCreate takes the handle first; a null handle
 * does nothing, prints nothing and gives the result named "Null handle".
 * @{
 */

/**
 * Makes a tracker with its defaults: no camera, no images, noise threshold 3, move threshold 100.
 * The library never frees a tracker: its memory and images last until the process ends.
 * @return a new handle, or null when memory is exhausted.
 */
VEXA_API VexaHandle VEXA_CALL VexaCreate(void);

/**
 * Stops and releases the camera, as VexaFreeWebcam does; the tracker, its images and values stay
 * usable, and a later VexaInitializeWebcam opens a camera again. Null handle: nothing.
 */
VEXA_API void VEXA_CALL VexaDestroy(VexaHandle handle);

/**
 * Opens a camera on back-end 0 (any camera through OpenCV; the flip flags turn every frame upside
 * down and mirror it) or back-end 1 (the video library, configured by WDM_camera_flipV.xml in the
 * working folder; VexaOpenVideo needs no such file). Prints "Could not initialize Webcam\n" when
 * back-end 0 finds no camera.
 * @return 0 when the camera is open, -1 when it could not be opened, for a back-end other than 0
 * or 1, and for a back-end 1 source wider or taller than VEXA_LARGEST_SIDE. Null handle: -1.
 */
VEXA_API int VEXA_CALL VexaInitializeWebcam(VexaHandle handle, int backend, int flipVertical, int flipHorizontal);

/**
 * Takes one camera frame into the working frame of width x height pixels (nearest-neighbour
 * resize; 0: the camera's size). The working frame keeps the size it was first made at until
 * VexaResetCapture. Marks drawn on the previous frame are gone.
 * @return 1 when a frame was taken, 0 when none was ready, no camera is open, a width or height
 * lies below 0 or above VEXA_LARGEST_SIDE (nothing changes), or a camera frame past that limit
 * would become the working frame at its own size. Null handle: 0.
 */
VEXA_API int VEXA_CALL VexaCaptureFrame(VexaHandle handle, int width, int height);

/**
 * Writes the camera frame's size (not the working frame's) to the two integers.
 * Null handle: nothing written.
 */
VEXA_API void VEXA_CALL VexaGetFrameSize(VexaHandle handle, int* width, int* height);

/**
 * The tracker's image of a picture kind (VEXA_PICTURE_*; the slot matters for kinds 1 and 4).
 * The image belongs to the tracker and stays valid for the rest of the process (a reset retires
 * it without freeing it); its pixels change with the next capture or processing. The player may
 * keep it and write on it at any moment: every later tracking call and motion calculation sees the
 * working frame (kind 0) as it is at that moment, and every tracking call paints a held histogram
 * picture (kinds 3 and 4) again. A back projection (kind 1) or scene histogram picture (kind 3) is
 * brought up to date when it is asked for, and by every call once it was handed out. C programs
 * read the pixels with VexaGetPixels.
 * @return the image, or null while the capture or call that makes it has not run yet, for any
 * other kind, and for a slot outside 0..3. Null handle: null.
 */
VEXA_API IplImage* VEXA_CALL VexaGetPicture(VexaHandle handle, int kind, int slot);

/**
 * A new bottom-up 24-bit device-independent bitmap holding a copy of a picture (kinds as for
 * VexaGetPicture; kind 1 shows the plain back projection in grey). The bitmap belongs to the
 * caller, who frees it with DeleteObject.
 * @return the bitmap, or null when there is no such picture or no bitmap could be made.
 * Null handle: null.
 */
VEXA_API HBITMAP VEXA_CALL VexaGetWindowsPicture(VexaHandle handle, int kind, int slot);

/**
 * Saves the working frame (kind 0) or slot 0's back projection in grey (kind 1) to an image
 * file whose format follows the name's extension; nothing for any other kind or a picture not
 * made yet. The outcome is not reported. Null handle: nothing.
 */
VEXA_API void VEXA_CALL VexaSaveImageToFile(VexaHandle handle, const char* path, int kind);

/**
 * Flips the working frame in place: 1 upside down, 16 mirrored, 17 both (a half turn), any
 * other mode nothing. Null handle: nothing.
 */
VEXA_API void VEXA_CALL VexaManipulateImage(VexaHandle handle, int mode);

/**
 * Swaps the first and third byte of every pixel step (3 bytes, or 4 once back-end 1 was opened)
 * of an image in place, walking its data as one run; a null image is left alone.
 * Null handle: nothing.
 */
VEXA_API void VEXA_CALL VexaConvertBGRToRGB(VexaHandle handle, IplImage* image);

/** Opens the camera driver's settings dialog where back-end 0 offers one. Null handle: nothing. */
VEXA_API void VEXA_CALL VexaSourceDlgProperties(VexaHandle handle);

/** Opens the camera driver's settings dialog where back-end 0 offers one. Null handle: nothing. */
VEXA_API void VEXA_CALL VexaFormatDlgProperties(VexaHandle handle);

/**
 * Forgets the working frame and the colour and motion image sets, so that the next capture and
 * calls make them anew (at a new working size). Nothing is freed: pictures handed out stay
 * valid. Null handle: nothing.
 */
VEXA_API void VEXA_CALL VexaResetCapture(VexaHandle handle);

/**
 * Writes a slot's position: the top-left corner of the blob that the slot's last tracking call
 * picked, in working-frame pixels, moved on each axis only by steps larger than the noise
 * threshold; kept from the last call that found the colour, (0, 0) before any.
 * VexaGetColorRectangle gives the whole rectangle.
 * @return 1 when the last tracking call found the colour, 0 when it did not, -1 for a slot
 * outside 0..3 (nothing written). Null handle: -1.
 */
VEXA_API int VEXA_CALL VexaGetColorPosition(VexaHandle handle, int slot, int* x, int* y);

/**
 * One tracking call: converts the working frame to HSV, keeps the pixels whose value and
 * saturation reach the floors, back-projects the hues of the histogram file (read at every call),
 * and picks a blob whose bounding rectangle lies strictly between the minimum and maximum sizes:
 * the first in the library's list, then any whose corner is nearer. The picked rectangle is drawn
 * in red, 3 pixels wide, on the working frame and the slot's back-projection picture, unless
 * VexaSetTrackingMarks turned the marks off.
 * @return 0 when the call ran, whether or not the colour was found; -1 for a slot outside 0..3
 * or before the first frame. Null handle: -1.
 */
VEXA_API int VEXA_CALL VexaCalculateColorBackground(VexaHandle handle, const char* histogramPath, int slot,
                                                    int maxWidth, int maxHeight, int minWidth, int minHeight,
                                                    int minValue, int minSaturation);

/**
 * Sets the dead band, in pixels, of position updates among the candidates of one tracking call
 * (3 to begin with; not validated). Null handle: nothing.
 */
VEXA_API void VEXA_CALL VexaSetNoiseThreshold(VexaHandle handle, int threshold);

/**
 * Samples the hues of the 20 x 20 square around (x, y) of the camera frame into a slot's
 * histogram, y counted upward from the bottom of the working frame; only pixels of saturation 30
 * and value 10 or more count. The slot must have been set up by a tracking call, and
 * VexaSaveHistFile writes the sample out. VexaCalibrateColor does all of that in one call, at a
 * point of the working frame counted from the top.
 * @return 0 when the sample was taken; -1 when x or y is at or beyond the camera frame's width or
 * height, or no frame was taken. Null handle: -1.
 */
VEXA_API int VEXA_CALL VexaCreateHistogram(VexaHandle handle, int x, int y, int slot);

/**
 * Writes a slot's histogram to a histogram file: each of the 16 hue bins "400" when at least 20
 * sample pixels fell into it, else "0". Prints "ERROR salvant fitxer <path>" when the file cannot
 * be written, and keeps the file it would have replaced. Null handle: nothing.
 */
VEXA_API void VEXA_CALL VexaSaveHistFile(VexaHandle handle, const char* path, int slot);

/**
 * Counts the motion-mask pixels in a rectangle of the last VexaCalculateMovement.
 * @return the count; 0 when x, y, width or height is negative, width above 640, height above
 * 480, x above 640 or y above 480. Before any calculation, the last count (0 at first).
 * Null handle: 0.
 */
VEXA_API int VEXA_CALL VexaGetPixelsNoZero(VexaHandle handle, int x, int y, int width, int height);

/**
 * Marks the regions whose grey level changed by more than the move threshold since the last call
 * in the motion mask (picture kind 2).
 * @return 0 after a calculation, -1 before the first frame. Null handle: -1.
 */
VEXA_API int VEXA_CALL VexaCalculateMovement(VexaHandle handle);

/**
 * Sets the grey-level change above which a pixel moves (100 to begin with; not validated).
 * @return 0. Null handle: -1.
 */
VEXA_API int VEXA_CALL VexaSetMoveThreshold(VexaHandle handle, int threshold);

/**
 * Draws red lines one pixel wide across the working frame: 1 or 2 horizontal ones at y1 (and
 * y2), then 1 or 2 vertical ones at x1 (and x2); any other count draws none in that direction.
 * Null handle: nothing.
 */
VEXA_API void VEXA_CALL VexaPaintLines(VexaHandle handle, int horizontalLines, int verticalLines, int y1, int y2,
                                       int x1, int x2);

/**
 * Draws the four corner numerals I, II, III, IIII on the working frame, the first `highlighted`
 * (0..4) green and the others blue; any other value draws nothing. Null handle: nothing.
 */
VEXA_API void VEXA_CALL VexaWriteNumbers(VexaHandle handle, int highlighted);

/** Draws a filled red disc of radius 5 at (x, y) of the working frame. Null handle: nothing. */
VEXA_API void VEXA_CALL VexaDrawCircle(VexaHandle handle, int x, int y);

/**
 * Draws a filled green 6 x 6 square with its top-left corner at each of four points of the
 * working frame. Null handle: nothing.
 */
VEXA_API void VEXA_CALL VexaWritePoints(VexaHandle handle, int x1, int y1, int x2, int y2, int x3, int y3, int x4,
                                        int y4);

/**
 * Stores six integers as a slot's line of an existing parameters file, keeping the other lines.
 * Prints "ERROR opening file <path>\n\n" when the file cannot be opened.
 * @return 0 when written (and, writing nothing, for a slot outside 0..3), -1 when the file could
 * not be opened or written. Null handle: -1.
 */
VEXA_API int VEXA_CALL VexaSaveParameters(VexaHandle handle, const char* path, int slot, int value1, int value2,
                                          int value3, int value4, int value5, int value6);

/**
 * Reads a slot's six integers from a parameters file. Prints "ERROR opening file <path>\n\n" when
 * the file cannot be opened.
 * @return 0 when read (a missing line or number reads as 0; a slot outside 0..3 writes nothing),
 * -1 when the file could not be opened (nothing written). Null handle: -1.
 */
VEXA_API int VEXA_CALL VexaGetParameters(VexaHandle handle, const char* path, int slot, int* value1, int* value2,
                                         int* value3, int* value4, int* value5, int* value6);

/**
 * Stops and releases the camera; prints "stop capture video\n" when it releases back-end 1.
 * Pictures taken before stay valid. Null handle: nothing.
 */
VEXA_API void VEXA_CALL VexaFreeWebcam(VexaHandle handle);

/** @} */

/**
 * @name Calls for new players
 * Ordinals 29 and up. Same rules as the 28: handle tested first, a fixed null-handle result, no
 * exception and no window. Coordinates are working-frame pixels, x from the left, y downward from
 * the first row.
 * @{
 */

/**
 * Writes the rectangle that the slot's last tracking call picked: its top-left corner and size in
 * working-frame pixels, the same rectangle the red mark is drawn around (without the noise
 * threshold's dead band, which only VexaGetColorPosition applies). Kept from the last call that
 * found the colour, all 0 before any. Out pointers may be null.
 * @return 1 when the last tracking call found the colour, 0 when it did not, -1 for a slot
 * outside 0..3 (nothing written). Null handle: -1.
 */
VEXA_API int VEXA_CALL VexaGetColorRectangle(VexaHandle handle, int slot, int* x, int* y, int* width, int* height);

/* Results of VexaCalibrateColor. */
enum {
    VEXA_CALIBRATED = 0,              /* the histogram file was written */
    VEXA_CALIBRATION_REFUSED = -1,    /* null handle or path, slot outside 0..3, no frame, point outside */
    VEXA_CALIBRATION_COLOURLESS = -2, /* no hue reached 20 sample pixels: grey, white, black */
    VEXA_CALIBRATION_NOT_WRITTEN = -3 /* the file could not be written */
};

/**
 * Calibrates a slot in one call: samples the hues of the 20 x 20 square around (x, y) of the
 * working frame as it is now (marks drawn on it included: calibrate before tracking, or with the
 * marks off), the square cut by the frame's edges; counts only pixels of saturation 30 and value
 * 10 or more; and writes the histogram file as VexaSaveHistFile does (a bin "400" when at least 20
 * sample pixels fell into it), replacing it whole. No tracking call is needed first. The slot's
 * histogram takes the file's bins; the next tracking call that names the file follows the colour.
 * Prints nothing.
 * @return VEXA_CALIBRATED (0) when the file was written; VEXA_CALIBRATION_REFUSED (-1) for a null
 * path, a slot outside 0..3, no working frame, or a point outside the working frame;
 * VEXA_CALIBRATION_COLOURLESS (-2) when no hue bin reached 20 pixels; VEXA_CALIBRATION_NOT_WRITTEN
 * (-3) when the file could not be written. In every failure the file and the slot stay as they
 * were. Null handle: -1.
 */
VEXA_API int VEXA_CALL VexaCalibrateColor(VexaHandle handle, const char* histogramPath, int slot, int x, int y);

/**
 * Turns the red rectangles of tracking calls on (non-zero, the default) or off (0). Off, a
 * tracking call draws nothing into the working frame or the back-projection picture, so motion
 * detection and the player's display see the camera's picture. The overlay calls still draw.
 * @return the setting before the call, 1 or 0. Null handle: -1.
 */
VEXA_API int VEXA_CALL VexaSetTrackingMarks(VexaHandle handle, int enabled);

/* Flags of VexaOpenVideo. */
enum {
    VEXA_VIDEO_LOOP = 1,         /* start again after the last frame */
    VEXA_VIDEO_FLIP_VERTICAL = 2 /* turn every frame upside down */
};

/**
 * Opens back-end 1 on a recording (any file a decoder of the platform reads) or an image sequence
 * (a name whose only '%' starts %d, %u or a width such as %04d, and whose picture 0 or 1 exists),
 * without any configuration file. width and height (0: as recorded) scale every frame; flags are
 * VEXA_VIDEO_*. Back-end 1 has one stream per process: another tracker holding it makes this
 * fail. Afterwards the tracker works as after VexaInitializeWebcam with back-end 1; release it with
 * VexaFreeWebcam. The reason of a failure goes to standard error.
 * @return 0 when the source is open, -1 when it could not be opened (a null or empty name, a
 * missing or unreadable file, no decoder, no first frame, a width or height below 0 or above
 * VEXA_LARGEST_SIDE, the stream taken). Null handle: -1.
 */
VEXA_API int VEXA_CALL VexaOpenVideo(VexaHandle handle, const char* source, int width, int height, int flags);

/**
 * A picture's pixels for programs that cannot read an IplImage (C): the address of its first row
 * (the top one), its width and height in pixels, the bytes from one row to the next, and the
 * bytes per pixel (3: blue, green, red; 1: grey). Picture kinds and slots as for VexaGetPicture;
 * the same rules hold: the pixels belong to the tracker, stay valid as long as the picture (the
 * rest of the process) and change with the next capture or processing; the player may write on
 * them. Out pointers may be null.
 * @return 0 when the picture is there; -1 when it is not (the outputs are set to null and 0).
 * Null handle: -1, nothing written.
 */
VEXA_API int VEXA_CALL VexaGetPixels(VexaHandle handle, int kind, int slot, unsigned char** pixels, int* width,
                                     int* height, int* stride, int* channels);

/** @} */

/* Types of pointers to each export, as GetProcAddress or dlsym give them. */
typedef VexaHandle(VEXA_CALL* VexaCreate_fn)(void);
typedef void(VEXA_CALL* VexaDestroy_fn)(VexaHandle);
typedef int(VEXA_CALL* VexaInitializeWebcam_fn)(VexaHandle, int, int, int);
typedef int(VEXA_CALL* VexaCaptureFrame_fn)(VexaHandle, int, int);
typedef void(VEXA_CALL* VexaGetFrameSize_fn)(VexaHandle, int*, int*);
typedef IplImage*(VEXA_CALL* VexaGetPicture_fn)(VexaHandle, int, int);
typedef HBITMAP(VEXA_CALL* VexaGetWindowsPicture_fn)(VexaHandle, int, int);
typedef void(VEXA_CALL* VexaSaveImageToFile_fn)(VexaHandle, const char*, int);
typedef void(VEXA_CALL* VexaManipulateImage_fn)(VexaHandle, int);
typedef void(VEXA_CALL* VexaConvertBGRToRGB_fn)(VexaHandle, IplImage*);
typedef void(VEXA_CALL* VexaSourceDlgProperties_fn)(VexaHandle);
typedef void(VEXA_CALL* VexaFormatDlgProperties_fn)(VexaHandle);
typedef void(VEXA_CALL* VexaResetCapture_fn)(VexaHandle);
typedef int(VEXA_CALL* VexaGetColorPosition_fn)(VexaHandle, int, int*, int*);
typedef int(VEXA_CALL* VexaCalculateColorBackground_fn)(VexaHandle, const char*, int, int, int, int, int, int, int);
typedef void(VEXA_CALL* VexaSetNoiseThreshold_fn)(VexaHandle, int);
typedef int(VEXA_CALL* VexaCreateHistogram_fn)(VexaHandle, int, int, int);
typedef void(VEXA_CALL* VexaSaveHistFile_fn)(VexaHandle, const char*, int);
typedef int(VEXA_CALL* VexaGetPixelsNoZero_fn)(VexaHandle, int, int, int, int);
typedef int(VEXA_CALL* VexaCalculateMovement_fn)(VexaHandle);
typedef int(VEXA_CALL* VexaSetMoveThreshold_fn)(VexaHandle, int);
typedef void(VEXA_CALL* VexaPaintLines_fn)(VexaHandle, int, int, int, int, int, int);
typedef void(VEXA_CALL* VexaWriteNumbers_fn)(VexaHandle, int);
typedef void(VEXA_CALL* VexaDrawCircle_fn)(VexaHandle, int, int);
typedef void(VEXA_CALL* VexaWritePoints_fn)(VexaHandle, int, int, int, int, int, int, int, int);
typedef int(VEXA_CALL* VexaSaveParameters_fn)(VexaHandle, const char*, int, int, int, int, int, int, int);
typedef int(VEXA_CALL* VexaGetParameters_fn)(VexaHandle, const char*, int, int*, int*, int*, int*, int*, int*);
typedef void(VEXA_CALL* VexaFreeWebcam_fn)(VexaHandle);
typedef int(VEXA_CALL* VexaGetColorRectangle_fn)(VexaHandle, int, int*, int*, int*, int*);
typedef int(VEXA_CALL* VexaCalibrateColor_fn)(VexaHandle, const char*, int, int, int);
typedef int(VEXA_CALL* VexaSetTrackingMarks_fn)(VexaHandle, int);
typedef int(VEXA_CALL* VexaOpenVideo_fn)(VexaHandle, const char*, int, int, int);
typedef int(VEXA_CALL* VexaGetPixels_fn)(VexaHandle, int, int, unsigned char**, int*, int*, int*, int*);

#ifdef __cplusplus
}
#endif
#endif /* VEXA_H */
