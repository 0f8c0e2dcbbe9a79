// SPDX-License-Identifier: MIT
#ifndef VEXA_PLAYER_MEDIA_H
#define VEXA_PLAYER_MEDIA_H

#include "ActivityFiles.h"
#include "Game.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <string>
#include <vector>

namespace player {

struct Animation {
    std::vector<SDL_Texture*> frames;
    int width = 0;
    int height = 0;
};

// The activity's pictures as textures and its sounds, loaded once; what cannot be read is left
// out and reported.
class Media {
public:
    Media(SDL_Renderer* renderer, bool sound) : renderer_(renderer), sound_(sound) {}
    ~Media();
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;

    // problems: one line for each file that exists but cannot be read.
    void load(const ActivityFiles& files, std::vector<std::string>& problems);

    // What the game model needs to know of each element's pictures.
    std::vector<std::vector<ElementArt>> art() const;

    void playMenuMusic() { playMusic(menuMusic_); }
    void playLevelMusic(int level);
    void playEffect(int level, int element);

    SDL_Texture* title() const { return title_; }
    int titleWidth() const { return titleWidth_; }
    int titleHeight() const { return titleHeight_; }
    const Animation& animation(int level, int element) const { return elements_[level][element]; }

private:
    SDL_Texture* loadPicture(const std::string& path, bool keyed, int& width, int& height,
                             std::vector<std::string>& problems);
    void playMusic(Mix_Music* music);

    SDL_Renderer* renderer_;
    bool sound_;
    SDL_Texture* title_ = nullptr;
    int titleWidth_ = 0;
    int titleHeight_ = 0;
    Mix_Music* menuMusic_ = nullptr;
    Mix_Music* playing_ = nullptr;
    std::vector<Mix_Music*> levelMusic_;
    std::vector<std::vector<Animation>> elements_;
    std::vector<std::vector<Mix_Chunk*>> effects_;
};

}  // namespace player

#endif
