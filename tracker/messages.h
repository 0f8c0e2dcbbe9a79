// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>

namespace vexa {

// Messages reach the player's standard output at once, even when it is a pipe.
template <typename... Args>
void say(const char* format, Args... args) {
    std::printf(format, args...);
    std::fflush(stdout);
}

inline void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace vexa
