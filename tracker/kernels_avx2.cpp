// Built with -mavx2 and run only where the processor has it. OpenCV's headers
// give code outside OpenCV only its baseline vectors, so the 256-bit set is
// asked for here, in its own namespace of the vector helpers.
#define CV_CPU_DISPATCH_MODE AVX2
#define CV_AVX2 1
#define CV_AVX 1
#define CV_FMA3 1
#define CV_POPCNT 1
#define CV_SSE4_2 1
#define CV_SSE4_1 1
#define CV_SSSE3 1
#define CV_SSE3 1
#include <immintrin.h>

#include "kernels.h"
#include "simd.h"

namespace vexa::kernels {

#if CV_SIMD256
int projectRowWide(const unsigned char* hsv, unsigned char* mask, unsigned char* projection, int cols,
                   const int low[3], const int high[3], const HueRun* runs, int runCount) {
    const cv::v_uint8x32 lowH = cv::v256_setall_u8(static_cast<uchar>(low[0]));
    const cv::v_uint8x32 highH = cv::v256_setall_u8(static_cast<uchar>(high[0]));
    const cv::v_uint8x32 lowS = cv::v256_setall_u8(static_cast<uchar>(low[1]));
    const cv::v_uint8x32 highS = cv::v256_setall_u8(static_cast<uchar>(high[1]));
    const cv::v_uint8x32 lowV = cv::v256_setall_u8(static_cast<uchar>(low[2]));
    const cv::v_uint8x32 highV = cv::v256_setall_u8(static_cast<uchar>(high[2]));
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        cv::v_uint8x32 h, s, v;
        cv::v_load_deinterleave(hsv + 3 * x, h, s, v);
        const cv::v_uint8x32 in = cv::v_and(cv::v_and(cv::v_and(cv::v_ge(h, lowH), cv::v_le(h, highH)),
                                                      cv::v_and(cv::v_ge(s, lowS), cv::v_le(s, highS))),
                                            cv::v_and(cv::v_ge(v, lowV), cv::v_le(v, highV)));
        cv::v_uint8x32 value = cv::v256_setzero_u8();
        for (int r = 0; r < runCount; ++r) {
            const cv::v_uint8x32 first = cv::v256_setall_u8(static_cast<uchar>(runs[r].first));
            const cv::v_uint8x32 last = cv::v256_setall_u8(static_cast<uchar>(runs[r].last));
            value = cv::v_or(value, cv::v_and(cv::v_and(cv::v_ge(h, first), cv::v_le(h, last)),
                                              cv::v256_setall_u8(runs[r].value)));
        }
        cv::v_store(mask + x, in);
        cv::v_store(projection + x, cv::v_and(value, in));
    }
    return x;
}

int greyToColourWide(const unsigned char* grey, unsigned char* colour, int cols) {
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        const cv::v_uint8x32 level = cv::v256_load(grey + x);
        cv::v_store_interleave(colour + 3 * x, level, level, level);
    }
    return x;
}

int firstChannelWide(const unsigned char* pixels, unsigned char* channel, int cols) {
    int x = 0;
    for (; x + 32 <= cols; x += 32) {
        cv::v_uint8x32 a, b, c;
        cv::v_load_deinterleave(pixels + 3 * x, a, b, c);
        cv::v_store(channel + x, a);
    }
    return x;
}
#else
#error "256-bit vectors asked for but not given"
#endif

}  // namespace vexa::kernels
