// SPDX-License-Identifier: MIT
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/CaseName.h"
#include "ActivityFile.h"
#include "Game.h"

using player::Action;
using player::Movement;

namespace {

// Plays small activities, built in memory, through player::Game and compares what happens with
// expected events, positions and counters. Time moves on by nothing but the step length handed to
// Game::step, so each appearance, hit and level end falls on a step that can be worked out by
// hand. Script wraps the game: it turns element numbers into the ids of sprites now on screen,
// passes them in as hits and turns the returned events into lines of text. Elements and levels
// count from 1 in that text, while Sprite::element counts from 0.
player::ElementLine Element(Movement movement, int quantity, int speed, Action action, int x, int y) {
    player::ElementLine element;
    element.movement = movement;
    element.quantity = quantity;
    element.speed = speed;
    element.action = action;
    element.x = x;
    element.y = y;
    return element;
}

// The time of a level is minutes plus seconds; with both at 0 the level has no time limit and ends
// once its Count elements have been hit. shown is the number of places that can be filled at once,
// and timeMs the wait before a free place is filled.
player::Level Level(int minutes, int seconds, int shown, int timeMs, std::vector<player::ElementLine> elements) {
    player::Level level;
    level.minutes = minutes;
    level.seconds = seconds;
    level.shown = shown;
    level.timeMs = timeMs;
    level.elements = std::move(elements);
    return level;
}

// Runs a game in steps of stepMs; hitsAt names, by step number, the elements whose sprites are hit.
class Script {
public:
    // The events of Game::start are logged as step 0. This happens in the body because log is
    // declared after game and does not exist yet while game is being initialised.
    Script(const player::Activity& activity, int stepMs, std::uint64_t seed = 1,
           std::vector<std::vector<player::ElementArt>> art = {})
        : game(activity, std::move(art), seed), stepMs_(stepMs) {
        record(0, game.start());
    }

    // Steps are numbered across calls, so the keys of hitsAt count from the start of the game and
    // not from this call: after run(2), the next call begins with step 3. A key outside the steps
    // being run has no effect.
    void run(int steps, const std::map<int, std::vector<int>>& hitsAt = {}) {
        for (int i = 0; i < steps; ++i) {
            ++step_;
            // Ids are collected before the step, from the sprites the previous step left. An
            // element that first appears in step 5 can therefore be hit in step 6 at the earliest,
            // and naming an element that is not on screen adds no hit. If several copies of an
            // element are showing, each of them is hit.
            std::vector<int> hits;
            const auto wanted = hitsAt.find(step_);
            if (wanted != hitsAt.end())
                for (int element : wanted->second)
                    for (const player::Sprite& sprite : game.sprites())
                        if (sprite.element + 1 == element) hits.push_back(sprite.id);
            record(step_, game.step(stepMs_, hits));
        }
    }

    player::Game game;
    std::vector<std::string> log;

private:
    // One line per event: step, level, element, name. Element 0 marks an event of the whole level,
    // such as "0 1 0 level-start", and level 0 with element 0 the end of the game.
    void record(int step, const std::vector<player::Event>& events) {
        for (const player::Event& event : events)
            log.push_back(std::to_string(step) + " " + std::to_string(event.level) + " " +
                          std::to_string(event.element) + " " + event.name);
    }

    int stepMs_;
    // Raised before each step, so that 0 stays reserved for the events of the start.
    int step_ = 0;
};

}  // namespace

TEST(SeededRandom, SplitMixSequence) {
    // The exact 64-bit values tie seed 0 to one sequence. They come from a single object because
    // each call to next moves its state on.
    player::Random random(0);
    EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(random.next(), 0x06C45D188009454FULL);
}

