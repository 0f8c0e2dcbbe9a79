// SPDX-License-Identifier: MIT
#pragma once

#include "../common/ScratchPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vexa::fuzz {

// Reads small integers off the input, then zeros once it runs out.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int16_t word() { return static_cast<int16_t>(byte() | (byte() << 8)); }
    // An integer in [low, high], or one of the values just outside it now and then.
    int within(int low, int high) {
        const uint8_t pick = byte();
        if (pick == 255) return low - 1;
        if (pick == 254) return high + 1;
        const int span = high - low + 1;
        return low + static_cast<int>((static_cast<unsigned>(pick) << 8 | byte()) % static_cast<unsigned>(span));
    }
    std::string rest() {
        std::string text(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
        at_ = size_;
        return text;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A private working folder for the whole fuzzing run.
inline const std::filesystem::path& workFolder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path made = makeUniqueFolder(std::filesystem::temp_directory_path(), "vexa-fuzz-");
        if (made.empty()) std::abort();  // nowhere to work
        std::filesystem::current_path(made);
        return made;
    }();
    return folder;
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vexa::fuzz
