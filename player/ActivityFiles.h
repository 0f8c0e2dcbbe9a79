// SPDX-License-Identifier: MIT
#ifndef VEXA_PLAYER_ACTIVITYFILES_H
#define VEXA_PLAYER_ACTIVITYFILES_H

#include "ActivityFile.h"

#include <string>
#include <vector>

namespace player {

// A stored path that names nothing the player can find; the activity plays without it.
struct MissingFile {
    int level = 0;     // from 1; 0 for the title picture and the menu music
    int element = 0;   // from 1; 0 for a level's music
    std::string what;  // "title picture", "menu music", "level music", "picture folder", "sound effect"
    std::string stored;
};

struct ElementFiles {
    std::vector<std::string> pictures;  // the folder's .bmp, .png and .jpg files in name order
    std::string effect;
};

struct LevelFiles {
    std::string music;
    std::vector<ElementFiles> elements;
};

// Full UTF-8 paths of what the activity names; empty where nothing was chosen or nothing was found.
struct ActivityFiles {
    std::string title;
    std::string menuMusic;
    std::vector<LevelFiles> levels;
    std::vector<MissingFile> missing;
};

// program: the player's own full path; gameFolder: the folder of the activity file.
ActivityFiles findActivityFiles(const Activity& activity, const std::string& program, const std::string& gameFolder);

// Prefers the reading of an element line whose picture folder and sound effect exist.
ReadingScore existingPathsScore(const std::string& program, const std::string& gameFolder);

// A stored path in the system's code page as UTF-8 (on Windows; elsewhere the bytes already are).
std::string fromCodePage(const std::string& stored);

}  // namespace player

#endif
