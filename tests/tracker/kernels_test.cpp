// SPDX-License-Identifier: MIT
// Each tier's row kernels against the OpenCV calls they stand for, on every
// one of the 2^24 colours. Each row is done in two calls split at a column
// that moves from row to row, so that every tail length and every start
// offset of the wider loops is run too.
#include "FakeCamera.h"
#include "kernels.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using namespace vexa;
using namespace vexa::test;

namespace {

// Row y of every-colour pictures 4096 wide is split at this column.
int splitOf(int y) { return (y * 37) % 4097; }

// Every 24-bit colour once, blue fastest.
cv::Mat everyColour() {
    cv::Mat all(4096, 4096, CV_8UC3);
    for (int y = 0; y < all.rows; ++y) {
        cv::Vec3b* row = all.ptr<cv::Vec3b>(y);
        for (int x = 0; x < all.cols; ++x) {
            const int colour = y * all.cols + x;
            row[x] = cv::Vec3b(colour & 255, (colour >> 8) & 255, colour >> 16);
        }
    }
    return all;
}

// The bin of each hue plus one, 0 past the last bin, as OpenCV bins.
cv::Mat binPlusOne(const cv::Mat& hue) {
    const int channel = 0;
    const float hueRange[] = {0.0f, 180.0f};
    const float* ranges[] = {hueRange};
    cv::Mat numbered(kBins, 1, CV_32F), result;
    for (int bin = 0; bin < kBins; ++bin) numbered.at<float>(bin) = static_cast<float>(bin + 1);
    cv::calcBackProject(&hue, 1, &channel, numbered, result, ranges, 1.0, true);
    return result;
}

// A projection table per hue value from 16 bins, as the tracker makes it.
std::array<uchar, 256> projectionOf(const cv::Mat& bins) {
    cv::Mat ramp(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v) ramp.at<uchar>(v) = static_cast<uchar>(v);
    const int channel = 0;
    const float hueRange[] = {0.0f, 180.0f};
    const float* ranges[] = {hueRange};
    cv::Mat table;
    cv::calcBackProject(&ramp, 1, &channel, bins, table, ranges, 1.0, true);
    std::array<uchar, 256> result{};
    std::copy(table.ptr(), table.ptr() + 256, result.begin());
    return result;
}

cv::Mat binsOf(std::initializer_list<std::pair<int, float>> marked) {
    cv::Mat bins = cv::Mat::zeros(kBins, 1, CV_32F);
    for (const auto& [bin, value] : marked) bins.at<float>(bin) = value;
    return bins;
}

// Whether (hue * kBinMultiplier) >> 16 is OpenCV's bin of every hue below 180.
bool binsByMultiplier() {
    cv::Mat hues(1, 180, CV_8UC1);
    for (int h = 0; h < 180; ++h) hues.at<uchar>(h) = static_cast<uchar>(h);
    const cv::Mat bins = binPlusOne(hues);
    for (int h = 0; h < 180; ++h)
        if (bins.at<uchar>(h) != ((h * kernels::kBinMultiplier) >> 16) + 1) return false;
    return true;
}

class Kernels : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        table = kernels::tier(GetParam());
        if (!table) GTEST_SKIP() << GetParam() << " kernels do not run here";
    }
    const kernels::Table* table = nullptr;
};

std::string tierName(const testing::TestParamInfo<const char*>& info) { return tierLabel(info.param); }

}  // namespace

// The plain tier leaves the conversion (also from 4-byte pixels) and the motion rows to OpenCV itself: these run on the
// tiers that have their own.
class ConvertingKernels : public Kernels {};

// What the conversion kernels must give: cv::cvtColor's HSV split into planes, then its grey.
static std::vector<cv::Mat> hsvPlanesAndGrey(const cv::Mat& bgr) {
    cv::Mat hsv, grey;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Mat> planes;
    cv::split(hsv, planes);
    planes.push_back(grey);
    return planes;
}

// BGR to HSV's planes and grey, as cv::cvtColor and cv::split.
TEST_P(ConvertingKernels, HsvRowConvertsEveryColourAsOpenCvDoes) {
    ASSERT_NE(table->hsvRow, nullptr);
    const cv::Mat all = everyColour();
    const std::vector<cv::Mat> expectedPlanes = hsvPlanesAndGrey(all);

    std::vector<cv::Mat> planes(4, cv::Mat(all.size(), CV_8UC1, cv::Scalar(7)));
    for (cv::Mat& plane : planes) plane = plane.clone();
    for (int y = 0; y < all.rows; ++y) {
        const int split = splitOf(y);
        for (const auto& [from, to] : {std::pair{0, split}, std::pair{split, all.cols}})
            table->hsvRow(all.ptr(y, from), planes[0].ptr(y, from), planes[1].ptr(y, from), planes[2].ptr(y, from),
                          planes[3].ptr(y, from), to - from);
    }
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(samePixels(planes[c], expectedPlanes[c])) << "plane " << c;
}

