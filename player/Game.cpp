// SPDX-License-Identifier: MIT
#include "Game.h"

#include <algorithm>

namespace player {

// Plays the rules of an activity without drawing or sound: the caller passes step() the elapsed
// milliseconds and the ids of hit sprites, and gets back what happened as a list of events.
// start() opens the first level, and from then on step() alone carries the game forward until the
// lives or the levels run out. The sprites, their exact positions and the appearances still owed
// are shared by these methods and have to change together.
std::uint64_t Random::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

int Random::below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

namespace {

// Rounds towards minus infinity, so that a picture half past the left edge is at -1, not 0.
int fieldPixels(long long thousandths) {
    // Division cuts towards zero, so a negative value is made positive, rounded up and negated
    // again: -1000 gives -1 and -1001 gives -2.
    return static_cast<int>(thousandths >= 0 ? thousandths / 1000 : -((-thousandths + 999) / 1000));
}

}  // namespace

Game::Game(const Activity& activity, std::vector<std::vector<ElementArt>> art, std::uint64_t seed)
    : activity_(activity), art_(std::move(art)), random_(seed) {
    // Missing entries are filled with the defaults, present at 64 x 64, so that each element has
    // art at the same indexes.
    art_.resize(activity_.levels.size());
    for (std::size_t k = 0; k < activity_.levels.size(); ++k) art_[k].resize(activity_.levels[k].elements.size());
}

int Game::levelLengthMs() const {
    if (level_ >= static_cast<int>(activity_.levels.size())) return 0;
    const Level& level = activity_.levels[level_];
    return (level.minutes * 60 + level.seconds) * 1000;
}

// Reads the phase when called: start() sets Playing before level-start is made, and finish() sets
// Over before end, which then carries level 0.
Event Game::event(int element, const char* name) const {
    return Event{phase_ == Phase::Playing ? level_ + 1 : 0, element, name};
}

const ElementLine& Game::elementOf(const Sprite& sprite) const {
    return activity_.levels[level_].elements[sprite.element];
}

std::vector<Event> Game::start() {
    std::vector<Event> events;
    if (phase_ != Phase::Title) return events;
    phase_ = Phase::Playing;
    startLevel(0, events);
    return events;
}

// Past the last level the game finishes and level_ stays where it was.
void Game::startLevel(int index, std::vector<Event>& events) {
    if (index >= static_cast<int>(activity_.levels.size())) {
        finish(events);
        return;
    }
    level_ = index;
    levelMs_ = 0;
    const Level& level = activity_.levels[level_];
    pending_.assign(level.elements.size(), 0);
    pendingTotal_ = 0;
    for (std::size_t e = 0; e < level.elements.size(); ++e)
        if (art_[level_][e].present && level.elements[e].quantity > 0) {
            pending_[e] = level.elements[e].quantity;
            pendingTotal_ += pending_[e];
        }
    waiting_ = true;
    gapLeftMs_ = std::max(level.timeMs, rules::kLeastGapMs);
    events.push_back(event(0, "level-start"));
}

void Game::endLevel(std::vector<Event>& events) {
    while (!sprites_.empty()) leave(sprites_.size() - 1, events);
    // Made before finish() runs, while the phase still gives the event its level number.
    events.push_back(event(0, "level-end"));
}

void Game::finish(std::vector<Event>& events) {
    phase_ = Phase::Over;
    // step() counts nothing down once the game is over, so a running flip would never end.
    flipVMs_ = flipHMs_ = 0;
    events.push_back(event(0, "end"));
}

// Draws by weight and needs pendingTotal_ above 0. With 2, 0 and 3 owed, a pick of 3 becomes 1 at
// the first element, passes the second unchanged and lands on the third.
void Game::appear(std::vector<Event>& events) {
    int pick = random_.below(pendingTotal_);
    std::size_t element = 0;
    while (pick >= pending_[element]) pick -= pending_[element++];
    --pending_[element];
    --pendingTotal_;

    const ElementLine& line = activity_.levels[level_].elements[element];
    const ElementArt& art = art_[level_][element];
    Sprite sprite;
    sprite.id = nextId_++;
    sprite.element = static_cast<int>(element);
    sprite.rect = Rect{line.x, line.y, art.width, art.height};
    sprites_.push_back(sprite);
    positions_.push_back(Position{line.x * 1000LL, line.y * 1000LL});
    events.push_back(event(sprite.element + 1, "appear"));
}

// Erases from both lists to keep their indexes paired; references to the erased sprite and those
// after it are invalid afterwards.
void Game::leave(std::size_t index, std::vector<Event>& events) {
    events.push_back(event(sprites_[index].element + 1, "leave"));
    sprites_.erase(sprites_.begin() + static_cast<long>(index));
    positions_.erase(positions_.begin() + static_cast<long>(index));
}

// Moving elements leave at one edge and come back at the other.
void Game::move(std::size_t index, int ms) {
    Sprite& sprite = sprites_[index];
    Position& at = positions_[index];
    const ElementLine& line = elementOf(sprite);
    // Pixels per second times milliseconds are thousandths of a pixel: speed 2 for 16 ms is 1600,
    // or 1.6 pixels, and the fraction is kept between frames.
    const long long step = static_cast<long long>(rules::kPixelsPerSecondPerSpeed) * line.speed * ms;
    auto wrap = [&](long long& position, int size, int field) {
        // Field plus sprite, so that the jump happens out of sight: a sprite 64 wide moving right
        // to 640.5 goes on at -63.5.
        const long long period = (field + size) * 1000LL;
        const long long far = field * 1000LL, near = -size * 1000LL;
        position += step;
        // However far beyond the edge it starts, it comes back within one period.
        if (step > 0 && position >= far)
            position -= ((position - far) / period + 1) * period;
        else if (step < 0 && position <= near)
            position += ((near - position) / period + 1) * period;
    };
    if (line.movement == Movement::Horizontal)
        wrap(at.x, sprite.rect.width, kFieldWidth);
    else if (line.movement == Movement::Vertical)
        wrap(at.y, sprite.rect.height, kFieldHeight);
    sprite.rect.x = fieldPixels(at.x);
    sprite.rect.y = fieldPixels(at.y);
}

std::vector<Event> Game::step(int ms, const std::vector<int>& hits) {
    std::vector<Event> events;
    if (phase_ != Phase::Playing) return events;
    ms = std::max(ms, 0);
    // Before the hits, so that a flip lasts its whole time from the frame of its hit on.
    flipVMs_ = std::max(flipVMs_ - ms, 0);
    flipHMs_ = std::max(flipHMs_ - ms, 0);

    for (int id : hits) {
        const auto found =
            std::find_if(sprites_.begin(), sprites_.end(), [id](const Sprite& sprite) { return sprite.id == id; });
        // An id listed twice counts once: a Count sprite is gone after its first hit, and the
        // others are pausing.
        if (found == sprites_.end() || found->pauseMs > 0) continue;
        const std::size_t index = static_cast<std::size_t>(found - sprites_.begin());
        const int element = found->element + 1;
        events.push_back(event(element, "hit"));
        switch (elementOf(*found).action) {
            case Action::Count:
                ++points_;
                leave(index, events);
                break;
            case Action::Live:
                found->pauseMs = rules::kHitPauseMs;
                --lives_;
                events.push_back(event(element, "life-lost"));
                if (lives_ <= 0) {
                    // The last life ends the step here, so the remaining hits and this step's time
                    // are dropped.
                    endLevel(events);
                    finish(events);
                    return events;
                }
                break;
            case Action::FlipV:
                found->pauseMs = rules::kHitPauseMs;
                flipVMs_ = rules::kFlipMs;
                events.push_back(event(element, "flip-v"));
                break;
            case Action::FlipH:
                found->pauseMs = rules::kHitPauseMs;
                flipHMs_ = rules::kFlipMs;
                events.push_back(event(element, "flip-h"));
                break;
        }
    }

    playedMs_ += ms;
    levelMs_ += ms;
    // i moves on only past a sprite that stays, since leave() shifts the next one into its place.
    for (std::size_t i = 0; i < sprites_.size();) {
        move(i, ms);
        Sprite& sprite = sprites_[i];
        sprite.ageMs += ms;
        sprite.pauseMs = std::max(sprite.pauseMs - ms, 0);
        if (sprite.ageMs < rules::kStayMs) {
            ++i;
            continue;
        }
        // A Count element still owes its hit.
        if (elementOf(sprite).action == Action::Count) {
            ++pending_[sprite.element];
            ++pendingTotal_;
        }
        leave(i, events);
    }

    const int length = levelLengthMs();
    // A level also ends when nothing is owed and the field is empty, so one without usable
    // elements ends on its first step.
    if ((length > 0 && levelMs_ >= length) || (pendingTotal_ == 0 && sprites_.empty())) {
        endLevel(events);
        startLevel(level_ + 1, events);
        return events;
    }

    const Level& level = activity_.levels[level_];
    const bool wanted = static_cast<int>(sprites_.size()) < level.shown && pendingTotal_ > 0;
    if (!wanted) {
        waiting_ = false;
    } else if (!waiting_) {
        // Room has just opened; the full gap counts from the next step.
        waiting_ = true;
        gapLeftMs_ = std::max(level.timeMs, rules::kLeastGapMs);
    } else {
        gapLeftMs_ -= ms;
        // At most one element appears in a step, however long it was, and the overshoot is
        // dropped.
        if (gapLeftMs_ <= 0) {
            appear(events);
            gapLeftMs_ = std::max(level.timeMs, rules::kLeastGapMs);
        }
    }
    return events;
}

}  // namespace player
