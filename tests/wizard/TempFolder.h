// SPDX-License-Identifier: MIT
#ifndef TOVEL_TESTS_TEMPFOLDER_H
#define TOVEL_TESTS_TEMPFOLDER_H

#include "../common/AsOrdinaryUser.h"
#include "../common/ScratchPath.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <cerrno>

// How the system refuses to open a folder for writing.
#ifdef _WIN32
constexpr int kFolderRefusal = EACCES;
#else
constexpr int kFolderRefusal = EISDIR;
#endif

// A fresh folder, removed with everything in it afterwards unless told to stay.
class TempFolder {
public:
    explicit TempFolder(const std::filesystem::path& parent = std::filesystem::temp_directory_path(),
                        bool remove = true)
        : remove_(remove) {
        path_ = makeUniqueFolder(parent, "tovel-test-");
    }
    ~TempFolder() {
        if (!remove_) return;
        std::error_code ignored;
        // A test may have taken away write permission, as ReadOnlyFolderIsReported does, and
        // without it the entries could not be removed. The error_code overloads keep the
        // destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object may still be using
    // it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Looks one level deep: with game/keep inside, the result is just "game". Hidden names count
    // too, so a leftover working file would show.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            found.insert(entry.path().filename().string());
        return found;
    }

    // Binary mode keeps \r\n as two bytes on Windows too. A missing file reads as an empty string,
    // the same as an empty one.
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(file(name), std::ios::binary) << bytes;
    }

private:
    bool remove_;
    std::string path_;
};

#endif
