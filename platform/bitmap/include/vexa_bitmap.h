/* SPDX-License-Identifier: MIT */
/* Device-independent bitmaps for systems without the Windows GDI.
 * The types and calls have the layout and meaning a Windows player expects,
 * so the same player code reads a bitmap from the library on both systems. */
#ifndef VEXA_BITMAP_H
#define VEXA_BITMAP_H

#ifdef _WIN32
#include <windows.h>
#else
#include <stdint.h>

#if defined(VEXA_BITMAP_BUILDING)
#define VEXA_BITMAP_API __attribute__((visibility("default")))
#else
#define VEXA_BITMAP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int BOOL;
typedef unsigned int UINT;
typedef void* HANDLE;
typedef void* HDC;
typedef void* HGDIOBJ;
/* Declared the same way in vexa.h; C99 allows a typedef only once. */
#ifndef VEXA_HBITMAP_DECLARED
#define VEXA_HBITMAP_DECLARED
typedef struct VexaBitmapObject* HBITMAP;
#endif

#define DIB_RGB_COLORS 0
#define BI_RGB 0

/* 40 bytes, as in a .bmp file. */
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; /* positive: bottom-up, the last picture row comes first */
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO;

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
} BITMAP;

typedef struct tagDIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
} DIBSECTION;

/* A new bitmap of the header's size and depth (24 bits only), its pixels zeroed;
 * *bits receives the address of its pixel rows. Null when the header is refused. */
VEXA_BITMAP_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                         DWORD offset);
/* Copies up to count bytes into the bitmap's pixel memory from its start; returns the bytes copied. */
VEXA_BITMAP_API LONG SetBitmapBits(HBITMAP bitmap, DWORD count, const void* bits);
/* Fills a BITMAP (size sizeof(BITMAP)) or a DIBSECTION (size sizeof(DIBSECTION)); returns the bytes written, 0 on
 * failure. */
VEXA_BITMAP_API int GetObject(HGDIOBJ object, int size, void* out);
/* Releases a bitmap; returns non-zero on success. */
VEXA_BITMAP_API BOOL DeleteObject(HGDIOBJ object);

#ifdef __cplusplus
}
#endif
#endif /* _WIN32 */
#endif /* VEXA_BITMAP_H */
