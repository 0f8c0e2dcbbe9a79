// SPDX-License-Identifier: MIT
#include "../common/ScratchPath.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each object owns a new folder under the system's temporary one and deletes it, with all it
// holds, when it dies. Pass it by reference: a copy would delete the folder while the original
// still uses it.
class Scratch {
public:
    Scratch() : path_(makeUniqueFolder(fs::temp_directory_path(), "vexa-demo-test-")) {}
    ~Scratch() {
        // The overload taking an error code reports failure without throwing a filesystem error;
        // an exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Binary mode keeps every byte as it is, so two files can be compared exactly. A file that cannot
// be opened reads as empty text.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    // Stays -1 unless the command exited normally. Exit codes run from 0 to 255, so no expected
    // status can match it by accident.
    int status = -1;
    std::string out, err;
};

// Within single quotes the shell takes every character literally except the quote itself. That one
// is written by closing the quotes, adding an escaped quote and opening them again: it's becomes
// 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the demo from `folder` with the given arguments.
Outcome demo(const Scratch& scratch, const fs::path& folder, const std::vector<std::string>& args) {
    // The command changes folder first, so relative inputs and the default output folder resolve
    // inside `folder`. The two output files are named through the scratch folder instead. Each run
    // overwrites them, which is why their text is read into the outcome before returning.
    std::string command = "cd " + shellQuoted(folder.string()) + " && " + shellQuoted(VEXA_DEMO_PATH);
    for (const auto& a : args) command += " " + shellQuoted(a);
    command += " >" + shellQuoted((scratch / "stdout").string()) + " 2>" + shellQuoted((scratch / "stderr").string());
    Outcome run;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so the code has to be taken out of it
    // before it can be compared with 0 or 2.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readAll(scratch / "stdout");
    run.err = readAll(scratch / "stderr");
    return run;
}

// A CSV file as rows of named fields.
struct Table {
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
};

// The first line names the columns and each later line becomes a map from those names to its text.
// Fields are split at every comma, with no quoting, and an empty field after a final comma is
// dropped. A file that cannot be opened gives an empty table, which the callers' row counts then
// catch.
Table readCsv(const fs::path& path) {
    Table table;
    std::ifstream in(path);
    std::string line;
    auto split = [](const std::string& text) {
        std::vector<std::string> fields;
        std::stringstream stream(text);
        std::string field;
        while (std::getline(stream, field, ',')) fields.push_back(field);
        return fields;
    };
    if (std::getline(in, line)) table.header = split(line);
    while (std::getline(in, line)) {
        const auto fields = split(line);
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < fields.size() && i < table.header.size(); ++i) row[table.header[i]] = fields[i];
        // The loop above stops at the shorter of the two, so a line of the wrong length is still
        // stored. This check reports it together with its text, and a missing field would later
        // throw when looked up.
        EXPECT_EQ(fields.size(), table.header.size()) << line;
        table.rows.push_back(row);
    }
    return table;
}

// Throws when the column is missing or does not start with a number, which GoogleTest reports as a
// failure. It stops at a decimal point, so 12.5 would read as 12; coordinates from truth.csv go
// through std::stod instead.
int number(const std::map<std::string, std::string>& row, const std::string& name) { return std::stoi(row.at(name)); }

struct BadArguments {
    const char* name;
    std::vector<std::string> args;
    // Holds the text without the program's name in front or the newline at the end; the test adds
    // both before comparing the whole of standard error.
    const char* message;
};

// GoogleTest finds this by its name and argument type and uses it to print a parameter, so that a
// failing case shows its name.
void PrintTo(const BadArguments& c, std::ostream* os) { *os << c.name; }

class DemoRefuses : public testing::TestWithParam<BadArguments> {};

