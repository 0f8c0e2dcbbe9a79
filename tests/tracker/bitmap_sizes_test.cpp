// SPDX-License-Identifier: MIT
// Bitmap sizes of the window system's stand-in, which players call too.
#include "vexa_bitmap.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Asks CreateDIBSection for 24-bit bitmaps of one size per case and checks that it either gives a
// bitmap whose described rows match, with memory up to the last byte, or refuses and clears the
// pixel pointer. The expected row length in each case also chooses the branch: 0 stands for a
// refusal.
struct BitmapSize {
    const char* name;
    LONG width, height;
    DWORD rowBytes;  // 0: refused
};

class BitmapOfSize : public testing::TestWithParam<BitmapSize> {};

TEST_P(BitmapOfSize, HoldsItsRowsOrIsRefused) {
    const BitmapSize& size = GetParam();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size.width;
    info.bmiHeader.biHeight = size.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // Starts as a valid address that is not null, so the null expected after a refusal can only
    // have been written by the call.
    void* bits = &info;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (size.rowBytes == 0) {
        EXPECT_EQ(bitmap, nullptr) << size.name;
        EXPECT_EQ(bits, nullptr) << size.name;
        return;
    }
    ASSERT_NE(bitmap, nullptr) << size.name;
    BITMAP described{};
    ASSERT_EQ(GetObject(bitmap, sizeof described, &described), static_cast<int>(sizeof described));
    // Rows are padded to a multiple of 4 bytes: 7 pixels take 21 bytes and a row takes 24.
    EXPECT_EQ(described.bmWidthBytes, static_cast<LONG>(size.rowBytes)) << size.name;
    // A negative height asks for the top row first; the description still gives it as positive, so
    // -3 reads as 3.
    EXPECT_EQ(described.bmHeight, size.height < 0 ? -size.height : size.height) << size.name;
    // Every row is there to be written.
    const size_t bytes = static_cast<size_t>(size.rowBytes) * described.bmHeight;
    static_cast<unsigned char*>(bits)[bytes - 1] = 1;
    EXPECT_EQ(DeleteObject(bitmap), 1);
}

// 178,956,971 x 24 bits is 2^32 + 8: a row size computed in 32 bits wraps to 4 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, BitmapOfSize,
                         testing::Values(BitmapSize{"Small", 7, 3, 24}, BitmapSize{"TopDown", 7, -3, 24},
                                         BitmapSize{"WidestWorkingFrame", 8192, 2, 24576},
                                         BitmapSize{"WrappingRow", 178956971, 4, 0},
                                         BitmapSize{"LargestWidth", INT_MAX, 1, 0},
                                         BitmapSize{"SmallestHeight", 1, INT_MIN, 0},
                                         BitmapSize{"LargestHeight", 1000, INT_MAX, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