// 4-byte pixels to their first three bytes and HSV's planes and grey, as
// cv::COLOR_BGRA2BGR, then cv::cvtColor and cv::split, whatever the fourth
// byte. The calls go from the row's end to its start and from the last row
// up, so that a byte written past a call's columns is found.
TEST_P(ConvertingKernels, HsvRowFromFourBytesConvertsEveryColourAsOpenCvDoes) {
    ASSERT_NE(table->hsvRowFromFour, nullptr);
    const cv::Mat all = everyColour();
    cv::Mat fourth(all.size(), CV_8UC1), four;
    cv::RNG(2026).fill(fourth, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat channels[] = {all, fourth};
    cv::merge(channels, 2, four);
    const std::vector<cv::Mat> expectedPlanes = hsvPlanesAndGrey(all);

    cv::Mat bgr(all.size(), CV_8UC3, cv::Scalar::all(7));
    std::vector<cv::Mat> planes(4, cv::Mat(all.size(), CV_8UC1, cv::Scalar(7)));
    for (cv::Mat& plane : planes) plane = plane.clone();
    for (int y = all.rows - 1; y >= 0; --y) {
        const int split = splitOf(y);
        for (const auto& [from, to] : {std::pair{split, all.cols}, std::pair{0, split}})
            table->hsvRowFromFour(four.ptr(y, from), bgr.ptr(y, from), planes[0].ptr(y, from), planes[1].ptr(y, from),
                                  planes[2].ptr(y, from), planes[3].ptr(y, from), to - from);
    }
    EXPECT_TRUE(samePixels(bgr, all)) << "the first three bytes";
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(samePixels(planes[c], expectedPlanes[c])) << "plane " << c;
}

struct PassCase {
    const char* name;
    int low[3], high[3];
    bool ragged;  // a projection table of many short runs instead of one from bins
};

// The slot pass's mask and projection, as cv::inRange and the masked
// cv::calcBackProject; for passes by bin also cv::calcHist's counts per bin
// and each pixel's bin kept, and a second slot's pass from those.
TEST_P(Kernels, SlotPassOnEveryColourAsOpenCvDoes) {
    const cv::Mat all = everyColour();
    cv::Mat hsv;
    cv::cvtColor(all, hsv, cv::COLOR_BGR2HSV);
    std::vector<cv::Mat> planes;
    cv::split(hsv, planes);
    const cv::Mat bins = binsOf({{0, 400.0f}, {1, 400.0f}, {9, 400.0f}, {5, 100.0f}});
    const std::array<uchar, 256> fromBins = projectionOf(bins);
    std::array<uchar, 256> ragged{};
    for (int h = 0; h < 256; ++h) ragged[h] = static_cast<uchar>(h % 3 ? 0 : 40 + h);
    const bool byMultiplier = binsByMultiplier();
    const int channel = 0, binCount = kBins;
    const float hueRange[] = {0.0f, 180.0f};
    const float* ranges[] = {hueRange};
    const cv::Mat expectedBins = binPlusOne(planes[0]);

    const PassCase cases[] = {
        {"floors only", {0, 30, 10}, {179, 255, 255}, false},
        {"bounds on every side", {20, 30, 10}, {150, 200, 240}, false},
        {"hues past the last bin", {0, 30, 10}, {255, 255, 255}, false},
        {"ragged projection", {5, 0, 0}, {200, 250, 255}, true},
    };
    for (const PassCase& run : cases) {
        const uchar* projectionTable = run.ragged ? ragged.data() : fromBins.data();
        kernels::SlotPass pass;
        kernels::describePass(pass, run.low, run.high, projectionTable, byMultiplier);
        ASSERT_EQ(pass.ragged, run.ragged) << run.name;
        cv::Mat expectedMask, expectedProjection;
        cv::inRange(hsv, cv::Scalar(run.low[0], run.low[1], run.low[2]),
                    cv::Scalar(run.high[0], run.high[1], run.high[2]), expectedMask);
        cv::LUT(planes[0], cv::Mat(1, 256, CV_8UC1, const_cast<uchar*>(projectionTable)), expectedProjection);
        expectedProjection &= expectedMask;

        // Without a mask, nothing is written where it would be.
        for (const bool withMask : {true, false}) {
            const std::string what = std::string(run.name) + (withMask ? "" : ", no mask");
            const cv::Mat noMask(all.size(), CV_8UC1, cv::Scalar(7));
            cv::Mat mask(all.size(), CV_8UC1, cv::Scalar(7)), projection(all.size(), CV_8UC1, cv::Scalar(7));
            cv::Mat kept(all.size(), CV_8UC1, cv::Scalar(7));
            const auto maskOf = [&](int y, int x) { return withMask ? mask.ptr(y, x) : nullptr; };
            unsigned counts[kBins] = {};
            for (int y = 0; y < all.rows; ++y) {
                const int split = splitOf(y);
                for (const auto& [from, to] : {std::pair{0, split}, std::pair{split, all.cols}})
                    table->projectRow(pass, planes[0].ptr(y, from), planes[1].ptr(y, from), planes[2].ptr(y, from),
                                      maskOf(y, from), projection.ptr(y, from), to - from,
                                      pass.byBin ? counts : nullptr, pass.byBin ? kept.ptr(y, from) : nullptr);
            }
            EXPECT_TRUE(samePixels(mask, withMask ? expectedMask : noMask)) << what;
            EXPECT_TRUE(samePixels(projection, expectedProjection)) << what;
            if (!pass.byBin) continue;

            cv::Mat expectedCounts;
            cv::calcHist(&planes[0], 1, &channel, expectedMask, expectedCounts, 1, &binCount, ranges, true, false);
            for (int bin = 0; bin < kBins; ++bin)
                EXPECT_EQ(counts[bin], expectedCounts.at<float>(bin)) << what << ", bin " << bin;
            cv::Mat expectedKept = expectedBins - 1;
            expectedKept.setTo(255, expectedMask == 0);
            EXPECT_TRUE(samePixels(kept, expectedKept)) << what;

            if (!table->projectKeptRow) continue;
            // Bins kept without counting, then counted from what was kept.
            ASSERT_TRUE(table->countKeptRow) << what;
            cv::Mat keptAlone(all.size(), CV_8UC1, cv::Scalar(7));
            unsigned keptCounts[kBins] = {};
            for (int y = 0; y < all.rows; ++y) {
                const int split = splitOf(y);
                for (const auto& [from, to] : {std::pair{0, split}, std::pair{split, all.cols}}) {
                    table->projectRow(pass, planes[0].ptr(y, from), planes[1].ptr(y, from), planes[2].ptr(y, from),
                                      nullptr, projection.ptr(y, from), to - from, nullptr, keptAlone.ptr(y, from));
                    table->countKeptRow(keptAlone.ptr(y, from), to - from, keptCounts);
                }
            }
            EXPECT_TRUE(samePixels(keptAlone, expectedKept)) << what << ", kept without counting";
            EXPECT_TRUE(samePixels(projection, expectedProjection)) << what << ", kept without counting";
            for (int bin = 0; bin < kBins; ++bin)
                EXPECT_EQ(keptCounts[bin], expectedCounts.at<float>(bin)) << what << ", counted from kept, bin " << bin;
            const cv::Mat otherBins = binsOf({{3, 400.0f}, {15, 400.0f}, {7, 17.0f}});
            const std::array<uchar, 256> otherTable = projectionOf(otherBins);
            kernels::SlotPass other;
            kernels::describePass(other, run.low, run.high, otherTable.data(), byMultiplier);
            ASSERT_TRUE(other.byBin);
            cv::Mat expectedOther;
            cv::LUT(planes[0], cv::Mat(1, 256, CV_8UC1, const_cast<uchar*>(otherTable.data())), expectedOther);
            expectedOther &= expectedMask;
            mask.setTo(7);
            projection.setTo(7);
            for (int y = 0; y < all.rows; ++y) {
                const int split = splitOf(y);
                for (const auto& [from, to] : {std::pair{0, split}, std::pair{split, all.cols}})
                    table->projectKeptRow(kept.ptr(y, from), maskOf(y, from), projection.ptr(y, from), to - from,
                                          other.binValue);
            }
            EXPECT_TRUE(samePixels(mask, withMask ? expectedMask : noMask)) << what << ", from the kept bins";
            EXPECT_TRUE(samePixels(projection, expectedOther)) << what << ", from the kept bins";
        }
    }
}

// Grey and thresholded change, from the colour and from grey levels, as
// cv::cvtColor, cv::absdiff and cv::threshold, at the thresholds' ends and between.
TEST_P(ConvertingKernels, MotionRowsOnEveryColourAsOpenCvDoes) {
    ASSERT_TRUE(table->motionRow && table->changeRow);
    const cv::Mat all = everyColour();
    cv::Mat before(all.size(), CV_8UC1);
    cv::randu(before, 0, 256);
    cv::Mat expectedGrey, difference;
    cv::cvtColor(all, expectedGrey, cv::COLOR_BGR2GRAY);
    cv::absdiff(expectedGrey, before, difference);
    for (const int threshold : {0, 1, 37, 100, 254}) {
        cv::Mat expectedMoved;
        cv::threshold(difference, expectedMoved, threshold, 255, cv::THRESH_BINARY);
        // From the colour, from grey levels, and from grey levels in place (nothing copied).
        for (const int source : {0, 1, 2}) {
            const bool fromLevels = source > 0, inPlace = source == 2;
            if (!(fromLevels ? table->changeRow : table->motionRow)) continue;
            cv::Mat grey(all.size(), CV_8UC1, cv::Scalar(7)), moved(all.size(), CV_8UC1, cv::Scalar(7));
            if (inPlace) expectedGrey.copyTo(grey);
            const cv::Mat& levels = inPlace ? grey : expectedGrey;
            for (int y = 0; y < all.rows; ++y) {
                const int split = splitOf(y);
                for (const auto& [from, to] : {std::pair{0, split}, std::pair{split, all.cols}}) {
                    if (fromLevels)
                        table->changeRow(levels.ptr(y, from), grey.ptr(y, from), before.ptr(y, from),
                                         moved.ptr(y, from), to - from, threshold);
                    else
                        table->motionRow(all.ptr(y, from), grey.ptr(y, from), before.ptr(y, from), moved.ptr(y, from),
                                         to - from, threshold);
                }
            }
            const std::string what = std::string(inPlace      ? "from grey in place"
                                                 : fromLevels ? "from grey"
                                                              : "from colour") +
                                     " at " + std::to_string(threshold);
            EXPECT_TRUE(samePixels(grey, expectedGrey)) << what;
            EXPECT_TRUE(samePixels(moved, expectedMoved)) << what;
        }
    }
}

// Parts of pictures whose byte counters are added up several times, within a
// row and across rows, and short ones, each row starting off any alignment.
TEST_P(Kernels, NonZeroCountAsOpenCvDoes) {
    cv::RNG rng(5);
    for (const int rows : {1, 3, 160, 1200})
        for (const int cols : {0, 1, 15, 16, 17, 31, 32, 33, 48, 63, 80, 95, 160, 8160, 8192, 20000}) {
            if (static_cast<long>(rows) * cols > 4000000) continue;
            for (const int zeroEvery : {1, 2, 7, 1 << 30}) {
                cv::Mat picture(rows, cols + 5, CV_8UC1);
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < picture.cols; ++x)
                        picture.at<uchar>(y, x) = rng.uniform(0, zeroEvery) == 0 ? 0 : rng.uniform(1, 256);
                const cv::Mat part = picture.colRange(3, 3 + cols);
                EXPECT_EQ(table->nonZeroRows(part.ptr(0), part.step[0], rows, cols), cv::countNonZero(part))
                    << rows << " rows of " << cols << " columns, a zero in " << zeroEvery;
            }
        }
}