// A bad command line ends at once with one line on standard error and exit status 2.
TEST_P(DemoRefuses, WithOneLineAndStatusTwo) {
    Scratch scratch;
    // These two files serve single cases: notes.avi exists but holds no video, and plain-file is a
    // regular file where a folder would be needed. Both streams are temporaries, closed at the end
    // of their statements, so the contents are on disk before the demo starts.
    std::ofstream(scratch / "notes.avi") << "these are not frames\n";
    std::ofstream(scratch / "plain-file") << "x\n";
    const BadArguments& c = GetParam();
    const Outcome run = demo(scratch, scratch.path(), c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, std::string("vexa-demo: ") + c.message + "\n");
    EXPECT_EQ(run.out, "");
}

// Several cases sit right at a limit: slots end at 3, so 4 is refused, and x in a 320 wide frame
// ends at 319, so 320 is. The 130 in the smaller frame would fit the default height of 240 and
// fails only because --size makes it 120, so the check has to use the chosen size.
const BadArguments kBadArguments[] = {
    {"SlotOutOfRange", {"--calibrate", "4:10,10"}, "bad --calibrate '4:10,10': slot must be 0 to 3"},
    {"CalibrateWithoutY", {"--calibrate", "0:10"}, "bad --calibrate '0:10': want SLOT:X,Y"},
    {"CalibrateNotNumbers", {"--calibrate", "one:2,3"}, "bad --calibrate 'one:2,3': want SLOT:X,Y"},
    {"CalibrateOutsideFrame",
     {"--calibrate", "1:320,10"},
     "bad --calibrate '1:320,10': point outside the 320x240 working frame"},
    {"CalibrateOutsideSmallerFrame",
     {"--size", "160x120", "--calibrate", "0:10,130"},
     "bad --calibrate '0:10,130': point outside the 160x120 working frame"},
    {"SlotTwice", {"--calibrate", "2:5,5", "--calibrate", "2:6,6"}, "bad --calibrate '2:6,6': slot 2 given twice"},
    {"CalibrateWithoutValue", {"--calibrate"}, "--calibrate needs a value (try --help)"},
    {"MissingVideo", {"no-such-clip.avi"}, "cannot open input 'no-such-clip.avi': no such file"},
    {"MissingSequence",
     {"frames/%04d.png"},
     "cannot open input 'frames/%04d.png': no such file, nor picture 0 or 1 of it"},
    {"UnreadableVideo",
     {"notes.avi"},
     "cannot open input 'notes.avi': not a video, image sequence or camera it can play"},
    {"NoSuchCamera", {"99"}, "cannot open input '99': not a video, image sequence or camera it can play"},
    {"OutputUnderAFile", {"--out", "plain-file/out"}, "cannot write output folder 'plain-file/out'"},
    {"UnknownOption", {"--colour", "red"}, "unknown option '--colour' (try --help)"},
    {"BadSize", {"--size", "320x"}, "bad --size '320x': want WxH from 16x16 to 640x480"},
    {"BadGrid", {"--grid", "0x3"}, "bad --grid '0x3': want CxR from 1x1 to 16x16"},
    {"TwoInputs", {"a.avi", "b.avi"}, "more than one input: 'a.avi' and 'b.avi'"},
};

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Demo, DemoRefuses, testing::ValuesIn(kBadArguments),
                         [](const testing::TestParamInfo<BadArguments>& info) { return info.param.name; });

