// SPDX-License-Identifier: MIT
#include "Options.h"

#include <cerrno>
#include <cstdlib>

namespace player {

namespace {

// Turns the command line into an Options struct and holds the help text. parseOptions() goes
// through the arguments once from left to right, and numbers pass through readWhole(), which takes
// plain digits within a range. The first problem ends the reading and comes back as a sentence,
// with the options before it already stored.
bool readWhole(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty() || text.size() > 19) return false;
    // strtoll alone would take leading blanks and a sign, and would read 12x as 12.
    for (char c : text)
        if (c < '0' || c > '9') return false;
    // Nineteen digits can still exceed 9223372036854775807. strtoll then sets errno, but it does
    // not clear it on success, so it is cleared here.
    errno = 0;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0 && value >= low && value <= high;
}

}  // namespace

const char* usage() {
    // The text contains a per cent sign in frame%04d.png: print it as plain text, not as a format
    // string.
    return "usage: vexa-player [options]\n"
           "Plays the activity in the file \"game\" of the working folder in front of the webcam.\n"
           "  --game FILE          the activity file to play (default: game)\n"
           "  --video FILE         a recording (or numbered pictures, frame%04d.png) instead of the webcam\n"
           "  --loop               play the recording again whenever it ends\n"
           "  --colour             hits by a coloured object shown first in the calibration box, not by motion\n"
           "  --new-activity DIR   make an activity folder with the player, pictures and sounds, then end\n"
           "  --headless           no window and no sound device\n"
           "  --step MS            each frame lasts MS milliseconds of game time (default: the clock)\n"
           "  --frames N           end after N frames\n"
           "  --seed N             the order in which elements appear (default: new every run)\n"
           "  --events FILE        write frame,ms,level,element,event lines to FILE\n"
           "  --screenshot N:FILE  save the picture of frame N as PNG (repeatable)\n"
           "Keys: Escape ends, any other key starts the game on the title and end screens.\n";
}

std::string parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so --game --loop
        // names a file called --loop. At the end of the line it returns false and leaves out
        // unchanged.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        long long number = 0;
        if (option == "--help" || option == "-h") {
            // Only noted; the reading goes on, and a later mistake is still returned.
            options.help = true;
        } else if (option == "--headless") {
            options.headless = true;
        } else if (option == "--loop") {
            options.loop = true;
        } else if (option == "--colour" || option == "--color") {
            options.colour = true;
        } else if (option == "--game") {
            if (!value(options.game) || options.game.empty()) return "--game needs a file";
        } else if (option == "--video") {
            // An empty name is refused because an empty field means the webcam. If the option is
            // repeated, the last one counts.
            if (!value(options.video) || options.video.empty()) return "--video needs a recording";
        } else if (option == "--events") {
            if (!value(options.events) || options.events.empty()) return "--events needs a file";
        } else if (option == "--new-activity") {
            if (!value(options.newActivity) || options.newActivity.empty()) return "--new-activity needs a folder";
        } else if (option == "--step") {
            // From 1, since a stepMs of 0 stands for the wall clock.
            if (!value(text) || !readWhole(text, 1, 1000, number))
                return "--step needs a number of milliseconds from 1 to 1000";
            options.stepMs = static_cast<int>(number);
        } else if (option == "--frames") {
            // From 1, since 0 stands for no limit; the upper end still fits an int.
            if (!value(text) || !readWhole(text, 1, 1000000000, number))
                return "--frames needs a number from 1 to 1000000000";
            options.frames = static_cast<int>(number);
        } else if (option == "--seed") {
            if (!value(text) || !readWhole(text, 0, 999999999999999999LL, number)) return "--seed needs a whole number";
            // Kept apart from the number because 0 is a valid seed.
            options.seeded = true;
            options.seed = static_cast<std::uint64_t>(number);
        } else if (option == "--screenshot") {
            const bool given = value(text);
            // The first colon divides, so the file name may hold more of them: 30:C:/title.png is
            // frame 30 and C:/title.png. A missing value leaves text empty and finds no colon.
            const std::size_t colon = text.find(':');
            if (!given || colon == std::string::npos || colon + 1 == text.size() ||
                !readWhole(text.substr(0, colon), 0, 1000000000, number))
                return "--screenshot needs FRAME:FILE, for example 30:title.png";
            options.screenshots.push_back(Screenshot{static_cast<int>(number), text.substr(colon + 1)});
        } else {
            return "unknown option " + option;
        }
    }
    return std::string();
}

}  // namespace player
