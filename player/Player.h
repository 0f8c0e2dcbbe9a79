// SPDX-License-Identifier: MIT
#ifndef VEXA_PLAYER_PLAYER_H
#define VEXA_PLAYER_PLAYER_H

#include "ActivityFiles.h"
#include "Camera.h"
#include "Game.h"
#include "Media.h"

#include <SDL.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace player {

// Writes what happened as frame,ms,level,element,event lines.
class EventLog {
public:
    bool open(const std::string& path);
    void write(int frame, int ms, const Event& event);

private:
    std::ofstream file_;
};

// One run of the activity: the screens, the hits and the sounds, frame by frame.
class Player {
public:
    enum class Screen { Calibration, Title, Playing, End };

    Player(SDL_Renderer* renderer, Camera& camera, Media& media, const Activity& activity, const ActivityFiles& files,
           std::uint64_t seed, bool colour, EventLog* log);

    // One frame of ms milliseconds (ms is not counted on the first frame); captured: the camera
    // gave a new picture for it. keyPressed: a key other than Escape since the last frame.
    void frame(int ms, bool captured, bool keyPressed);

    Screen screen() const { return screen_; }
    int frameNumber() const { return frame_; }
    const Game& game() const { return *game_; }

private:
    bool moving(const Rect& field);
    bool pointerIn(const Rect& field) const;
    Rect cameraRect(const Rect& field) const;
    std::vector<int> hits();
    void log(const std::vector<Event>& events);
    void newGame();

    void drawCamera(const Rect* box);
    void drawTitle();
    void drawLevel();
    void drawEnd();
    void drawCalibration();
    void drawPointer();

    SDL_Renderer* renderer_;
    Camera& camera_;
    Media& media_;
    const Activity& activity_;
    std::vector<std::string> missingLines_;
    std::uint64_t seed_;
    int round_ = 0;
    bool colour_;
    EventLog* log_;
    std::unique_ptr<Game> game_;
    Screen screen_;
    int frame_ = -1;
    int clockMs_ = 0;
    int screenSinceMs_ = 0;
    int framesWithCamera_ = 0;
    bool mirrored_ = true;
    bool flippedV_ = false;
    bool noColourSeen_ = false;  // the last calibration sample held no colour
    bool pointerFound_ = false;
    int pointerX_ = 0;  // field pixels
    int pointerY_ = 0;
    SDL_Texture* cameraTexture_ = nullptr;
};

}  // namespace player

#endif