TEST(GameEvents, ScriptedHitsThroughTwoLevels) {
    player::Activity activity;
    // Until every Count element is hit; one place; 500 ms between appearances.
    activity.levels.push_back(Level(0, 0, 1, 500, {Element(Movement::Static, 2, 1, Action::Count, 100, 50)}));
    // Two seconds with one element to avoid.
    activity.levels.push_back(Level(0, 2, 2, 100, {Element(Movement::Static, 1, 1, Action::Live, 0, 0)}));
    Script script(activity, 100);
    // Step 5: the first appears after 500 ms. Step 7: hit. Step 12: the second appears, is not hit,
    // leaves after 8 s at step 92 and comes back at step 97.
    script.run(97, {{7, {1}}});
    EXPECT_EQ(script.game.points(), 1);
    std::vector<std::string> expected = {"0 1 0 level-start", "5 1 1 appear", "7 1 1 hit",    "7 1 1 leave",
                                         "12 1 1 appear",     "92 1 1 leave", "97 1 1 appear"};
    EXPECT_EQ(script.log, expected);

    // The Live element is hit, hit again within its pause (which does not count), then after it.
    script.log.clear();
    // The hit in step 98 is the second one that level 1 asks for, so level 2 starts in the same
    // step. The pause after the hit in step 100 lasts 1,000 ms: hits 100 ms and 900 ms later, in
    // steps 101 and 109, are dropped, and the one in step 110 counts.
    script.run(34, {{98, {1}}, {100, {1}}, {101, {1}}, {109, {1}}, {110, {1}}});
    // Level 2 starts in step 98 and lasts 2 s, or 20 steps, so it ends in step 118. The script
    // runs on to step 131, and those 13 further steps must add no event.
    expected = {"98 1 1 hit",        "98 1 1 leave",  "98 1 0 level-end",  "98 2 0 level-start",
                "99 2 1 appear",     "100 2 1 hit",   "100 2 1 life-lost", "110 2 1 hit",
                "110 2 1 life-lost", "118 2 1 leave", "118 2 0 level-end", "118 0 0 end"};
    EXPECT_EQ(script.log, expected);
    const player::Game& second = script.game;
    EXPECT_EQ(second.phase(), player::Phase::Over);
    // A game starts with 3 lives, and two hits on the Live element counted. The points come from
    // the two Count hits.
    EXPECT_EQ(second.lives(), 1);
    EXPECT_EQ(second.points(), 2);
    // 118 steps of 100 ms: the clock stands still once the game is over.
    EXPECT_EQ(second.playedMs(), 11800);
}

TEST(GameEvents, ThirdLifeLostEndsTheGame) {
    player::Activity activity;
    // A full minute, so that the level cannot run out of time before the last hit, which comes at
    // 43 x 50 = 2,150 ms.
    activity.levels.push_back(Level(1, 0, 1, 100, {Element(Movement::Static, 1, 1, Action::Live, 0, 0)}));
    activity.levels.push_back(Level(1, 0, 1, 100, {Element(Movement::Static, 1, 1, Action::Count, 0, 0)}));
    Script script(activity, 50);
    script.run(2);
    // The hits are 20 steps of 50 ms apart, exactly the 1,000 ms pause, so all three count. The
    // third one closes the level and the game in its own step, and level 2 never starts.
    script.run(60, {{3, {1}}, {23, {1}}, {43, {1}}});
    const std::vector<std::string> expected = {
        "0 1 0 level-start", "2 1 1 appear",     "3 1 1 hit",    "3 1 1 life-lost",  "23 1 1 hit", "23 1 1 life-lost",
        "43 1 1 hit",        "43 1 1 life-lost", "43 1 1 leave", "43 1 0 level-end", "43 0 0 end"};
    EXPECT_EQ(script.log, expected);
    EXPECT_EQ(script.game.lives(), 0);
    EXPECT_TRUE(script.game.sprites().empty());
}

TEST(GameEvents, FlipsLastThreeSeconds) {
    player::Activity activity;
    activity.levels.push_back(Level(1, 0, 1, 100,
                                    {Element(Movement::Static, 1, 1, Action::FlipV, 0, 0),
                                     Element(Movement::Static, 1, 1, Action::FlipH, 200, 0)}));
    Script script(activity, 100);
    script.run(2);
    ASSERT_EQ(script.game.sprites().size(), 1u);
    // Which of the two elements comes first depends on the seed, so the test reads it from the
    // screen and makes the later checks follow it.
    const int first = script.game.sprites()[0].element + 1;
    script.run(1, {{3, {first}}});
    EXPECT_EQ(script.game.flippedVertically(), first == 1);
    EXPECT_EQ(script.game.flippedHorizontally(), first == 2);
    // The hit was in step 3. These 29 steps lead to step 32, 2.9 s after it, and one more step
    // completes the 3 s.
    script.run(29);
    EXPECT_TRUE(script.game.flippedVertically() || script.game.flippedHorizontally()) << "after 2.9 s";
    script.run(1);
    EXPECT_FALSE(script.game.flippedVertically() || script.game.flippedHorizontally()) << "after 3 s";
    // Entries 0 and 1 are the level start and the appearance; the hit must be logged before the
    // flip it causes.
    EXPECT_EQ(script.log.at(2), "3 1 " + std::to_string(first) + " hit");
    EXPECT_EQ(script.log.at(3), "3 1 " + std::to_string(first) + (first == 1 ? " flip-v" : " flip-h"));
}