TEST(Demo, HelpDescribesTheOptions) {
    Scratch scratch;
    const Outcome run = demo(scratch, scratch.path(), {"--help"});
    EXPECT_EQ(run.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(run.out.rfind("Usage: vexa-demo [options] [INPUT]\n", 0), 0u) << run.out;
    for (const char* option : {"--out", "--size", "--grid", "--calibrate", "--frames", "--show"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    // Asking for help must not leave the default output folder behind.
    EXPECT_FALSE(fs::exists(scratch / "demo-out"));
}

// Three seconds of the built-in scene: the blue ball swings out of the picture and back,
// and the block starts moving at frame 61.
class ShortScene : public testing::Test {
protected:
    static constexpr int kFrames = 90;
    // The demo runs once for the whole suite, and the tests share its files and its outcome. They
    // must leave out/ unchanged and write their own runs to other folders. A later run replaces
    // the stdout and stderr files, but run_ keeps the text of the first. The kept scene frames are
    // the input of the sequence test.
    static void SetUpTestSuite() {
        scratch_ = new Scratch;
        run_ = new Outcome(demo(*scratch_, scratch_->path(), {"--out", "out", "--frames", "90", "--keep-scene"}));
    }
    // Deleting the scratch object also removes the folder with every output, so it has to wait
    // until the last test of the suite.
    static void TearDownTestSuite() {
        delete run_;
        delete scratch_;
    }
    static fs::path out(const std::string& name) { return *scratch_ / ("out/" + name); }
    static Scratch* scratch_;
    static Outcome* run_;
};
Scratch* ShortScene::scratch_ = nullptr;
Outcome* ShortScene::run_ = nullptr;

TEST_F(ShortScene, LeavesVideoSheetAndTables) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    cv::VideoCapture video(out("annotated.avi").string());
    ASSERT_TRUE(video.isOpened());
    int frames = 0;
    cv::Mat picture;
    // Decoding every picture counts the frames that can really be played, whatever the file's
    // header claims.
    while (video.read(picture)) {
        EXPECT_EQ(picture.size(), cv::Size(320, 240));
        ++frames;
    }
    EXPECT_EQ(frames, kFrames);
    const cv::Mat sheet = cv::imread(out("contact-sheet.png").string());
    // A picture that cannot be read comes back empty with 0 columns and rows, so these bounds also
    // catch a missing sheet.
    EXPECT_GT(sheet.cols, 640);
    EXPECT_GT(sheet.rows, 480);
    EXPECT_TRUE(fs::exists(out("WDM_camera_flipV.xml")));

    const Table tracking = readCsv(out("tracking.csv"));
    // The order counts as well as the names: the frame number, three columns for each of two
    // slots, then the grid of 3 rows by 4 columns row by row, 19 in all.
    const std::vector<std::string> header = {"frame",       "slot0_found", "slot0_x",     "slot0_y",     "slot1_found",
                                             "slot1_x",     "slot1_y",     "motion_r0c0", "motion_r0c1", "motion_r0c2",
                                             "motion_r0c3", "motion_r1c0", "motion_r1c1", "motion_r1c2", "motion_r1c3",
                                             "motion_r2c0", "motion_r2c1", "motion_r2c2", "motion_r2c3"};
    EXPECT_EQ(tracking.header, header);
    ASSERT_EQ(tracking.rows.size(), static_cast<size_t>(kFrames));
    for (int f = 0; f < kFrames; ++f) EXPECT_EQ(number(tracking.rows[f], "frame"), f);
    EXPECT_EQ(readCsv(out("truth.csv")).rows.size(), static_cast<size_t>(kFrames));

    EXPECT_NE(run_->out.find("outputs in out/: annotated.avi, contact-sheet.png, tracking.csv, truth.csv"),
              std::string::npos)
        << run_->out;
    EXPECT_NE(run_->err.find("100% 90/90"), std::string::npos) << run_->err;
}

// Each ball is found wherever it is wholly in the picture, at its box's corner, and never
// while it is out of the picture.
TEST_F(ShortScene, FindsBothBallsWhereTheyAre) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    const Table tracking = readCsv(out("tracking.csv"));
    const Table truth = readCsv(out("truth.csv"));
    ASSERT_EQ(tracking.rows.size(), truth.rows.size());
    // Slot 0 is compared with ball 0 and slot 1 with ball 1, the prefixes picking the matching
    // columns of the two tables.
    for (int slot = 0; slot < 2; ++slot) {
        const std::string s = "slot" + std::to_string(slot) + "_", b = "ball" + std::to_string(slot) + "_";
        int inside = 0, found = 0, outside = 0, foundOutside = 0;
        double errorSum = 0;
        for (size_t f = 0; f < truth.rows.size(); ++f) {
            const auto& t = truth.rows[f];
            const auto& r = tracking.rows[f];
            // Frames marked neither "in" nor "out" count on neither side, so a ball cut by the
            // edge may be found or not.
            if (t.at(b + "picture") == "in") {
                ++inside;
                if (number(r, s + "found") == 1) {
                    ++found;
                    errorSum += std::hypot(number(r, s + "x") - std::stod(t.at(b + "x")),
                                           number(r, s + "y") - std::stod(t.at(b + "y")));
                }
            } else if (t.at(b + "picture") == "out") {
                ++outside;
                foundOutside += number(r, s + "found");
            }
        }
        SCOPED_TRACE("slot " + std::to_string(slot));
        ASSERT_GT(inside, 0);
        // Whole numbers give the 95% limit without rounding: with 80 frames inside, 76 found pass
        // and 75 do not.
        EXPECT_GE(found * 100, inside * 95);
        // With nothing found this divides 0.0 by 0, and the comparison with the resulting NaN
        // fails too.
        EXPECT_LT(errorSum / found, 3.0);
        EXPECT_EQ(foundOutside, 0);
        // Never being found outside proves something only if the ball did leave the picture, which
        // is expected of this one.
        if (slot == 1) {
            EXPECT_GT(outside, 0);
        }
    }
    EXPECT_NE(run_->out.find(": met\n"), std::string::npos) << run_->out;
}

// At calibration the demo says which hues each slot took and what the sample looked like.
TEST_F(ShortScene, SaysWhatEachSlotSampled) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    // Sixteen bins share 180 hues, 11.25 each, so bin 5 runs from 56.25 to 67.50 and bin 10 from
    // 112.50 to 123.75. This line must open the output; the figures of the mean colour are left
    // unchecked.
    EXPECT_EQ(run_->out.rfind("vexa-demo: slot 0 at 270,115 sampled hue bins 5 of 0-15 (hues 56.25 to 67.50 of 180); "
                              "the sample's mean colour is B ",
                              0),
              0u)
        << run_->out;
    EXPECT_NE(
        run_->out.find("\nvexa-demo: slot 1 at 160,43 sampled hue bins 10 of 0-15 (hues 112.50 to 123.75 of 180)"),
        std::string::npos)
        << run_->out;
}

