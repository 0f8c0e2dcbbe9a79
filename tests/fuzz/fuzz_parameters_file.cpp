// SPDX-License-Identifier: MIT
// A parameters file as VexaGetParameters reads it and VexaSaveParameters rewrites it.
#include "FuzzSupport.h"
#include "Tracker.h"

#include <fstream>
#include <iterator>

namespace {

// Binary mode keeps the bytes as they are, so that an untouched file compares equal.
std::string contents(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vexa::fuzz::workFolder();
    return 0;
}

// Reads, saves and reads again through one file: any contents must be accepted, a slot outside 0
// to 3 must leave the file byte for byte as it was, and a valid slot must give back the six saved
// values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexa::fuzz::Input in(data, size);
    const int slot = in.within(-1, 4);
    // The value has 16 bits, so even -32768 can be negated in an int.
    const int value = in.word();
    const std::string original = in.rest();
    vexa::fuzz::writeBytes("params.txt", original);
    vexa::Tracker tracker;
    int v[6] = {0, 0, 0, 0, 0, 0};
    if (tracker.GetParameters("params.txt", slot, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 0) __builtin_trap();
    if (tracker.SaveParameters("params.txt", slot, value, -value, 0, 1, value, 2) != 0) __builtin_trap();
    if (slot < 0 || slot > 3) {
        if (contents("params.txt") != original) __builtin_trap();
        return 0;
    }
    if (tracker.GetParameters("params.txt", slot, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 0) __builtin_trap();
    // Lines longer than one read are read in pieces; the round trip holds for the others.
    size_t start = 0;
    for (int line = 0; line < slot; ++line) {
        const size_t end = original.find('\n', start);
        if ((end == std::string::npos ? original.size() : end) - start > 253) return 0;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const int expected[6] = {value, -value, 0, 1, value, 2};
    for (int i = 0; i < 6; ++i)
        if (v[i] != expected[i]) __builtin_trap();
    return 0;
}
