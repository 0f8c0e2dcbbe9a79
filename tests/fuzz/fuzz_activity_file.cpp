// SPDX-License-Identifier: MIT
// The player's reader of "game": any bytes give an activity or one message naming a line, never a
// crash, a hang or a reading that breaks the limits the player relies on.
#include "ActivityFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Readings are scored by what the paths look like, so that every way of choosing is taken.
    const auto score = [](const std::string& picture, const std::string& effect) {
        return static_cast<int>(picture.size() % 3 + effect.size() % 2);
    };
    player::Activity activity;
    player::ReadError error;
    if (!player::parseActivity(bytes, activity, error, score)) {
        if (error.line < 1 || error.message.rfind("expected ", 0) != 0) std::abort();
        if (player::describe(error, "game").empty()) std::abort();
        return 0;
    }
    if (activity.levels.empty() || activity.levels.size() > player::kMostLevels) std::abort();
    size_t lines = 0;
    for (const player::Level& level : activity.levels) {
        if (level.shown < 1 || level.timeMs < 0 || level.minutes < 0 || level.seconds < 0) std::abort();
        for (const player::ElementLine& element : level.elements) {
            if (element.speed < -9 || element.speed > 9) std::abort();
            if (static_cast<int>(element.action) < 0 || static_cast<int>(element.action) > 3) std::abort();
            if (element.line <= level.line) std::abort();
        }
        lines += level.elements.size();
    }
    if (lines > player::kMostElementLines) std::abort();
    return 0;
}
