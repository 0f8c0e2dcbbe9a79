// SPDX-License-Identifier: MIT
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/CaseName.h"
#include "../wizard/TempFolder.h"
#include "ActivityFiles.h"
#include "PathRule.h"

namespace {

// Checks how a path stored in an activity is turned into a file on this machine. candidatePaths
// lists the places to look, in order: first the program's path without its last 15 characters,
// joined to the stored path, then the stored path below the folder of the activity, with one more
// leading folder dropped each time. findStoredPath returns the first candidate that a caller's
// test accepts, and findActivityFiles does this for a whole activity and lists what it could not
// find. The first group needs no files, while the lookups work on temporary folders.
struct PathCase {
    // Becomes part of the test name through CaseName, so no two cases may share a description.
    const char* description;
    // Path of the running program. Its length decides how much of it is put in front of the stored
    // path, so the name of the executable matters as well as its folder.
    std::string program;
    std::string stored;
    std::vector<std::string> candidates;  // with the folder of "game" at F
};

class StoredPath : public testing::TestWithParam<PathCase> {};

}  // namespace

TEST_P(StoredPath, CandidatesInOrder) {
    const PathCase& c = GetParam();
    // The whole list is compared, so the order counts as much as the entries.
    EXPECT_EQ(player::candidatePaths(c.stored, c.program, "F"), c.candidates);
}

// In the first case the program's path has 29 characters; 29 - 15 = 14 keeps "/home/ann/act/".
// With exactly 15 characters nothing is kept and the stored path stands alone, and with fewer that
// first candidate is left out. Backslashes are changed in the stored path but not in the part
// taken from the program, hence "C:\Games\Demo\img/title.bmp". A drive or a leading slash is
// dropped before the path is put below F, and a closing slash stays without yielding a bare "F/".
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredPath,
    testing::Values(
        // vexa-player.exe: 15 characters, so a file below the player's folder comes back exactly.
        PathCase{"name of 15 characters",
                 "/home/ann/act/vexa-player.exe",
                 "img/title.png",
                 {"/home/ann/act/img/title.png", "F/img/title.png", "F/title.png"}},
        PathCase{"backslashes are separators",
                 "/home/ann/act/vexa-player.exe",
                 "img\\bird\\",
                 {"/home/ann/act/img/bird/", "F/img/bird/", "F/bird/"}},
        PathCase{
            "spaces kept",
            "/home/ann/my act/vexa-player.exe",
            "img/my birds/a b.png",
            {"/home/ann/my act/img/my birds/a b.png", "F/img/my birds/a b.png", "F/my birds/a b.png", "F/a b.png"}},
        // tovel cut "/home/ann/music/song.ogg" by 14 characters too.
        PathCase{"file outside the folder",
                 "/home/ann/act/vexa-player.exe",
                 "sic/song.ogg",
                 {"/home/ann/act/sic/song.ogg", "F/sic/song.ogg", "F/song.ogg"}},
        // Shorter than 15: tovel stored nothing, or the file was written by hand.
        PathCase{"name shorter than 15", "/a/play.exe", "img/a.png", {"F/img/a.png", "F/a.png"}},
        PathCase{"program of exactly 15 characters keeps whole paths",
                 "/tmp/player.exe",
                 "/tmp/img/a.png",
                 {"/tmp/img/a.png", "F/tmp/img/a.png", "F/img/a.png", "F/a.png"}},
        // 38 characters: tovel cut 23, which is more than the player's folder, so the stored path is a tail.
        PathCase{"name longer than 15",
                 "/home/ann/act/a-much-longer-player.exe",
                 "g/x.png",
                 {"/home/ann/act/a-much-log/x.png", "F/g/x.png", "F/x.png"}},
        PathCase{"stored on Windows",
                 "C:\\Games\\Demo\\vexa-player.exe",
                 "img\\title.bmp",
                 {"C:\\Games\\Demo\\img/title.bmp", "F/img/title.bmp", "F/title.bmp"}},
        PathCase{"whole Windows path",
                 "C:\\play.exe_15c",
                 "C:\\Games\\img\\a.bmp",
                 {"C:/Games/img/a.bmp", "F/Games/img/a.bmp", "F/img/a.bmp", "F/a.bmp"}},
        // Characters, not bytes: n with tilde takes two bytes.
        PathCase{"characters not bytes",
                 "/home/a\xC3\xB1o/vexa-player.exe",
                 "img/a.png",
                 {"/home/a\xC3\xB1o/img/a.png", "F/img/a.png", "F/a.png"}},
        PathCase{"nothing chosen", "/home/ann/act/vexa-player.exe", "", {}}),
    [](const testing::TestParamInfo<PathCase>& info) { return CaseName(info.param.description); });

