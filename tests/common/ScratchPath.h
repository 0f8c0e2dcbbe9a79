// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <stdlib.h>
#endif

// A new, empty folder named prefix plus a unique ending, inside parent; empty on failure.
inline std::string makeUniqueFolder(const std::filesystem::path& parent, const std::string& prefix) {
#ifdef _WIN32
    // No mkdtemp: create_directory refuses a name that exists, so the first free name wins.
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path = parent / (prefix + std::to_string(pick() % 1000000));
        std::error_code error;
        if (std::filesystem::create_directory(path, error)) return path.string();
    }
    return {};
#else
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
#endif
}
