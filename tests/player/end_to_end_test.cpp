// SPDX-License-Identifier: MIT
// An activity made through tovel's pages, played by vexa-player on a recording of a hand waving
// over the places of its elements.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "GuiSupport.h"
#include "RunProgram.h"

namespace fs = std::filesystem;

namespace {

const cv::Scalar kWall(50, 50, 50);
const cv::Scalar kSkin(150, 175, 215);
const cv::Vec3b kTitleColour(200, 80, 40);  // blue, green, red
const cv::Vec3b kStarColour(0, 220, 255);
const cv::Vec3b kCloudColour(120, 120, 120);
constexpr int kSize = 64;  // every element picture is 64 x 64

// What the activity folder holds before tovel runs: the player, pictures and sounds.
void MakeMedia(const TempFolder& folder) {
    fs::create_directories(folder.file("img/star"));
    fs::create_directories(folder.file("img/cloud"));
    fs::create_directories(folder.file("img/flip"));
    fs::create_directories(folder.file("snd"));
#ifdef _WIN32
    // As vexa-player --new-activity places it on Windows: a copy, with the library beside it.
    const fs::path program = VEXA_PLAYER_PATH;
    fs::copy_file(program, folder.file("vexa-player.exe"));
    fs::copy_file(program.parent_path() / "vexa.dll", folder.file("vexa.dll"));
#else
    fs::create_symlink(VEXA_PLAYER_PATH, folder.file("vexa-player.exe"));
#endif

    ASSERT_TRUE(cv::imwrite(folder.file("img/title.png"), cv::Mat(200, 320, CV_8UC3, cv::Scalar(kTitleColour))));
    // Alpha: opaque but for a transparent 8 x 8 corner.
    cv::Mat star(kSize, kSize, CV_8UC4, cv::Scalar(kStarColour[0], kStarColour[1], kStarColour[2], 255));
    star(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar(0, 0, 0, 0));
    ASSERT_TRUE(cv::imwrite(folder.file("img/star/1.png"), star));
    // No alpha: the magenta of the top-left pixel is transparent, here a 4-pixel frame.
    cv::Mat cloud(kSize, kSize, CV_8UC3, cv::Scalar(255, 0, 255));
    cloud(cv::Rect(4, 4, kSize - 8, kSize - 8)).setTo(cv::Scalar(kCloudColour));
    ASSERT_TRUE(cv::imwrite(folder.file("img/cloud/1.bmp"), cloud));
    ASSERT_TRUE(cv::imwrite(folder.file("img/flip/1.png"), cv::Mat(kSize, kSize, CV_8UC3, cv::Scalar(0, 200, 0))));
    for (const char* name : {"menu", "level1", "pop", "bell"}) folder.write(std::string("snd/") + name + ".wav", Wav());
}

struct Wave {
    int first, last;  // frames
    cv::Point field;  // centre of the place in field pixels, as the child sees it
};

// A 640 x 480 recording: a plain wall and a hand waving from side to side during each wave. The
// picture is shown mirrored, so a place at field x is at 640 - x in the recording.
void MakeRecording(const std::string& folder, int frames, const std::vector<Wave>& waves) {
    fs::create_directories(folder);
    for (int frame = 0; frame < frames; ++frame) {
        cv::Mat picture(480, 640, CV_8UC3, kWall);
        for (const Wave& wave : waves)
            if (frame >= wave.first && frame <= wave.last) {
                const int swing = (frame - wave.first) % 2 ? 15 : -15;
                cv::ellipse(picture, cv::Point(640 - wave.field.x + swing, wave.field.y), cv::Size(40, 40), 0, 0, 360,
                            kSkin, cv::FILLED);
            }
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.png", frame);
        ASSERT_TRUE(cv::imwrite(folder + name, picture));
    }
}

cv::Vec3b Pixel(const cv::Mat& picture, int x, int y) { return picture.at<cv::Vec3b>(y, x); }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

}  // namespace

