// SPDX-License-Identifier: MIT
#ifndef VEXA_PLAYER_PATHRULE_H
#define VEXA_PLAYER_PATHRULE_H

#include <functional>
#include <string>
#include <vector>

namespace player {

// tovel stores every chosen path without the first length(player) - 15 characters of the player
// program's full path. These turn a stored path back into a file. Paths are UTF-8 here; the
// characters counted are code points, as the wizard counts them.

// Where to look, in order: the player's own path less its last 15 characters followed by the stored
// path (exact when the file lay below the player's folder); the stored path below the folder of
// "game"; then the stored path with its leading components dropped one at a time, below that folder.
// Backslashes count as separators. Empty for an empty stored path (nothing was chosen).
std::vector<std::string> candidatePaths(const std::string& stored, const std::string& program,
                                        const std::string& gameFolder);

// The first candidate that exists, or empty.
std::string findStoredPath(const std::string& stored, const std::string& program, const std::string& gameFolder,
                           const std::function<bool(const std::string&)>& exists);

// The first n code points of a UTF-8 text (bytes that start no code point are counted alone).
std::string firstCharacters(const std::string& text, std::size_t n);
std::size_t characterCount(const std::string& text);

}  // namespace player

#endif
