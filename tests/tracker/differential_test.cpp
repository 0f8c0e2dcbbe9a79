// SPDX-License-Identifier: MIT
// The tracker's fast paths against the plain OpenCV way of doing the same
// steps: the blob search against cv::findContours, and whole frames of colour
// tracking and motion detection against a straightforward implementation,
// comparing every rectangle, position, count and picture.
#include "BlobScan.h"
#include "FakeCamera.h"
#include "PlainOpenCV.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>
#include <opencv2/videoio.hpp>

#include <array>
#include <climits>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace vexa;
using namespace vexa::test;

namespace {

const char kFootage[] = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";

// Binary pictures of the kinds that trouble a blob search.
using Painter = std::function<void(cv::Mat&, cv::RNG&)>;

void speckle(cv::Mat& picture, cv::RNG& rng) {
    const double density = rng.uniform(0.02, 0.9);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x) picture.at<uchar>(y, x) = rng.uniform(0.0, 1.0) < density ? 255 : 0;
}

void blobsWithHoles(cv::Mat& picture, cv::RNG& rng) {
    const int blobs = rng.uniform(1, 12);
    for (int i = 0; i < blobs; ++i) {
        const cv::Point centre(rng.uniform(0, picture.cols), rng.uniform(0, picture.rows));
        const cv::Size axes(rng.uniform(1, std::max(2, picture.cols / 3)),
                            rng.uniform(1, std::max(2, picture.rows / 3)));
        cv::ellipse(picture, centre, axes, rng.uniform(0, 180), 0, 360, 255, cv::FILLED, cv::LINE_8);
        const int holes = rng.uniform(0, 4);
        for (int h = 0; h < holes; ++h) {
            const cv::Point inside(centre.x + rng.uniform(-axes.width, axes.width + 1) / 2,
                                   centre.y + rng.uniform(-axes.height, axes.height + 1) / 2);
            if (rng.uniform(0, 2))
                cv::circle(picture, inside, rng.uniform(0, 1 + axes.width / 3), 0, cv::FILLED, cv::LINE_8);
            else
                cv::rectangle(picture, cv::Rect(inside, cv::Size(rng.uniform(1, 6), rng.uniform(1, 6))), 0, cv::FILLED);
        }
    }
}

void nestedRings(cv::Mat& picture, cv::RNG& rng) {
    const int nests = rng.uniform(1, 4);
    for (int n = 0; n < nests; ++n) {
        const cv::Point centre(rng.uniform(0, picture.cols), rng.uniform(0, picture.rows));
        int radius = rng.uniform(3, std::max(4, std::max(picture.cols, picture.rows) / 2));
        uchar colour = 255;
        while (radius > 0) {
            cv::circle(picture, centre, radius, colour, cv::FILLED, rng.uniform(0, 2) ? cv::LINE_8 : cv::LINE_4);
            radius -= rng.uniform(1, 4);
            colour = 255 - colour;
        }
        // Square rings too: 4-connected holes with diagonal corners.
        const cv::Rect box(rng.uniform(0, picture.cols), rng.uniform(0, picture.rows), rng.uniform(3, 30),
                           rng.uniform(3, 30));
        for (int inset = 0; 2 * inset < std::min(box.width, box.height); inset += rng.uniform(1, 3))
            cv::rectangle(picture,
                          cv::Rect(box.x + inset, box.y + inset, box.width - 2 * inset, box.height - 2 * inset),
                          inset % 2 ? 0 : 255, 1, cv::LINE_8);
    }
}

void edgeBlobs(cv::Mat& picture, cv::RNG& rng) {
    const int blobs = rng.uniform(1, 10);
    for (int i = 0; i < blobs; ++i) {
        const bool horizontal = rng.uniform(0, 2);
        const int along = rng.uniform(-3, horizontal ? picture.cols + 3 : picture.rows + 3);
        const int off =
            rng.uniform(0, 2) ? rng.uniform(-3, 3) : (horizontal ? picture.rows : picture.cols) + rng.uniform(-3, 3);
        const cv::Point at = horizontal ? cv::Point(along, off) : cv::Point(off, along);
        const cv::Rect box(at.x - rng.uniform(0, 8), at.y - rng.uniform(0, 8), rng.uniform(1, 16), rng.uniform(1, 16));
        cv::rectangle(picture, box, 255, cv::FILLED);
        if (box.width > 4 && box.height > 4)
            picture(cv::Rect(box.x + 2, box.y + 2, 1, 1) & cv::Rect(0, 0, picture.cols, picture.rows)).setTo(0);
    }
}

void filteredNoise(cv::Mat& picture, cv::RNG& rng) {
    cv::Mat noise(picture.size(), CV_8UC1);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(5, 5), rng.uniform(0.5, 2.0));
    cv::threshold(noise, picture, rng.uniform(118, 140), 255, cv::THRESH_BINARY);
}

struct PictureKind {
    const char* name;
    Painter paint;
};

class BlobScanAgainstContours : public testing::TestWithParam<PictureKind> {};

