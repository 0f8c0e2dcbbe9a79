/* SPDX-License-Identifier: MIT */
/* A Windows game's way to use the library: vexa.dll found at run time with
 * LoadLibrary, every export looked up by its ordinal and by its name, then a
 * short recording played through back-end 1 and each frame read back from the
 * GDI bitmap the library hands out. */
#include "vexa.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

/* Checks the DLL's export table first and stops there if an ordinal is wrong, since every later
   call goes through those pointers. It then writes numbered .bmp frames and a settings file into a
   scratch folder, opens them through the library and compares each bitmap with the formula that
   drew the frame. Failed checks are mostly counted rather than fatal, and the count decides the
   exit code. */
enum { kWidth = 64, kHeight = 48, kFrames = 4 };

static int failures = 0;

/* Reports and counts, but does not stop: a caller that cannot go on has to return by itself. */
static void expect(int condition, const char* what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

/* The exports in the order of their ordinals, 1 first. */
static const char* const kExports[] = {"VexaCreate",
                                       "VexaDestroy",
                                       "VexaInitializeWebcam",
                                       "VexaCaptureFrame",
                                       "VexaGetFrameSize",
                                       "VexaGetPicture",
                                       "VexaGetWindowsPicture",
                                       "VexaSaveImageToFile",
                                       "VexaManipulateImage",
                                       "VexaConvertBGRToRGB",
                                       "VexaSourceDlgProperties",
                                       "VexaFormatDlgProperties",
                                       "VexaResetCapture",
                                       "VexaGetColorPosition",
                                       "VexaCalculateColorBackground",
                                       "VexaSetNoiseThreshold",
                                       "VexaCreateHistogram",
                                       "VexaSaveHistFile",
                                       "VexaGetPixelsNoZero",
                                       "VexaCalculateMovement",
                                       "VexaSetMoveThreshold",
                                       "VexaPaintLines",
                                       "VexaWriteNumbers",
                                       "VexaDrawCircle",
                                       "VexaWritePoints",
                                       "VexaSaveParameters",
                                       "VexaGetParameters",
                                       "VexaFreeWebcam",
                                       "VexaGetColorRectangle",
                                       "VexaCalibrateColor",
                                       "VexaSetTrackingMarks",
                                       "VexaOpenVideo",
                                       "VexaGetPixels"};
/* Taken from the table, so a name added at its end is checked at the next ordinal without another
   change. */
enum { kExportCount = sizeof kExports / sizeof kExports[0] };

/* Pixel (x, y) of frame f, blue green red: every pixel and every frame differs. */
static void pixelOf(int f, int x, int y, unsigned char bgr[3]) {
    /* The largest values are 63 * 4 = 252, 47 * 5 = 235 and 40 + 3 * 50 = 190, so none wraps in a
       byte. A wider picture or more frames could make pixels repeat. */
    bgr[0] = (unsigned char)(x * 4);
    bgr[1] = (unsigned char)(y * 5);
    bgr[2] = (unsigned char)(40 + f * 50);
}

/* Lowest byte first, as .bmp files store numbers: 9270 (hex 2436) becomes 36 24 00 00. */
static void put32(unsigned char* at, unsigned long value) {
    at[0] = (unsigned char)value;
    at[1] = (unsigned char)(value >> 8);
    at[2] = (unsigned char)(value >> 16);
    at[3] = (unsigned char)(value >> 24);
}

/* A 24-bit bottom-up .bmp file of frame f (rows of 64 pixels need no padding). */
static int writeFrame(int f) {
    /* The bytes not set below stay zero, which among other things means no compression. */
    unsigned char header[54] = {'B', 'M'};
    static unsigned char rows[kWidth * kHeight * 3];
    char name[32];
    FILE* file;
    int x, y;
    /* 54 bytes of header and 64 * 48 * 3 = 9216 bytes of pixels make a file of 9270 bytes. */
    put32(header + 2, sizeof header + sizeof rows);
    put32(header + 10, sizeof header);
    put32(header + 14, 40);
    put32(header + 18, kWidth);
    /* A positive height means that the bottom row comes first in the file. */
    put32(header + 22, kHeight);
    header[26] = 1;
    header[28] = 24;
    put32(header + 34, sizeof rows);
    /* The top row, y = 0, goes last: its first pixel lands at (47 * 64 + 0) * 3 = 9024. */
    for (y = 0; y < kHeight; ++y)
        for (x = 0; x < kWidth; ++x) pixelOf(f, x, y, rows + ((kHeight - 1 - y) * kWidth + x) * 3);
    sprintf(name, "frames\\%04d.bmp", f);
    file = fopen(name, "wb");
    if (!file) return 0;
    fwrite(header, 1, sizeof header, file);
    fwrite(rows, 1, sizeof rows, file);
    /* Closing flushes what is still buffered, so a write that fails only then is noticed here. */
    return fclose(file) == 0;
}

/* A fresh folder under the temporary folder, made the current one. */
static int enterScratchFolder(char* path, size_t size) {
    char base[MAX_PATH];
    unsigned attempt;
    if (!GetTempPathA(sizeof base, base)) return 0;
    for (attempt = 0; attempt < 1000; ++attempt) {
        /* No separator is needed, because GetTempPathA gives a path that ends in a backslash. */
        snprintf(path, size, "%svexa-player-%lu-%u", base, (unsigned long)GetCurrentProcessId(), attempt);
        if (CreateDirectoryA(path, NULL)) return SetCurrentDirectoryA(path);
        /* Only a name already taken is worth another attempt; any other error would come back each
           time. */
        if (GetLastError() != ERROR_ALREADY_EXISTS) return 0;
    }
    return 0;
}

static void leaveScratchFolder(const char* path) {
    char name[32];
    int f;
    /* Files go first, since RemoveDirectoryA removes only empty folders. */
    for (f = 0; f < kFrames; ++f) {
        sprintf(name, "frames\\%04d.bmp", f);
        DeleteFileA(name);
    }
    RemoveDirectoryA("frames");
    DeleteFileA("WDM_camera_flipV.xml");
    /* Windows does not remove a folder that is the current one of a process, so it is left first.
       path is absolute and stays valid after the move. */
    SetCurrentDirectoryA("..");
    RemoveDirectoryA(path);
}

/* Through a generic function type, since GetProcAddress's own one takes no arguments. */
#define EXPORT(type, ordinalIndex) ((type)(void (*)(void))byOrdinal[ordinalIndex])

/* These types must match vexa.h, because the cast in EXPORT hides a mismatch from the compiler.
   The index given to EXPORT is the ordinal less one. */
typedef VexaHandle (*CreateFn)(void);
typedef void (*DestroyFn)(VexaHandle);
typedef int (*InitializeFn)(VexaHandle, int, int, int);
typedef int (*CaptureFn)(VexaHandle, int, int);
typedef void (*FrameSizeFn)(VexaHandle, int*, int*);
typedef HBITMAP (*WindowsPictureFn)(VexaHandle, int, int);

/* Frame f as the bitmap shows it: header, size and every pixel. */
static void checkBitmap(HBITMAP bitmap, int f) {
    DIBSECTION section;
    const unsigned char* bits;
    /* Rows are rounded up to whole groups of 32 bits: (64 * 24 + 31) / 32 = 48, times 4 gives 192
       bytes, here exactly 64 * 3. */
    const size_t rowBytes = ((kWidth * 24 + 31) / 32) * 4;
    int x, y, wrong = 0;
    memset(&section, 0, sizeof section);
    expect(bitmap != NULL, "a bitmap of the frame");
    if (!bitmap) return;
    /* GetObject fills a whole DIBSECTION only for a bitmap made as a DIB section; for another kind
       it returns the smaller size of a BITMAP. */
    expect(GetObject(bitmap, sizeof section, &section) == sizeof section, "GetObject fills a DIBSECTION");
    expect(section.dsBmih.biSize == sizeof(BITMAPINFOHEADER), "header size");
    expect(section.dsBmih.biWidth == kWidth && section.dsBmih.biHeight == kHeight, "bottom-up, frame size");
    expect(section.dsBmih.biBitCount == 24 && section.dsBmih.biPlanes == 1, "24 bits, one plane");
    expect(section.dsBmih.biCompression == BI_RGB, "uncompressed");
    expect(section.dsBm.bmWidthBytes == (LONG)rowBytes, "rows padded to 4 bytes");
    bits = (const unsigned char*)section.dsBm.bmBits;
    expect(bits != NULL, "pixels reachable");
    if (bits)
        for (y = 0; y < kHeight; ++y)
            for (x = 0; x < kWidth; ++x) {
                unsigned char want[3];
                /* Row y = 0 of the picture is the last in memory, as in writeFrame. */
                const unsigned char* got = bits + rowBytes * (kHeight - 1 - y) + x * 3;
                pixelOf(f, x, y, want);
                /* Pixels are counted and judged once, so a bad frame gives one failure and not up
                   to 3072. */
                if (memcmp(got, want, 3) != 0) ++wrong;
            }
    if (wrong) printf("frame %d: %d pixels differ\n", f, wrong);
    expect(wrong == 0, "every pixel of the frame in the bitmap");
    /* The bitmap belongs to the caller, so it is deleted here, after the last look at its bits. */
    expect(DeleteObject(bitmap) != 0, "the caller deletes the bitmap");
}

int main(void) {
    char folder[MAX_PATH];
    HMODULE vexa;
    FILE* config;
    int i, f, width = 0, height = 0, played = 0, idle = 0;
    /* EXPORT refers to this array by name, so the macro works only where byOrdinal is in scope. */
    FARPROC byOrdinal[kExportCount];

    /* Before changing folder: the DLL sits beside this program. */
    vexa = LoadLibraryA("vexa.dll");
    expect(vexa != NULL, "LoadLibrary finds vexa.dll");
    if (!vexa) return 1;
    for (i = 0; i < kExportCount; ++i) {
        FARPROC byName = GetProcAddress(vexa, kExports[i]);
        byOrdinal[i] = GetProcAddress(vexa, MAKEINTRESOURCEA(i + 1));
        if (!byName || byName != byOrdinal[i]) printf("FAILED: ordinal %d is not %s\n", i + 1, kExports[i]);
        /* Both lookups must succeed and give the same address; two null results would be equal
           too, hence the separate test of byName. */
        failures += !byName || byName != byOrdinal[i];
    }
    expect(GetProcAddress(vexa, MAKEINTRESOURCEA(kExportCount + 1)) == NULL, "no ordinal after the last export");
    /* With a wrong ordinal the calls below would reach a function of another type, so nothing is
       called. */
    if (failures) return 1;

    expect(enterScratchFolder(folder, sizeof folder), "a scratch folder");
    expect(CreateDirectoryA("frames", NULL) != 0, "frames folder");
    for (f = 0; f < kFrames; ++f) expect(writeFrame(f), "recording frame written");
    config = fopen("WDM_camera_flipV.xml", "w");
    expect(config != NULL, "video configuration written");
    if (!config) return 1;
    /* fputs writes %04d as it stands, where fprintf would take it as a conversion. */
    fputs(
        "<?xml version=\"1.0\"?>\n<opencv_storage>\n<source>\"frames/%04d.bmp\"</source>\n"
        "<loop>0</loop>\n</opencv_storage>\n",
        config);
    /* Closed before the library reads it, so that the buffered text is on disk. */
    fclose(config);

    {
        VexaHandle tracker = EXPORT(CreateFn, 0)();
        expect(tracker != NULL, "VexaCreate (ordinal 1)");
        expect(EXPORT(InitializeFn, 2)(tracker, VEXA_BACKEND_VIDEO, 0, 0) == 0, "back-end 1 opens");
        EXPORT(FrameSizeFn, 4)(tracker, &width, &height);
        expect(width == kWidth && height == kHeight, "camera size of the recording");
        /* The stream ends after the last frame; a few empty calls show it. */
        while (played <= kFrames && idle < 50) {
            if (EXPORT(CaptureFn, 3)(tracker, kWidth, kHeight) == 1) {
                /* Only 50 calls in a row without a frame end the loop, so a pause between frames
                   does not. */
                idle = 0;
                if (played < kFrames) checkBitmap(EXPORT(WindowsPictureFn, 6)(tracker, VEXA_PICTURE_FRAME, 0), played);
                /* Counting may reach kFrames + 1, which is how a frame too many is found; such a
                   frame is not compared. */
                ++played;
            } else {
                ++idle;
            }
        }
        expect(played == kFrames, "every recorded frame played, in order, and no more");
        /* The tracker is destroyed while the DLL is still loaded, since this call runs code inside
           it. */
        EXPORT(DestroyFn, 1)(tracker);
    }
    FreeLibrary(vexa);
    leaveScratchFolder(folder);
    printf("%d frames played, %s\n", played, failures ? "FAILED" : "passed");
    return failures == 0 ? 0 : 1;
}