// The bottom row of the grid sees only the block: motion there exactly when the block moved.
TEST_F(ShortScene, CountsMotionWhereTheBlockMoves) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    const Table tracking = readCsv(out("tracking.csv"));
    const Table truth = readCsv(out("truth.csv"));
    int movedFrames = 0;
    // Starts at frame 1, because frame 0 has no frame before it to have moved from.
    for (size_t f = 1; f < truth.rows.size(); ++f) {
        int bottom = 0, top = 0;
        for (int c = 0; c < 4; ++c) {
            bottom += number(tracking.rows[f], "motion_r2c" + std::to_string(c));
            top += number(tracking.rows[f], "motion_r0c" + std::to_string(c)) +
                   number(tracking.rows[f], "motion_r1c" + std::to_string(c));
        }
        const bool moved = number(truth.rows[f], "block_moved") == 1;
        movedFrames += moved;
        if (moved) {
            EXPECT_GT(bottom, 0) << "frame " << f;
        } else {
            EXPECT_EQ(bottom, 0) << "frame " << f;
        }
        EXPECT_GT(top, 0) << "frame " << f;  // the balls never stop
    }
    // Without a single moving frame the check for motion in the bottom row would never have run.
    EXPECT_GT(movedFrames, 0);
}

// The scene's own frames played as an image sequence, calibrated from the command line at the
// points where the balls start, give the same table as the built-in run.
TEST_F(ShortScene, SequenceInputWithCalibrationMatchesTheScene) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    // The slots are given in the order 1, 0 here, so the match also shows that the order of the
    // options does not change the table.
    const Outcome run = demo(*scratch_, scratch_->path(),
                             {"--out", "again", "--calibrate", "1:160,43", "--calibrate", "0:270,115", "--blob",
                              "15:62", (out("scene") / "%04d.png").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Compares the files byte for byte, so every position and every motion count has to agree, not
    // just the number of rows.
    EXPECT_EQ(readAll(*scratch_ / "again/tracking.csv"), readAll(out("tracking.csv")));
    // Only the built-in scene knows where its objects are, so a run on an input file writes no
    // truth table.
    EXPECT_FALSE(fs::exists(*scratch_ / "again/truth.csv"));
    EXPECT_NE(run.out.find("played 90 frames of '"), std::string::npos) << run.out;
}

// A recording whose name holds an apostrophe, a percent sign, spaces, letters beyond ASCII and XML's
// special characters plays as the same recording under a plain name does.
TEST_F(ShortScene, RecordingPlaysWhateverItsNameHolds) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    // The two escaped bytes are one accented letter in UTF-8. The hex escape ends at the dot,
    // which is not a hex digit.
    const std::string odd = "Marta's \"clip\" <50%> & Mart\xC3\xA0.avi";
    {
        // The first 15 frames of the annotated video: enough to play, short to run twice.
        cv::VideoCapture annotated(out("annotated.avi").string());
        // The writer lives in a block of its own because the file is finished only when it is
        // destroyed; the copy below must not be taken before that.
        cv::VideoWriter clip((*scratch_ / "plain.avi").string(), cv::CAP_OPENCV_MJPEG,
                             cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(320, 240));
        cv::Mat frame;
        for (int f = 0; f < 15 && annotated.read(frame); ++f) clip.write(frame);
    }
    // Both names hold the same bytes, so any difference between the two tables can come only from
    // the name.
    fs::copy_file(*scratch_ / "plain.avi", *scratch_ / odd);
    const Outcome plain = demo(*scratch_, scratch_->path(), {"--out", "plain-out", "plain.avi"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const Outcome run = demo(*scratch_, scratch_->path(), {"--out", "odd-out", odd});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("played 15 frames of '"), std::string::npos) << run.out;
    EXPECT_EQ(readAll(*scratch_ / "odd-out/tracking.csv"), readAll(*scratch_ / "plain-out/tracking.csv"));
}

// Writes frames/0000.png ... of 160 x 120 grey frames, each changed by `paint`.
template <typename Paint>
std::string writeSequence(const Scratch& scratch, int count, Paint paint) {
    // The files are numbered from 0 and saved as PNG, which is lossless, so the exact colours and
    // pixel counts a test paints reach the demo. The result is the numbered pattern for the whole
    // sequence, not the name of one file.
    fs::create_directories(scratch / "frames");
    for (int f = 0; f < count; ++f) {
        cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(128, 128, 128));
        paint(f, frame);
        char name[32];
        std::snprintf(name, sizeof name, "frames/%04d.png", f);
        EXPECT_TRUE(cv::imwrite((scratch / name).string(), frame));
    }
    return (scratch / "frames/%04d.png").string();
}

