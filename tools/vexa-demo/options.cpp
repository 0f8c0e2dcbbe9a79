// SPDX-License-Identifier: MIT
#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace demo {

namespace {

// Strict decimal parse: the whole text must be one number, so "12px" and "" both fail, while a
// leading sign or leading blanks pass because strtol takes them. On failure value keeps what it
// held.
bool toInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a leftover error from an earlier call
    // would make a good number fail.
    errno = 0;
    long parsed = std::strtol(text.c_str(), &end, 10);
    // The test on *end rejects trailing characters as well as text with no digits at all. The
    // limits of one million either way, both included, make the cast to int lossless and leave
    // room for small sums such as blobMin + 1.
    if (errno != 0 || *end != '\0' || parsed < -1000000 || parsed > 1000000) return false;
    value = static_cast<int>(parsed);
    return true;
}

// "AxB" with a given separator, both parts integers.
bool toPair(const std::string& text, char separator, int& first, int& second) {
    // Splits at the first separator only, so "4x3x2" gives "4" and "3x2", and the second part then
    // fails in toInt. The parts are parsed in order, so first may already be written when the
    // second fails.
    auto at = text.find(separator);
    if (at == std::string::npos) return false;
    return toInt(text.substr(0, at), first) && toInt(text.substr(at + 1), second);
}

// The quotes keep an empty or blank value visible in an error message.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// The defaults and ranges in this text are typed by hand, so a change to a limit in parseOptions
// has to be repeated here. The result is a string literal, which the caller must not free.
const char* usage() {
    return "Usage: vexa-demo [options] [INPUT]\n"
           "Plays INPUT through libvexa as a game would and writes what it saw.\n"
           "INPUT is a video file, an image sequence such as frames/%04d.png, or a camera\n"
           "index; without it the demo renders its own 10-second scene with two balls.\n"
           "\n"
           "  --out DIR              output folder (default demo-out)\n"
           "  --size WxH             working frame size (default 320x240)\n"
           "  --grid CxR             motion grid columns x rows (default 4x3)\n"
           "  --calibrate SLOT:X,Y   follow the colour at working-frame pixel X,Y of the first\n"
           "                         frame in slot 0..3 (repeatable; replaces the scene's own)\n"
           "  --frames N             stop after N frames (built-in scene: render N frames)\n"
           "  --min-saturation S     saturation floor of colour tracking (default 80)\n"
           "  --min-value V          value floor of colour tracking (default 80)\n"
           "  --blob MIN:MAX         blob width and height limits, exclusive, in working pixels\n"
           "                         (default for the scene: half to twice a ball; for other\n"
           "                         input: above a tenth of the frame, no upper limit)\n"
           "  --move-threshold T     grey-level change that counts as motion (default 30)\n"
           "  --keep-scene           keep the built-in scene's rendered frames (scene/)\n"
           "  --show                 show the annotated frames in a window while running\n"
           "  --help                 this text\n"
           "\n"
           "Outputs in the folder: annotated.avi, contact-sheet.png, tracking.csv, and for the\n"
           "built-in scene truth.csv; a summary goes to standard output.\n";
}

