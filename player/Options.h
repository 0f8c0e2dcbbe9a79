// SPDX-License-Identifier: MIT
#ifndef VEXA_PLAYER_OPTIONS_H
#define VEXA_PLAYER_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace player {

struct Screenshot {
    int frame = 0;
    std::string file;
};

struct Options {
    std::string game = "game";
    std::string video;      // empty: the webcam
    bool loop = false;      // play the recording again when it ends
    bool headless = false;  // no window, no sound device
    int stepMs = 0;         // 0: the wall clock
    int frames = 0;         // 0: until the window closes (headless: until the game or the recording ends)
    bool seeded = false;
    std::uint64_t seed = 0;
    std::string events;  // CSV of what happened
    std::vector<Screenshot> screenshots;
    bool colour = false;      // hits by a calibrated colour instead of motion
    std::string newActivity;  // make this folder and end
    bool help = false;
};

// Empty when the command line is understood; otherwise one line saying what is wrong.
std::string parseOptions(int argc, char** argv, Options& options);

const char* usage();

}  // namespace player

#endif
