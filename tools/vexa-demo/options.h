// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace demo {

struct CalibrationPoint {
    int slot = 0;
    int x = 0;  // working-frame pixels, y counted down from the first row
    int y = 0;
};

struct Options {
    std::string input;  // empty: the built-in scene
    std::string out = "demo-out";
    int width = 320;
    int height = 240;
    int gridColumns = 4;
    int gridRows = 3;
    int frames = 0;  // 0: the whole input (300 for the built-in scene and a camera)
    std::vector<CalibrationPoint> calibration;
    int minSaturation = 80;
    int minValue = 80;
    int blobMin = 0;  // 0: chosen from the input
    int blobMax = 0;
    int moveThreshold = 30;
    bool show = false;
    bool keepScene = false;
    bool help = false;
};

// Fills options from the command line, or returns the one-line reason it cannot.
std::optional<std::string> parseOptions(int argc, char** argv, Options& options);

const char* usage();

}  // namespace demo
