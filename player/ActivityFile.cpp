// SPDX-License-Identifier: MIT
#include "ActivityFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace player {

namespace {

// Turns the bytes of an activity file into an Activity, or into one ReadError that says what was
// expected on which line. readActivityFile loads the bytes and parseActivity pulls lines from a
// Reader in file order: three header lines, then per level a count line, a level line, a music
// line and the element lines. The Reader holds the position, the line number and the caller's
// error, which its failures fill in. Numbers are checked against a Range before they are stored.
// Parsing stops at the first failure, and the activity then holds just the levels completed before
// it.
struct Range {
    long long low;
    long long high;
};

constexpr Range kMinutes{0, 9999};
constexpr Range kSeconds{0, 9999};
constexpr Range kShown{1, kMostElementLines};
// One hour in milliseconds is the upper end.
constexpr Range kTime{0, 3600000};
// The count covers the level line, the music line and the element lines, so 3 means one element
// and 32 means thirty.
constexpr Range kCount{3, kMostElementLines + 2};
constexpr Range kQuantity{-1000000, 1000000};
constexpr Range kSpeed{-9, 9};
// Any 32-bit number, as tovel takes them; the game keeps positions within a million pixels.
constexpr Range kPosition{-2147483648LL, 2147483647LL};
// Positions beyond this are pulled back to it, not refused: an x of 2000000 is stored as 1000000.
constexpr long long kFarthest = 1000000;

// Optional sign, then decimal digits and nothing else; false also outside the range.
bool readNumber(std::string_view text, Range range, long long& value) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    // An empty text or a lone sign has no digits. Ten digits hold any 32-bit number, and the cap
    // keeps the sum below from overflowing a long long. Leading zeros count towards the ten.
    if (at == text.size() || text.size() - at > 10) return false;
    long long read = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        read = read * 10 + (text[at] - '0');
    }
    // The value is written even when the range test then fails, so it may be used only after a
    // true result.
    value = negative ? -read : read;
    return value >= range.low && value <= range.high;
}

std::string rangeText(Range range) {
    return "a whole number from " + std::to_string(range.low) + " to " + std::to_string(range.high);
}

// The text as a message shows it: quoted, cut short, bytes that are not printable ASCII escaped.
std::string quoted(std::string_view text) {
    // The limit counts bytes of the input, not of the output: sixty escaped bytes come out as 240
    // characters.
    constexpr std::size_t kShown = 60;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        // Without the unsigned type a byte such as 0xE9 could be negative, pass for a control
        // character and print more than two hex digits.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += text.size() > kShown ? "\"..." : "\"";
    return out;
}

// Every single space cuts, so two spaces in a row give an empty item and an empty line gives one
// empty item. This lets an element line keep its place for an empty path, and lets joined()
// restore a path with its exact spacing.
std::vector<std::string_view> splitAtSpaces(std::string_view line) {
    std::vector<std::string_view> items;
    std::size_t from = 0;
    for (;;) {
        const std::size_t space = line.find(' ', from);
        if (space == std::string_view::npos) {
            items.push_back(line.substr(from));
            return items;
        }
        items.push_back(line.substr(from, space - from));
        from = space + 1;
    }
}

// Takes the items from first up to but not including end, and undoes splitAtSpaces for that
// stretch.
std::string joined(const std::vector<std::string_view>& items, std::size_t first, std::size_t end) {
    std::string text;
    for (std::size_t i = first; i < end; ++i) {
        if (i > first) text += ' ';
        text.append(items[i]);
    }
    return text;
}

// Hands out lines as views into the bytes, without copying. The bytes and the error must therefore
// outlive the reader, and a line that is to be kept must be copied into a string.
class Reader {
public:
    Reader(std::string_view bytes, ReadError& error) : bytes_(bytes), error_(error) {}

