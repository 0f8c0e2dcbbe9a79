// SPDX-License-Identifier: MIT
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../common/CaseName.h"
#include "../wizard/TempFolder.h"
#include "ActivityFile.h"
#include "RunProgram.h"

namespace {

// Runs the built player as a separate process and checks what a user or a shell script would see:
// exit code, standard output, standard error and the files left behind. Each test works in a
// temporary folder of its own, because the player looks for a file named "game" in the folder it
// is started in. Refusals are checked first, then a new activity is created with --new-activity
// and played without a window from a recording in place of a camera.
const std::string kPlayer = VEXA_PLAYER_PATH;

struct BadGame {
    const char* description;
    std::string bytes;  // empty with folder: "game" is a folder
    bool folder;
    // Without the "vexa-player: " in front and the line end behind, which the test adds.
    std::string message;
};

class RefusedActivity : public testing::TestWithParam<BadGame> {};

}  // namespace

TEST_P(RefusedActivity, ExitCodeTwoAndOneLine) {
    // With folder set, bytes is ignored and "game" is created as a directory.
    const BadGame& c = GetParam();
    TempFolder folder;
    if (c.folder)
        std::filesystem::create_directory(folder.file("game"));
    else
        folder.write("game", c.bytes);
    // No display and no camera needed: the file is refused before either is asked for.
    const ProgramRun run = RunIn(folder.path(), "env -u DISPLAY " + Quoted(kPlayer));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Standard error is compared as a whole, so a second line or a warning from a library would
    // fail the test.
    EXPECT_EQ(run.err, "vexa-player: " + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedActivity,
    testing::Values(
        BadGame{"empty", "", false, "game: line 1: expected the author line, found the end of the file"},
        BadGame{"folder", "", true, "game: expected an activity file, found a folder"},
        BadGame{"wrong count", "a b c\r\n\r\n\r\n9\r\n0 0 1 100\r\n\r\n2 1 i 1 0 s 0 0\r\n", false,
                "game: line 8: expected element line 2 of level 1, found the end of the file (line 4 says 9 "
                "lines follow)"},
        BadGame{"binary", std::string("\x89PNG\r\n\x1A\n\0\0", 10), false,
                "game: line 2: expected the title picture line, found the control character 0x1A at column 1 "
                "(not a text file?)"},
        BadGame{"line of 10 MB", "a\r\nb\r\n" + std::string(10 << 20, 'c'), false,
                "game: line 3: expected the menu music line, found a line longer than 32768 characters"}),
    [](const testing::TestParamInfo<BadGame>& info) { return CaseName(info.param.description); });

TEST(PlayerProgram, NoActivityFileSaysWhatToDo) {
    TempFolder folder;
    const ProgramRun run = RunIn(folder.path(), Quoted(kPlayer));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vexa-player: game: no such file (run tovel in this folder first)\n");
}

TEST(PlayerProgram, BadOptionsAreRefused) {
    TempFolder folder;
    // Bad values, a screenshot without the file name that belongs after the number, an unknown
    // option and an option without its value.
    for (const char* options : {"--step 0", "--frames x", "--screenshot 12", "--bogus", "--video"}) {
        const ProgramRun run = RunIn(folder.path(), Quoted(kPlayer) + " " + options);
        EXPECT_EQ(run.status, 2) << options;
        EXPECT_EQ(run.err.substr(0, 13), "vexa-player: ") << options;
        // The folder holds no activity, and a missing activity also gives exit code 2 and the same
        // first 13 characters. The usage text is what shows that the options were refused.
        EXPECT_NE(run.err.find("usage: vexa-player"), std::string::npos) << options;
    }
}

TEST(PlayerProgram, NewActivityFolderPlaysAsMade) {
    TempFolder parent;
    // The space in the name checks that the path survives as one piece; it is quoted for the shell
    // below.
    const std::string folder = parent.file("my class");
    ProgramRun run = RunIn(parent.path(), Quoted(kPlayer) + " --new-activity 'my class'");
    ASSERT_EQ(run.status, 0) << run.err;
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::is_regular_file(folder + "/vexa-player.exe"));
    for (const char* file : {"img/title.png", "img/star/star1.png", "img/star/star2.png", "img/ball/ball4.png",
                             "img/cloud/cloud.bmp", "snd/pop.wav", "snd/bell.wav", "snd/menu.wav", "snd/level.wav"})
        EXPECT_TRUE(fs::is_regular_file(folder + "/" + file)) << file;
    player::Activity activity;
    player::ReadError error;
    // Read back with the player's own reader, so a sample that the player would refuse fails here
    // with the reader's message.
    ASSERT_TRUE(player::readActivityFile(folder + "/game", activity, error)) << player::describe(error, "game");
    EXPECT_EQ(activity.levels.size(), 2u);

    // Its files are all found by the player started as vexa-player.exe in the folder.
    TempFolder frames;
    // Five frames of 40 ms make 200 ms, too short for a game to begin, so the event file must hold
    // its heading and nothing else. The copy inside the new folder is started, not the built
    // program.
    run = RunIn(folder, "./vexa-player.exe --headless --video " + Quoted(VEXA_PLAYER_RECORDING) +
                            " --frames 5 --step 40 --seed 1 --events events.csv --screenshot 4:title.png");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FileText(folder + "/events.csv"), "frame,ms,level,element,event\n") << run.err;
    EXPECT_TRUE(fs::is_regular_file(folder + "/title.png"));

    // The same command again must be refused, so that an existing activity is not overwritten.
    run = RunIn(parent.path(), Quoted(kPlayer) + " --new-activity 'my class'");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("already holds an activity"), std::string::npos) << run.err;
}

TEST(PlayerProgram, RealFootagePlaysToItsEnd) {
    // The recording comes from a separate package, so its absence skips the test instead of
    // failing it.
    if (!std::filesystem::is_regular_file(VEXA_PLAYER_RECORDING))
        GTEST_SKIP() << VEXA_PLAYER_RECORDING << " is not installed (opencv-doc)";
    TempFolder parent;
    ASSERT_EQ(RunIn(parent.path(), Quoted(kPlayer) + " --new-activity class").status, 0);
    // People walking past: whatever they start, the run ends with the recording, without a complaint.
    const ProgramRun run =
        RunIn(parent.file("class"), "./vexa-player.exe --headless --video " + Quoted(VEXA_PLAYER_RECORDING) +
                                        " --step 40 --seed 2 --events events.csv");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string events = FileText(parent.file("class/events.csv"));
    // rfind with position 0 tests how the text begins. What follows the heading is left open,
    // because it depends on the movement in the recording.
    EXPECT_EQ(events.rfind("frame,ms,level,element,event\n", 0), 0u) << events;
}
