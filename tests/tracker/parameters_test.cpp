// SPDX-License-Identifier: MIT
#include "TestSupport.h"
#include "ReplaceFile.h"
#include "Tracker.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <climits>
#include <filesystem>
#include <ostream>
#include <string>

using namespace vexa;
using namespace vexa::test;
namespace fs = std::filesystem;

namespace {

using Values = std::array<int, 6>;

// Line n + 1 holds slot n, and the 24 numbers all differ, so reading the wrong slot or swapping
// two values shows in a comparison. Slot 2, for example, is 13 to 18.
const std::string kFourLines =
    "1 2 3 4 5 6\n"
    "7 8 9 10 11 12\n"
    "13 14 15 16 17 18\n"
    "19 20 21 22 23 24\n";

// Spreads the array over the six int arguments, so a test can state and compare a whole set at
// once.
int save(Tracker& tracker, const char* path, int slot, const Values& v) {
    return tracker.SaveParameters(path, slot, v[0], v[1], v[2], v[3], v[4], v[5]);
}

// The library writes straight into the elements of v. What it does not write keeps its earlier
// value, which is why callers fill v with kUnset first.
int get(Tracker& tracker, const char* path, int slot, Values& v) {
    return tracker.GetParameters(path, slot, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
}

// 777 occurs in none of the test files, so an output left alone can be told from one set to 0.
constexpr Values kUnset = {777, 777, 777, 777, 777, 777};

// A space follows each name, so a folder holding only params.txt gives "params.txt " and an empty
// one gives "". The iteration order is unspecified, so compare the result only where at most one
// entry is expected.
std::string folderListing() {
    std::string names;
    for (const auto& entry : fs::directory_iterator(fs::current_path()))
        names += entry.path().filename().string() + " ";
    return names;
}

}  // namespace

// The strings are whole file contents, compared byte by byte. The name also becomes part of the
// test's name, so it must be unique and use only letters, digits and underscores.
struct SaveCase {
    const char* name;
    std::string before;
    int slot;
    Values values;
    std::string after;
};

// GoogleTest prints a parameter through this operator; without it, it would dump the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& out, const SaveCase& c) { return out << c.name; }

class ParametersSave : public testing::TestWithParam<SaveCase> {};

TEST_P(ParametersSave, ReplacesOneLineAndKeepsEveryOtherByte) {
    const SaveCase& c = GetParam();
    // Must come before the file is written, because the relative names below are meant to land in
    // this folder.
    ScratchFolder folder;
    writeFile("params.txt", c.before);
    Tracker tracker;
    testing::internal::CaptureStdout();
    // The result is 0 for slots 4 and -1 too: it tells that the file could be used, not that a
    // line was replaced.
    EXPECT_EQ(save(tracker, "params.txt", c.slot, c.values), 0) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(readFile("params.txt"), c.after) << c.name;
    // A helper file made during the replacement would show up here as a second name.
    EXPECT_EQ(folderListing(), "params.txt ") << c.name << ": nothing left beside the file";
}

// As text this is 23 characters, longer than any line of kFourLines (slot 1 has 14), so a save
// that overwrote in place would run into the next line.
const Values kHundreds = {100, 200, 300, 400, 500, 600};
const std::string E = files::kLineEnd;

INSTANTIATE_TEST_SUITE_P(
    Parameters, ParametersSave,
    testing::Values(SaveCase{"SecondLine", kFourLines, 1, kHundreds,
                             "1 2 3 4 5 6\n100 200 300 400 500 600\n13 14 15 16 17 18\n19 20 21 22 23 24\n"},
                    SaveCase{"ShorterFirstLine",
                             kFourLines,
                             0,
                             {-1, 0, 0, 0, 0, 0},
                             "-1 0 0 0 0 0\n7 8 9 10 11 12\n13 14 15 16 17 18\n19 20 21 22 23 24\n"},
                    SaveCase{"LastLineWidestValues",
                             kFourLines,
                             3,
                             {INT_MIN, INT_MAX, -7, 0, INT_MIN, 8},
                             "1 2 3 4 5 6\n7 8 9 10 11 12\n13 14 15 16 17 18\n"
                             "-2147483648 2147483647 -7 0 -2147483648 8\n"},
                    SaveCase{"LastLineWithoutLineEnd", "1 2 3 4 5 6\n7 8 9 10 11 12", 1, kHundreds,
                             "1 2 3 4 5 6\n100 200 300 400 500 600"},
                    SaveCase{"EmptyLine", "1 2 3 4 5 6\n\n13 14 15 16 17 18\n", 1, kHundreds,
                             "1 2 3 4 5 6\n100 200 300 400 500 600\n13 14 15 16 17 18\n"},
                    SaveCase{"WindowsLineEnds", "1 2 3 4 5 6\r\n7 8 9 10 11 12\r\n", 0, kHundreds,
                             "100 200 300 400 500 600\r\n7 8 9 10 11 12\r\n"},
                    SaveCase{"SlotFourLeavesTheFile", kFourLines, 4, kHundreds, kFourLines},
                    SaveCase{"NegativeSlotLeavesTheFile", kFourLines, -1, kHundreds, kFourLines},
                    // The line ends the library adds are the system's (E); the file's own ones stay.
                    SaveCase{"FourthLineOfTwoAddsAnEmptyThird", "1 2 3 4 5 6\n7 8 9 10 11 12\n", 3, kHundreds,
                             "1 2 3 4 5 6\n7 8 9 10 11 12\n" + E + "100 200 300 400 500 600" + E},
                    SaveCase{"ThirdLineOfOneWithoutLineEnd", "1 2 3 4 5 6", 2, kHundreds,
                             "1 2 3 4 5 6" + E + E + "100 200 300 400 500 600" + E},
                    SaveCase{"EmptyFile", "", 0, kHundreds, "100 200 300 400 500 600" + E},
                    SaveCase{"SecondLineOfEmptyFile", "", 1, kHundreds, E + "100 200 300 400 500 600" + E}),
    [](const testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

struct GetCase {
    const char* name;
    std::string file;
    int slot;
    Values values;
};

std::ostream& operator<<(std::ostream& out, const GetCase& c) { return out << c.name; }

class ParametersGet : public testing::TestWithParam<GetCase> {};

TEST_P(ParametersGet, ReadsTheSlotsLine) {
    const GetCase& c = GetParam();
    ScratchFolder folder;
    writeFile("params.txt", c.file);
    Tracker tracker;
    // Starting from 777 proves that the reader stores 0 for numbers it does not find: "5 -6" must
    // give 5, -6 and four zeros, with no 777 left.
    Values values = kUnset;
    testing::internal::CaptureStdout();
    EXPECT_EQ(get(tracker, "params.txt", c.slot, values), 0) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(values, c.values) << c.name;
    EXPECT_EQ(readFile("params.txt"), c.file) << c.name;
}

// A read takes at most 254 characters, so this line ends in a second read.
const std::string kLongFirstLine = "1 2 3 4 5 6" + std::string(254 - 11, ' ') + "77 88\n";

// An empty line gives zeros, but a slot past the end gives the last line that was read, so slot 3
// of two lines returns the second. Values outside int are clamped: 99999999999 becomes INT_MAX. In
// kLongFirstLine, 11 characters and 243 spaces fill the first read of 254, so "77 88" counts as
// slot 1 and the real second line is not reached.
INSTANTIATE_TEST_SUITE_P(
    Parameters, ParametersGet,
    testing::Values(GetCase{"FirstLine", kFourLines, 0, {1, 2, 3, 4, 5, 6}},
                    GetCase{"ThirdLine", kFourLines, 2, {13, 14, 15, 16, 17, 18}},
                    GetCase{"FourthLine", kFourLines, 3, {19, 20, 21, 22, 23, 24}},
                    GetCase{
                        "FourthOfTwoLinesGivesTheSecond", "1 2 3 4 5 6\n7 8 9 10 11 12\n", 3, {7, 8, 9, 10, 11, 12}},
                    GetCase{"EmptyFile", "", 0, {0, 0, 0, 0, 0, 0}},
                    GetCase{"EmptyLine", "1 2 3 4 5 6\n\n", 1, {0, 0, 0, 0, 0, 0}},
                    GetCase{"ShortLine", "5 -6\n", 0, {5, -6, 0, 0, 0, 0}},
                    GetCase{"StopsAtText", "1 2 x 4 5 6\n", 0, {1, 2, 0, 0, 0, 0}},
                    GetCase{"TextAfterTheSixthIgnored", "1 2 3 4 5 6 7 junk\n", 0, {1, 2, 3, 4, 5, 6}},
                    GetCase{"AnyWhitespaceAndSigns", "  +1\t-2   3\t\t4 -0 6", 0, {1, -2, 3, 4, 0, 6}},
                    GetCase{"WindowsLineEnds", "1 2 3 4 5 6\r\n7 8 9 10 11 12\r\n", 1, {7, 8, 9, 10, 11, 12}},
                    GetCase{"WidestValues", "-2147483648 2147483647 0 0 0 0\n", 0, {INT_MIN, INT_MAX, 0, 0, 0, 0}},
                    GetCase{"BeyondIntHeldAtTheEnds", "99999999999 -99999999999\n", 0, {INT_MAX, INT_MIN, 0, 0, 0, 0}},
                    GetCase{"LongLineTakesTwoReads", kLongFirstLine + "7 8 9 10 11 12\n", 1, {77, 88, 0, 0, 0, 0}},
                    GetCase{"LongLineFirstRead", kLongFirstLine + "7 8 9 10 11 12\n", 0, {1, 2, 3, 4, 5, 6}}),
    [](const testing::TestParamInfo<GetCase>& info) { return info.param.name; });

TEST(Parameters, SlotOutsideZeroToThreeWritesNothing) {
    ScratchFolder folder;
    writeFile("params.txt", kFourLines);
    Tracker tracker;
    // INT_MAX is included because adding one to it, as a line count might, would overflow.
    for (int slot : {4, -1, INT_MAX}) {
        Values values = kUnset;
        EXPECT_EQ(get(tracker, "params.txt", slot, values), 0) << slot;
        EXPECT_EQ(values, kUnset) << slot;
    }
}

TEST(Parameters, MissingFileIsReportedAndNotCreated) {
    ScratchFolder folder;
    Tracker tracker;
    // The second path lacks its folder as well, so the message has to be the same whichever part
    // of the path is absent.
    for (const char* path : {"missing.txt", "no-folder/params.txt"}) {
        const std::string message = std::string("ERROR opening file ") + path + "\n\n";
        testing::internal::CaptureStdout();
        EXPECT_EQ(save(tracker, path, 0, kHundreds), -1) << path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), message) << "save " << path;
        Values values = kUnset;
        testing::internal::CaptureStdout();
        EXPECT_EQ(get(tracker, path, 0, values), -1) << path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), message) << "get " << path;
        EXPECT_EQ(values, kUnset) << path;
        testing::internal::CaptureStdout();
        // With an existing file slot 4 returns 0, so -1 here shows that the file is opened before
        // the slot is looked at.
        EXPECT_EQ(save(tracker, path, 4, kHundreds), -1) << "slot 4 " << path;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), message) << "slot 4 " << path;
    }
    EXPECT_EQ(folderListing(), "");
}