// Every rectangle, in order, over a thousand pictures of each kind and of many sizes.
TEST_P(BlobScanAgainstContours, SameRectanglesInTheSameOrder) {
    const PictureKind& kind = GetParam();
    cv::RNG rng(0x5eed + std::hash<std::string>()(kind.name) % 1000);
    BlobScan scan;
    long rectangles = 0;
    for (int picture = 0; picture < 1000; ++picture) {
        const cv::Size size = picture < 20 ? cv::Size(1 + picture % 5, 1 + picture / 5)
                                           : cv::Size(rng.uniform(3, 90), rng.uniform(3, 70));
        cv::Mat binary = cv::Mat::zeros(size, CV_8UC1);
        kind.paint(binary, rng);
        // Any non-zero value is foreground, as in a back projection.
        if (picture % 3 == 1) binary.setTo(cv::Scalar(rng.uniform(1, 255)), binary);
        // Also a picture whose rows are not contiguous, as the tracker's padded images.
        cv::Mat padded(size.height, size.width + 3, CV_8UC1, cv::Scalar(255));
        cv::Mat view = padded.colRange(0, size.width);
        binary.copyTo(view);
        const std::vector<cv::Rect> expected = rectanglesByContours(binary);
        ASSERT_EQ(scan.scan(picture % 2 ? view : binary), expected)
            << kind.name << " picture " << picture << " " << size;
        rectangles += static_cast<long>(expected.size());
    }
    EXPECT_GT(rectangles, 1000) << "the pictures hold blobs at all";
}

// Rows several 64-pixel words wide, with runs and gaps across word boundaries.
TEST_P(BlobScanAgainstContours, SameRectanglesOnWideRows) {
    const PictureKind& kind = GetParam();
    cv::RNG rng(0xa11 + std::hash<std::string>()(kind.name) % 1000);
    BlobScan scan;
    for (int picture = 0; picture < 300; ++picture) {
        const cv::Size size(picture < 8 ? 62 + picture : rng.uniform(60, 330), rng.uniform(3, 40));
        cv::Mat binary = cv::Mat::zeros(size, CV_8UC1);
        kind.paint(binary, rng);
        if (picture % 4 == 1) binary.row(size.height / 2).setTo(255);  // one run the whole row long
        if (picture % 3 == 1) binary.setTo(cv::Scalar(rng.uniform(1, 255)), binary);
        ASSERT_EQ(scan.scan(binary), rectanglesByContours(binary))
            << kind.name << " picture " << picture << " " << size;
    }
}

