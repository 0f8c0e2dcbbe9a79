#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <sys/wait.h>

#include <cmath>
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

class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "vexa-demo-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the demo from `folder` with the given arguments.
Outcome demo(const Scratch& scratch, const fs::path& folder, const std::vector<std::string>& args) {
    std::string command = "cd " + shellQuoted(folder.string()) + " && " + shellQuoted(VEXA_DEMO_PATH);
    for (const auto& a : args) command += " " + shellQuoted(a);
    command += " >" + shellQuoted((scratch / "stdout").string()) + " 2>" + shellQuoted((scratch / "stderr").string());
    Outcome run;
    const int raw = std::system(command.c_str());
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
        EXPECT_EQ(fields.size(), table.header.size()) << line;
        table.rows.push_back(row);
    }
    return table;
}

int number(const std::map<std::string, std::string>& row, const std::string& name) { return std::stoi(row.at(name)); }

struct BadArguments {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const BadArguments& c, std::ostream* os) { *os << c.name; }

class DemoRefuses : public testing::TestWithParam<BadArguments> {};

// A bad command line ends at once with one line on standard error and exit status 2.
TEST_P(DemoRefuses, WithOneLineAndStatusTwo) {
    Scratch scratch;
    std::ofstream(scratch / "notes.avi") << "these are not frames\n";
    std::ofstream(scratch / "plain-file") << "x\n";
    const BadArguments& c = GetParam();
    const Outcome run = demo(scratch, scratch.path(), c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, std::string("vexa-demo: ") + c.message + "\n");
    EXPECT_EQ(run.out, "");
}

const BadArguments kBadArguments[] = {
    {"SlotOutOfRange", {"--calibrate", "4:10,10"}, "bad --calibrate '4:10,10': slot must be 0 to 3"},
    {"CalibrateWithoutY", {"--calibrate", "0:10"}, "bad --calibrate '0:10': want SLOT:X,Y"},
    {"CalibrateNotNumbers", {"--calibrate", "one:2,3"}, "bad --calibrate 'one:2,3': want SLOT:X,Y"},
    {"CalibrateOutsideFrame", {"--calibrate", "1:320,10"},
     "bad --calibrate '1:320,10': point outside the 320x240 working frame"},
    {"CalibrateOutsideSmallerFrame", {"--size", "160x120", "--calibrate", "0:10,130"},
     "bad --calibrate '0:10,130': point outside the 160x120 working frame"},
    {"SlotTwice", {"--calibrate", "2:5,5", "--calibrate", "2:6,6"}, "bad --calibrate '2:6,6': slot 2 given twice"},
    {"CalibrateWithoutValue", {"--calibrate"}, "--calibrate needs a value (try --help)"},
    {"MissingVideo", {"no-such-clip.avi"}, "cannot open input 'no-such-clip.avi': no such file"},
    {"MissingSequence", {"frames/%04d.png"}, "cannot open input 'frames/%04d.png': no file matches it"},
    {"UnreadableVideo", {"notes.avi"}, "cannot open input 'notes.avi': not a video, image sequence or camera it can play"},
    {"NoSuchCamera", {"99"}, "cannot open input '99': not a video, image sequence or camera it can play"},
    {"OutputUnderAFile", {"--out", "plain-file/out"}, "cannot write output folder 'plain-file/out'"},
    {"UnknownOption", {"--colour", "red"}, "unknown option '--colour' (try --help)"},
    {"BadSize", {"--size", "320x"}, "bad --size '320x': want WxH from 16x16 to 640x480"},
    {"BadGrid", {"--grid", "0x3"}, "bad --grid '0x3': want CxR from 1x1 to 16x16"},
    {"TwoInputs", {"a.avi", "b.avi"}, "more than one input: 'a.avi' and 'b.avi'"},
};