// OpenCV orders the channels blue, green, red. This colour has hue 120, which falls in bin 10 (120
// / 11.25 = 10.67).
const cv::Vec3b kBlue(255, 0, 0);

struct SampleCase {
    const char* name;
    int colouredPixels;  // pure blue pixels along the sample square's top row, the rest grey
    cv::Vec3b grey;
    const char* report;  // standard output's first line; empty: refused
};

class DemoCalibration : public testing::TestWithParam<SampleCase> {};

// The 20 x 20 sample around 40,40 takes a hue only where 20 of its pixels have it; a sample
// without one is refused with one line and status 2 before anything is played.
TEST_P(DemoCalibration, RefusesASampleWithoutColour) {
    const SampleCase& c = GetParam();
    Scratch scratch;
    const std::string frames = writeSequence(scratch, 3, [&](int, cv::Mat& frame) {
        frame.setTo(cv::Scalar(c.grey[0], c.grey[1], c.grey[2]));
        // The sample reaches 10 pixels left of and above 40,40, so its first pixel is at row 30,
        // column 30. Up to 20 blue pixels from there stay inside its top row.
        for (int i = 0; i < c.colouredPixels; ++i) frame.at<cv::Vec3b>(30, 30 + i) = kBlue;
    });
    const Outcome run = demo(scratch, scratch.path(), {"--size", "160x120", "--calibrate", "0:40,40", frames});
    if (*c.report == '\0') {
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err,
                  "vexa-demo: calibration of slot 0 at 40,40 sampled no colour: no hue holds 20 of its 400 "
                  "pixels (grey, white, black or too dark there)\n");
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_EQ(run.status, 0) << run.err;
        // Takes the first line with its newline. If there is none, npos + 1 wraps to 0 and the
        // empty text fails the comparison.
        EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), c.report);
    }
}