    // False at the end of the file or on a line that is not text; error() tells which.
    bool next(std::string_view& line, const std::string& expected) {
        ++number_;
        if (at_ >= bytes_.size()) {
            fail(expected + ", found the end of the file");
            // Sets the flag that noteAtEnd() asks for and returns false in one step.
            return !(endOfFile_ = true);
        }
        std::size_t end = bytes_.find('\n', at_);
        const bool lastLine = end == std::string_view::npos;
        if (lastLine) end = bytes_.size();
        line = bytes_.substr(at_, end - at_);
        at_ = lastLine ? bytes_.size() : end + 1;
        // Drops the carriage return of a Windows line ending before the length and control
        // character checks, which would otherwise refuse the line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kLongestLine)
            return fail(expected + ", found a line longer than " + std::to_string(kLongestLine) + " characters");
        for (std::size_t i = 0; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            // Bytes from 0x80 up pass, because stored paths are in the system code page and may
            // hold accented letters.
            if (c < 0x20 || c == 0x7F) {
                char code[8];
                std::snprintf(code, sizeof code, "0x%02X", c);
                return fail(expected + ", found the control character " + code + " at column " + std::to_string(i + 1) +
                            " (not a text file?)");
            }
        }
        return true;
    }

    // True when only empty lines are left.
    bool atEnd() const {
        // A line with even one space counts as content, so parseActivity goes on to read it as a
        // count line.
        for (std::size_t i = at_; i < bytes_.size(); ++i)
            if (bytes_[i] != '\r' && bytes_[i] != '\n') return false;
        return true;
    }

    int number() const { return number_; }

    // Adds to the message of the last failure.
    bool note(const std::string& text) {
        error_.message += text;
        return false;
    }
    // The same, only when the file ended too soon.
    bool noteAtEnd(const std::string& text) { return endOfFile_ ? note(text) : false; }

