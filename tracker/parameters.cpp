#include "Tracker.h"
#include "messages.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vexa {

namespace {

constexpr int kValues = 6;
// A read takes at most 254 characters, so a longer line takes several reads.
constexpr int kReadSize = 255;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool readAll(std::FILE* file, std::string& text) {
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
    return !std::ferror(file);
}

// Replaces the text of line `line` (0 first), keeping its line end and every
// other byte. A file with fewer lines is given empty lines up to it, each
// ended, so the new text has a line of its own.
std::string withLineReplaced(const std::string& text, int line, const std::string& replacement) {
    size_t start = 0;
    for (int skipped = 0; skipped < line; ++skipped) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            std::string grown = text;
            if (!grown.empty() && start < grown.size()) grown += '\n';
            const int present = start < text.size() ? skipped + 1 : skipped;
            grown.append(static_cast<size_t>(line - present), '\n');
            return grown + replacement + '\n';
        }
        start = end + 1;
    }
    if (start == text.size()) return text + replacement + '\n';
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // A line ended the Windows way keeps its carriage return.
    if (end > start && text[end - 1] == '\r') --end;
    return text.substr(0, start) + replacement + text.substr(end);
}

bool flushToDisk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

// A fresh file beside `target`, opened for writing; never an existing one.
File makeSibling(const std::filesystem::path& target, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target.string() + ".tmp" + std::to_string(attempt);
        if (std::FILE* file = std::fopen(name.c_str(), "wx")) return File(file);
        if (errno != EEXIST) break;
    }
    return nullptr;
}

// The replacement is complete on disk before it takes the original's name, so
// the file is always either the old one or the new one.
bool replaceWhole(const char* path, const std::string& text) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path target = fs::canonical(path, error);
    if (error) target = path;
    const fs::perms permissions = fs::status(target, error).permissions();
    std::string siblingName;
    File sibling = makeSibling(target, siblingName);
    if (!sibling) {
        say("ERROR opening file %s\n\n", siblingName.c_str());
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), sibling.get()) == text.size() &&
                         flushToDisk(sibling.get()) && std::fclose(sibling.release()) == 0;
    if (!written) {
        fs::remove(siblingName, error);
        return false;
    }
    // Best effort: a file system without permissions still gets the new values.
    if (permissions != fs::perms::unknown) fs::permissions(siblingName, permissions, error);
    fs::rename(siblingName, target, error);
    if (error) {
        fs::remove(siblingName, error);
        return false;
    }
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

int Tracker::SaveParameters(const char* path, int slot, int value1, int value2, int value3, int value4,
                            int value5, int value6) {
    if (!path) return -1;
    std::string text;
    {
        // Opened for reading and writing, so a file the player may not change is refused here.
        File file(std::fopen(path, "r+"));
        if (!file) {
            say("ERROR opening file %s\n\n", path);
            return -1;
        }
        if (!validSlot(slot)) return 0;
        if (!readAll(file.get(), text)) return -1;
    }
    char line[kValues * 12];
    std::snprintf(line, sizeof line, "%d %d %d %d %d %d", value1, value2, value3, value4, value5, value6);
    return replaceWhole(path, withLineReplaced(text, slot, line)) ? 0 : -1;
}

int Tracker::GetParameters(const char* path, int slot, int* value1, int* value2, int* value3, int* value4,
                           int* value5, int* value6) {
    if (!path) return -1;
    File file(std::fopen(path, "r"));
    if (!file) {
        say("ERROR opening file %s\n\n", path);
        return -1;
    }
    if (!validSlot(slot)) return 0;
    char buffer[256] = "";
    for (int read = 0; read <= slot; ++read)
        if (!std::fgets(buffer, kReadSize, file.get())) break;
    file.reset();
    int values[kValues] = {};
    parseValues(buffer, values);
    int* outputs[kValues] = {value1, value2, value3, value4, value5, value6};
    for (int i = 0; i < kValues; ++i)
        if (outputs[i]) *outputs[i] = values[i];
    return 0;
}

}  // namespace vexa