// Nineteen and twenty blue pixels stand on the two sides of the limit. With twenty, blue averages
// (20 * 255 + 380 * 128) / 400 = 134.35 and the other two channels 121.6, printed as 134 and 122.
// The saturation is averaged over the pixels, 20 * 255 / 400 = 12.75, printed as 13; taken from
// the mean colour it would come out higher.
INSTANTIATE_TEST_SUITE_P(
    Samples, DemoCalibration,
    testing::Values(SampleCase{"AllGrey", 0, {128, 128, 128}, ""}, SampleCase{"AllBlack", 0, {0, 0, 0}, ""},
                    SampleCase{"BlueTooDark", 0, {9, 0, 0}, ""},
                    SampleCase{"NineteenBluePixels", 19, {128, 128, 128}, ""},
                    SampleCase{"TwentyBluePixels",
                               20,
                               {128, 128, 128},
                               "vexa-demo: slot 0 at 40,40 sampled hue bins 10 of 0-15 (hues 112.50 to 123.75 of 180); "
                               "the sample's mean colour is B 134 G 122 R 122 (saturation 13, value 134)\n"}),
    [](const testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

// A blue square that steps, jumps, leaves and comes back: the summary counts the frames it was
// found in and the moves of more than 20 pixels between two frames that both found it, and the
// follow check measures the square where the demo reported it.
TEST(Demo, SummaryCountsFoundFramesAndJumps) {
    Scratch scratch;
    // Top-left corners per frame; x < 0: not in the picture.
    const std::vector<cv::Point> corners = {{20, 20}, {20, 20}, {20, 20}, {35, 20}, {90, 60},
                                            {-1, 0},  {-1, 0},  {20, 60}, {20, 60}, {45, 60}};
    const std::string frames = writeSequence(scratch, static_cast<int>(corners.size()), [&](int f, cv::Mat& frame) {
        // A corner of -1 leaves the frame plain grey. Without the test the rectangle would reach
        // outside the image and OpenCV would throw.
        if (corners[f].x >= 0) frame(cv::Rect(corners[f], cv::Size(30, 30))).setTo(cv::Scalar(255, 0, 0));
    });
    const Outcome run = demo(scratch, scratch.path(), {"--size", "160x120", "--calibrate", "0:35,35", frames});
    ASSERT_EQ(run.status, 0) << run.err;
    // The step from 20,20 to 35,20 is 15 pixels and does not count. The one to 90,60 is 68 and
    // does. The return at 20,60 follows two frames without the square, so it is no jump, and the
    // last move of 25 is the second one.
    EXPECT_NE(run.out.find("\n  slot 0, calibrated at 35,35: found in 8 of 10 frames (80.0%); jumps of more than 20 px "
                           "between frames: 2\n"),
              std::string::npos)
        << run.out;
    const Table tracking = readCsv(scratch / "demo-out/tracking.csv");
    ASSERT_EQ(tracking.rows.size(), corners.size());
    for (size_t f = 0; f < corners.size(); ++f) {
        const auto& row = tracking.rows[f];
        EXPECT_EQ(number(row, "slot0_found"), corners[f].x >= 0 ? 1 : 0) << "frame " << f;
        if (corners[f].x >= 0) {
            EXPECT_EQ(cv::Point(number(row, "slot0_x"), number(row, "slot0_y")), corners[f]) << "frame " << f;
        }
    }

    // The follow check gets the same frames, size and calibration point as the demo, plus the
    // table the demo wrote, and must arrive at the same 8 frames and 2 jumps.
    const std::string check = shellQuoted(VEXA_FOLLOW_CHECK_PATH) + " --size 160x120 " + shellQuoted(frames) +
                              " 0:35,35 " + shellQuoted((scratch / "demo-out/tracking.csv").string()) + " >" +
                              shellQuoted((scratch / "check").string());
    ASSERT_EQ(std::system(check.c_str()), 0);
    EXPECT_EQ(readAll(scratch / "check"),
              "colour: hue 120 +- 6, saturation >= 127, value >= 127\n"
              "frames 10, object present in 8; slot 0 found in 8 (80.0%), on the object in 8 of 8 (100.0%), "
              "found off it in 0; jumps over 20 px: 2\n");
}

// Debian's opencv-doc: a yellow box moved by hand, and a hand holding a dark cup before a wall.
const char kDocs[] = "/usr/share/doc/opencv-doc/opencv4/html/";

struct FootageCase {
    const char* name;
    const char* clip;  // gzipped in opencv-doc
    // Written as X,Y without a slot; the test puts "0:" in front for both the demo and the follow
    // check.
    const char* point;
};

class DemoOnFootage : public testing::TestWithParam<FootageCase> {};

// With only --calibrate, the reported point stays on the calibrated object (the largest blob of
// its colour, measured by the follow check) in at least 90% of the frames where it is.
TEST_P(DemoOnFootage, DefaultsKeepThePointOnTheObject) {
    const FootageCase& c = GetParam();
    const std::string packed = std::string(kDocs) + c.clip + ".gz";
    // The clips come from a system package, so where it is not installed the case is skipped, not
    // failed.
    if (!fs::exists(packed)) GTEST_SKIP() << packed << " is missing (Debian package opencv-doc)";
    Scratch scratch;
    const std::string clip = (scratch / c.clip).string();
    // With -c the unpacked clip goes to standard output and from there into the scratch folder,
    // leaving the installed file as it is.
    ASSERT_EQ(std::system(("gunzip -c " + shellQuoted(packed) + " >" + shellQuoted(clip)).c_str()), 0);
    const Outcome run = demo(scratch, scratch.path(), {"--calibrate", std::string("0:") + c.point, clip});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string check = shellQuoted(VEXA_FOLLOW_CHECK_PATH) + " " + shellQuoted(clip) + " 0:" + c.point + " " +
                              shellQuoted((scratch / "demo-out/tracking.csv").string()) + " >" +
                              shellQuoted((scratch / "check").string()) + " 2>/dev/null";
    ASSERT_EQ(std::system(check.c_str()), 0);
    const std::string report = readAll(scratch / "check");
    int on = 0, present = 0;
    const auto at = report.find("on the object in ");
    // Must come before the scan, which starts at this offset into the text; npos would point
    // outside it.
    ASSERT_NE(at, std::string::npos) << report;
    ASSERT_EQ(std::sscanf(report.c_str() + at, "on the object in %d of %d", &on, &present), 2) << report;
    // With no frame showing the object, the next check would compare 0 with 0 and pass.
    EXPECT_GT(present, 0);
    // Nine tenths in whole numbers: of 50 frames with the object, 45 must have the point on it.
    EXPECT_GE(on * 10, present * 9) << report;
}

// Each clip is tried from two starting points, so the result does not hang on one lucky sample.
INSTANTIATE_TEST_SUITE_P(Clips, DemoOnFootage,
                         testing::Values(FootageCase{"BoxAtItsFront", "box.mp4", "265,95"},
                                         FootageCase{"BoxAtItsTop", "box.mp4", "200,60"},
                                         FootageCase{"HandBackWithCup", "cup.mp4", "270,105"},
                                         FootageCase{"HandFingersWithCup", "cup.mp4", "230,110"}),
                         [](const testing::TestParamInfo<FootageCase>& info) { return std::string(info.param.name); });

}  // namespace
