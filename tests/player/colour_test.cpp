// SPDX-License-Identifier: MIT
// vexa-player --colour on recordings the test makes: a coloured object shown in the calibration
// box, then held over the places of some elements.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "../common/CaseName.h"
#include "../wizard/TempFolder.h"
#include "RunProgram.h"

namespace fs = std::filesystem;

namespace {

const std::string kPlayer = VEXA_PLAYER_PATH;

// Blue, green, red.
const cv::Scalar kWall(50, 50, 50);
const cv::Scalar kGreenBall(40, 200, 40);
const cv::Vec3b kCalibrationYellow(60, 220, 255);
const cv::Vec3b kStar(0, 220, 255);
const cv::Vec3b kCloud(120, 120, 120);
constexpr int kBallRadius = 20;  // recording pixels, which are field pixels: both are 640 x 480

// One level until both stars are caught, three elements on screen, 100 ms apart: a star at the top
// left, a star at the top right and a cloud to avoid at the bottom left (field pixels).
void MakeActivity(const TempFolder& folder) {
    fs::create_directories(folder.file("img/star"));
    fs::create_directories(folder.file("img/cloud"));
    fs::create_directories(folder.file("snd"));
    ASSERT_TRUE(cv::imwrite(folder.file("img/title.png"), cv::Mat(100, 160, CV_8UC3, cv::Scalar(200, 80, 40))));
    // The magenta of the top-left pixel is transparent: a 4-pixel frame around each picture.
    for (const auto& [file, colour] : {std::pair{"img/star/1.png", kStar}, std::pair{"img/cloud/1.png", kCloud}}) {
        cv::Mat picture(64, 64, CV_8UC3, cv::Scalar(255, 0, 255));
        picture(cv::Rect(4, 4, 56, 56)).setTo(cv::Scalar(colour));
        ASSERT_TRUE(cv::imwrite(folder.file(file), picture));
    }
    folder.write("snd/pop.wav", Wav());
    folder.write("game",
                 "Colour Class\r\nimg/title.png\r\nsnd/pop.wav\r\n"
                 "5\r\n0 0 3 100\r\nsnd/pop.wav\r\n"
                 "2 1 img/star 0 0 snd/pop.wav 80 80\r\n"
                 "2 1 img/star 0 0 snd/pop.wav 480 80\r\n"
                 "2 1 img/cloud 0 1 snd/pop.wav 80 300\r\n");
}

// The object held still from frame first to frame last, centred on a place of the field as the
// child sees it (the picture is shown mirrored, so field x is 640 - x in the recording).
struct Hold {
    int first, last;
    cv::Point field;
    cv::Scalar colour;
};

void MakeRecording(const std::string& folder, int frames, const std::vector<Hold>& holds) {
    fs::create_directories(folder);
    for (int frame = 0; frame < frames; ++frame) {
        cv::Mat picture(480, 640, CV_8UC3, kWall);
        for (const Hold& hold : holds)
            if (frame >= hold.first && frame <= hold.last)
                cv::circle(picture, cv::Point(640 - hold.field.x, hold.field.y), kBallRadius, hold.colour, cv::FILLED);
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.png", frame);
        ASSERT_TRUE(cv::imwrite(folder + name, picture));
    }
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

cv::Vec3b Pixel(const cv::Mat& picture, int x, int y) { return picture.at<cv::Vec3b>(y, x); }

cv::Vec3b Bgr(const cv::Scalar& colour) {
    return cv::Vec3b(static_cast<uchar>(colour[0]), static_cast<uchar>(colour[1]), static_cast<uchar>(colour[2]));
}

ProgramRun Play(const TempFolder& folder, int frames, const std::string& more) {
    return RunIn(folder.path(), Quoted(kPlayer) + " --colour --headless --video recording/%04d.png --step 100 " +
                                    "--seed 3 --events events.csv --frames " + std::to_string(frames) + " " + more);
}

// Places in the field: the centres of the calibration box, the start box and the three elements.
const cv::Point kCalibrationBox(320, 240);
const cv::Point kStartBox(320, 428);
const cv::Point kLeftStar(112, 112);
const cv::Point kRightStar(512, 112);
const cv::Point kBesideTheCloud(112, 230);

}  // namespace

TEST(ColourPlay, CalibratedObjectHitsOnlyTheElementsItIsHeldOver) {
    TempFolder folder;
    MakeActivity(folder);
    // Frame n of the run shows recording frame n - 1 (frame 0 is drawn before the camera opens).
    // The calibration screen counts down 3 s, 30 frames of 100 ms, and samples the box at frame 30.
    MakeRecording(folder.file("recording"), 129,
                  {{0, 34, kCalibrationBox, kGreenBall},
                   {40, 44, kStartBox, kGreenBall},
                   {55, 59, kBesideTheCloud, kGreenBall},
                   {60, 64, kLeftStar, kGreenBall},
                   {70, 74, kCalibrationBox, kGreenBall},
                   {80, 84, kRightStar, kGreenBall}});
    const ProgramRun run = Play(folder, 130, "--screenshot 10:calibration.png --screenshot 50:level.png");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // Calibrated at frame 30; the ball in the start box starts the level at frame 41; the elements
    // come 100 ms apart, in the order seed 3 gives; the ball beside the cloud hits nothing; each
    // star is hit on the first frame the ball is over it. The cloud is never hit, so no life is
    // lost: it leaves 8 s after it came, and with both stars caught that ends the level.
    EXPECT_EQ(
        Lines(FileText(folder.file("events.csv"))),
        (std::vector<std::string>{"frame,ms,level,element,event", "30,3000,0,0,calibrated", "41,4100,1,0,level-start",
                                  "42,4200,1,1,appear", "43,4300,1,3,appear", "44,4400,1,2,appear", "61,6100,1,1,hit",
                                  "61,6100,1,1,leave", "81,8100,1,2,hit", "81,8100,1,2,leave", "123,12300,1,3,leave",
                                  "123,12300,1,0,level-end", "123,12300,0,0,end"}));

    // The calibration screen: the camera picture with the ball in the middle of the yellow box,
    // three pixels of outline around its 40 x 40 square, the wall around it.
    const cv::Mat calibration = cv::imread(folder.file("calibration.png"));
    ASSERT_EQ(calibration.size(), cv::Size(640, 480));
    EXPECT_EQ(Pixel(calibration, 320, 240), Bgr(kGreenBall)) << "the ball in the box";
    EXPECT_EQ(Pixel(calibration, 310, 250), Bgr(kGreenBall)) << "the ball in the box";
    for (const cv::Point edge : {cv::Point(298, 240), cv::Point(300, 240), cv::Point(339, 240), cv::Point(341, 240),
                                 cv::Point(320, 218), cv::Point(320, 220), cv::Point(320, 259), cv::Point(320, 261)})
        EXPECT_EQ(Pixel(calibration, edge.x, edge.y), kCalibrationYellow) << "the box's outline at " << edge;
    for (const cv::Point outside : {cv::Point(297, 240), cv::Point(342, 240), cv::Point(320, 217), cv::Point(320, 262)})
        EXPECT_EQ(Pixel(calibration, outside.x, outside.y), Bgr(kWall)) << "the wall just outside at " << outside;

    // During the level the ball is out of sight: the wall, both stars and the cloud are drawn, and
    // no pointer mark.
    const cv::Mat level = cv::imread(folder.file("level.png"));
    ASSERT_EQ(level.size(), cv::Size(640, 480));
    EXPECT_EQ(Pixel(level, 112, 112), kStar);
    EXPECT_EQ(Pixel(level, 512, 112), kStar);
    EXPECT_EQ(Pixel(level, 112, 332), kCloud);
    EXPECT_EQ(Pixel(level, 320, 300), Bgr(kWall));
}

namespace {

struct Colourless {
    const char* description;
    cv::Scalar colour;  // what is held in the box at first
};

class ColourlessSample : public testing::TestWithParam<Colourless> {};

}  // namespace

// Grey, white and black have no hue the library keeps, and nothing could be followed: the child is
// told so and asked again, and a coloured object shown next time starts the game as usual.
TEST_P(ColourlessSample, AsksAgainUntilAColourIsShown) {
    TempFolder folder;
    MakeActivity(folder);
    MakeRecording(folder.file("recording"), 80,
                  {{0, 34, kCalibrationBox, GetParam().colour},
                   {35, 64, kCalibrationBox, kGreenBall},
                   {70, 74, kStartBox, kGreenBall}});
    const ProgramRun run = Play(folder, 80, "--screenshot 29:before.png --screenshot 31:again.png");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // Refused at frame 30, sampled again 3 s later, started by the ball in the start box.
    EXPECT_EQ(Lines(FileText(folder.file("events.csv"))),
              (std::vector<std::string>{"frame,ms,level,element,event", "30,3000,0,0,no-colour",
                                        "60,6000,0,0,calibrated", "71,7100,1,0,level-start", "72,7200,1,1,appear",
                                        "73,7300,1,3,appear", "74,7400,1,2,appear"}));

    // Still the calibration screen, its box in place, with a new line in yellow in the band at the
    // bottom saying what went wrong, where before the refusal there was none.
    const cv::Mat before = cv::imread(folder.file("before.png"));
    const cv::Mat again = cv::imread(folder.file("again.png"));
    ASSERT_EQ(again.size(), cv::Size(640, 480));
    ASSERT_EQ(before.size(), cv::Size(640, 480));
    EXPECT_EQ(Pixel(again, 300, 240), kCalibrationYellow);
    auto yellowIn = [](const cv::Mat& picture) {
        cv::Mat yellow;
        cv::inRange(picture(cv::Rect(0, 410, 640, 30)), cv::Scalar(0, 200, 230), cv::Scalar(100, 240, 255), yellow);
        return cv::countNonZero(yellow);
    };
    EXPECT_EQ(yellowIn(before), 0);
    EXPECT_GT(yellowIn(again), 100) << "the line asking for a coloured object";
}

INSTANTIATE_TEST_SUITE_P(Cases, ColourlessSample,
                         testing::Values(Colourless{"nothing held up", kWall},
                                         Colourless{"white sheet", cv::Scalar(255, 255, 255)},
                                         Colourless{"black glove", cv::Scalar(0, 0, 0)}),
                         [](const testing::TestParamInfo<Colourless>& info) {
                             return CaseName(info.param.description);
                         });