    bool fail(const std::string& message) {
        // Replaces any earlier message and takes the line read last, so a note has to be added
        // after this call, not before.
        error_.line = number_;
        error_.message = "expected " + message;
        return false;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    int number_ = 0;
    bool endOfFile_ = false;
    ReadError& error_;
};

// Splits the line at runs of blanks, unlike splitAtSpaces: the four items are numbers, so extra
// spacing carries no meaning.
bool readLevelLine(Reader& reader, std::string_view line, int levelNumber, Level& level) {
    const std::string what = "the level line of level " + std::to_string(levelNumber);
    std::vector<std::string_view> items;
    std::size_t from = 0;
    while (from < line.size()) {
        if (line[from] == ' ' || line[from] == '\t') {
            ++from;
            continue;
        }
        std::size_t end = from;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        items.push_back(line.substr(from, end - from));
        from = end;
    }
    if (items.size() != 4)
        return reader.fail(what + " (minutes, seconds, elements shown, time in ms: four numbers), found " +
                           quoted(line));
    struct Field {
        const char* name;
        Range range;
        // A reference into the level, so that the loop below stores straight into the right
        // member. The order of the table is the order of the numbers on the line.
        int& value;
    };
    const Field fields[] = {{"minutes", kMinutes, level.minutes},
                            {"seconds", kSeconds, level.seconds},
                            {"elements shown", kShown, level.shown},
                            {"time in ms", kTime, level.timeMs}};
    for (std::size_t i = 0; i < 4; ++i) {
        long long value = 0;
        if (!readNumber(items[i], fields[i].range, value))
            return reader.fail(std::string(fields[i].name) + " of level " + std::to_string(levelNumber) + " (" +
                               rangeText(fields[i].range) + "), found " + quoted(items[i]));
        // The cast loses nothing, since each range in the table fits an int.
        fields[i].value = static_cast<int>(value);
    }
    return true;
}

// Reads the fixed items from both ends of the line first, two at the front and two at the back,
// because the paths between them may hold spaces. What is left is then searched for the speed and
// action pair.
bool readElementLine(Reader& reader, std::string_view line, const std::string& what, ElementLine& element,
                     const ReadingScore& score) {
    const std::vector<std::string_view> items = splitAtSpaces(line);
    // Eight is the least even with both paths empty: "0 5  3 1  100 200" splits into eight items,
    // two of them empty.
    if (items.size() < 8)
        return reader.fail(what + " (type quantity picture speed action sound x y), found " + quoted(line));
    long long value = 0;
    if (!readNumber(items[0], Range{0, 2}, value))
        return reader.fail("the type code of " + what + " (0 Vertical, 1 Horitzontal or 2 Static), found " +
                           quoted(items[0]));
    // The range test comes first, so the cast yields one of the three named movements.
    element.movement = static_cast<Movement>(value);
    if (!readNumber(items[1], kQuantity, value))
        return reader.fail("the quantity of " + what + " (" + rangeText(kQuantity) + "), found " + quoted(items[1]));
    element.quantity = static_cast<int>(value);
    const std::size_t n = items.size();
    if (!readNumber(items[n - 2], kPosition, value))
        return reader.fail("x of " + what + ", the second last item (" + rangeText(kPosition) + "), found " +
                           quoted(items[n - 2]));
    element.x = static_cast<int>(std::clamp(value, -kFarthest, kFarthest));
    if (!readNumber(items[n - 1], kPosition, value))
        return reader.fail("y of " + what + ", the last item (" + rangeText(kPosition) + "), found " +
                           quoted(items[n - 1]));
    element.y = static_cast<int>(std::clamp(value, -kFarthest, kFarthest));

    // Paths may hold spaces: every place where a speed and an action code follow each other
    // between the picture folder and the sound effect is a reading.
    const std::size_t first = 2, end = n - 2;
    bool found = false;
    int best = 0;
    // Starts one item after the picture's first and stops while an item is left for the effect. In
    // "0 5 C:/my pics 3 1 a.wav 100 200" the item at 3 is "pics" and fails, and the one at 4 is
    // the speed, giving "C:/my pics" and "a.wav".
    for (std::size_t at = first + 1; at + 2 < end; ++at) {
        long long speed = 0, action = 0;
        if (!readNumber(items[at], kSpeed, speed) || !readNumber(items[at + 1], Range{0, 3}, action)) continue;
        std::string picture = joined(items, first, at);
        std::string effect = joined(items, at + 2, end);
        // An empty std::function throws when called, hence the test. Without a scorer all readings
        // get 0 and the first stays.
        const int points = score ? score(picture, effect) : 0;
        // Only a strictly higher score replaces a reading, which keeps the leftmost on a tie. In
        // "0 5 pic 3 1 2 a.wav 10 20" the readings are "pic" with "2 a.wav" and "pic 3" with
        // "a.wav", and the score decides. The test of found lets the first reading in whatever its
        // score.
        if (found && points <= best) continue;
        found = true;
        best = points;
        element.picture = std::move(picture);
        element.effect = std::move(effect);
        element.speed = static_cast<int>(speed);
        element.action = static_cast<Action>(action);
    }
    if (!found)
        return reader.fail("the speed (-9 to 9) and the action code (0 Count, 1 Live, 2 FlipV, 3 FlipH) of " + what +
                           " between its picture folder and its sound effect, found " + quoted(line));
    return true;
}

}  // namespace