TEST(GameEvents, QuantityAndMissingPicturesDecideWhatAppears) {
    player::Activity activity;
    // Ten places for five expected sprites, so the quantities set the limit and not the places.
    // Quantities of 0 and -2 both mean that the element does not appear.
    activity.levels.push_back(Level(
        0, 0, 10, 100,
        {Element(Movement::Static, 3, 1, Action::Count, 0, 0), Element(Movement::Static, 0, 1, Action::Count, 0, 0),
         Element(Movement::Static, -2, 1, Action::Count, 0, 0), Element(Movement::Static, 2, 1, Action::Live, 0, 0),
         Element(Movement::Static, 4, 1, Action::Count, 0, 0)}));
    // The outer list is by level, the inner one by element. The false in the fifth entry keeps
    // that element away although its quantity is 4.
    std::vector<std::vector<player::ElementArt>> art = {{{}, {}, {}, {}, {false, 64, 64}}};
    Script script(activity, 100, 7, art);
    script.run(6);
    std::map<int, int> appeared;
    for (const player::Sprite& sprite : script.game.sprites()) ++appeared[sprite.element + 1];
    EXPECT_EQ(appeared, (std::map<int, int>{{1, 3}, {4, 2}}));
    // Six steps are run for five appearances, so the last step also shows that nothing further
    // turns up.
    EXPECT_EQ(script.log.size(), 6u) << "level-start and five appearances, one every 100 ms";
}

TEST(GameEvents, SameSeedSameOrderOtherSeedOtherOrder) {
    player::Activity activity;
    std::vector<player::ElementLine> elements;
    for (int e = 0; e < 5; ++e) elements.push_back(Element(Movement::Static, 2, 1, Action::Count, 0, 0));
    activity.levels.push_back(Level(0, 0, 10, 100, elements));
    // Each call plays a new game. Five elements of quantity 2 fill the ten places in ten steps, so
    // the log holds the complete order of appearance.
    auto order = [&](std::uint64_t seed) {
        Script script(activity, 100, seed);
        script.run(10);
        return script.log;
    };
    EXPECT_EQ(order(3), order(3));
    EXPECT_NE(order(3), order(4));
}

// One movement to check. ms has to be a multiple of the 20 ms step, because the test divides by it
// and would drop a remainder.
struct MoveCase {
    const char* description;
    Movement movement;
    int speed;
    int x, y;
    int ms;  // after the appearance
    int expectedX, expectedY;
};

class Moving : public testing::TestWithParam<MoveCase> {};

TEST_P(Moving, FiftyPixelsASecondPerSpeedAndWrapping) {
    const MoveCase& c = GetParam();
    player::Activity activity;
    activity.levels.push_back(Level(1, 0, 1, 100, {Element(c.movement, 1, c.speed, Action::Count, c.x, c.y)}));
    Script script(activity, 20, 1, {{{true, 64, 32}}});
    // Five steps of 20 ms reach the 100 ms wait. In the step of its appearance a sprite stands at
    // its written position, even one outside the field, and it moves from the next step on.
    script.run(5);
    ASSERT_EQ(script.game.sprites().size(), 1u);
    EXPECT_EQ(script.game.sprites()[0].rect.x, c.x);
    script.run(c.ms / 20);
    const player::Rect rect = script.game.sprites()[0].rect;
    EXPECT_EQ(rect.x, c.expectedX);
    EXPECT_EQ(rect.y, c.expectedY);
    EXPECT_EQ(rect.width, 64);
    EXPECT_EQ(rect.height, 32);
}

// Positions wrap by field plus picture: 640 + 64 = 704 across and 480 + 32 = 512 down. Speed -3
// for 1 s leads from 10 to -140, which becomes 564; speed 2 for 0.5 s leads from 600 to 650, which
// becomes -54. Upwards, 10 - 50 = -40 becomes 472. Descriptions must differ, since they become the
// test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, Moving,
    testing::Values(MoveCase{"static ignores speed", Movement::Static, 9, 10, 20, 1000, 10, 20},
                    MoveCase{"right", Movement::Horizontal, 3, 10, 20, 1000, 160, 20},
                    MoveCase{"left past the edge comes back right", Movement::Horizontal, -3, 10, 20, 1000, 564, 20},
                    MoveCase{"right past the edge comes back left", Movement::Horizontal, 2, 600, 0, 500, -54, 0},
                    MoveCase{"down", Movement::Vertical, 9, 5, 0, 500, 5, 225},
                    MoveCase{"up past the edge", Movement::Vertical, -1, 5, 10, 1000, 5, 472},
                    MoveCase{"enters from beyond the field", Movement::Horizontal, -4, 700, 0, 500, 600, 0},
                    MoveCase{"fractions add up", Movement::Vertical, 1, 0, 0, 980, 0, 49},
                    // Periods of 704 pixels: 1,000,001 - 1,420 x 704 = 321.
                    MoveCase{"a million pixels out comes back at once", Movement::Horizontal, 1, 1000000, 0, 20, 321,
                             0}),
    [](const testing::TestParamInfo<MoveCase>& info) { return CaseName(info.param.description); });
