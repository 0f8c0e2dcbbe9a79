// SPDX-License-Identifier: MIT
#include "ReplaceFile.h"
#include "Tracker.h"
#include "messages.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vexa {

namespace {

constexpr int kValues = 6;
// A read takes at most 254 characters, so a longer line takes several reads.
constexpr int kReadSize = 255;

// Replaces the text of line `line` (0 first), keeping its line end and every
// other byte. A file with fewer lines is given empty lines up to it, each
// ended, so the new text has a line of its own; the line ends it adds are the
// system's.
std::string withLineReplaced(const std::string& text, int line, const std::string& replacement) {
    const std::string lineEnd = files::kLineEnd;
    size_t start = 0;
    for (int skipped = 0; skipped < line; ++skipped) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            std::string grown = text;
            if (!grown.empty() && start < grown.size()) grown += lineEnd;
            const int present = start < text.size() ? skipped + 1 : skipped;
            for (int added = present; added < line; ++added) grown += lineEnd;
            return grown + replacement + lineEnd;
        }
        start = end + 1;
    }
    if (start == text.size()) return text + replacement + lineEnd;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // A line ended the Windows way keeps its carriage return.
    if (end > start && text[end - 1] == '\r') --end;
    return text.substr(0, start) + replacement + text.substr(end);
}

// The next line of `text` from `at`, as fgets into a buffer of 256 bytes taking at most 254
// characters reads it; false at the end of the text.
bool nextRead(const std::vector<char>& text, size_t& at, char (&buffer)[256]) {
    if (at >= text.size()) return false;
    size_t length = 0;
    while (length < kReadSize - 1 && at < text.size()) {
        const char c = text[at++];
        buffer[length++] = c;
        if (c == '\n') break;
    }
    buffer[length] = '\0';
    return true;
}

// Reads up to six whitespace-separated decimal integers, as "%d %d %d %d %d %d"
// does, stopping at the first text that is not one; a number beyond the range
// of int is held at the range's end.
int parseValues(const char* line, int (&values)[kValues]) {
    int parsed = 0;
    for (; parsed < kValues; ++parsed) {
        char* end = nullptr;
        const long value = std::strtol(line, &end, 10);
        if (end == line) break;
        values[parsed] = value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : static_cast<int>(value);
        line = end;
    }
    return parsed;
}

}  // namespace

int Tracker::SaveParameters(const char* path, int slot, int value1, int value2, int value3, int value4, int value5,
                            int value6) {
    if (!path) return -1;
    // Opened for reading and writing, so a file the player may not change is refused here.
    std::vector<char> old;
    if (files::readForUpdate(path, old) != files::ReadResult::Read) {
        say("ERROR opening file %s\n\n", path);
        return -1;
    }
    if (!validSlot(slot)) return 0;
    char line[kValues * 12];
    std::snprintf(line, sizeof line, "%d %d %d %d %d %d", value1, value2, value3, value4, value5, value6);
    const std::string text = withLineReplaced(std::string(old.begin(), old.end()), slot, line);
    const files::WriteResult written = files::replaceFile(path, text, files::InPlace::Overwrite);
    if (written.outcome == files::WriteResult::NotOpened) say("ERROR opening file %s\n\n", path);
    return written ? 0 : -1;
}

int Tracker::GetParameters(const char* path, int slot, int* value1, int* value2, int* value3, int* value4, int* value5,
                           int* value6) {
    if (!path) return -1;
    // A folder, a FIFO, a device or a file beyond the size limit is as unopenable as a missing one.
    std::vector<char> text;
    if (files::readSmallFile(path, text) != files::ReadResult::Read) {
        say("ERROR opening file %s\n\n", path);
        return -1;
    }
    if (!validSlot(slot)) return 0;
    char buffer[256] = "";
    size_t at = 0;
    for (int read = 0; read <= slot; ++read)
        if (!nextRead(text, at, buffer)) break;
    int values[kValues] = {};
    parseValues(buffer, values);
    int* outputs[kValues] = {value1, value2, value3, value4, value5, value6};
    for (int i = 0; i < kValues; ++i)
        if (outputs[i]) *outputs[i] = values[i];
    return 0;
}

}  // namespace vexa
