// SPDX-License-Identifier: MIT
#include "scene.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace demo {

namespace {

// Enough digits for a double, so the ball paths don't depend on M_PI, which standard C++ does not
// promise.
constexpr double kPi = 3.14159265358979323846;

// Hues in the middle of a 16-bin hue histogram's bins 5 and 10 (OpenCV hue 62 and 118),
// far from red, which the tracker draws its marks in.
const cv::Scalar kBallColour[Scene::kBalls] = {cv::Scalar(41, 200, 30), cv::Scalar(220, 43, 30)};
const char* const kBallName[Scene::kBalls] = {"green ball", "blue ball"};

// The block spans rows 370 to 449 and its left edge runs from 60 to 440, so its right side ends by
// column 579 and it never leaves the picture.
const cv::Size kBlockSize(140, 80);
constexpr int kBlockTop = 370;
constexpr int kBlockLeft = 60;
constexpr int kBlockRight = 440;

// Low-saturation bricks with mortar and grain, so colour tracking has to ignore texture.
cv::Mat makeWall() {
    // The pixels start out unset; the bricks below must cover them all, so columns begin at -1 to
    // fill the half brick left open in shifted rows.
    cv::Mat wall(Scene::kHeight, Scene::kWidth, CV_8UC3);
    // A fixed seed gives the same wall in every run.
    cv::RNG rng(20240611);
    const int brickW = 64, brickH = 32;
    for (int row = 0; row * brickH < Scene::kHeight; ++row) {
        const int shift = (row % 2) * brickW / 2;
        for (int col = -1; col * brickW < Scene::kWidth; ++col) {
            // The channels differ by at most 13 at a tone of 150 or more, so saturation stays near
            // 22 of 255 before the grain is added.
            const int tone = rng.uniform(150, 195);
            const cv::Scalar brick(tone - rng.uniform(0, 14), tone - rng.uniform(0, 8), tone);
            cv::rectangle(wall, cv::Rect(col * brickW + shift, row * brickH, brickW, brickH), brick, cv::FILLED);
        }
    }
    // Signed 16-bit values keep the negative half of the noise; converting back to 8 bits clamps
    // to 0..255.
    cv::Mat noise(wall.size(), CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(7));
    cv::GaussianBlur(noise, noise, cv::Size(5, 5), 1.2);
    cv::Mat wide;
    wall.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(wall, CV_8UC3);
    // Mortar goes on after the grain, so the joints stay one flat colour.
    for (int row = 1; row * brickH < Scene::kHeight; ++row)
        cv::line(wall, {0, row * brickH}, {Scene::kWidth, row * brickH}, cv::Scalar(118, 122, 126), 2);
    for (int row = 0; row * brickH < Scene::kHeight; ++row) {
        const int shift = (row % 2) * brickW / 2;
        for (int x = shift; x < Scene::kWidth; x += brickW)
            cv::line(wall, {x, row * brickH}, {x, row * brickH + brickH}, cv::Scalar(118, 122, 126), 2);
    }
    return wall;
}

// The block's left edge: still, right, still, back left, still.
int blockLeft(int frame) {
    const int f = frame % 300;
    auto ramp = [](int from, int to, double t) { return from + static_cast<int>(std::lround((to - from) * t)); };
    if (f < 60) return kBlockLeft;
    // 380 pixels in 90 frames: frame 105 is halfway, at 60 + 190 = 250. The way back takes 60
    // frames, so it is faster.
    if (f < 150) return ramp(kBlockLeft, kBlockRight, (f - 60) / 90.0);
    if (f < 210) return kBlockRight;
    if (f < 270) return ramp(kBlockRight, kBlockLeft, (f - 210) / 60.0);
    return kBlockLeft;
}

}  // namespace

// Measures the box from a drawn disc instead of assuming 2 * radius: the centre pixel counts too,
// so radius 30 gives 61 pixels, from -30 to 30. Radius, fill and line type must match those in
// render, or ballBox no longer fits the drawn pixels.
Scene::Scene() : wall_(makeWall()) {
    cv::Mat disc = cv::Mat::zeros(4 * kBallRadius, 4 * kBallRadius, CV_8U);
    const cv::Point centre(2 * kBallRadius, 2 * kBallRadius);
    cv::circle(disc, centre, kBallRadius, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    discBox_ = cv::boundingRect(disc) - centre;
}

const char* Scene::ballName(int ball) { return kBallName[ball]; }

// Ball 0 keeps to rows 160..300 and ball 1 to rows 40..130, both above the block, so nothing in
// the scene ever covers anything else.
cv::Point Scene::ballCentre(int ball, int frame) const {
    if (ball == 0) {
        // One turn takes 150 frames: frame 0 is at (540, 230), frame 75 at (100, 230).
        const double a = 2 * kPi * frame / 150.0;
        return {static_cast<int>(std::lround(320 + 220 * std::cos(a))),
                static_cast<int>(std::lround(230 + 40 * std::sin(a)))};
    }
    // Swings 420 pixels each way from the middle: past both edges and back.
    const double a = 2 * kPi * frame / 240.0;
    // At frame 60 the sine is 1, so x is 740 and the box starts at 710, wholly past the right
    // edge.
    return {static_cast<int>(std::lround(320 + 420 * std::sin(a))),
            static_cast<int>(std::lround(85 + 15 * std::sin(2 * kPi * frame / 90.0)))};
}

cv::Rect Scene::ballBox(int ball, int frame) const { return discBox_ + ballCentre(ball, frame); }

// Clipping leaves the box unchanged only when no part sticks out. A ball cut by an edge is neither
// fully inside nor outside.
bool Scene::ballFullyInside(int ball, int frame) const {
    const cv::Rect box = ballBox(ball, frame);
    return (box & cv::Rect(0, 0, kWidth, kHeight)) == box;
}

bool Scene::ballOutside(int ball, int frame) const {
    return (ballBox(ball, frame) & cv::Rect(0, 0, kWidth, kHeight)).empty();
}

cv::Rect Scene::blockBox(int frame) const { return {cv::Point(blockLeft(frame), kBlockTop), kBlockSize}; }

// Compares rounded positions, so it is true for frames 61 to 150 and 211 to 270 of each 300. Frame
// 0 has no frame before it and counts as still.
bool Scene::blockMoved(int frame) const { return frame > 0 && blockLeft(frame) != blockLeft(frame - 1); }

cv::Mat Scene::render(int frame) const {
    // Copying a Mat shares its pixels; without the clone, each frame would be drawn into wall_ and
    // show up in later ones.
    cv::Mat picture = wall_.clone();
    const cv::Rect block = blockBox(frame);
    cv::rectangle(picture, block, cv::Scalar(80, 30, 100), cv::FILLED);
    for (int stripe = block.y + 12; stripe < block.br().y - 6; stripe += 16)
        cv::line(picture, {block.x + 8, stripe}, {block.br().x - 9, stripe}, cv::Scalar(60, 20, 75), 3);
    cv::rectangle(picture, block, cv::Scalar(40, 15, 50), 2);
    // Hard edges: an antialiased rim would add hues of its own.
    for (int ball = 0; ball < kBalls; ++ball)
        cv::circle(picture, ballCentre(ball, frame), kBallRadius, kBallColour[ball], cv::FILLED, cv::LINE_8);
    return picture;
}

}  // namespace demo
