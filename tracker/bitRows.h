// SPDX-License-Identifier: MIT
#pragma once

// Rows of a picture as bits, 64 columns a word (bit i of word w is column
// 64 w + i), and where their runs start and end.
#include <cstdint>

namespace vexa::bitRows {

// Without a popcount instruction in the baseline, the compiler's builtin is a call.
inline int count(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ULL);
    v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((v * 0x0101010101010101ULL) >> 56);
}

// Appends the columns where a word's bits change, x being its first column and
// carry the previous word's last bit. Four at a time without a branch between
// them: the buffer has room for three more than a row's edges. kPopcount only
// where the code is built for processors that count bits themselves.
template <bool kPopcount>
inline void addEdges(uint64_t word, int x, uint64_t& carry, int* edges, int& count) {
    uint64_t changes = word ^ ((word << 1) | carry);
    carry = word >> 63;
    if (!changes) return;
    const int found = kPopcount ? __builtin_popcountll(changes) : bitRows::count(changes);
    int* out = edges + count;
    for (int i = 0; i < found; i += 4) {
        out[i] = x + __builtin_ctzll(changes);
        changes &= changes - 1;
        out[i + 1] = x + __builtin_ctzll(changes | (uint64_t{1} << 63));
        changes &= changes - 1;
        out[i + 2] = x + __builtin_ctzll(changes | (uint64_t{1} << 63));
        changes &= changes - 1;
        out[i + 3] = x + __builtin_ctzll(changes | (uint64_t{1} << 63));
        changes &= changes - 1;
    }
    count += found;
}

// Every edge of words of bits, from background; returns their count.
template <bool kPopcount>
inline int edgesOf(const uint64_t* bits, int words, int* edges) {
    int count = 0;
    uint64_t carry = 0;
    for (int word = 0; word < words; ++word) addEdges<kPopcount>(bits[word], word << 6, carry, edges, count);
    return count;
}

}  // namespace vexa::bitRows
