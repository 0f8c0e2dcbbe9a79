// SPDX-License-Identifier: MIT
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/CaseName.h"
#include "../wizard/TempFolder.h"
#include "../wizard/WorkedExample.h"
#include "Activity.h"
#include "ActivityFile.h"

using player::Action;
using player::Movement;

namespace {

// Turns an example element into the writer's input. Only the picture folder and the sound go
// through ShortenedPath, which is why the tests below expect them relative to the application, as
// in img\bird.
tovel::ElementFields Fields(const example::Element& element) {
    return {element.type,  element.quantity, tovel::ShortenedPath(element.folder, example::kApp),
            element.speed, element.action,   tovel::ShortenedPath(element.effect, example::kApp),
            element.x,     element.y};
}

// The worked example as tovel's own writer encodes it.
std::string WorkedExampleBytes() {
    // The title picture and the menu music are shortened against the application's path, while
    // that path itself is passed whole. The three names come back from the reader as one author
    // line, "Alex Stone Rivers".
    const tovel::Author author{L"Alex",       L"Stone",
                               L"Rivers",     tovel::ShortenedPath(example::kTitle, example::kApp),
                               example::kApp, tovel::ShortenedPath(example::kMenuMusic, example::kApp)};
    tovel::Elements elements;
    elements.app = example::kApp;
    // The order of these calls decides which level an element lands in: NewLevel takes the
    // elements created since the previous level. Bird and tree thus go to level 1 and the star to
    // level 2. An empty string from Create or NewLevel means success, so a refusal shows its text
    // in the failure.
    EXPECT_EQ(elements.Create(Fields(example::kBird)), L"");
    EXPECT_EQ(elements.Create(Fields(example::kTree)), L"");
    EXPECT_EQ(
        elements.NewLevel({L"1", L"30", L"3", L"1000", tovel::ShortenedPath(example::kLevel1Music, example::kApp)}),
        L"");
    EXPECT_EQ(elements.Create(Fields(example::kStar)), L"");
    EXPECT_EQ(elements.NewLevel({L"2", L"0", L"5", L"500", tovel::ShortenedPath(example::kLevel2Music, example::kApp)}),
              L"");
    std::string bytes, reason;
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and can't
    // be used in a function that returns a string. After a failure here the caller still runs on
    // whatever bytes holds.
    EXPECT_TRUE(tovel::EncodeLines(tovel::ActivityLines(author, elements), bytes, reason)) << reason;
    return bytes;
}

// Compares every field without stopping, so one run shows all the differences of an element. line
// is both an expected value and the label in the other messages, which tells apart several calls
// made in one test.
void ExpectElement(const player::ElementLine& element, Movement movement, int quantity, const std::string& picture,
                   int speed, Action action, const std::string& effect, int x, int y, int line) {
    EXPECT_EQ(element.movement, movement) << "line " << line;
    EXPECT_EQ(element.quantity, quantity) << "line " << line;
    EXPECT_EQ(element.picture, picture) << "line " << line;
    EXPECT_EQ(element.speed, speed) << "line " << line;
    EXPECT_EQ(element.action, action) << "line " << line;
    EXPECT_EQ(element.effect, effect) << "line " << line;
    EXPECT_EQ(element.x, x) << "line " << line;
    EXPECT_EQ(element.y, y) << "line " << line;
    EXPECT_EQ(element.line, line);
}

// Reduces a parse to one string that the malformed cases can compare. Input that is wrongly
// accepted gives "read", which equals none of the expected messages, so such a case fails instead
// of passing unnoticed. No score function is passed here.
std::string Message(const std::string& bytes) {
    player::Activity activity;
    player::ReadError error;
    if (player::parseActivity(bytes, activity, error)) return "read";
    return player::describe(error, "game");
}

const std::string kHeader = "Ann Lee Moss\r\nimg\\title.png\r\nsnd\\menu.ogg\r\n";
// The count 4 covers the level line, the music line and two element lines, not the count line
// itself, so a level fills five lines of the file. The count must stay a single digit at the
// start: cases swap it by writing another digit before substr(1), and substr(0, 3) takes the count
// line alone with its line end.
const std::string kLevel =
    "4\r\n1 30 3 1000\r\nsnd\\level1.wav\r\n"
    "1 2 img\\bird -3 0 snd\\pop.wav 100 50\r\n"
    "2 1 img\\tree 1 1 snd\\bell.wav 300 200\r\n";

}  // namespace