TEST(Parameters, SavedSetsReadBackAndOthersStay) {
    ScratchFolder folder;
    writeFile("params.txt", kFourLines);
    Tracker tracker;
    ASSERT_EQ(save(tracker, "params.txt", 1, kHundreds), 0);
    Values values = kUnset;
    ASSERT_EQ(get(tracker, "params.txt", 3, values), 0);
    EXPECT_EQ(values, (Values{19, 20, 21, 22, 23, 24})) << "slot 3 after saving slot 1";
    ASSERT_EQ(get(tracker, "params.txt", 1, values), 0);
    EXPECT_EQ(values, kHundreds);

    writeFile("short.txt", "1 2 3 4 5 6\n");
    ASSERT_EQ(save(tracker, "short.txt", 3, {-4, -3, -2, -1, 0, 1}), 0);
    ASSERT_EQ(get(tracker, "short.txt", 3, values), 0);
    EXPECT_EQ(values, (Values{-4, -3, -2, -1, 0, 1})) << "slot 3 stored in a one-line file";
    ASSERT_EQ(get(tracker, "short.txt", 2, values), 0);
    EXPECT_EQ(values, (Values{0, 0, 0, 0, 0, 0})) << "the empty line added before it";
}

// POSIX modes, symbolic links and a second user.
#ifndef _WIN32
TEST(Parameters, SaveKeepsPermissionsAndLinks) {
    ScratchFolder folder;
    writeFile("params.txt", kFourLines);
    // 0640 differs from the 0644 that a new file gets under the common umask of 022, so a
    // replacement that did not carry the mode over would be noticed.
    ASSERT_EQ(chmod("params.txt", 0640), 0);
    fs::create_directory("real");
    writeFile("real/target.txt", kFourLines);
    fs::create_symlink("real/target.txt", "link.txt");

    Tracker tracker;
    ASSERT_EQ(save(tracker, "params.txt", 0, kHundreds), 0);
    struct stat status {};
    ASSERT_EQ(stat("params.txt", &status), 0);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    ASSERT_EQ(save(tracker, "link.txt", 2, kHundreds), 0);
    EXPECT_TRUE(fs::is_symlink("link.txt")) << "the link stays a link";
    EXPECT_EQ(readFile("real/target.txt"), "1 2 3 4 5 6\n7 8 9 10 11 12\n100 200 300 400 500 600\n19 20 21 22 23 24\n");
    // The three entries are params.txt, real and link.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 3) << folderListing();
    EXPECT_EQ(std::distance(fs::directory_iterator("real"), fs::directory_iterator()), 1) << "nothing left beside";
}

