// SPDX-License-Identifier: MIT
#ifndef VEXA_PLAYER_SAMPLE_H
#define VEXA_PLAYER_SAMPLE_H

#include <string>

namespace player {

// Makes an activity folder: the player as vexa-player.exe (15 characters, so tovel stores the
// paths below the folder relative to it), img/ and snd/ with pictures and sounds made here, and a
// sample "game". Returns the exit status; says what it did or why it could not.
int makeActivityFolder(const std::string& folder, const std::string& program);

}  // namespace player

#endif