// Grey levels as three equal channels, as cv::cvtColor.
TEST_P(Kernels, GreyToColourAsOpenCvDoes) {
    cv::Mat grey(257, 300, CV_8UC1);
    cv::randu(grey, 0, 256);
    cv::Mat expected;
    cv::cvtColor(grey, expected, cv::COLOR_GRAY2BGR);
    cv::Mat colour(grey.size(), CV_8UC3, cv::Scalar::all(7));
    for (int y = 0; y < grey.rows; ++y) {
        const int split = std::min(y, grey.cols);
        table->greyToColourRow(grey.ptr(y), colour.ptr(y), split);
        table->greyToColourRow(grey.ptr(y, split), colour.ptr(y, split), grey.cols - split);
    }
    EXPECT_TRUE(samePixels(colour, expected));
}

// Rows as bits (any non-zero byte set, the last word clear past the row), and
// the columns where those bits change, from words made to change anywhere:
// every tail of the wider loops, and runs on to the last word's last bit.
TEST_P(Kernels, RowBitsAndTheirEdges) {
    cv::RNG rng(11);
    for (const int cols : {1, 2, 31, 32, 33, 63, 64, 65, 127, 128, 129, 640, 1300}) {
        for (const int runLength : {1, 3, 40, 200}) {
            const int words = (cols + 63) / 64;
            std::vector<uchar> row(cols);
            bool set = rng.uniform(0, 2) == 1;
            for (int x = 0; x < cols; ++x) {
                if (rng.uniform(0, runLength) == 0) set = !set;
                row[x] = set ? static_cast<uchar>(rng.uniform(1, 256)) : 0;
            }
            // The word after the row's stays as it was.
            const uint64_t guard = 0xA5A5A5A5A5A5A5A5ULL;
            std::vector<uint64_t> bits(words + 1, guard);
            table->bitsRow(row.data(), bits.data(), cols);
            std::vector<uint64_t> expected(words + 1, 0);
            expected[words] = guard;
            for (int x = 0; x < cols; ++x) expected[x >> 6] |= static_cast<uint64_t>(row[x] != 0) << (x & 63);
            ASSERT_EQ(bits, expected) << cols << " columns, runs of about " << runLength;

            // The edges of all the row's words, the last column's bit set or not.
            for (const bool lastSet : {false, true}) {
                if (lastSet) bits[words - 1] |= uint64_t{1} << 63;
                std::vector<int> edgesExpected;
                for (int x = 0; x < words * 64; ++x) {
                    const bool at = bits[x >> 6] >> (x & 63) & 1;
                    const bool before = x > 0 && (bits[(x - 1) >> 6] >> ((x - 1) & 63) & 1);
                    if (at != before) edgesExpected.push_back(x);
                }
                // Room for three more, then a guard that must stay as it is.
                std::vector<int> edges(edgesExpected.size() + 3 + 4, -7);
                const int count = table->edgesRow(bits.data(), words, edges.data());
                ASSERT_EQ(std::vector<int>(edges.begin(), edges.begin() + count), edgesExpected)
                    << cols << " columns, runs of about " << runLength << (lastSet ? ", last bit set" : "");
                EXPECT_EQ(std::vector<int>(edges.end() - 4, edges.end()), std::vector<int>(4, -7));
            }
        }
    }
    // Runs ending on a word's last column before empty words, and starting on
    // a word's first column after them, at every place in groups of words.
    for (int words = 1; words <= 14; ++words)
        for (int at = 0; at < words; ++at)
            for (const int empty : {1, 4, 5, 8}) {
                std::vector<uint64_t> bits(words, 0);
                bits[at] = uint64_t{1} << 63;
                const int next = at + empty + 1;
                if (next < words) bits[next] = 1;
                std::vector<int> expected = {at * 64 + 63, at * 64 + 64};
                if (next < words) expected.insert(expected.end(), {next * 64, next * 64 + 1});
                if (at + 1 == words) expected.pop_back();
                std::vector<int> edges(expected.size() + 3);
                const int count = table->edgesRow(bits.data(), words, edges.data());
                EXPECT_EQ(std::vector<int>(edges.begin(), edges.begin() + count), expected)
                    << words << " words, last column of word " << at << ", " << empty << " empty after";
            }
}