// Both temporary folders hold a "bird", so the first lookup can tell whether the order of the
// candidates is respected.
TEST(StoredPathLookup, FirstCandidateThatExistsWins) {
    TempFolder player;
    TempFolder game;
    std::filesystem::create_directories(player.file("img/bird"));
    std::filesystem::create_directories(game.file("bird"));
    game.write("pop.wav", "x");
    // Only the text of this path is used; the test creates no such program. The name has 15
    // characters, so the first candidate lies in the player folder.
    const std::string program = player.file("vexa-player.exe");
    // The caller decides what counts as found, which lets one lookup serve both folders and files.
    const auto isFolder = [](const std::string& path) { return std::filesystem::is_directory(path); };
    const auto isFile = [](const std::string& path) { return std::filesystem::is_regular_file(path); };

    EXPECT_EQ(player::findStoredPath("img\\bird", program, game.path(), isFolder), player.file("img/bird"));
    // There is no pics folder in either place, so the search goes on until "pics" has been dropped
    // and reaches bird in the game folder.
    EXPECT_EQ(player::findStoredPath("pics\\bird", program, game.path(), isFolder), game.file("bird"));
    EXPECT_EQ(player::findStoredPath("snd\\pop.wav", program, game.path(), isFile), game.file("pop.wav"));
    EXPECT_EQ(player::findStoredPath("snd\\gone.wav", program, game.path(), isFile), "");
    EXPECT_EQ(player::findStoredPath("img\\bird", program, game.path(), isFile), "") << "a folder is no file";
}

TEST(StoredPathLookup, CharacterCounting) {
    // Four characters of 1, 2, 3 and 4 bytes, ten bytes in all. Cutting after two characters, as
    // in the next check, must keep three bytes and not split the second character.
    EXPECT_EQ(player::characterCount("a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
    EXPECT_EQ(player::firstCharacters("a\xC3\xB1\xE2\x82\xAC", 2), "a\xC3\xB1");
    // A stray continuation byte or a cut sequence counts alone and never swallows what follows.
    EXPECT_EQ(player::characterCount("\x80\xC3"
                                     "a"),
              3u);
    // The three-byte sequence breaks off after two bytes, and these count together as one
    // character. The literal is split because b and c are hexadecimal digits and would otherwise
    // be read as part of the escape.
    EXPECT_EQ(player::firstCharacters("\xE2\x82"
                                      "bc",
                                      1),
              "\xE2\x82");
}

TEST(ActivityFileLookup, PicturesInNameOrderAndWhatIsMissing) {
    TempFolder folder;
    namespace fs = std::filesystem;
    fs::create_directories(folder.file("img/bird"));
    fs::create_directories(folder.file("img/empty"));
    // Written out of order on purpose of the sorting check: the result must not depend on the
    // order in which the folder is read. The text file and the GIF must be left out, and "b.PNG"
    // shows that the case of the extension does not matter.
    for (const char* name : {"b.PNG", "a.bmp", "c.jpg", "notes.txt", "d.gif", "a0.png"})
        folder.write(std::string("img/bird/") + name, "x");
    fs::create_directories(folder.file("snd"));
    folder.write("snd/pop.wav", "x");

    player::Activity activity;
    player::ReadError error;
    // The 4 counts the lines after it: the level, its music and two elements. Just bird and
    // pop.wav lead to usable files; img/empty exists but holds no picture.
    ASSERT_TRUE(
        player::parseActivity("a b c\r\nimg\\title.png\r\n\r\n"
                              "4\r\n0 0 1 100\r\nsnd\\level.ogg\r\n"
                              "2 1 img\\bird 1 0 snd\\pop.wav 0 0\r\n"
                              "2 1 img\\empty 1 0 snd\\none.wav 0 0\r\n",
                              activity, error));
    // The program is placed in the activity's own folder, so the first candidate already points at
    // the files created above.
    const player::ActivityFiles files =
        player::findActivityFiles(activity, folder.file("vexa-player.exe"), folder.path());
    EXPECT_EQ(files.title, "");
    EXPECT_EQ(files.menuMusic, "");
    ASSERT_EQ(files.levels.size(), 1u);
    // Names are compared character by character: "a.bmp" comes before "a0.png" because a dot sorts
    // before a digit.
    EXPECT_EQ(files.levels[0].elements[0].pictures,
              (std::vector<std::string>{folder.file("img/bird/a.bmp"), folder.file("img/bird/a0.png"),
                                        folder.file("img/bird/b.PNG"), folder.file("img/bird/c.jpg")}));
    EXPECT_EQ(files.levels[0].elements[0].effect, folder.file("snd/pop.wav"));
    std::vector<std::string> missing;
    for (const player::MissingFile& file : files.missing)
        missing.push_back(std::to_string(file.level) + " " + std::to_string(file.element) + " " + file.what + " " +
                          file.stored);
    // Level 0 stands for the activity itself and element 0 for the level itself. Paths are
    // reported as stored, with their backslashes. The blank menu music line is not listed, since
    // no file was asked for.
    EXPECT_EQ(missing, (std::vector<std::string>{"0 0 title picture img\\title.png", "1 0 level music snd\\level.ogg",
                                                 "1 2 picture (none in the folder) img\\empty",
                                                 "1 2 sound effect snd\\none.wav"}));
}
