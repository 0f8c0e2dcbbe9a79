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

}  // namespace vexa::resize