// The projection from kept bins and its bits in one pass equal the two
// entries they stand for, at every tail of the wider loops, bins outside the
// mask (255) among them. Every tier that keeps bins has the pass; a tier
// without kept bins (the plain one) has neither.
TEST_P(Kernels, ProjectionFromKeptBinsWithItsBits) {
    ASSERT_EQ(table->projectKeptBitsRow == nullptr, table->projectKeptRow == nullptr);
    if (!table->projectKeptRow) return;
    cv::RNG rng(5);
    const unsigned char binValue[kernels::SlotPass::kBins] = {0, 255, 3, 0, 0, 90, 1, 0, 0, 0, 200, 7, 0, 0, 0, 44};
    for (const int cols : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 640, 1300}) {
        const int words = (cols + 63) / 64;
        std::vector<uchar> kept(cols);
        for (uchar& bin : kept) bin = rng.uniform(0, 4) == 0 ? 255 : static_cast<uchar>(rng.uniform(0, 16));
        std::vector<uchar> expected(cols + 1, 7), projection(cols + 1, 7);
        table->projectKeptRow(kept.data(), nullptr, expected.data(), cols, binValue);
        const uint64_t guard = 0xA5A5A5A5A5A5A5A5ULL;
        std::vector<uint64_t> expectedBits(words + 1, guard), bits(words + 1, guard);
        table->bitsRow(expected.data(), expectedBits.data(), cols);
        table->projectKeptBitsRow(kept.data(), projection.data(), bits.data(), cols, binValue);
        EXPECT_EQ(projection, expected) << cols << " columns";
        EXPECT_EQ(bits, expectedBits) << cols << " columns";
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, Kernels, testing::ValuesIn(kernels::kTiers), tierName);
INSTANTIATE_TEST_SUITE_P(Tiers, ConvertingKernels, testing::Values("sse41", "avx2"), tierName);