INSTANTIATE_TEST_SUITE_P(Demo, DemoRefuses, testing::ValuesIn(kBadArguments),
                         [](const testing::TestParamInfo<BadArguments>& info) { return info.param.name; });

TEST(Demo, HelpDescribesTheOptions) {
    Scratch scratch;
    const Outcome run = demo(scratch, scratch.path(), {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Usage: vexa-demo [options] [INPUT]\n", 0), 0u) << run.out;
    for (const char* option : {"--out", "--size", "--grid", "--calibrate", "--frames", "--show"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    EXPECT_FALSE(fs::exists(scratch / "demo-out"));
}

// Three seconds of the built-in scene: the blue ball swings out of the picture and back,
// and the block starts moving at frame 61.
class ShortScene : public testing::Test {
protected:
    static constexpr int kFrames = 90;
    static void SetUpTestSuite() {
        scratch_ = new Scratch;
        run_ = new Outcome(demo(*scratch_, scratch_->path(), {"--out", "out", "--frames", "90", "--keep-scene"}));
    }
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
    while (video.read(picture)) {
        EXPECT_EQ(picture.size(), cv::Size(320, 240));
        ++frames;
    }
    EXPECT_EQ(frames, kFrames);
    const cv::Mat sheet = cv::imread(out("contact-sheet.png").string());
    EXPECT_GT(sheet.cols, 640);
    EXPECT_GT(sheet.rows, 480);
    EXPECT_TRUE(fs::exists(out("WDM_camera_flipV.xml")));

    const Table tracking = readCsv(out("tracking.csv"));
    const std::vector<std::string> header = {
        "frame",       "slot0_found", "slot0_x",     "slot0_y",     "slot1_found", "slot1_x",     "slot1_y",
        "motion_r0c0", "motion_r0c1", "motion_r0c2", "motion_r0c3", "motion_r1c0", "motion_r1c1", "motion_r1c2",
        "motion_r1c3", "motion_r2c0", "motion_r2c1", "motion_r2c2", "motion_r2c3"};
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
    for (int slot = 0; slot < 2; ++slot) {
        const std::string s = "slot" + std::to_string(slot) + "_", b = "ball" + std::to_string(slot) + "_";
        int inside = 0, found = 0, outside = 0, foundOutside = 0;
        double errorSum = 0;
        for (size_t f = 0; f < truth.rows.size(); ++f) {
            const auto& t = truth.rows[f];
            const auto& r = tracking.rows[f];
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
        EXPECT_GE(found * 100, inside * 95);
        EXPECT_LT(errorSum / found, 3.0);
        EXPECT_EQ(foundOutside, 0);
        if (slot == 1) {
            EXPECT_GT(outside, 0);
        }
    }
    EXPECT_NE(run_->out.find(": met\n"), std::string::npos) << run_->out;
}

// The bottom row of the grid sees only the block: motion there exactly when the block moved.
TEST_F(ShortScene, CountsMotionWhereTheBlockMoves) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    const Table tracking = readCsv(out("tracking.csv"));
    const Table truth = readCsv(out("truth.csv"));
    int movedFrames = 0;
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
    EXPECT_GT(movedFrames, 0);
}

// The scene's own frames played as an image sequence, calibrated from the command line at the
// points where the balls start, give the same table as the built-in run.
TEST_F(ShortScene, SequenceInputWithCalibrationMatchesTheScene) {
    ASSERT_EQ(run_->status, 0) << run_->err;
    const Outcome run = demo(*scratch_, scratch_->path(),
                         {"--out", "again", "--calibrate", "1:160,43", "--calibrate", "0:270,115", "--blob", "15:62",
                          (out("scene") / "%04d.png").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readAll(*scratch_ / "again/tracking.csv"), readAll(out("tracking.csv")));
    EXPECT_FALSE(fs::exists(*scratch_ / "again/truth.csv"));
    EXPECT_NE(run.out.find("played 90 frames of '"), std::string::npos) << run.out;
}

}  // namespace
