// SPDX-License-Identifier: MIT
#include "ActivityFiles.h"

#include "PathRule.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace player {

namespace fs = std::filesystem;

namespace {

// Finds on disk what a parsed Activity names and lists what cannot be found. findActivityFiles
// converts each stored path with fromCodePage, looks it up with findStoredPath and a folder or
// file test, and lists the pictures of each folder found. existingPathsScore uses the same lookup
// to help the parser choose between ambiguous readings, so it is needed before findActivityFiles
// has an activity to work on. Missing files are collected in the result and do not stop the
// search.
bool isFolder(const std::string& path) {
    std::error_code error;
    return fs::is_directory(fs::u8path(path), error);
}

// The error code overload makes a failed lookup count as not a file instead of throwing.
bool isFile(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(fs::u8path(path), error);
}

bool isPicture(const fs::path& file) {
    std::string extension = file.extension().u8string();
    // Lowers ASCII letters only, independent of the locale, so "A.JPG" passes as ".jpg".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension == ".bmp" || extension == ".png" || extension == ".jpg" || extension == ".jpeg";
}

// Joined with '/' on every system, as the stored paths are.
std::vector<std::string> picturesIn(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::vector<std::string> pictures;
    std::error_code error;
    // An error while listing ends the loop and keeps the pictures found so far; a folder that
    // cannot be opened gives an empty list.
    for (fs::directory_iterator entry(fs::u8path(folder), error), end; !error && entry != end; entry.increment(error)) {
        // A separate code, so that one entry that cannot be examined is skipped without ending the
        // loop.
        std::error_code ignored;
        if (entry->is_regular_file(ignored) && isPicture(entry->path()))
            pictures.push_back(folder + '/' + entry->path().filename().u8string());
    }
    // Directory order is unspecified. Names are compared byte by byte, so "10.png" comes before
    // "2.png".
    std::sort(pictures.begin(), pictures.end());
    return pictures;
}

}  // namespace

std::string fromCodePage(const std::string& stored) {
#ifdef _WIN32
    // The Windows conversion fails on a length of zero, so empty text is returned early.
    if (stored.empty()) return stored;
    // Each conversion runs twice, first without a buffer to learn the size. Lengths are passed
    // explicitly, so no terminating null is counted or written.
    const int wide = MultiByteToWideChar(CP_ACP, 0, stored.data(), static_cast<int>(stored.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, stored.data(), static_cast<int>(stored.size()), &text[0], wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, &utf8[0], bytes, nullptr, nullptr);
    return utf8;
#else
    return stored;
#endif
}

ActivityFiles findActivityFiles(const Activity& activity, const std::string& program, const std::string& gameFolder) {
    ActivityFiles files;
    // An empty stored path returns empty without a report, as nothing was chosen. A failed lookup
    // is reported with the path as stored, not as converted.
    auto find = [&](const std::string& stored, bool folder, int level, int element, const char* what) {
        if (stored.empty()) return std::string();
        const std::string found = findStoredPath(fromCodePage(stored), program, gameFolder, folder ? isFolder : isFile);
        if (found.empty()) files.missing.push_back(MissingFile{level, element, what, stored});
        return found;
    };
    files.title = find(activity.title, false, 0, 0, "title picture");
    files.menuMusic = find(activity.menuMusic, false, 0, 0, "menu music");
    for (std::size_t k = 0; k < activity.levels.size(); ++k) {
        const Level& level = activity.levels[k];
        const int levelNumber = static_cast<int>(k) + 1;
        LevelFiles levelFiles;
        levelFiles.music = find(level.music, false, levelNumber, 0, "level music");
        for (std::size_t e = 0; e < level.elements.size(); ++e) {
            const ElementLine& line = level.elements[e];
            const int elementNumber = static_cast<int>(e) + 1;
            ElementFiles elementFiles;
            const std::string folder = find(line.picture, true, levelNumber, elementNumber, "picture folder");
            if (!folder.empty()) {
                elementFiles.pictures = picturesIn(folder);
                // The folder exists but holds no picture, which find() cannot notice, so it is
                // reported here.
                if (elementFiles.pictures.empty())
                    files.missing.push_back(
                        MissingFile{levelNumber, elementNumber, "picture (none in the folder)", line.picture});
            } else if (line.picture.empty()) {
                // find() has already reported a folder that was named but not found. Only the
                // empty name is left, and unlike an empty sound or title it counts as missing.
                files.missing.push_back(MissingFile{levelNumber, elementNumber, "picture folder", line.picture});
            }
            elementFiles.effect = find(line.effect, false, levelNumber, elementNumber, "sound effect");
            // Added even when nothing was found, so that element e here matches element e of the
            // activity's level.
            levelFiles.elements.push_back(std::move(elementFiles));
        }
        files.levels.push_back(std::move(levelFiles));
    }
    return files;
}

ReadingScore existingPathsScore(const std::string& program, const std::string& gameFolder) {
    // Captures copies, so the scorer stays usable after the arguments are gone.
    return [program, gameFolder](const std::string& picture, const std::string& effect) {
        const bool folder = !findStoredPath(fromCodePage(picture), program, gameFolder, isFolder).empty();
        const bool sound = !findStoredPath(fromCodePage(effect), program, gameFolder, isFile).empty();
        // Scores run from 0 to 3. The folder weighs double, so a reading with only the folder (2)
        // beats one with only the sound (1).
        return 2 * folder + sound;
    };
}

}  // namespace player