TEST(Parameters, FileThePlayerMayNotChangeIsRefused) {
    ScratchFolder folder;
    // Lets another user enter and list the folder but not create files in it.
    ASSERT_EQ(chmod(".", 0755), 0);
    writeFile("params.txt", kFourLines);
    ASSERT_EQ(chmod("params.txt", 0444), 0);
    fs::create_directory("locked");
    writeFile("locked/params.txt", kFourLines);
    ASSERT_EQ(chmod("locked/params.txt", 0666), 0);
    // Comes after the file is written, because from here on the folder accepts no new entries from
    // an ordinary user.
    ASSERT_EQ(chmod("locked", 0555), 0);
    // Permission bits do not stop the superuser, so the refusals below need an ordinary user. The
    // switch comes last because the setup needs the rights of the user who made the folder.
    AsOrdinaryUser user;
    ASSERT_TRUE(user.ordinary()) << "could not leave the superuser";
    Tracker tracker;
    // One capture spans the three calls, so the single message compared at the end also proves
    // that the read and the save in the locked folder print nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(save(tracker, "params.txt", 0, kHundreds), -1);
    EXPECT_EQ(readFile("params.txt"), kFourLines);
    Values values = kUnset;
    EXPECT_EQ(get(tracker, "params.txt", 0, values), 0) << "reading is still allowed";
    EXPECT_EQ(values, (Values{1, 2, 3, 4, 5, 6}));

    // A writable file in a folder that takes no new file is written where it is.
    EXPECT_EQ(save(tracker, "locked/params.txt", 0, kHundreds), 0);
    EXPECT_EQ(readFile("locked/params.txt"),
              "100 200 300 400 500 600\n7 8 9 10 11 12\n13 14 15 16 17 18\n19 20 21 22 23 24\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR opening file params.txt\n\n");
    chmod("locked", 0755);  // so that an ordinary user can clean up
}
#endif  // _WIN32
