// SPDX-License-Identifier: MIT
// Built with -msse4.1 and reached only through the tables of the tiers that
// have SSSE3's byte shuffle (the 128-bit and the 256-bit one).
#include <immintrin.h>

#include "resize.h"

namespace vexa::resize {

void groupsRow(const unsigned char* in, unsigned char* out, const Group* groups, int count, const unsigned char* next) {
    for (int g = 0; g < count; ++g) {
        const Group& group = groups[g];
        if (next) _mm_prefetch(reinterpret_cast<const char*>(next + group.from), _MM_HINT_NTA);
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + group.from));
        const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group.shuffle));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + group.to), _mm_shuffle_epi8(pixels, order));
    }
}

void dropFourthRow(const unsigned char* in, unsigned char* out, int cols) {
    // Each load's four pixels to its first twelve bytes; four loads make three stores.
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 16 <= cols; x += 16) {
        const unsigned char* from = in + 4 * x;
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), order);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)), order);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32)), order);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48)), order);
        __m128i* to = reinterpret_cast<__m128i*>(out + 3 * x);
        _mm_storeu_si128(to, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(to + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(to + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    for (; x < cols; ++x) {
        out[3 * x] = in[4 * x];
        out[3 * x + 1] = in[4 * x + 1];
        out[3 * x + 2] = in[4 * x + 2];
    }
}

}  // namespace vexa::resize
