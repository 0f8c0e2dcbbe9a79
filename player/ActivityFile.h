// SPDX-License-Identifier: MIT
#ifndef VEXA_PLAYER_ACTIVITYFILE_H
#define VEXA_PLAYER_ACTIVITYFILE_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace player {

// The codes tovel writes.
enum class Movement { Vertical = 0, Horizontal = 1, Static = 2 };
enum class Action { Count = 0, Live = 1, FlipV = 2, FlipH = 3 };

struct ElementLine {
    Movement movement = Movement::Static;
    int quantity = 0;
    std::string picture;  // as stored: shortened, in the system code page
    int speed = 0;
    Action action = Action::Count;
    std::string effect;
    int x = 0;
    int y = 0;
    int line = 0;  // line number in the file, for messages
};

struct Level {
    int minutes = 0;
    int seconds = 0;
    int shown = 1;
    int timeMs = 0;
    std::string music;
    std::vector<ElementLine> elements;
    int line = 0;  // of its count line
};

struct Activity {
    std::string author;
    std::string title;
    std::string menuMusic;
    std::vector<Level> levels;
};

struct ReadError {
    int line = 0;         // 0: the file as a whole
    std::string message;  // "expected ..., found ..."
};

// Scores one reading of an element line whose picture folder and sound effect are ambiguous; the
// highest score wins, the leftmost reading on a tie. Without a scorer the leftmost reading wins.
using ReadingScore = std::function<int(const std::string& picture, const std::string& effect)>;

constexpr int kMostLevels = 3;
constexpr int kMostElementLines = 30;
// Far longer than any path a file chooser gives, short enough that a stray binary file is refused
// before it costs memory.
constexpr std::size_t kLongestLine = 32 * 1024;
// Any file that holds only lines the parser can accept is shorter than this.
constexpr std::size_t kLargestFile = (3 + kMostLevels * (kMostElementLines + 3)) * (kLongestLine + 2) + 1;

bool parseActivity(std::string_view bytes, Activity& activity, ReadError& error, const ReadingScore& score = {});

// Reads at most kLargestFile bytes, so that a huge file is refused at its first bad line.
bool readActivityFile(const std::string& path, Activity& activity, ReadError& error, const ReadingScore& score = {});

// "NAME: line N: MESSAGE", or "NAME: MESSAGE" for the file as a whole.
std::string describe(const ReadError& error, const std::string& name);

}  // namespace player

#endif
