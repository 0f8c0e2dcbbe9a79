// SPDX-License-Identifier: MIT
#ifndef VEXA_PLAYER_FONT_H
#define VEXA_PLAYER_FONT_H

#include <SDL.h>

#include <string>

namespace player {

// A small bitmap font for the player's own words; every text is drawn at a whole-number scale.
constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 14;

int textWidth(const std::string& text, int scale);
void drawText(SDL_Renderer* renderer, const std::string& text, int x, int y, int scale, SDL_Color colour);
void drawTextCentred(SDL_Renderer* renderer, const std::string& text, int centreX, int y, int scale, SDL_Color colour);

}  // namespace player

#endif
