// SPDX-License-Identifier: MIT
#include "vexa_bitmap.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

// Keeps 24-bit bitmaps in ordinary process memory behind GDI-style calls. CreateDIBSection puts a
// header and its pixel rows into one object whose address is the handle, and the other calls work
// on that object directly. The pixel vector keeps its size after creation, so the addresses given
// out through bits and bmBits hold until DeleteObject.
struct VexaBitmapObject {
    BITMAPINFOHEADER header;
    std::vector<BYTE> pixels;
};

namespace {

// In 64 bits, so that no width or height wraps a byte count.
constexpr uint64_t rowBytes(LONG width, WORD bitCount) {
    // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
    // words, so 12 bytes.
    return ((static_cast<uint64_t>(static_cast<DWORD>(width)) * bitCount + 31) / 32) * 4;
}

uint64_t absolute(LONG value) {
    // Widened before negating, since the lowest LONG has no positive 32-bit counterpart.
    return static_cast<uint64_t>(value < 0 ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
}

// As on Windows, a bitmap's bytes must fit the signed 32-bit sizes of its header.
constexpr uint64_t kLargestBitmapBytes = 0x7fffffff;

}  // namespace

extern "C" {

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS) return nullptr;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biWidth <= 0 || header.biHeight == 0 ||
        header.biPlanes != 1 || header.biBitCount != 24 || header.biCompression != BI_RGB)
        return nullptr;
    const uint64_t bytes = rowBytes(header.biWidth, 24) * absolute(header.biHeight);
    if (bytes > kLargestBitmapBytes) return nullptr;
    auto* bitmap = new (std::nothrow) VexaBitmapObject;
    if (!bitmap) return nullptr;
    bitmap->header = header;
    // A caller's header may be larger, but only these fields were copied.
    bitmap->header.biSize = sizeof(BITMAPINFOHEADER);
    // A failed allocation must end as null, not as an exception leaving a C function.
    try {
        bitmap->pixels.assign(static_cast<size_t>(bytes), 0);
    } catch (...) {
        delete bitmap;
        return nullptr;
    }
    if (bits) *bits = bitmap->pixels.data();
    return bitmap;
}

LONG SetBitmapBits(HBITMAP bitmap, DWORD count, const void* bits) {
    if (!bitmap || !bits) return 0;
    const size_t copied = count < bitmap->pixels.size() ? count : bitmap->pixels.size();
    std::memcpy(bitmap->pixels.data(), bits, copied);
    return static_cast<LONG>(copied);
}

int GetObject(HGDIOBJ object, int size, void* out) {
    auto* bitmap = static_cast<VexaBitmapObject*>(object);
    if (!bitmap || !out) return 0;
    BITMAP bm{};
    bm.bmWidth = bitmap->header.biWidth;
    // A biHeight of -240 gives 240 here; dsBmih keeps the sign.
    bm.bmHeight = absolute(bitmap->header.biHeight);
    bm.bmWidthBytes = static_cast<LONG>(rowBytes(bitmap->header.biWidth, bitmap->header.biBitCount));
    bm.bmPlanes = 1;
    bm.bmBitsPixel = bitmap->header.biBitCount;
    bm.bmBits = bitmap->pixels.data();
    // The exact size selects the structure; any other size writes nothing and returns 0.
    if (size == static_cast<int>(sizeof(DIBSECTION))) {
        DIBSECTION section{};
        section.dsBm = bm;
        section.dsBmih = bitmap->header;
        std::memcpy(out, &section, sizeof section);
        return sizeof section;
    }
    if (size == static_cast<int>(sizeof(BITMAP))) {
        std::memcpy(out, &bm, sizeof bm);
        return sizeof bm;
    }
    return 0;
}

BOOL DeleteObject(HGDIOBJ object) {
    if (!object) return 0;
    delete static_cast<VexaBitmapObject*>(object);
    return 1;
}

}  // extern "C"
