// SPDX-License-Identifier: MIT
#include "Player.h"

#include "Font.h"

#include <algorithm>
#include <cstdio>

namespace player {

namespace {

// Runs a game screen by screen and draws it over the camera picture. Each call of frame() advances
// the clock, measures the camera, finds the sprites that are hit (by movement, or by a coloured
// object used as a pointer), moves on between calibration, title, play and end, and then draws the
// current screen. The Game holds the rules and answers with events, which log() turns into log
// rows and sounds. Movement tests and the camera drawing share cameraRect(), so a box tests the
// same part of the picture that it shows.
constexpr Rect kStartBox{260, 384, 120, 88};
constexpr Rect kTitleArea{20, 16, 600, 320};
constexpr Rect kCalibrationBox{300, 220, 40, 40};
// A hit: at least this share, in percent, of the element's camera pixels moved.
constexpr int kHitShare = 10;
// The first motion measures compare against no picture or a camera still settling.
constexpr int kWarmUpFrames = 3;
constexpr int kLevelBannerMs = 1500;
// Neither a wave nor a key counts before this pause is over, so movement left over from play does
// not skip the result.
constexpr int kEndPauseMs = 3000;
constexpr int kCalibrationMs = 3000;

constexpr SDL_Color kWhite{255, 255, 255, 255};
constexpr SDL_Color kYellow{255, 220, 60, 255};
constexpr SDL_Color kGreen{80, 230, 90, 255};

SDL_Rect sdl(const Rect& rect) { return SDL_Rect{rect.x, rect.y, rect.width, rect.height}; }

// Whole seconds, rounded down: 65999 ms gives 1:05. Negative time shows as 0:00.
std::string clock(int ms) {
    const int seconds = std::max(ms, 0) / 1000;
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

void shade(SDL_Renderer* renderer, const SDL_Rect& area, Uint8 alpha) {
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, alpha);
    SDL_RenderFillRect(renderer, &area);
}

void outline(SDL_Renderer* renderer, const Rect& box, SDL_Color colour) {
    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, colour.a);
    for (int inset = 0; inset < 3; ++inset) {
        const SDL_Rect edge{box.x - inset, box.y - inset, box.width + 2 * inset, box.height + 2 * inset};
        SDL_RenderDrawRect(renderer, &edge);
    }
}

}  // namespace

bool EventLog::open(const std::string& path) {
    file_.open(path, std::ios::binary | std::ios::trunc);
    file_ << "frame,ms,level,element,event\n";
    return static_cast<bool>(file_);
}

// Flushed row by row, so the rows so far have left the program even if the run is cut short.
void EventLog::write(int frame, int ms, const Event& event) {
    file_ << frame << ',' << ms << ',' << event.level << ',' << event.element << ',' << event.name << '\n';
    file_.flush();
}

// Keeps references to the camera, media and activity and bare pointers to the renderer and log, so
// all of these must outlive the player. frame() uses game_ without a null check, hence the
// newGame() here.
Player::Player(SDL_Renderer* renderer, Camera& camera, Media& media, const Activity& activity,
               const ActivityFiles& files, std::uint64_t seed, bool colour, EventLog* log)
    : renderer_(renderer),
      camera_(camera),
      media_(media),
      activity_(activity),
      seed_(seed),
      colour_(colour),
      log_(log),
      screen_(colour ? Screen::Calibration : Screen::Title) {
    for (const MissingFile& missing : files.missing) {
        std::string where = missing.level ? "level " + std::to_string(missing.level) : std::string();
        if (missing.element) where += ", element " + std::to_string(missing.element);
        missingLines_.push_back("Missing " + missing.what + ": " +
                                (missing.stored.empty() ? "(none)" : missing.stored) +
                                (where.empty() ? "" : " (" + where + ")"));
        if (log_) log_->write(0, 0, Event{missing.level, missing.element, "missing-file"});
    }
    newGame();
}

// round_ goes up after use: the first game gets the seed itself, the second seed + 1. The old game
// is freed here, so no reference into it may be kept across this call.
void Player::newGame() {
    // Each new game in one run gets its own order, still fixed by the seed.
    game_ = std::make_unique<Game>(activity_, media_.art(), seed_ + static_cast<std::uint64_t>(round_++));
    media_.playMenuMusic();
}

