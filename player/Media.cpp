// SPDX-License-Identifier: MIT
#include "Media.h"

#include <SDL_image.h>

namespace player {

// Loads an activity's pictures into textures and its sounds into SDL_mixer, then plays and hands
// them out by level and element index. load() fills the tables in the order of the activity and
// keeps a place for what could not be read, so that indexes match those of the game; art() then
// passes the picture sizes on. The destructor stops the sound before it frees what may be playing,
// and has to run while the renderer still exists, because SDL destroys a renderer's textures with
// it.
Media::~Media() {
    if (sound_) {
        Mix_HaltMusic();
        Mix_HaltChannel(-1);
    }
    for (auto& level : elements_)
        for (Animation& animation : level)
            for (SDL_Texture* frame : animation.frames) SDL_DestroyTexture(frame);
    for (auto& level : effects_)
        for (Mix_Chunk* effect : level) Mix_FreeChunk(effect);
    for (Mix_Music* music : levelMusic_) Mix_FreeMusic(music);
    Mix_FreeMusic(menuMusic_);
    SDL_DestroyTexture(title_);
}

// keyed: transparency from the picture's alpha channel, else the colour of its top-left pixel.
SDL_Texture* Media::loadPicture(const std::string& path, bool keyed, int& width, int& height,
                                std::vector<std::string>& problems) {
    SDL_Surface* surface = IMG_Load(path.c_str());
    if (!surface) {
        problems.push_back("cannot read picture " + path + ": " + IMG_GetError());
        return nullptr;
    }
    if (keyed && !surface->format->Amask && !SDL_HasColorKey(surface) && surface->w > 0 && surface->h > 0) {
        // With 32 bits a pixel the corner can be read as one number, whatever the file's own
        // format. If the conversion fails, the picture is shown without transparency.
        SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
        if (argb) {
            SDL_FreeSurface(surface);
            surface = argb;
            const Uint32 corner = *static_cast<const Uint32*>(surface->pixels);
            // Only pixels of exactly this colour become transparent. The key is set before the
            // texture is made, which takes it over from the surface.
            SDL_SetColorKey(surface, SDL_TRUE, corner);
        }
    }
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface);
    width = surface->w;
    height = surface->h;
    SDL_FreeSurface(surface);
    if (!texture) problems.push_back("cannot show picture " + path + ": " + SDL_GetError());
    return texture;
}

void Media::load(const ActivityFiles& files, std::vector<std::string>& problems) {
    if (!files.title.empty()) title_ = loadPicture(files.title, false, titleWidth_, titleHeight_, problems);
    // Null stands for no sound, no path or a failed load; only the last is reported.
    auto music = [&](const std::string& path) -> Mix_Music* {
        if (!sound_ || path.empty()) return nullptr;
        Mix_Music* loaded = Mix_LoadMUS(path.c_str());
        if (!loaded) problems.push_back("cannot play music " + path + ": " + Mix_GetError());
        return loaded;
    };
    menuMusic_ = music(files.menuMusic);
    for (const LevelFiles& level : files.levels) {
        levelMusic_.push_back(music(level.music));
        elements_.emplace_back();
        effects_.emplace_back();
        for (const ElementFiles& element : level.elements) {
            Animation animation;
            for (const std::string& picture : element.pictures) {
                int width = 0, height = 0;
                // A picture that fails is skipped, so the size comes from the first one that
                // loads. With none loaded the animation stays empty, which art() reports as not
                // present.
                if (SDL_Texture* frame = loadPicture(picture, true, width, height, problems)) {
                    // The first picture gives the element its size.
                    if (animation.frames.empty()) {
                        animation.width = width;
                        animation.height = height;
                    }
                    animation.frames.push_back(frame);
                }
            }
            elements_.back().push_back(std::move(animation));
            Mix_Chunk* effect = nullptr;
            if (sound_ && !element.effect.empty()) {
                effect = Mix_LoadWAV(element.effect.c_str());
                if (!effect) problems.push_back("cannot play sound " + element.effect + ": " + Mix_GetError());
            }
            // Null is stored too, to keep the index equal to the element's; playEffect() passes
            // over it.
            effects_.back().push_back(effect);
        }
    }
}

// Call it after load(): before that the result is empty, and Game would take each element as
// present at 64 x 64.
std::vector<std::vector<ElementArt>> Media::art() const {
    std::vector<std::vector<ElementArt>> art;
    for (const auto& level : elements_) {
        art.emplace_back();
        for (const Animation& animation : level)
            art.back().push_back(ElementArt{!animation.frames.empty(), animation.width, animation.height});
    }
    return art;
}

void Media::playMusic(Mix_Music* music) {
    // Asking again for the music already playing lets it run on instead of starting it over.
    if (!sound_ || music == playing_) return;
    playing_ = music;
    // Null means silence, so a level without music stops the one before; otherwise the music
    // repeats without end.
    if (music)
        Mix_PlayMusic(music, -1);
    else
        Mix_HaltMusic();
}

void Media::playLevelMusic(int level) {
    if (level >= 0 && level < static_cast<int>(levelMusic_.size())) playMusic(levelMusic_[level]);
}

// Both indexes start at 0, while an Event counts from 1. Its 0 for none, less 1, is -1 and plays
// nothing.
void Media::playEffect(int level, int element) {
    if (!sound_ || level < 0 || level >= static_cast<int>(effects_.size()) || element < 0 ||
        element >= static_cast<int>(effects_[level].size()) || !effects_[level][element])
        return;
    // Any free channel, mixed over the music.
    Mix_PlayChannel(-1, effects_[level][element], 0);
}

}  // namespace player