TEST_F(WizardTest, ActivityFromTheWizardPlaysOnARecording) {
    const TempFolder& folder = folder_;
    MakeMedia(folder);
    const auto at = [&](const std::string& path) { return wxString::FromUTF8(folder.file(path)); };

    page->name->SetValue("Ann");
    page->surname->SetValue("Lee");
    page->surname2->SetValue("Moss");
    Answer({at("vexa-player.exe"), at("img/title.png"), at("snd/menu.wav")});
    Click(page->pathapp);
    Click(page->title);
    Click(page->mus_opt);
    auto element = [](ObjectsDlg& objects, const char* action, const char* x, const char* y) {
        Click(objects.picture);
        Click(objects.effect);
        Choose(objects.type, "Static");
        Choose(objects.num_obj, "1");
        Choose(objects.vel, "1");
        Choose(objects.action, action);
        objects.ini_px->SetValue(x);
        objects.ini_py->SetValue(y);
        Click(objects.create);
    };
    OnNewElementsPage([&](ObjectsDlg& objects) {
        // Level 1, until the star is hit: a star to catch, a cloud to avoid, two on screen, 500 ms apart.
        Answer({at("snd/level1.wav"), at("img/star"), at("snd/pop.wav"), at("img/cloud"), at("snd/bell.wav")});
        Click(objects.mus_game);
        element(objects, "Count", "100", "100");
        element(objects, "Live", "400", "100");
        Choose(objects.min, "0");
        Choose(objects.sec, "0");
        Choose(objects.elem, "2");
        objects.time->SetValue("500");
        Click(objects.level);
        // Level 2, three seconds: a surprise that mirrors the picture; its music is not there.
        Answer({at("snd/gone.ogg"), at("img/flip"), at("snd/pop.wav")});
        Click(objects.mus_game);
        element(objects, "FlipH", "260", "300");
        Choose(objects.sec, "3");
        Choose(objects.elem, "1");
        objects.time->SetValue("100");
        Click(objects.level);
        Click(objects.back);
    });
    Click(page->ok);
    ASSERT_TRUE(GameWritten());
    EXPECT_EQ(GameFile(),
              "Ann Lee Moss\r\nimg/title.png\r\nsnd/menu.wav\r\n"
              "4\r\n0 0 2 500\r\nsnd/level1.wav\r\n"
              "2 1 img/star 1 0 snd/pop.wav 100 100\r\n2 1 img/cloud 1 1 snd/bell.wav 400 100\r\n"
              "3\r\n0 3 1 100\r\nsnd/gone.ogg\r\n2 1 img/flip 1 3 snd/pop.wav 260 300\r\n");

    constexpr int kFrames = 330;
    MakeRecording(folder.file("recording"), kFrames,
                  {{10, 19, {320, 428}},      // the start box
                   {60, 69, {132, 132}},      // the star
                   {90, 99, {432, 132}},      // the cloud
                   {250, 259, {292, 332}}});  // the surprise
#ifdef _WIN32
    const std::string player = "vexa-player.exe";
#else
    const std::string player = "./vexa-player.exe";
#endif
    const ProgramRun run = RunIn(folder.path(), player +
                                                    " --headless --video recording/%04d.png --step 40 "
                                                    "--seed 5 --frames 330 --events events.csv "
                                                    "--screenshot 5:title.png --screenshot 50:level.png");
    ASSERT_EQ(run.status, 0) << run.err;
#ifdef _WIN32
    const std::string lineEnd = "\r\n";  // standard error is a text stream there
#else
    const std::string lineEnd = "\n";
#endif
    EXPECT_EQ(run.err,
              "vexa-player: missing level music snd/gone.ogg (level 2, element 0); playing without it" + lineEnd);

    // Frame 0 is the title before the camera opens, so recording frame n is player frame n + 1.
    // Level 1 starts with the first wave; its elements come 500 ms apart (13 frames of 40 ms), in
    // the order seed 5 gives. The star is hit and leaves; the cloud costs a life and leaves 8 s
    // after it came; level 2's element comes 100 ms (3 frames) later, mirrors the picture when hit,
    // and leaves when the 3 s are over.
    EXPECT_EQ(Lines(FileText(folder.file("events.csv"))),
              (std::vector<std::string>{
                  "frame,ms,level,element,event", "0,0,2,0,missing-file", "11,440,1,0,level-start", "24,960,1,1,appear",
                  "37,1480,1,2,appear", "61,2440,1,1,hit", "61,2440,1,1,leave", "91,3640,1,2,hit",
                  "91,3640,1,2,life-lost", "237,9480,1,2,leave", "237,9480,1,0,level-end", "237,9480,2,0,level-start",
                  "240,9600,2,1,appear", "251,10040,2,1,hit", "251,10040,2,1,flip-h", "312,12480,2,1,leave",
                  "312,12480,2,0,level-end", "312,12480,0,0,end"}));

    // The title picture fitted to 600 x 320 keeps its shape: 512 x 320 from (64, 16); the start box
    // shows the wall; the missing music is listed in yellow at the top left.
    const cv::Mat title = cv::imread(folder.file("title.png"));
    ASSERT_EQ(title.size(), cv::Size(640, 480));
    EXPECT_EQ(Pixel(title, 66, 40), kTitleColour);
    EXPECT_EQ(Pixel(title, 320, 176), kTitleColour);
    cv::Mat yellow;
    cv::inRange(title(cv::Rect(0, 4, 400, 16)), cv::Scalar(0, 200, 230), cv::Scalar(100, 240, 255), yellow);
    EXPECT_GT(cv::countNonZero(yellow), 100) << "the line naming the missing music";
    EXPECT_EQ(Pixel(title, 573, 333), kTitleColour);
    EXPECT_EQ(Pixel(title, 62, 176), cv::Vec3b(0, 0, 0)) << "left of the picture";
    EXPECT_EQ(Pixel(title, 320, 440), cv::Vec3b(50, 50, 50)) << "the wall in the start box";

    // Both elements on the wall: the star with its clear corner, the cloud without its magenta frame.
    const cv::Mat level = cv::imread(folder.file("level.png"));
    ASSERT_EQ(level.size(), cv::Size(640, 480));
    EXPECT_EQ(Pixel(level, 130, 130), kStarColour);
    EXPECT_EQ(Pixel(level, 103, 103), cv::Vec3b(50, 50, 50)) << "the star's transparent corner";
    EXPECT_EQ(Pixel(level, 430, 130), kCloudColour);
    EXPECT_EQ(Pixel(level, 401, 101), cv::Vec3b(50, 50, 50)) << "the cloud's colour-keyed frame";
    EXPECT_EQ(Pixel(level, 320, 300), cv::Vec3b(50, 50, 50));
}
