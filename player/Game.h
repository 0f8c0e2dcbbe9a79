// SPDX-License-Identifier: MIT
#ifndef VEXA_PLAYER_GAME_H
#define VEXA_PLAYER_GAME_H

#include "ActivityFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace player {

// The same numbers from the same seed on every system and compiler (splitmix64).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // 0 to n - 1; n must be positive.
    int below(int n);

private:
    std::uint64_t state_;
};

// Positions and sizes are in the 640 x 480 field that the window shows scaled.
constexpr int kFieldWidth = 640;
constexpr int kFieldHeight = 480;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The rules that the activity file leaves to the player.
namespace rules {
constexpr int kLives = 3;
constexpr int kPixelsPerSecondPerSpeed = 50;
constexpr int kLeastGapMs = 100;
// An element not hit leaves after this; a Count element then waits to come back.
constexpr int kStayMs = 8000;
// An element that stays when hit (Live, FlipV, FlipH) cannot be hit again before this.
constexpr int kHitPauseMs = 1000;
constexpr int kFlipMs = 3000;
}  // namespace rules

struct Event {
    int level = 0;     // 1, 2, 3; 0 before the first level and after the last
    int element = 0;   // the element's line within its level, from 1; 0 for none
    std::string name;  // level-start appear hit leave life-lost flip-v flip-h level-end end
};

// What the front end knows of an element's pictures.
struct ElementArt {
    bool present = true;  // false: its picture folder is missing, so it never appears
    int width = 64;
    int height = 64;
};

struct Sprite {
    int id = 0;
    int element = 0;  // index into the level's elements
    Rect rect;
    int ageMs = 0;
    int pauseMs = 0;  // time left before it can be hit again
};

enum class Phase { Title, Playing, Over };

class Game {
public:
    // art: one entry per element of each level, in file order.
    Game(const Activity& activity, std::vector<std::vector<ElementArt>> art, std::uint64_t seed);

    // From the title screen into the first level.
    std::vector<Event> start();
    // Applies the hits (sprite ids, as sprites() gave them before this step), then lets ms pass.
    std::vector<Event> step(int ms, const std::vector<int>& hits);

    Phase phase() const { return phase_; }
    int level() const { return level_; }  // index of the level being played
    int points() const { return points_; }
    int lives() const { return lives_; }
    int playedMs() const { return playedMs_; }
    int levelMs() const { return levelMs_; }
    int levelLengthMs() const;  // 0: until every Count element is hit
    bool flippedVertically() const { return flipVMs_ > 0; }
    bool flippedHorizontally() const { return flipHMs_ > 0; }
    const std::vector<Sprite>& sprites() const { return sprites_; }

private:
    struct Position {
        long long x = 0;  // thousandths of a field pixel
        long long y = 0;
    };

    void startLevel(int index, std::vector<Event>& events);
    void endLevel(std::vector<Event>& events);
    void finish(std::vector<Event>& events);
    void appear(std::vector<Event>& events);
    void move(std::size_t index, int ms);
    void leave(std::size_t index, std::vector<Event>& events);
    Event event(int element, const char* name) const;
    const ElementLine& elementOf(const Sprite& sprite) const;

    Activity activity_;
    std::vector<std::vector<ElementArt>> art_;
    Random random_;
    Phase phase_ = Phase::Title;
    int level_ = 0;
    int points_ = 0;
    int lives_ = rules::kLives;
    int playedMs_ = 0;
    int levelMs_ = 0;
    int flipVMs_ = 0;
    int flipHMs_ = 0;
    std::vector<int> pending_;  // appearances still owed, per element of the level
    int pendingTotal_ = 0;
    bool waiting_ = false;
    int gapLeftMs_ = 0;
    int nextId_ = 1;
    std::vector<Sprite> sprites_;
    std::vector<Position> positions_;  // beside sprites_
};

}  // namespace player

#endif