// The one-pixel loops that finish every tier's rows and convert the pixels a
// write into a held frame changed, and the plane split of OpenCV's conversion.
TEST(PixelKernels, EveryColourAsOpenCvDoes) {
    const cv::Mat all = everyColour();
    cv::Mat expected, expectedGrey;
    cv::cvtColor(all, expected, cv::COLOR_BGR2HSV);
    cv::cvtColor(all, expectedGrey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Mat> expectedPlanes;
    cv::split(expected, expectedPlanes);

    std::vector<cv::Mat> planes(4), split(3);
    for (cv::Mat& plane : planes) plane = cv::Mat(all.size(), CV_8UC1, cv::Scalar(7));
    for (cv::Mat& plane : split) plane = cv::Mat(all.size(), CV_8UC1, cv::Scalar(7));
    for (int y = 0; y < all.rows; ++y) {
        kernels::hsvPixels(all.ptr(y), planes[0].ptr(y), planes[1].ptr(y), planes[2].ptr(y), planes[3].ptr(y), 0,
                           all.cols);
        kernels::splitRow(expected.ptr(y), split[0].ptr(y), split[1].ptr(y), split[2].ptr(y), all.cols);
    }
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(samePixels(planes[c], expectedPlanes[c])) << "plane " << c;
        EXPECT_TRUE(samePixels(split[c], expectedPlanes[c])) << "split plane " << c;
    }
    EXPECT_TRUE(samePixels(planes[3], expectedGrey)) << "grey";

    cv::Mat before(all.size(), CV_8UC1), difference;
    cv::randu(before, 0, 256);
    cv::absdiff(expectedGrey, before, difference);
    for (const int threshold : {0, 1, 37, 100, 254}) {
        cv::Mat expectedMoved;
        cv::threshold(difference, expectedMoved, threshold, 255, cv::THRESH_BINARY);
        cv::Mat grey(all.size(), CV_8UC1, cv::Scalar(7)), moved(all.size(), CV_8UC1, cv::Scalar(7));
        cv::Mat copied(all.size(), CV_8UC1, cv::Scalar(7)), changed(all.size(), CV_8UC1, cv::Scalar(7));
        for (int y = 0; y < all.rows; ++y) {
            kernels::motionPixels(all.ptr(y), grey.ptr(y), before.ptr(y), moved.ptr(y), 0, all.cols, threshold);
            kernels::changePixels(expectedGrey.ptr(y), copied.ptr(y), before.ptr(y), changed.ptr(y), 0, all.cols,
                                  threshold);
        }
        EXPECT_TRUE(samePixels(grey, expectedGrey)) << "at " << threshold;
        EXPECT_TRUE(samePixels(moved, expectedMoved)) << "at " << threshold;
        EXPECT_TRUE(samePixels(copied, expectedGrey)) << "from grey at " << threshold;
        EXPECT_TRUE(samePixels(changed, expectedMoved)) << "from grey at " << threshold;
    }
}

// VEXA_KERNELS holds the process to a tier and those below it; the tier chosen is the highest left.
TEST(KernelTiers, ChosenIsTheHighestAllowedTier) {
    const kernels::Table* highest = nullptr;
    for (const char* name : kernels::kTiers) {
        const kernels::Table* table = kernels::tier(name);
        if (table) {
            EXPECT_STREQ(table->name, name);
            highest = table;
        }
    }
    ASSERT_NE(kernels::tier("plain"), nullptr) << "the 128-bit tier runs everywhere";
    EXPECT_EQ(&kernels::chosen(), highest);
    EXPECT_EQ(kernels::tier("sse9"), nullptr);
    const char* asked = std::getenv("VEXA_KERNELS");
    if (asked && std::string(asked) == "plain") {
        EXPECT_STREQ(kernels::chosen().name, "plain");
        EXPECT_EQ(kernels::tier("sse41"), nullptr);
        EXPECT_EQ(kernels::tier("avx2"), nullptr);
    }
}