// Walks the arguments once from left to right and returns the message for the first problem, or
// nullopt when all are accepted. Options that are not given keep the values the caller passed in.
// Some branches parse straight into options, so after an error its contents may be half updated or
// out of range.
std::optional<std::string> parseOptions(int argc, char** argv, Options& options) {
    // A flag of its own, since an empty argument also counts as an input and options.input could
    // not show that.
    bool sawInput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option. A value may start with a dash: "--min-value -5" reaches the range check.
        auto value = [&](std::string& into) -> bool {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string text;
        static const char* const withValue[] = {"--out",       "--size",   "--grid",
                                                "--calibrate", "--frames", "--min-saturation",
                                                "--min-value", "--blob",   "--move-threshold"};
        // Catches a missing value before any branch runs, giving the same wording for each listed
        // option. A new option that takes a value belongs in this list too.
        for (const char* name : withValue)
            if (arg == name && i + 1 >= argc) return arg + " needs a value (try --help)";
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so a later bad argument still returns an error.
            options.help = true;
        } else if (arg == "--show") {
            options.show = true;
        } else if (arg == "--keep-scene") {
            options.keepScene = true;
        } else if (arg == "--out") {
            if (!value(text) || text.empty()) return "--out needs a folder";
            options.out = text;
        } else if (arg == "--size") {
            if (!value(text)) return "--size needs WxH";
            // Parsed into locals so that width and height change together, and only once both have
            // passed.
            int w = 0, h = 0;
            if (!toPair(text, 'x', w, h) || w < 16 || h < 16 || w > 640 || h > 480)
                return "bad --size " + quoted(text) + ": want WxH from 16x16 to 640x480";
            options.width = w;
            options.height = h;
        } else if (arg == "--grid") {
            if (!value(text)) return "--grid needs CxR";
            int c = 0, r = 0;
            if (!toPair(text, 'x', c, r) || c < 1 || r < 1 || c > 16 || r > 16)
                return "bad --grid " + quoted(text) + ": want CxR from 1x1 to 16x16";
            options.gridColumns = c;
            options.gridRows = r;
        } else if (arg == "--calibrate") {
            if (!value(text)) return "--calibrate needs SLOT:X,Y";
            CalibrationPoint point;
            // "2:10,20" splits at the colon into slot 2 and the pair 10 and 20.
            auto colon = text.find(':');
            if (colon == std::string::npos || !toInt(text.substr(0, colon), point.slot) ||
                !toPair(text.substr(colon + 1), ',', point.x, point.y))
                return "bad --calibrate " + quoted(text) + ": want SLOT:X,Y";
            if (point.slot < 0 || point.slot > 3) return "bad --calibrate " + quoted(text) + ": slot must be 0 to 3";
            // A repeated slot is an error rather than an override. The point is stored only after
            // this check.
            for (const auto& earlier : options.calibration)
                if (earlier.slot == point.slot)
                    return "bad --calibrate " + quoted(text) + ": slot " + std::to_string(point.slot) + " given twice";
            options.calibration.push_back(point);
        } else if (arg == "--frames") {
            if (!value(text) || !toInt(text, options.frames) || options.frames < 1)
                return "bad --frames " + quoted(text) + ": want a positive number";
        } else if (arg == "--min-saturation") {
            if (!value(text) || !toInt(text, options.minSaturation) || options.minSaturation < 0 ||
                options.minSaturation > 255)
                return "bad --min-saturation " + quoted(text) + ": want 0 to 255";
        } else if (arg == "--min-value") {
            if (!value(text) || !toInt(text, options.minValue) || options.minValue < 0 || options.minValue > 255)
                return "bad --min-value " + quoted(text) + ": want 0 to 255";
        } else if (arg == "--blob") {
            // Both limits are exclusive, so at least one whole number must lie between them: 5:7
            // admits 6, while 5:6 would admit nothing and is refused.
            if (!value(text) || !toPair(text, ':', options.blobMin, options.blobMax) || options.blobMin < 0 ||
                options.blobMax <= options.blobMin + 1)
                return "bad --blob " + quoted(text) + ": want MIN:MAX with 0 <= MIN < MAX - 1";
        } else if (arg == "--move-threshold") {
            if (!value(text) || !toInt(text, options.moveThreshold) || options.moveThreshold < 0 ||
                options.moveThreshold > 255)
                return "bad --move-threshold " + quoted(text) + ": want 0 to 255";
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Reached only when no known option matched. A lone "-" is too short for this branch
            // and is taken as the input.
            return "unknown option " + quoted(arg) + " (try --help)";
        } else {
            if (sawInput) return "more than one input: " + quoted(options.input) + " and " + quoted(arg);
            options.input = arg;
            sawInput = true;
        }
    }
    // Checked after the loop because --size may follow --calibrate, and the final frame size is
    // what counts. At width 320 the largest accepted x is 319. The message rebuilds the point from
    // its numbers, as the original text is not kept.
    for (const auto& point : options.calibration)
        if (point.x < 0 || point.x >= options.width || point.y < 1 || point.y >= options.height)
            return "bad --calibrate " +
                   quoted(std::to_string(point.slot) + ":" + std::to_string(point.x) + "," + std::to_string(point.y)) +
                   ": point outside the " + std::to_string(options.width) + "x" + std::to_string(options.height) +
                   " working frame";
    return std::nullopt;
}

}  // namespace demo