// Event levels and elements count from 1, those of the media from 0, hence the subtractions. The
// level 0 events made in this file match none of the three names, so they cause no sound. Sounds
// play with or without a log.
void Player::log(const std::vector<Event>& events) {
    for (const Event& event : events) {
        if (log_) log_->write(frame_, clockMs_, event);
        if (event.name == "hit")
            media_.playEffect(event.level - 1, event.element - 1);
        else if (event.name == "level-start")
            media_.playLevelMusic(event.level - 1);
        else if (event.name == "end")
            media_.playMenuMusic();
    }
}

// The camera picture fills the field, mirrored unless a FlipH surprise is on, upside down while a
// FlipV one is; a field rectangle looks at the camera pixels drawn under it.
Rect Player::cameraRect(const Rect& field) const {
    // Clipped to the field first, as the camera has no pixels beyond it. A rectangle wholly
    // outside gives an empty Rect, which moving() takes as no hit.
    const int left = std::max(field.x, 0), top = std::max(field.y, 0);
    const int right = std::min(field.x + field.width, kFieldWidth);
    const int bottom = std::min(field.y + field.height, kFieldHeight);
    if (right <= left || bottom <= top) return Rect{};
    // Mirroring swaps the edges so that x0 stays below x1: columns 0 to 100 become kFieldWidth -
    // 100 to kFieldWidth.
    const int x0 = mirrored_ ? kFieldWidth - right : left;
    const int x1 = mirrored_ ? kFieldWidth - left : right;
    const int y0 = flippedV_ ? kFieldHeight - bottom : top;
    const int y1 = flippedV_ ? kFieldHeight - top : bottom;
    // Both edges are scaled, not an edge and a width, so rectangles that touch in the field also
    // touch in the camera picture.
    const int cx0 = x0 * Camera::kWidth / kFieldWidth, cx1 = x1 * Camera::kWidth / kFieldWidth;
    const int cy0 = y0 * Camera::kHeight / kFieldHeight, cy1 = y1 * Camera::kHeight / kFieldHeight;
    return Rect{cx0, cy0, cx1 - cx0, cy1 - cy0};
}

// The share is taken of the part inside the field and compared by multiplying out, so integer
// division loses nothing: in a 40 by 40 area 160 moved pixels give 16000 against 10 * 1600 and
// count, 159 do not. The fourth captured picture is the first that can count.
bool Player::moving(const Rect& field) {
    if (framesWithCamera_ <= kWarmUpFrames) return false;
    const Rect area = cameraRect(field);
    if (area.width <= 0 || area.height <= 0) return false;
    const long long moved = camera_.movingPixels(area.x, area.y, area.width, area.height);
    return moved * 100 >= static_cast<long long>(kHitShare) * area.width * area.height;
}

// The right and bottom edges lie outside, so a point where two rectangles touch is in just one.
bool Player::pointerIn(const Rect& field) const {
    return pointerFound_ && pointerX_ >= field.x && pointerX_ < field.x + field.width && pointerY_ >= field.y &&
           pointerY_ < field.y + field.height;
}

// Nothing is remembered between calls: a sprite that stays under the pointer or in motion is
// reported again on each frame, and Game::step() decides what that means.
std::vector<int> Player::hits() {
    std::vector<int> ids;
    for (const Sprite& sprite : game_->sprites())
        if (colour_ ? pointerIn(sprite.rect) : moving(sprite.rect)) ids.push_back(sprite.id);
    return ids;
}

