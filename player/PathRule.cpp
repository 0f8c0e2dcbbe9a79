// SPDX-License-Identifier: MIT
#include "PathRule.h"

namespace player {

namespace {

// Turns a stored path into an ordered list of places to look, and returns the first one that the
// caller's exists() accepts, or an empty string. candidatePaths() makes the list: the path put in
// place of the last 15 characters of the program's path, then the path below the game folder, then
// ever shorter ends of it. Lengths are counted in UTF-8 characters, not bytes.
constexpr std::size_t kPlayerNameLength = 15;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Where the next code point starts.
std::size_t nextCharacter(const std::string& text, std::size_t at) {
    // The lead byte tells the length. A stray or invalid byte counts as one character and a broken
    // sequence ends early, so each call advances by at least one byte.
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead < 0xF8)
        length = 4;
    else if (lead >= 0xE0)
        length = lead < 0xF0 ? 3 : 1;
    else if (lead >= 0xC0)
        length = 2;
    std::size_t end = at + 1;
    while (end < text.size() && end < at + length && continuation(static_cast<unsigned char>(text[end]))) ++end;
    return end;
}

// Expects backslashes already turned into slashes; C:/a is absolute, C:a is not.
bool absolute(const std::string& path) {
    return (!path.empty() && path[0] == '/') || (path.size() > 2 && path[1] == ':' && path[2] == '/');
}

std::string below(const std::string& folder, const std::string& path) {
    if (folder.empty() || folder == ".") return path;
    if (folder.back() == '/' || folder.back() == '\\') return folder + path;
    return folder + '/' + path;
}

}  // namespace

std::size_t characterCount(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at = nextCharacter(text, at)) ++count;
    return count;
}

// Cuts between characters, never inside one; a larger n gives the whole text.
std::string firstCharacters(const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t count = 0; count < n && at < text.size(); ++count) at = nextCharacter(text, at);
    return text.substr(0, at);
}

std::vector<std::string> candidatePaths(const std::string& stored, const std::string& program,
                                        const std::string& gameFolder) {
    std::vector<std::string> candidates;
    if (stored.empty()) return candidates;
    std::string path = stored;
    for (char& c : path)
        if (c == '\\') c = '/';

    const std::size_t length = characterCount(program);
    // No separator is added: a program path of 24 characters starting with C:/games/ keeps those
    // 9, and a.wav becomes C:/games/a.wav.
    if (length >= kPlayerNameLength) candidates.push_back(firstCharacters(program, length - kPlayerNameLength) + path);
    if (!absolute(path)) candidates.push_back(below(gameFolder, path));
    // C:/art/cat/1.png is also tried as art/cat/1.png, cat/1.png and 1.png.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string rest = path.substr(slash + 1);
        // Skips the empty end after a last slash and the first half of a double slash.
        if (!rest.empty() && rest[0] != '/') candidates.push_back(below(gameFolder, rest));
    }
    return candidates;
}

std::string findStoredPath(const std::string& stored, const std::string& program, const std::string& gameFolder,
                           const std::function<bool(const std::string&)>& exists) {
    for (const std::string& candidate : candidatePaths(stored, program, gameFolder))
        if (exists(candidate)) return candidate;
    return std::string();
}

}  // namespace player