// With a size test: exactly the passing rectangles of the full list, in its
// order, for bounds across and beyond the pictures' sizes, rows wide and narrow.
TEST_P(BlobScanAgainstContours, SizeTestedScanKeepsThePassingRectanglesInOrder) {
    const PictureKind& kind = GetParam();
    cv::RNG rng(0x512e + std::hash<std::string>()(kind.name) % 1000);
    BlobScan scan;
    long passing = 0;
    for (int picture = 0; picture < 1500; ++picture) {
        const cv::Size size = picture % 3 == 2 ? cv::Size(rng.uniform(60, 200), rng.uniform(3, 40))
                                               : cv::Size(rng.uniform(3, 90), rng.uniform(3, 70));
        cv::Mat binary = cv::Mat::zeros(size, CV_8UC1);
        kind.paint(binary, rng);
        if (picture % 3 == 1) binary.setTo(cv::Scalar(rng.uniform(1, 255)), binary);
        const int minWidth = rng.uniform(-3, size.width / 2 + 3), minHeight = rng.uniform(-3, size.height / 2 + 3);
        const BlobScan::SizeTest test{minWidth, rng.uniform(minWidth - 1, size.width + 4), minHeight,
                                      rng.uniform(minHeight - 1, size.height + 4)};
        std::vector<cv::Rect> expected;
        for (const cv::Rect& r : rectanglesByContours(binary))
            if (test.passes(r)) expected.push_back(r);
        ASSERT_EQ(scan.scan(binary, test), expected)
            << kind.name << " picture " << picture << " " << size << " widths " << test.minWidth << ".."
            << test.maxWidth << " heights " << test.minHeight << ".." << test.maxHeight;
        passing += static_cast<long>(expected.size());
    }
    EXPECT_GT(passing, 200) << "rectangles passed the tests at all";
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlobScanAgainstContours,
                         testing::Values(PictureKind{"Speckle", speckle}, PictureKind{"BlobsWithHoles", blobsWithHoles},
                                         PictureKind{"NestedRings", nestedRings}, PictureKind{"EdgeBlobs", edgeBlobs},
                                         PictureKind{"FilteredNoise", filteredNoise}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows are read 64 columns at a time with a narrower tail, and a word may hold
// up to 64 run boundaries: widths on both sides of those steps, pictures from
// nearly empty to nearly full, stripes and checkerboards with a boundary at
// every column, each with and without a size test.
class BlobScanAtWordEdges : public testing::TestWithParam<int> {};

TEST_P(BlobScanAtWordEdges, SameRectanglesAsContours) {
    const int width = GetParam();
    cv::RNG rng(0xed9e + width);
    BlobScan scan;
    for (int picture = 0; picture < 60; ++picture) {
        const cv::Size size(width, picture < 4 ? 3 + picture : rng.uniform(3, 48));
        cv::Mat binary = cv::Mat::zeros(size, CV_8UC1);
        if (picture % 6 == 4) {
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    binary.at<uchar>(y, x) = (x + (picture % 12 == 4 ? y : 0)) % 2 ? 255 : 0;
        } else {
            const double density = picture % 6 == 5 ? rng.uniform(0.97, 1.0) : rng.uniform(0.0, 1.0);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x) binary.at<uchar>(y, x) = rng.uniform(0.0, 1.0) < density ? 1 : 0;
        }
        const std::vector<cv::Rect> all = rectanglesByContours(binary);
        ASSERT_EQ(scan.scan(binary), all) << "width " << width << " picture " << picture;
        const int minWidth = rng.uniform(-1, 6), minHeight = rng.uniform(-1, 6);
        BlobScan::SizeTest test{minWidth, rng.uniform(minWidth + 1, width + 3), minHeight,
                                rng.uniform(minHeight + 1, size.height + 3)};
        // The tracking call passes the player's bounds through unchecked.
        if (picture % 10 == 7) test = {INT_MIN, INT_MAX, INT_MIN, INT_MAX};
        const auto anyInt = [&rng] { return static_cast<int>(static_cast<int64_t>(rng.next()) + INT_MIN); };
        if (picture % 10 == 8) test = {INT_MAX, INT_MIN, anyInt(), INT_MAX};
        if (picture % 10 == 9) test = {-1 - (anyInt() & INT_MAX), INT_MAX, 2, rng.uniform(3, INT_MAX)};
        std::vector<cv::Rect> expected;
        for (const cv::Rect& r : all)
            if (test.passes(r)) expected.push_back(r);
        ASSERT_EQ(scan.scan(binary, test), expected) << "width " << width << " picture " << picture;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, BlobScanAtWordEdges,
                         testing::Values(3, 4, 63, 64, 65, 66, 127, 128, 129, 191, 192, 193, 255, 256, 257, 320),
                         [](const auto& info) { return "Width" + std::to_string(info.param); });

// Uniform noise from sparse to nearly full, and blurred noise with large
// blobs and holes, against the size tests that leave out the most before
// labelling: every lower height bound from below 0 to past the picture's
// height (the grids of rows that drop low blobs in every spacing), widths and
// upper bounds at 0, 1 and the picture's size, pictures down to one pixel,
// blobs on every border.
class BlobScanPruning : public testing::TestWithParam<double> {};

TEST_P(BlobScanPruning, KeepsExactlyThePassingRectangles) {
    const double density = GetParam();
    cv::RNG rng(0x9121 + static_cast<int>(density * 1000));
    BlobScan scan;
    const cv::Size sizes[] = {{1, 1}, {1, 9}, {9, 1},   {2, 2},   {3, 3},   {3, 40},   {40, 3},
                              {4, 9}, {9, 4}, {17, 23}, {64, 40}, {65, 33}, {130, 97}, {200, 150}};
    long passing = 0;
    for (const cv::Size& size : sizes)
        for (int round = 0; round < 4; ++round) {
            cv::Mat binary(size, CV_8UC1);
            if (round < 2) {
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x)
                        binary.at<uchar>(y, x) = rng.uniform(0.0, 1.0) < density ? 255 : 0;
            } else {
                cv::Mat noise(size, CV_8UC1);
                rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
                cv::GaussianBlur(noise, noise, cv::Size(round == 2 ? 3 : 7, round == 2 ? 3 : 7), 0);
                cv::Mat sorted = noise.reshape(1, 1).clone();
                cv::sort(sorted, sorted, cv::SORT_EVERY_ROW | cv::SORT_DESCENDING);
                const int at = std::min(static_cast<int>(density * sorted.cols), sorted.cols - 1);
                binary = noise > sorted.at<uchar>(0, at);
            }
            const std::vector<cv::Rect> all = rectanglesByContours(binary);
            for (int minHeight = -2; minHeight <= size.height + 1; ++minHeight) {
                const int widths[] = {-1, 0, 1, 2, minHeight, size.width - 1, size.width};
                const int minWidth = widths[(minHeight + 2 + round) % 7];
                const int maxWidths[] = {INT_MAX, size.width + 1, size.width, 0};
                const int maxHeights[] = {INT_MAX, size.height + 1, size.height, minHeight + 9};
                const BlobScan::SizeTest test{minWidth, maxWidths[(minHeight + 2) % 4 == 3 && round ? 0 : round],
                                              minHeight, maxHeights[(minHeight + round + 4) % 4]};
                std::vector<cv::Rect> expected;
                for (const cv::Rect& r : all)
                    if (test.passes(r)) expected.push_back(r);
                ASSERT_EQ(scan.scan(binary, test), expected)
                    << "density " << density << " round " << round << " " << size << " widths " << test.minWidth << ".."
                    << test.maxWidth << " heights " << test.minHeight << ".." << test.maxHeight;
                passing += static_cast<long>(expected.size());
            }
        }
    EXPECT_GT(passing, 0) << "rectangles passed the tests at all";
}

// Square spirals: a corridor of background winding from the edge to the
// middle, open (no hole; filling the outside in takes a sweep a turn) or shut
// (one hole the corridor long), with specks in the corridor.
TEST(BlobScanPruning, SpiralsOpenAndShut) {
    BlobScan scan;
    cv::RNG rng(0x5b1);
    for (int side : {9, 16, 33, 64, 101})
        for (bool shut : {false, true})
            for (int specks : {0, 3}) {
                cv::Mat binary = cv::Mat::zeros(side + 4, side + 4, CV_8UC1);
                // The wall: a spiral line two pixels apart, turning inwards.
                cv::Point at(2, 2);
                int length = side - 1, direction = 0;
                const cv::Point steps[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
                while (length > 0) {
                    const cv::Point end = at + steps[direction] * length;
                    cv::line(binary, at, end, 255, 1, cv::LINE_4);
                    at = end;
                    if (direction % 2 == 1) length -= 2;
                    direction = (direction + 1) % 4;
                }
                // Open, the corridor's mouth is at the bottom left.
                if (shut) cv::rectangle(binary, cv::Point(2, 2), cv::Point(side + 1, side + 1), 255, 1, cv::LINE_4);
                for (int s = 0; s < specks; ++s)
                    binary.at<uchar>(rng.uniform(3, side + 1), rng.uniform(3, side + 1)) = 255;
                const std::vector<cv::Rect> all = rectanglesByContours(binary);
                for (int minHeight : {-1, 1, 2, 3, 8}) {
                    const BlobScan::SizeTest test{0, INT_MAX, minHeight, INT_MAX};
                    std::vector<cv::Rect> expected;
                    for (const cv::Rect& r : all)
                        if (test.passes(r)) expected.push_back(r);
                    ASSERT_EQ(scan.scan(binary, test), expected) << "side " << side << (shut ? " shut" : " open")
                                                                 << " specks " << specks << " heights " << minHeight;
                }
            }
}

// Holes reaching words their closing row does not: shut in at the foot of a
// narrow stem, of one leg of a U or of the longest tooth of a comb, with
// the wide part above crossing word edges either way, and a staircase that
// turns back and forth; each at column offsets around the word edges, the
// rightmost against the last column the picture leaves as foreground.
TEST(BlobScanPruning, HolesWideningPastTheirClosingsWord) {
    BlobScan scan;
    const auto hole = [](cv::Mat& binary, cv::Rect r) { binary(r & cv::Rect(0, 0, binary.cols, binary.rows)) = 0; };
    using Shape = std::function<void(cv::Mat&, int)>;
    const Shape shapes[] = {
        [&](cv::Mat& b, int x) {  // T
            hole(b, {x, 4, 90, 3});
            hole(b, {x + 43, 7, 3, 18});
        },
        [&](cv::Mat& b, int x) {  // U with legs of two lengths
            hole(b, {x, 4, 80, 3});
            hole(b, {x, 7, 3, 9});
            hole(b, {x + 77, 7, 3, 19});
        },
        [&](cv::Mat& b, int x) {  // comb
            hole(b, {x, 4, 100, 2});
            for (int tooth = 0; tooth < 6; ++tooth) hole(b, {x + 2 + 19 * tooth, 6, 2, 4 + 3 * tooth});
        },
        [&](cv::Mat& b, int x) {  // staircase down and back
            for (int step = 0; step < 5; ++step) hole(b, {x + (step % 2) * 40, 4 + 4 * step, 70, 5});
        },
    };
    const int offsets[] = {2, 30, 60, 63, 64, 65, 100, 126};
    for (const Shape& shape : shapes)
        for (const int offset : offsets)
            for (const int cols : {200, 230}) {
                cv::Mat binary = cv::Mat::zeros(34, cols, CV_8UC1);
                binary(cv::Rect(1, 1, cols - 2, 32)) = 255;
                shape(binary, std::min(offset, cols - 112));
                const std::vector<cv::Rect> all = rectanglesByContours(binary);
                for (const int minHeight : {1, 3, 8}) {
                    const BlobScan::SizeTest test{0, INT_MAX, minHeight, INT_MAX};
                    std::vector<cv::Rect> expected;
                    for (const cv::Rect& r : all)
                        if (test.passes(r)) expected.push_back(r);
                    // The frame and its hole at least.
                    ASSERT_GE(expected.size(), 2u);
                    ASSERT_EQ(scan.scan(binary, test), expected)
                        << "offset " << offset << " cols " << cols << " heights " << minHeight;
                }
            }
}

// Columns of blobs stacked one row apart, from one row high to a few past the
// lower bound, with and without a hole, each height at every row offset: few
// columns to a row's width (everything labelled) and packed tight (specks
// enough for the low blobs to be dropped first), beside a tall blob holding a
// hole and low blobs of its own.
TEST(BlobScanPruning, LowBlobsAtEveryRowOffsetSparseAndPacked) {
    BlobScan scan;
    struct Layout {
        int columnStep;  // between the columns' left edges
        const char* name;
    };
    for (const Layout& layout : {Layout{48, "sparse"}, Layout{5, "packed"}})
        for (int minHeight : {2, 3, 5, 8}) {
            int columns = 0;
            for (int height = 1; height <= minHeight + 3; ++height) columns += height + 1;
            cv::Mat binary = cv::Mat::zeros(4 * minHeight + 40, columns * layout.columnStep + 90, CV_8UC1);
            int x = 1;
            for (int height = 1; height <= minHeight + 3; ++height)
                for (int offset = 0; offset <= height; ++offset, x += layout.columnStep)
                    for (int top = 1 + offset; top + height < binary.rows - 20; top += height + 1) {
                        cv::rectangle(binary, cv::Rect(x, top, 3 + height % 2, height), 255, cv::FILLED);
                        if (height >= 3 && height % 2) binary.at<uchar>(top + height / 2, x + 1) = 0;
                    }
            const cv::Rect tall(x + 20, binary.rows - 19, 60, 18);
            cv::rectangle(binary, tall, 255, cv::FILLED);
            cv::rectangle(binary, cv::Rect(tall.x + 4, tall.y + 3, 30, 12), 0, cv::FILLED);
            cv::rectangle(binary, cv::Rect(tall.x + 8, tall.y + 5, 4, 2), 255, cv::FILLED);
            const std::vector<cv::Rect> all = rectanglesByContours(binary);
            for (int width : {-1, 2}) {
                const BlobScan::SizeTest test{width, INT_MAX, minHeight, INT_MAX};
                std::vector<cv::Rect> expected;
                for (const cv::Rect& r : all)
                    if (test.passes(r)) expected.push_back(r);
                ASSERT_FALSE(expected.empty());
                ASSERT_LT(expected.size(), all.size()) << "some blobs are low";
                ASSERT_EQ(scan.scan(binary, test), expected)
                    << layout.name << " heights above " << minHeight << " widths above " << width;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Densities, BlobScanPruning, testing::Values(0.03, 0.12, 0.25, 0.4, 0.55, 0.8, 0.97),
                         [](const auto& info) {
                             return "Percent" + std::to_string(static_cast<int>(info.param * 100));
                         });

// ---- whole frames ----

// Slot files: what each marks, and how each frame may change them.
const Bins kSlotBins[4] = {
    {0, 0, 0, 0, 0, 400, 400, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 400, 400, 0, 0, 0, 0},
    {400, 400, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 400},
    {0, 0, 400, 400, 0, 0, 0, 0, 0, 0, 0, 0, 0, 400, 400, 0},
};
const char* const kSlotFiles[4] = {"slot0.xml", "slot1.xml", "slot2.xml", "slot3.xml"};

// A frame source: the frames of one run, at the camera's size.
using FrameSource = std::function<std::vector<cv::Mat>(cv::Size, int)>;

// Bricks with grain, two balls on known paths and a block that moves now and then.
std::vector<cv::Mat> builtInScene(cv::Size size, int frames) {
    cv::RNG rng(7);
    cv::Mat wall(size, CV_8UC3);
    for (int y = 0; y < size.height; y += 8)
        for (int x = -(y / 8 % 2) * 8; x < size.width; x += 16)
            cv::rectangle(wall, cv::Rect(x, y, 16, 8),
                          cv::Scalar(rng.uniform(120, 170), rng.uniform(125, 175), rng.uniform(140, 190)), cv::FILLED);
    cv::Mat grain(size, CV_8UC3);
    rng.fill(grain, cv::RNG::UNIFORM, 0, 24);
    wall += grain;
    std::vector<cv::Mat> result;
    for (int f = 0; f < frames; ++f) {
        cv::Mat frame = wall.clone();
        const double a = f / 20.0;
        const int r = std::max(3, size.width / 20);
        if ((f / 40) % 2)
            cv::rectangle(frame, cv::Rect(10 + f % 40, size.height * 3 / 4, size.width / 4, size.height / 6),
                          cv::Scalar(80, 30, 100), cv::FILLED);
        cv::circle(frame,
                   {size.width / 2 + static_cast<int>(size.width * 0.4 * std::cos(a)),
                    size.height / 2 + static_cast<int>(size.height * 0.2 * std::sin(a))},
                   r, cv::Scalar(41, 200, 30), cv::FILLED);
        cv::circle(frame, {static_cast<int>(size.width * (0.5 + 0.7 * std::sin(a * 0.7))), size.height / 4}, r,
                   cv::Scalar(220, 43, 30), cv::FILLED);
        result.push_back(frame);
    }
    return result;
}

// Coloured blobs with holes, rings and blobs on the edge, over dark noise.
std::vector<cv::Mat> colouredBlobs(cv::Size size, int frames) {
    cv::RNG rng(11);
    const cv::Scalar colours[] = {{41, 200, 30},  {220, 43, 30},  {30, 30, 230},
                                  {20, 140, 250}, {200, 40, 160}, {128, 128, 128}};
    std::vector<cv::Mat> result;
    for (int f = 0; f < frames; ++f) {
        cv::Mat frame(size, CV_8UC3);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 60);
        cv::Mat shape = cv::Mat::zeros(size, CV_8UC1);
        for (const Painter& paint : {Painter(blobsWithHoles), Painter(nestedRings), Painter(edgeBlobs)}) {
            shape.setTo(0);
            paint(shape, rng);
            frame.setTo(colours[rng.uniform(0, 6)], shape);
        }
        result.push_back(frame);
    }
    return result;
}

std::vector<cv::Mat> realFootage(cv::Size size, int frames) {
    std::vector<cv::Mat> result;
    cv::VideoCapture video(kFootage);
    cv::Mat frame;
    while (static_cast<int>(result.size()) < frames && video.read(frame)) {
        cv::Mat sized;
        cv::resize(frame, sized, size, 0, 0, cv::INTER_AREA);
        result.push_back(sized);
    }
    return result;
}

struct FrameCase {
    const char* name;
    FrameSource source;
    cv::Size size;
    int frames;
    bool needsFootage;
    cv::Size camera{};  // when set, the camera's size, resized to size by the capture
};

void PrintTo(const FrameCase& run, std::ostream* out) { *out << run.name; }

class FramesAgainstPlainOpenCV : public testing::TestWithParam<std::tuple<FrameCase, const char*>> {};

testing::AssertionResult same(const cv::Mat& actual, const cv::Mat& expected, const std::string& what) {
    if (samePixels(actual, expected)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << what << " differs";
}

// Every output of every call: pictures, masks, histograms, rectangles, positions and counts.
TEST_P(FramesAgainstPlainOpenCV, EveryOutputIsIdentical) {
    const auto& [run, tier] = GetParam();
    const kernels::Table* kernels = kernels::tier(tier);
    if (!kernels) GTEST_SKIP() << tier << " kernels do not run here";
    if (run.needsFootage && !std::filesystem::is_regular_file(kFootage)) GTEST_SKIP() << kFootage << " absent";
    // The Windows build's OpenCV decodes no XVID (it has no FFmpeg).
    if (run.needsFootage && !cv::VideoCapture(kFootage).isOpened()) GTEST_SKIP() << "no decoder for " << kFootage;
    const bool resized = !run.camera.empty();
    const std::vector<cv::Mat> frames = run.source(resized ? run.camera : run.size, run.frames);
    ASSERT_EQ(static_cast<int>(frames.size()), run.frames);

    ScratchFolder folder;
    Bins bins[4];
    for (int slot = 0; slot < 4; ++slot) {
        bins[slot] = kSlotBins[slot];
        writeFile(kSlotFiles[slot], histogramFileWithValues(bins[slot]));
    }
    FakeRig rig;
    Tracker& tracker = rig.tracker;
    tracker.useKernels(*kernels);
    PlainTracker plain;
    cv::RNG rng(3);
    BlobScan scan;
    const cv::Size size = run.size;
    const int wide = size.width * 3 / 8;
    std::set<int> foundSlots;
    long candidates = 0;

    for (int f = 0; f < run.frames; ++f) {
        const std::string at = std::string(run.name) + " frame " + std::to_string(f);
        if (resized) {
            ASSERT_EQ(rig.show(frames[f], run.size.width, run.size.height), 1);
            cv::resize(frames[f], plain.frame, run.size, 0, 0, cv::INTER_NEAREST);
        } else {
            ASSERT_EQ(rig.show(frames[f]), 1);
            plain.frame = frames[f].clone();
        }
        if (f % 37 == 5) {
            // A rewritten file takes effect at once.
            const int slot = rng.uniform(0, 4);
            bins[slot][rng.uniform(0, kBins)] ^= 400;
            writeFile(kSlotFiles[slot], histogramFileWithValues(bins[slot]));
        }
        if (f % 23 == 7) {
            // Calibration between frames changes the slot's bins until the next call reads the file.
            // It samples the camera's frame, its row counted up from the working frame's height.
            const cv::Size camera = resized ? run.camera : size;
            const int row = std::min(size.height - camera.height / 2, camera.height - 1);
            ASSERT_EQ(tracker.CreateHistogram(camera.width / 2, row, 1), 0);
            if (!plain.slotPicture[1].empty()) plain.slotPicture[1].setTo(0);  // calibration clears it
        }
        if (f % 29 == 3) {
            const int threshold = rng.uniform(-1, 6);
            tracker.SetNoiseThreshold(threshold);
            plain.noiseThreshold = threshold;
        }
        for (int slot = 0; slot < 4; ++slot) {
            SlotSettings s{wide, wide, 1, 1, 10, 30};
            if (f % 11 == slot) s = {size.width, size.height, 0, 0, 0, 0};
            if (f % 13 == slot) s = {wide, wide, 2, 2, 257, 30};
            if (f % 17 == slot) s = {wide, wide, 3, 2, 60, 256};
            if (f % 19 == slot) s = {8, 9, 2, 3, 200, 90};
            if (f % 7 == slot) {
                // The player draws on the frame's picture between two calls.
                cv::Mat shown = viewOf(tracker.GetPicture(0, 0));
                const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
                const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
                const int radius = rng.uniform(1, 12);
                cv::circle(shown, centre, radius, colour, cv::FILLED);
                cv::circle(plain.frame, centre, radius, colour, cv::FILLED);
            }
            if (f % 41 == slot + 2) {
                // The player flips the frame between two calls.
                tracker.ManipulateImage(1);
                cv::flip(plain.frame, plain.frame, 0);
            }
            if (f % 43 == slot + 1) {
                // A large change between two calls, through the frame's picture.
                const cv::Rect band(0, size.height / 4, size.width, size.height / 2);
                cv::Mat shown = viewOf(tracker.GetPicture(0, 0));
                cv::rectangle(shown, band, cv::Scalar(40, 180, 90), cv::FILLED);
                cv::rectangle(plain.frame, band, cv::Scalar(40, 180, 90), cv::FILLED);
            }
            ASSERT_EQ(tracker.CalculateColorBackground(kSlotFiles[slot], slot, s.maxWidth, s.maxHeight, s.minWidth,
                                                       s.minHeight, s.minValue, s.minSaturation),
                      0);
            plain.track(slot, bins[slot], s);
            const std::string where = at + " slot " + std::to_string(slot);
            int x = -1, y = -1;
            const int found = tracker.GetColorPosition(slot, &x, &y);
            ASSERT_EQ(found, plain.found[slot]) << where;
            ASSERT_EQ(cv::Point(x, y), cv::Point(plain.x[slot], plain.y[slot])) << where;
            if (found) foundSlots.insert(slot);
            ASSERT_TRUE(same(tracker.hsvPicture(), plain.hsv, where + " HSV"));
            ASSERT_TRUE(same(tracker.hueImage->mat, plain.hue, where + " hue"));
            ASSERT_TRUE(same(tracker.maskPicture(slot), plain.mask[slot], where + " mask"));
            ASSERT_TRUE(same(tracker.backProjection[slot]->mat, plain.projection[slot], where + " back projection"));
            const std::vector<cv::Rect> expected = rectanglesByContours(plain.projection[slot]);
            ASSERT_EQ(scan.scan(tracker.backProjection[slot]->mat), expected) << where;
            candidates += static_cast<long>(expected.size());
            ASSERT_TRUE(samePixels(tracker.slotHist[slot], plain.slotHist[slot])) << where << " slot bins";
            ASSERT_TRUE(samePixels(tracker.sceneCounts(), plain.sceneHist)) << where << " scene bins";
            ASSERT_TRUE(same(tracker.workImage->mat, plain.frame, where + " working frame"));
            // The back projection and scene pictures are made when first asked
            // for, from then on by every call.
            const bool looking = f >= run.frames / 3;
            if (looking) {
                ASSERT_TRUE(
                    same(viewOf(tracker.GetPicture(1, slot)), plain.view[slot], where + " back projection picture"));
            }
            // Looked at in place mostly, as handing a picture out makes the next call draw it whole.
            const bool handOut = f % 3 == slot % 3;
            if (looking || f == run.frames / 4) {
                ASSERT_TRUE(
                    same(handOut || !looking ? viewOf(tracker.GetPicture(3, slot)) : tracker.sceneHistImage->mat,
                         plain.scenePicture, where + " scene histogram picture"));
            }
            ASSERT_TRUE(same(handOut ? viewOf(tracker.GetPicture(4, slot)) : tracker.slotHistImage[slot]->mat,
                             plain.slotPicture[slot], where + " slot histogram picture"));
            if (looking && f % 9 == slot + 1) {
                // The player scribbles on both histogram pictures it was handed.
                const cv::Rect scribble(rng.uniform(0, 300), rng.uniform(0, 190), 20, 10);
                const cv::Scalar colour(rng.uniform(0, 256), 200, 50);
                cv::rectangle(viewOf(tracker.GetPicture(3, slot)), scribble, colour, cv::FILLED);
                cv::rectangle(plain.scenePicture, scribble, colour, cv::FILLED);
                cv::rectangle(viewOf(tracker.GetPicture(4, slot)), scribble, colour, cv::FILLED);
                cv::rectangle(plain.slotPicture[slot], scribble, colour, cv::FILLED);
            }
        }
        if (f % 31 == 9) {
            const int threshold = rng.uniform(0, 120);
            tracker.SetMoveThreshold(threshold);
            plain.moveThreshold = threshold;
        }
        if (f % 5 == 2) {
            // The player draws on the frame's picture after the slots and before motion.
            cv::Mat shown = viewOf(tracker.GetPicture(0, 0));
            const cv::Rect patch(rng.uniform(0, size.width), rng.uniform(0, size.height), 9, 7);
            cv::rectangle(shown, patch, cv::Scalar(255, 255, 255), cv::FILLED);
            cv::rectangle(plain.frame, patch, cv::Scalar(255, 255, 255), cv::FILLED);
        }
        ASSERT_EQ(tracker.CalculateMovement(), 0);
        plain.movement();
        ASSERT_TRUE(same(tracker.motionMask->mat, plain.motionMask, at + " motion mask"));
        for (int cell = 0; cell < 12; ++cell) {
            const cv::Rect r((cell % 4) * size.width / 4, (cell / 4) * size.height / 3, size.width / 4,
                             size.height / 3);
            ASSERT_EQ(tracker.GetPixelsNoZero(r.x, r.y, r.width, r.height), cv::countNonZero(plain.motionMask(r)))
                << at << " cell " << cell;
        }
    }
    EXPECT_GT(candidates, run.frames) << "blobs were there to search";
    EXPECT_FALSE(foundSlots.empty()) << "some slot found its colour";
}

// A player that keeps the pictures it was handed and writes through them
// whenever it likes, without asking for them again: the tracking calls and
// the motion calculation see the frame as it is at the moment of the call,
// and the histogram pictures it keeps are painted again by the next call.
enum class Habit {
    FrameFetchedAtCapture,  // the frame's picture asked for after the capture, drawn on before the last slot
    FrameKeptFromFirst,     // the frame's picture of the first frame, drawn on before tracking in every frame
};

struct HeldCase {
    const char* name;
    Habit habit;
    FrameSource source;
    cv::Size size;
    int frames;
};

void PrintTo(const HeldCase& run, std::ostream* out) { *out << run.name; }

class HeldPicturesAgainstPlainOpenCV : public testing::TestWithParam<std::tuple<HeldCase, const char*>> {};

TEST_P(HeldPicturesAgainstPlainOpenCV, WritesThroughKeptPicturesAreSeen) {
    const auto& [run, tier] = GetParam();
    const kernels::Table* kernels = kernels::tier(tier);
    if (!kernels) GTEST_SKIP() << tier << " kernels do not run here";
    const std::vector<cv::Mat> frames = run.source(run.size, run.frames);
    ScratchFolder folder;
    for (int slot = 0; slot < 4; ++slot) writeFile(kSlotFiles[slot], histogramFileWithValues(kSlotBins[slot]));
    FakeRig rig;
    Tracker& tracker = rig.tracker;
    tracker.useKernels(*kernels);
    PlainTracker plain;
    cv::RNG rng(19);
    const cv::Size size = run.size;
    const int wide = size.width * 3 / 8;
    const SlotSettings settings{wide, wide, 1, 1, 10, 30};
    cv::Mat keptFrame, keptScene, keptSlot[4];
    int motionSeen = 0;

    for (int f = 0; f < run.frames; ++f) {
        const std::string at = std::string(run.name) + " frame " + std::to_string(f);
        ASSERT_EQ(rig.show(frames[f]), 1);
        plain.frame = frames[f].clone();
        if (run.habit == Habit::FrameFetchedAtCapture || f == 0) keptFrame = viewOf(tracker.GetPicture(0, 0));
        // Drawn with the frame's own colours too, so that some writes change nothing.
        const auto drawDisc = [&] {
            const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
            const cv::Scalar colour = rng.uniform(0, 4) == 0 ? cv::Scalar(41, 200, 30)
                                                             : cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), 90);
            const int radius = rng.uniform(2, 14);
            cv::circle(keptFrame, centre, radius, colour, cv::FILLED);
            cv::circle(plain.frame, centre, radius, colour, cv::FILLED);
        };
        if (run.habit == Habit::FrameKeptFromFirst && f > 0) drawDisc();
        for (int slot = 0; slot < 4; ++slot) {
            if (slot == 3 && run.habit == Habit::FrameFetchedAtCapture) {
                const cv::Rect box(rng.uniform(-10, size.width), rng.uniform(-10, size.height), rng.uniform(5, 40),
                                   rng.uniform(5, 30));
                const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
                cv::rectangle(keptFrame, box, colour, cv::FILLED);
                cv::rectangle(plain.frame, box, colour, cv::FILLED);
            }
            if (slot == 2 && f % 3 == 1) drawDisc();
            ASSERT_EQ(tracker.CalculateColorBackground(kSlotFiles[slot], slot, settings.maxWidth, settings.maxHeight,
                                                       settings.minWidth, settings.minHeight, settings.minValue,
                                                       settings.minSaturation),
                      0);
            plain.track(slot, kSlotBins[slot], settings);
            const std::string where = at + " slot " + std::to_string(slot);
            int x = -1, y = -1;
            ASSERT_EQ(tracker.GetColorPosition(slot, &x, &y), plain.found[slot]) << where;
            ASSERT_EQ(cv::Point(x, y), cv::Point(plain.x[slot], plain.y[slot])) << where;
            ASSERT_TRUE(same(tracker.hsvPicture(), plain.hsv, where + " HSV"));
            ASSERT_TRUE(samePixels(tracker.sceneCounts(), plain.sceneHist)) << where << " scene bins";
            if (f == 0) {
                keptScene = viewOf(tracker.GetPicture(3, 0));
                keptSlot[slot] = viewOf(tracker.GetPicture(4, slot));
            }
            if (!keptScene.empty()) {
                ASSERT_TRUE(same(keptScene, plain.scenePicture, where + " kept scene picture"));
            }
            if (!keptSlot[slot].empty()) {
                ASSERT_TRUE(same(keptSlot[slot], plain.slotPicture[slot], where + " kept slot picture"));
            }
            if (f % 2 == 1) {
                // Written over the bars and beside them, through the headers kept since the first frame.
                const cv::Rect scribble(rng.uniform(0, 300), rng.uniform(100, 195), 20, 10);
                const cv::Scalar colour(rng.uniform(0, 256), 200, 50);
                if (!keptScene.empty()) {
                    cv::rectangle(keptScene, scribble, colour, cv::FILLED);
                    cv::rectangle(plain.scenePicture, scribble, colour, cv::FILLED);
                }
                if (!keptSlot[slot].empty()) {
                    cv::rectangle(keptSlot[slot], scribble, colour, cv::FILLED);
                    cv::rectangle(plain.slotPicture[slot], scribble, colour, cv::FILLED);
                }
            }
        }
        if (f % 2 == 0) drawDisc();
        ASSERT_EQ(tracker.CalculateMovement(), 0);
        plain.movement();
        ASSERT_TRUE(same(tracker.workImage->mat, plain.frame, at + " working frame"));
        ASSERT_TRUE(same(tracker.motionMask->mat, plain.motionMask, at + " motion mask"));
        for (int cell = 0; cell < 12; ++cell) {
            const cv::Rect r((cell % 4) * size.width / 4, (cell / 4) * size.height / 3, size.width / 4,
                             size.height / 3);
            const int expected = cv::countNonZero(plain.motionMask(r));
            ASSERT_EQ(tracker.GetPixelsNoZero(r.x, r.y, r.width, r.height), expected) << at << " cell " << cell;
            motionSeen += expected;
        }
    }
    EXPECT_GT(motionSeen, 0) << "something moved";
}

INSTANTIATE_TEST_SUITE_P(
    Habits, HeldPicturesAgainstPlainOpenCV,
    testing::Combine(
        testing::Values(HeldCase{"FetchedAtCapture", Habit::FrameFetchedAtCapture, builtInScene, {160, 120}, 60},
                        HeldCase{"KeptFromFirst", Habit::FrameKeptFromFirst, builtInScene, {157, 93}, 60},
                        HeldCase{"KeptFromFirstBlobs", Habit::FrameKeptFromFirst, colouredBlobs, {120, 90}, 60}),
        testing::ValuesIn(kernels::kTiers)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + tierLabel(std::get<1>(info.param)); });

INSTANTIATE_TEST_SUITE_P(
    Runs, FramesAgainstPlainOpenCV,
    testing::Combine(testing::Values(FrameCase{"BuiltInScene", builtInScene, {160, 120}, 300, false},
                                     FrameCase{"BuiltInSceneOddWidth", builtInScene, {157, 93}, 200, false},
                                     FrameCase{"ColouredBlobs", colouredBlobs, {120, 90}, 400, false},
                                     FrameCase{"ColouredBlobsOddWidth", colouredBlobs, {101, 77}, 300, false},
                                     FrameCase{"RealFootage", realFootage, {320, 240}, 120, true},
                                     FrameCase{"RealFootageSmall", realFootage, {161, 121}, 200, true},
                                     // The capture resizes, and converts the frame as it writes it.
                                     FrameCase{"SceneShrunk", builtInScene, {157, 93}, 200, false, {320, 240}},
                                     FrameCase{"BlobsGrown", colouredBlobs, {120, 90}, 300, false, {61, 45}}),
                     testing::ValuesIn(kernels::kTiers)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + tierLabel(std::get<1>(info.param)); });

}  // namespace