void Player::frame(int ms, bool captured, bool keyPressed) {
    // frame_ starts at -1, so the first call is frame 0; its ms is dropped and the clock stays at
    // 0.
    ++frame_;
    if (frame_ > 0)
        clockMs_ += ms;
    else
        ms = 0;
    // The person in front of the camera reacted to the picture last drawn, so hits are tested with
    // the flips held before this step.
    mirrored_ = !game_->flippedHorizontally();
    flippedV_ = game_->flippedVertically();

    // Without a new picture the pointer keeps its last place, so a skipped beat does not make it
    // vanish.
    if (captured) {
        ++framesWithCamera_;
        camera_.measureMotion();
        if (colour_ && screen_ != Screen::Calibration) {
            int x = 0, y = 0;
            pointerFound_ = camera_.findColour(x, y);
            if (pointerFound_) {
                // The way back from cameraRect(), for a single pixel: mirroring takes kFieldWidth
                // - 1 - x, so column 0 lands on the last column and not one past it.
                const int fieldX = x * kFieldWidth / Camera::kWidth, fieldY = y * kFieldHeight / Camera::kHeight;
                pointerX_ = mirrored_ ? kFieldWidth - 1 - fieldX : fieldX;
                pointerY_ = flippedV_ ? kFieldHeight - 1 - fieldY : fieldY;
            }
        }
    }
    const int onScreenMs = clockMs_ - screenSinceMs_;
    const bool waved = colour_ ? pointerIn(kStartBox) : moving(kStartBox);

    switch (screen_) {
        case Screen::Calibration:
            if (keyPressed || onScreenMs >= kCalibrationMs) {
                const Rect box = cameraRect(kCalibrationBox);
                switch (camera_.calibrate(box.x + box.width / 2, box.y + box.height / 2)) {
                    case Camera::Sample::Taken:
                        log({Event{0, 0, "calibrated"}});
                        screen_ = Screen::Title;
                        screenSinceMs_ = clockMs_;
                        break;
                    case Camera::Sample::NoColour:
                        // Nothing to follow: say so and count down again rather than start a game
                        // that no object could play.
                        log({Event{0, 0, "no-colour"}});
                        noColourSeen_ = true;
                        screenSinceMs_ = clockMs_;
                        break;
                    // screenSinceMs_ is left alone, so once the countdown is over the sample is
                    // tried again on each frame until a picture comes.
                    case Camera::Sample::NoPicture: break;
                }
            }
            break;
        case Screen::Title:
            if (keyPressed || waved) {
                screen_ = Screen::Playing;
                screenSinceMs_ = clockMs_;
                log(game_->start());
            }
            break;
        case Screen::Playing:
            // hits() runs before step() can move anything, so it tests the sprites where they were
            // last drawn.
            log(game_->step(ms, hits()));
            if (game_->phase() == Phase::Over) {
                screen_ = Screen::End;
                screenSinceMs_ = clockMs_;
            }
            break;
        case Screen::End:
            if (onScreenMs >= kEndPauseMs && (keyPressed || waved)) {
                newGame();
                screen_ = Screen::Title;
                screenSinceMs_ = clockMs_;
            }
            break;
    }
    // Read again because step() or newGame() may have changed the flips, and the drawing below
    // must follow the new state.
    mirrored_ = !game_->flippedHorizontally();
    flippedV_ = game_->flippedVertically();

    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    switch (screen_) {
        case Screen::Calibration: drawCalibration(); break;
        case Screen::Title: drawTitle(); break;
        case Screen::Playing: drawLevel(); break;
        case Screen::End: drawEnd(); break;
    }
}

// The whole camera picture, or only what lies under a box of the field.
void Player::drawCamera(const Rect* box) {
    const Camera::Picture picture = camera_.picture();
    if (!picture.pixels) return;
    // Made for the first picture and then kept, so later pictures must have the same size and byte
    // order. SDL destroys it together with the renderer.
    if (!cameraTexture_)
        cameraTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING, picture.width,
                                           picture.height);
    if (!cameraTexture_) return;
    SDL_UpdateTexture(cameraTexture_, nullptr, picture.pixels, picture.rowBytes);
    const int flip = (mirrored_ ? SDL_FLIP_HORIZONTAL : 0) | (flippedV_ != picture.bottomUp ? SDL_FLIP_VERTICAL : 0);
    const Rect field = box ? *box : Rect{0, 0, kFieldWidth, kFieldHeight};
    const Rect source = cameraRect(field);
    const SDL_Rect from = sdl(source), to = sdl(field);
    SDL_RenderCopyEx(renderer_, cameraTexture_, &from, &to, 0.0, nullptr, static_cast<SDL_RendererFlip>(flip));
}

void Player::drawTitle() {
    if (SDL_Texture* title = media_.title()) {
        // Fitted to the area, keeping its shape.
        const double scale = std::min(static_cast<double>(kTitleArea.width) / media_.titleWidth(),
                                      static_cast<double>(kTitleArea.height) / media_.titleHeight());
        // The smaller ratio wins: a 480 by 270 picture gets min(1.25, 1.185), becomes 568 pixels
        // wide and starts at x = 36.
        const int width = static_cast<int>(media_.titleWidth() * scale);
        const int height = static_cast<int>(media_.titleHeight() * scale);
        const SDL_Rect to{kTitleArea.x + (kTitleArea.width - width) / 2,
                          kTitleArea.y + (kTitleArea.height - height) / 2, width, height};
        SDL_RenderCopy(renderer_, title, nullptr, &to);
    }
    drawTextCentred(renderer_, activity_.author, kFieldWidth / 2, 344, 2, kWhite);
    drawCamera(&kStartBox);
    outline(renderer_, kStartBox, kGreen);
    drawTextCentred(renderer_, colour_ ? "Show it here" : "Wave here", kStartBox.x + kStartBox.width / 2,
                    kStartBox.y + 4, 1, kGreen);
    drawPointer();
    int y = 4;
    // At most eight rows: eight missing files are all listed, but of ten only seven are, and the
    // last row says that 3 more are missing.
    for (std::size_t i = 0; i < missingLines_.size() && i < 8; ++i, y += 16) {
        const std::string& line = i == 7 && missingLines_.size() > 8
                                      ? "and " + std::to_string(missingLines_.size() - 7) + " more missing"
                                      : missingLines_[i];
        shade(renderer_, SDL_Rect{0, y, textWidth(line, 1) + 8, 16}, 200);
        drawText(renderer_, line, 4, y + 1, 1, kYellow);
    }
}