TEST(ActivityFileReading, WorkedExampleAsTovelWritesIt) {
    const std::string bytes = WorkedExampleBytes();
    player::Activity activity;
    player::ReadError error;
    // ASSERT, since the checks that follow would only describe a half-filled activity if the parse
    // had failed.
    ASSERT_TRUE(player::parseActivity(bytes, activity, error)) << player::describe(error, "game");
    EXPECT_EQ(activity.author, "Alex Stone Rivers");
    EXPECT_EQ(activity.title, "img\\title.bmp");
    EXPECT_EQ(activity.menuMusic, "snd\\menu.ogg");
    ASSERT_EQ(activity.levels.size(), 2u);

    const player::Level& first = activity.levels[0];
    // A level's line is that of its count line, the first after the three header lines.
    EXPECT_EQ(first.line, 4);
    EXPECT_EQ(first.minutes, 1);
    EXPECT_EQ(first.seconds, 30);
    EXPECT_EQ(first.shown, 3);
    EXPECT_EQ(first.timeMs, 1000);
    EXPECT_EQ(first.music, "snd\\level1.wav");
    ASSERT_EQ(first.elements.size(), 2u);
    ExpectElement(first.elements[0], Movement::Horizontal, 2, "img\\bird", -3, Action::Count, "snd\\pop.wav", 100, 50,
                  7);
    ExpectElement(first.elements[1], Movement::Static, 1, "img\\tree", 1, Action::Live, "snd\\bell.wav", 300, 200, 8);

    const player::Level& second = activity.levels[1];
    EXPECT_EQ(second.line, 9);
    EXPECT_EQ(second.minutes, 2);
    EXPECT_EQ(second.seconds, 0);
    EXPECT_EQ(second.shown, 5);
    EXPECT_EQ(second.timeMs, 500);
    EXPECT_EQ(second.music, "snd\\level2.mod");
    ASSERT_EQ(second.elements.size(), 1u);
    ExpectElement(second.elements[0], Movement::Vertical, 5, "img\\star", 9, Action::FlipH, "snd\\ding.wav", 600, 0,
                  12);
}

TEST(ActivityFileReading, EmptyNamesAndPathsAndPlainLineFeeds) {
    player::Activity activity;
    player::ReadError error;
    // Two spaces for three empty names, no title, no music; lines ended by LF alone, the last by nothing.
    ASSERT_TRUE(player::parseActivity("  \n\n\n3\n0 0 1 100\n\n2 1 a 1 0 b 0 0", activity, error))
        << player::describe(error, "game");
    EXPECT_EQ(activity.author, "  ");
    EXPECT_EQ(activity.title, "");
    EXPECT_EQ(activity.menuMusic, "");
    ASSERT_EQ(activity.levels.size(), 1u);
    EXPECT_EQ(activity.levels[0].music, "");
    ExpectElement(activity.levels[0].elements[0], Movement::Static, 1, "a", 1, Action::Count, "b", 0, 0, 7);
}

// One element line and what must be read from it. Paths may hold spaces and digits, so the speed
// and action can be found in more than one place. existing plays the part of the disk when a
// choice has to be made, so no case needs real files. Every line must end in 12 34, which the test
// body checks for all of them.
struct ElementCase {
    const char* description;
    std::string line;
    std::set<std::string> existing;  // picture folders and sounds that exist
    std::string picture;
    int speed;
    Action action;
    std::string effect;
};

class ElementLineReading : public testing::TestWithParam<ElementCase> {};

TEST_P(ElementLineReading, FindsSpeedAndActionBetweenThePaths) {
    const ElementCase& c = GetParam();
    player::Activity activity;
    player::ReadError error;
    // Rates one way of splitting the line: 2 for an existing picture folder, 1 for an existing
    // sound. A folder alone therefore beats a sound alone, and both together, at 3, beat either.
    const auto score = [&](const std::string& picture, const std::string& effect) {
        return 2 * static_cast<int>(c.existing.count(picture)) + static_cast<int>(c.existing.count(effect));
    };
    ASSERT_TRUE(player::parseActivity(kHeader + "3\r\n0 0 1 100\r\n\r\n" + c.line + "\r\n", activity, error, score))
        << player::describe(error, "game");
    const player::ElementLine& element = activity.levels.at(0).elements.at(0);
    EXPECT_EQ(element.picture, c.picture);
    EXPECT_EQ(element.speed, c.speed);
    EXPECT_EQ(element.action, c.action);
    EXPECT_EQ(element.effect, c.effect);
    EXPECT_EQ(element.x, 12);
    EXPECT_EQ(element.y, 34);
}