// Clears the activity first, so nothing of an earlier parse remains. Text lines are taken as they
// stand and may be empty; whether the files they name exist is not checked here.
bool parseActivity(std::string_view bytes, Activity& activity, ReadError& error, const ReadingScore& score) {
    activity = Activity();
    Reader reader(bytes, error);
    std::string_view line;
    if (!reader.next(line, "the author line")) return false;
    activity.author = std::string(line);
    if (!reader.next(line, "the title picture line")) return false;
    activity.title = std::string(line);
    if (!reader.next(line, "the menu music line")) return false;
    activity.menuMusic = std::string(line);

    int elementLines = 0;
    std::string previousCount;
    // The first half demands at least one level, so a file that ends after its header fails on the
    // missing count line. After that, empty lines at the end are ignored.
    while (activity.levels.empty() || !reader.atEnd()) {
        const int levelNumber = static_cast<int>(activity.levels.size()) + 1;
        if (levelNumber > kMostLevels) {
            const std::string what =
                "the end of the file (an activity holds at most " + std::to_string(kMostLevels) + " levels)";
            // Content is left after the last permitted level. Both ways out are false: either the
            // line itself is bad, or it is quoted as the surplus one.
            return reader.next(line, what) && reader.fail(what + ", found " + quoted(line));
        }
        const std::string countWhat = "the count line of level " + std::to_string(levelNumber);
        if (!reader.next(line, countWhat)) return false;
        long long count = 0;
        // readNumber refuses an empty line, so line[0] is read only when there is a character.
        // Signs are refused here although readNumber takes them.
        if (!readNumber(line, kCount, count) || line[0] == '+' || line[0] == '-') {
            reader.fail(countWhat + " (the number of lines of the level that follow, " + std::to_string(kCount.low) +
                        " to " + std::to_string(kCount.high) + "), found " + quoted(line));
            // A wrong count in the level before shifts which line is read as this one, so the
            // message also points back to that count.
            return activity.levels.empty() ? false : reader.note(previousCount);
        }
        Level level;
        // Taken before the next read, while the reader still stands on the count line.
        level.line = reader.number();
        const std::string counted =
            " (line " + std::to_string(level.line) + " says " + std::to_string(count) + " lines follow)";
        if (!reader.next(line, "the level line of level " + std::to_string(levelNumber)))
            return reader.noteAtEnd(counted);
        if (!readLevelLine(reader, line, levelNumber, level)) return false;
        if (!reader.next(line, "the music line of level " + std::to_string(levelNumber)))
            return reader.noteAtEnd(counted);
        level.music = std::string(line);
        // Two of the counted lines, the level line and the music line, are already read. A count
        // of 5 leaves three element lines.
        for (long long k = 1; k <= count - 2; ++k) {
            const std::string what = "element line " + std::to_string(k) + " of level " + std::to_string(levelNumber);
            if (!reader.next(line, what)) return reader.noteAtEnd(counted);
            // The total runs over the whole activity: with 20 elements in level 1, the 11th of
            // level 2 is refused.
            if (++elementLines > kMostElementLines)
                return reader.fail(what + " within the " + std::to_string(kMostElementLines) +
                                   " element lines an activity holds, found one more");
            ElementLine element;
            element.line = reader.number();
            // Too few items suggest that the count ran past the level's end into another kind of
            // line, so the count is mentioned. With eight or more items the fault lies in the
            // line's own values and the message stands alone.
            if (!readElementLine(reader, line, what, element, score))
                return splitAtSpaces(line).size() < 8 ? reader.note(counted) : false;
            level.elements.push_back(std::move(element));
        }
        previousCount = " (line " + std::to_string(level.line) + " says level " + std::to_string(levelNumber) +
                        " has " + std::to_string(count) + " lines)";
        activity.levels.push_back(std::move(level));
    }
    return true;
}

bool readActivityFile(const std::string& path, Activity& activity, ReadError& error, const ReadingScore& score) {
    namespace fs = std::filesystem;
    const fs::path file = fs::u8path(path);
    std::error_code code;
    // Tested before opening, since some systems open a folder as a stream and fail only on
    // reading.
    if (fs::is_directory(file, code)) {
        error = {0, "expected an activity file, found a folder"};
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = {0, fs::exists(file, code) ? "cannot be read" : "no such file (run tovel in this folder first)"};
        return false;
    }
    std::string bytes(kLargestFile, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail flags, which is the normal case, so
    // only the bad flag counts as an error.
    if (in.bad()) {
        error = {0, "cannot be read"};
        return false;
    }
    // Cuts the buffer to what was read; the zero bytes left over would otherwise be refused as
    // control characters.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return parseActivity(bytes, activity, error, score);
}

std::string describe(const ReadError& error, const std::string& name) {
    // Lines count from 1, so 0 is free to mean the whole file.
    if (error.line == 0) return name + ": " + error.message;
    return name + ": line " + std::to_string(error.line) + ": " + error.message;
}

}  // namespace player