void Player::drawLevel() {
    drawCamera(nullptr);
    const Game& game = *game_;
    for (const Sprite& sprite : game.sprites()) {
        const Animation& animation = media_.animation(game.level(), sprite.element);
        if (animation.frames.empty()) continue;
        // Five pictures a second.
        const std::size_t picture = static_cast<std::size_t>(sprite.ageMs / 200) % animation.frames.size();
        const SDL_Rect to = sdl(sprite.rect);
        SDL_RenderCopy(renderer_, animation.frames[picture], nullptr, &to);
    }
    drawPointer();
    shade(renderer_, SDL_Rect{0, 0, kFieldWidth, 24}, 150);
    // With a length above 0 the time counts down, so a 45 second level shows 0:35 after 10
    // seconds; otherwise it counts up.
    const int length = game.levelLengthMs();
    const std::string status = "Level " + std::to_string(game.level() + 1) + "/" +
                               std::to_string(activity_.levels.size()) + "   Points " + std::to_string(game.points()) +
                               "   Lives " + std::to_string(game.lives()) + "   Time " +
                               clock(length > 0 ? length - game.levelMs() : game.levelMs());
    drawText(renderer_, status, 8, 5, 1, kWhite);
    if (game.levelMs() < kLevelBannerMs)
        drawTextCentred(renderer_, "Level " + std::to_string(game.level() + 1), kFieldWidth / 2, 200, 4, kYellow);
}

void Player::drawEnd() {
    drawCamera(nullptr);
    shade(renderer_, SDL_Rect{0, 0, kFieldWidth, kFieldHeight}, 170);
    const Game& game = *game_;
    drawTextCentred(renderer_, "Points " + std::to_string(game.points()), kFieldWidth / 2, 110, 4, kYellow);
    drawTextCentred(renderer_, "Lives " + std::to_string(game.lives()), kFieldWidth / 2, 190, 3, kWhite);
    drawTextCentred(renderer_, "Time " + clock(game.playedMs()), kFieldWidth / 2, 250, 3, kWhite);
    // The whole field has just been darkened, so the camera is drawn again inside the box to make
    // it stand out.
    if (clockMs_ - screenSinceMs_ >= kEndPauseMs) {
        drawCamera(&kStartBox);
        outline(renderer_, kStartBox, kGreen);
        drawTextCentred(renderer_, "Play again", kStartBox.x + kStartBox.width / 2, kStartBox.y + 4, 1, kGreen);
    }
}

void Player::drawCalibration() {
    drawCamera(nullptr);
    outline(renderer_, kCalibrationBox, kYellow);
    shade(renderer_, SDL_Rect{0, 380, kFieldWidth, 72}, 150);
    drawTextCentred(renderer_, "Hold your object in the yellow box", kFieldWidth / 2, 388, 2, kWhite);
    if (noColourSeen_)
        drawTextCentred(renderer_, "No colour there: try a bright one", kFieldWidth / 2, 420, 2, kYellow);
    // Rounded up, so 2001 ms left still reads 3 and 2000 reads 2. It stays at 0 while calibrate()
    // waits for a picture.
    const int left = std::max(kCalibrationMs - (clockMs_ - screenSinceMs_), 0);
    drawTextCentred(renderer_, std::to_string((left + 999) / 1000), kFieldWidth / 2, 140, 4, kYellow);
}

void Player::drawPointer() {
    if (!colour_ || !pointerFound_) return;
    const SDL_Rect mark{pointerX_ - 6, pointerY_ - 6, 12, 12};
    SDL_SetRenderDrawColor(renderer_, kYellow.r, kYellow.g, kYellow.b, 255);
    SDL_RenderFillRect(renderer_, &mark);
}

}  // namespace player