// In img\level 2 1 3 0 snd\a.wav both 2 1 and 3 0 could be speed and action. With nothing existing
// all splits score 0 and the leftmost wins; if img\level 2 1 exists, the split at 3 0 scores 2 and
// wins. In the case where both exist, splitting at 1 0 scores 2 for img\a, but splitting at 2 1
// scores 2 + 1 = 3. gtest needs unique test names in a suite, so descriptions must differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElementLineReading,
    testing::Values(
        ElementCase{"plain", "2 1 img\\a 5 2 snd\\a.wav 12 34", {}, "img\\a", 5, Action::FlipV, "snd\\a.wav"},
        ElementCase{"spaces in both paths",
                    "1 3 img\\my birds -9 3 snd\\big pop.wav 12 34",
                    {},
                    "img\\my birds",
                    -9,
                    Action::FlipH,
                    "snd\\big pop.wav"},
        ElementCase{"double space kept",
                    "1 3 img\\a  b 4 1 snd\\c  d.wav 12 34",
                    {},
                    "img\\a  b",
                    4,
                    Action::Live,
                    "snd\\c  d.wav"},
        ElementCase{"empty picture", "2 1  1 0 snd\\a.wav 12 34", {}, "", 1, Action::Count, "snd\\a.wav"},
        ElementCase{"number pairs in a path, nothing exists: leftmost",
                    "2 1 img\\level 2 1 3 0 snd\\a.wav 12 34",
                    {},
                    "img\\level",
                    2,
                    Action::Live,
                    "3 0 snd\\a.wav"},
        ElementCase{"number pairs in a path: the existing folder wins",
                    "2 1 img\\level 2 1 3 0 snd\\a.wav 12 34",
                    {"img\\level 2 1"},
                    "img\\level 2 1",
                    3,
                    Action::Count,
                    "snd\\a.wav"},
        ElementCase{"folder and sound both existing beat the folder alone",
                    "2 1 img\\a 1 0 b 2 1 c.wav 12 34",
                    {"img\\a", "img\\a 1 0 b", "c.wav"},
                    "img\\a 1 0 b",
                    2,
                    Action::Live,
                    "c.wav"},
        ElementCase{
            "path ending in a number", "0 2 img\\7 -1 0 snd\\9 12 34", {}, "img\\7", -1, Action::Count, "snd\\9"},
        ElementCase{"plus signs as typed", "2 +1 a +2 0 b +12 +34", {}, "a", 2, Action::Count, "b"}),
    [](const testing::TestParamInfo<ElementCase>& info) { return CaseName(info.param.description); });

// A broken file and the one message it must give. The description also becomes the name of the
// test.
struct MalformedCase {
    const char* description;
    std::string bytes;
    std::string message;
};

class MalformedActivity : public testing::TestWithParam<MalformedCase> {};

// Compares the whole text, so rewording a message, or changing a range or limit it quotes, means
// updating the cases here too. The parser reports just the first thing it can't accept.
TEST_P(MalformedActivity, OneMessageNamingTheLine) { EXPECT_EQ(Message(GetParam().bytes), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedActivity,
    testing::Values(
        MalformedCase{"empty file", "", "game: line 1: expected the author line, found the end of the file"},
        MalformedCase{"header only", kHeader,
                      "game: line 4: expected the count line of level 1, found the end of the file"},
        MalformedCase{"title line missing", "Ann Lee Moss\r\n",
                      "game: line 2: expected the title picture line, found the end of the file"},
        MalformedCase{"count too large", kHeader + "5" + kLevel.substr(1),
                      "game: line 9: expected element line 3 of level 1, found the end of the file (line 4 says 5 "
                      "lines follow)"},
        MalformedCase{"count too small", kHeader + "3" + kLevel.substr(1),
                      "game: line 8: expected the count line of level 2 (the number of lines of the level that "
                      "follow, 3 to 32), found \"2 1 img\\tree 1 1 snd\\bell.wav 300 200\" (line 4 says level 1 "
                      "has 3 lines)"},
        MalformedCase{"count ahead of the next level", kHeader + "5" + kLevel.substr(1) + "3\r\n0 0 1 100\r\n\r\n",
                      "game: line 9: expected element line 3 of level 1 (type quantity picture speed action sound x "
                      "y), found \"3\" (line 4 says 5 lines follow)"},
        MalformedCase{"count not a number", kHeader + "four\r\n",
                      "game: line 4: expected the count line of level 1 (the number of lines of the level that "
                      "follow, 3 to 32), found \"four\""},
        MalformedCase{"level line cut", kHeader + "4\r\n",
                      "game: line 5: expected the level line of level 1, found the end of the file (line 4 says 4 "
                      "lines follow)"},
        MalformedCase{"music line missing", kHeader + "4\r\n1 30 3 1000\r\n",
                      "game: line 6: expected the music line of level 1, found the end of the file (line 4 says 4 "
                      "lines follow)"},
        MalformedCase{"text for the seconds", kHeader + "3\r\n1 thirty 3 1000\r\n\r\n2 1 a 1 0 b 0 0\r\n",
                      "game: line 5: expected seconds of level 1 (a whole number from 0 to 9999), found \"thirty\""},
        MalformedCase{"three level items", kHeader + "3\r\n1 30 3\r\n\r\n2 1 a 1 0 b 0 0\r\n",
                      "game: line 5: expected the level line of level 1 (minutes, seconds, elements shown, time in "
                      "ms: four numbers), found \"1 30 3\""},
        MalformedCase{"no element shown", kHeader + "3\r\n1 30 0 1000\r\n\r\n2 1 a 1 0 b 0 0\r\n",
                      "game: line 5: expected elements shown of level 1 (a whole number from 1 to 30), found \"0\""},
        MalformedCase{"text for y", kHeader + "3\r\n0 0 1 100\r\n\r\n2 1 a 1 0 b 0 top\r\n",
                      "game: line 7: expected y of element line 1 of level 1, the last item (a whole number from "
                      "-2147483648 to 2147483647), found \"top\""},
        MalformedCase{"x past 32 bits", kHeader + "3\r\n0 0 1 100\r\n\r\n2 1 a 1 0 b 2147483648 0\r\n",
                      "game: line 7: expected x of element line 1 of level 1, the second last item (a whole number "
                      "from -2147483648 to 2147483647), found \"2147483648\""},
        MalformedCase{"text for the quantity", kHeader + "3\r\n0 0 1 100\r\n\r\n2 abc a 1 0 b 0 0\r\n",
                      "game: line 7: expected the quantity of element line 1 of level 1 (a whole number from "
                      "-1000000 to 1000000), found \"abc\""},
        MalformedCase{"unknown type", kHeader + "3\r\n0 0 1 100\r\n\r\n7 1 a 1 0 b 0 0\r\n",
                      "game: line 7: expected the type code of element line 1 of level 1 (0 Vertical, 1 "
                      "Horitzontal or 2 Static), found \"7\""},
        MalformedCase{"no action code", kHeader + "3\r\n0 0 1 100\r\n\r\n2 1 a 1 -1 b 0 0\r\n",
                      "game: line 7: expected the speed (-9 to 9) and the action code (0 Count, 1 Live, 2 FlipV, 3 "
                      "FlipH) of element line 1 of level 1 between its picture folder and its sound effect, found "
                      "\"2 1 a 1 -1 b 0 0\""},
        MalformedCase{"four levels", kHeader + kLevel + kLevel + kLevel + kLevel,
                      "game: line 19: expected the end of the file (an activity holds at most 3 levels), found "
                      "\"4\""},
        MalformedCase{"line of 10 MB", "Ann\r\n" + std::string(10 * 1024 * 1024, 'x') + "\r\n",
                      "game: line 2: expected the title picture line, found a line longer than 32768 characters"},
        MalformedCase{"binary garbage",
                      std::string("\x7F"
                                  "ELF\x02\x01\x01\x00\x00\x00",
                                  10),
                      "game: line 1: expected the author line, found the control character 0x7F at column 1 (not a "
                      "text file?)"},
        MalformedCase{"NUL inside a path", kHeader.substr(0, 16) + std::string(1, '\0') + kHeader.substr(16),
                      "game: line 2: expected the title picture line, found the control character 0x00 at column 3 "
                      "(not a text file?)"},
        MalformedCase{"non ASCII shown escaped", kHeader + "\xC3\xA9\r\n",
                      "game: line 4: expected the count line of level 1 (the number of lines of the level that "
                      "follow, 3 to 32), found \"\\xC3\\xA9\""}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return CaseName(info.param.description); });

// Neither failure belongs to a line, so these messages carry no line number. The same activity and
// error serve both reads, so the second call must replace what the first left in error. The name
// given to describe is only the label at the front of the message.
TEST(ActivityFileReading, FolderAndMissingFile) {
    TempFolder folder;
    std::filesystem::create_directory(folder.file("game"));
    player::Activity activity;
    player::ReadError error;
    EXPECT_FALSE(player::readActivityFile(folder.file("game"), activity, error));
    EXPECT_EQ(player::describe(error, "game"), "game: expected an activity file, found a folder");
    EXPECT_FALSE(player::readActivityFile(folder.file("none"), activity, error));
    EXPECT_EQ(player::describe(error, "none"), "none: no such file (run tovel in this folder first)");
}

TEST(ActivityFileReading, HugeFileIsRefusedAtItsFirstLongLine) {
    TempFolder folder;
    // A valid header and count line, then 20 MB of digits where the level line belongs. The
    // message must complain of the length, not of the number, and must not quote the line.
    folder.write("game", kHeader + kLevel.substr(0, 3) + std::string(20 * 1024 * 1024, '1') + "\r\n");
    player::Activity activity;
    player::ReadError error;
    EXPECT_FALSE(player::readActivityFile(folder.file("game"), activity, error));
    EXPECT_EQ(player::describe(error, "game"),
              "game: line 5: expected the level line of level 1, found a line longer than 32768 characters");
}
