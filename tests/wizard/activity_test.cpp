// SPDX-License-Identifier: MIT
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "../common/CaseName.h"
#include "Activity.h"
#include "TempFolder.h"
#include "WorkedExample.h"

using tovel::Text;

namespace {

tovel::ElementFields Fields(const example::Element& element, const Text& app) {
    return {element.type,  element.quantity, tovel::ShortenedPath(element.folder, app),
            element.speed, element.action,   tovel::ShortenedPath(element.effect, app),
            element.x,     element.y};
}

// Any valid element with the given quantity.
tovel::ElementFields Quantity(const Text& quantity) {
    return {L"Static", quantity, L"img\\a", L"1", L"Count", L"snd\\a.wav", L"0", L"0"};
}

tovel::ElementFields Position(const Text& x, const Text& y) {
    return {L"Static", L"1", L"img\\a", L"1", L"Count", L"snd\\a.wav", x, y};
}

tovel::ElementFields Named(const Text& tag) {
    return {L"Static", L"1", L"img\\" + tag, L"1", L"Count", L"snd\\a.wav", L"0", L"0"};
}

tovel::LevelFields Level(const Text& minutes) { return {minutes, L"0", L"1", L"1000", L"snd\\m.wav"}; }

// Each call writes into a new folder, so nothing from an earlier call can get into the result. The
// check of names() also catches a working file left beside game. A failed write is recorded with
// its reason and the read goes on, giving an empty string if no file was made.
std::string Written(const tovel::Author& author, const tovel::Elements& elements) {
    TempFolder folder;
    std::string reason;
    EXPECT_TRUE(tovel::WriteActivityFile(folder.path(), author, elements, reason)) << reason;
    EXPECT_EQ(folder.names(), std::set<std::string>{"game"});
    return folder.read("game");
}

// Rebuilds in memory the activity that example::kFile spells out: bird and tree in level 1, star
// in level 2, and a third level left open and empty. The order of calls matters, since NewLevel
// closes the level over the elements created since the previous one.
struct WorkedExample {
    tovel::Author author;
    tovel::Elements elements;

    WorkedExample() {
        author = {L"Alex",       L"Stone",
                  L"Rivers",     tovel::ShortenedPath(example::kTitle, example::kApp),
                  example::kApp, tovel::ShortenedPath(example::kMenuMusic, example::kApp)};
        elements.app = example::kApp;
        const Text app = elements.app;
        // EXPECT and not ASSERT: gtest's fatal checks return from the function in a way a
        // constructor does not allow. An empty string from Create or NewLevel means accepted;
        // otherwise it is the warning text.
        EXPECT_EQ(elements.Create(Fields(example::kBird, app)), L"");
        EXPECT_EQ(elements.Create(Fields(example::kTree, app)), L"");
        EXPECT_EQ(elements.NewLevel({L"1", L"30", L"3", L"1000", tovel::ShortenedPath(example::kLevel1Music, app)}),
                  L"");
        EXPECT_EQ(elements.Create(Fields(example::kStar, app)), L"");
        EXPECT_EQ(elements.NewLevel({L"2", L"0", L"5", L"500", tovel::ShortenedPath(example::kLevel2Music, app)}), L"");
    }
};

}  // namespace

TEST(ActivityFile, WorkedExampleByteForByte) {
    WorkedExample activity;
    EXPECT_EQ(Written(activity.author, activity.elements), example::kFile);
}

// Empty fields still take up their line. Three empty names leave the two blanks that join them,
// and title, menu music and level music each become a bare line end, so the lines after them do
// not move up.
TEST(ActivityFile, HeaderLinesKeepTheirPlaceWhenEmpty) {
    tovel::Author author;
    author.path_app = example::kApp;
    tovel::Elements elements;
    elements.app = author.path_app;
    ASSERT_EQ(elements.Create(Named(L"a")), L"");
    ASSERT_EQ(elements.NewLevel({L"1", L"0", L"1", L"1000", L""}), L"");

    EXPECT_EQ(Written(author, elements),
              "  \r\n"
              "\r\n"
              "\r\n"
              "3\r\n"
              "1 0 1 1000\r\n"
              "\r\n"
              "2 1 img\\a 1 0 snd\\a.wav 0 0\r\n");
}

// Levels reach the file once NewLevel has closed them. With a and b created but no level closed,
// the header stands alone; after NewLevel both appear under a count of 4, while "open", created
// later, is absent. Writing twice from the same tables also shows that WriteActivityFile does not
// use them up.
TEST(ActivityFile, ElementsOfTheOpenLevelAreLeftOut) {
    tovel::Author author{L"Ann", L"Lee", L"Moss", L"", example::kApp, L""};
    tovel::Elements elements;
    ASSERT_EQ(elements.Create(Named(L"a")), L"");
    ASSERT_EQ(elements.Create(Named(L"b")), L"");
    EXPECT_EQ(Written(author, elements), "Ann Lee Moss\r\n\r\n\r\n");

    ASSERT_EQ(elements.NewLevel(Level(L"1")), L"");
    ASSERT_EQ(elements.Create(Named(L"open")), L"");
    EXPECT_EQ(Written(author, elements),
              "Ann Lee Moss\r\n\r\n\r\n"
              "4\r\n1 0 1 1000\r\nsnd\\m.wav\r\n"
              "2 1 img\\a 1 0 snd\\a.wav 0 0\r\n"
              "2 1 img\\b 1 0 snd\\a.wav 0 0\r\n");
}

// Uneven levels of 3, 1 and 2 elements show that each block takes its own share of the elements:
// the counts come out as 3 + 2 = 5, 1 + 2 = 3 and 2 + 2 = 4. A boundary wrong by one would move a
// line into a neighbouring block.
TEST(ActivityFile, ThreeLevelsEachWithItsOwnElementsInOrder) {
    tovel::Author author{L"A", L"B", L"C", L"t", example::kApp, L"m"};
    tovel::Elements elements;
    for (const Text tag : {L"a1", L"a2", L"a3"}) ASSERT_EQ(elements.Create(Named(tag)), L"");
    ASSERT_EQ(elements.NewLevel(Level(L"1")), L"");
    ASSERT_EQ(elements.Create(Named(L"b1")), L"");
    ASSERT_EQ(elements.NewLevel(Level(L"2")), L"");
    for (const Text tag : {L"c1", L"c2"}) ASSERT_EQ(elements.Create(Named(tag)), L"");
    ASSERT_EQ(elements.NewLevel(Level(L"3")), L"");

    EXPECT_EQ(Written(author, elements),
              "A B C\r\nt\r\nm\r\n"
              "5\r\n1 0 1 1000\r\nsnd\\m.wav\r\n"
              "2 1 img\\a1 1 0 snd\\a.wav 0 0\r\n"
              "2 1 img\\a2 1 0 snd\\a.wav 0 0\r\n"
              "2 1 img\\a3 1 0 snd\\a.wav 0 0\r\n"
              "3\r\n2 0 1 1000\r\nsnd\\m.wav\r\n"
              "2 1 img\\b1 1 0 snd\\a.wav 0 0\r\n"
              "4\r\n3 0 1 1000\r\nsnd\\m.wav\r\n"
              "2 1 img\\c1 1 0 snd\\a.wav 0 0\r\n"
              "2 1 img\\c2 1 0 snd\\a.wav 0 0\r\n");
}

// Quantity 05 and x 007 are accepted as numbers yet keep their spelling. The level's fields need
// not be numbers at all: " 1", "abc", "" and "1e3 " joined by single blanks give " 1 abc  1e3 ",
// with two blanks where the empty field sits.
TEST(ActivityFile, FieldsGoInAsTyped) {
    tovel::Author author{L"Mary Ann", L"de la", L"Cruz", L"", example::kApp, L""};
    tovel::Elements elements;
    ASSERT_EQ(elements.Create({L"Static", L"05", L"p", L"-9", L"FlipH", L"e", L"007", L"419"}), L"");
    ASSERT_EQ(elements.NewLevel({L" 1", L"abc", L"", L"1e3 ", L""}), L"");

    EXPECT_EQ(Written(author, elements),
              "Mary Ann de la Cruz\r\n\r\n\r\n"
              "3\r\n 1 abc  1e3 \r\n\r\n"
              "2 05 p -9 3 e 007 419\r\n");
}

TEST(ActivityFile, ReplacesAnExistingGame) {
    TempFolder folder;
    // Far longer than the new contents, so bytes left over from the old file would show up behind
    // them.
    folder.write("game", std::string(4000, 'x'));
    WorkedExample activity;
    std::string reason;
    ASSERT_TRUE(tovel::WriteActivityFile(folder.path(), activity.author, activity.elements, reason)) << reason;
    EXPECT_EQ(folder.read("game"), example::kFile);
    EXPECT_EQ(folder.names(), std::set<std::string>{"game"});
}

TEST(ActivityFile, MissingFolderIsReported) {
    TempFolder folder;
    WorkedExample activity;
    std::string reason;
    EXPECT_FALSE(tovel::WriteActivityFile(folder.file("absent"), activity.author, activity.elements, reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
    EXPECT_TRUE(folder.names().empty());
}

// A second user, owners, modes, links and a file size limit in a child process are POSIX's.
#ifndef _WIN32
TEST(ActivityFile, ReadOnlyFolderIsReported) {
    TempFolder folder;
    folder.write("game", "old\r\n");
    using std::filesystem::perms;
    // No write bit for anyone, so no entry can be added or renamed in the folder. The superuser
    // would not be held back by these bits, hence AsOrdinaryUser below.
    std::filesystem::permissions(folder.path(), perms::owner_read | perms::owner_exec | perms::group_read |
                                                    perms::group_exec | perms::others_read | perms::others_exec);
    WorkedExample activity;
    std::string reason;
    bool written = false;
    {
        AsOrdinaryUser user;
        ASSERT_TRUE(user.ordinary()) << "could not leave the superuser";
        written = tovel::WriteActivityFile(folder.path(), activity.author, activity.elements, reason);
    }
    EXPECT_FALSE(written);
    EXPECT_NE(reason.find("Permission denied"), std::string::npos) << reason;
    EXPECT_EQ(folder.read("game"), "old\r\n");
    EXPECT_EQ(folder.names(), std::set<std::string>{"game"});
}

#endif  // _WIN32

// A folder is refused when it is opened, before anything is made beside it.
TEST(ActivityFile, GameThatIsAFolderIsRefused) {
    TempFolder folder;
    std::filesystem::create_directory(folder.file("game"));
    folder.write("game/keep", "x");
    WorkedExample activity;
    std::string reason;
    EXPECT_FALSE(tovel::WriteActivityFile(folder.path(), activity.author, activity.elements, reason));
    EXPECT_EQ(reason, "cannot open " + folder.file("game") + ": " + std::strerror(kFolderRefusal));
    EXPECT_EQ(folder.names(), std::set<std::string>{"game"});
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("game")));
}

#ifndef _WIN32

// A file size limit makes the write fail part way, as a full disk would.
TEST(ActivityFile, FullDiskKeepsThePreviousGame) {
    TempFolder folder;
    folder.write("game", "old\r\n");
    WorkedExample activity;

    // Run in a child because a lowered file size limit stays with the process: it would hit the
    // test program's own files and later tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills the process; ignored, it lets the write fail with EFBIG,
        // whose text is "File too large".
        std::signal(SIGXFSZ, SIG_IGN);
        // 20 bytes end the output inside its second line: the name line takes 17 + 2 = 19.
        rlimit limit{20, 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string reason;
        const bool written = tovel::WriteActivityFile(folder.path(), activity.author, activity.elements, reason);
        // _exit runs no destructors, so the child does not delete the folder that the parent still
        // has to read. Its status carries the verdict: 0 if the write failed for the expected
        // reason, 1 otherwise.
        _exit(!written && reason.find("File too large") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should fail with the limit's reason";
    EXPECT_EQ(folder.read("game"), "old\r\n");
    EXPECT_EQ(folder.names(), std::set<std::string>{"game"});
}
#endif  // _WIN32

// An 8-bit system encoding of western Europe, and a character outside it.
#ifdef _WIN32
const char* const kWesternLocale = ".1252";
const char* const kWesternBytes = "Zo\xEB Mu\xF1oz \r\nimg\\t\xED.bmp\r\n\r\n";
const wchar_t kForeign = L'\u4E2D';
const char* const kForeignCode = "U+4E2D";
#else
const char* const kWesternLocale = "C.UTF-8";
const char* const kWesternBytes = "Zo\xC3\xAB Mu\xC3\xB1oz \r\nimg\\t\xC3\xAD.bmp\r\n\r\n";
// Outside the encoding of the refusal test's "C" locale, not of kWesternLocale above, which can
// hold it.
const wchar_t kForeign = L'\u00EB';
const char* const kForeignCode = "U+00EB";
#endif

#ifndef _WIN32
// A "game" shared through a link, owned by another user or read-only keeps all of that when the
// superuser writes it, as a teacher's own file would.
TEST(ActivityFile, GameKeepsItsLinksOwnerAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
    WorkedExample activity;
    std::string reason;
    auto write = [&](const TempFolder& folder) {
        EXPECT_TRUE(tovel::WriteActivityFile(folder.path(), activity.author, activity.elements, reason)) << reason;
    };
    struct stat status {};

    TempFolder linked;
    std::filesystem::create_directory(linked.file("shared"));
    linked.write("shared/game", "old\r\n");
    ASSERT_EQ(chown(linked.file("shared/game").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(linked.file("shared/game").c_str(), 0640), 0);
    std::filesystem::create_symlink("shared/game", linked.file("game"));
    // Renaming a new file over "game" would put a plain file where the link was and leave
    // shared/game with its old text.
    write(linked);
    EXPECT_TRUE(std::filesystem::is_symlink(linked.file("game"))) << "the link stays a link";
    EXPECT_EQ(linked.read("shared/game"), example::kFile);
    ASSERT_EQ(stat(linked.file("shared/game").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(linked.names(), (std::set<std::string>{"game", "shared"}));

    TempFolder readOnly;
    readOnly.write("game", "old\r\n");
    ASSERT_EQ(chmod(readOnly.file("game").c_str(), 0444), 0);
    write(readOnly);
    EXPECT_EQ(readOnly.read("game"), example::kFile);
    ASSERT_EQ(stat(readOnly.file("game").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u) << "not left 0644";

    TempFolder twins;
    twins.write("game", "old\r\n");
    // Both names lead to one file. Replacing game by a new file would leave copy at "old" and
    // bring the link count down to 1.
    std::filesystem::create_hard_link(twins.file("game"), twins.file("copy"));
    write(twins);
    EXPECT_EQ(twins.read("copy"), example::kFile) << "hard links stay one file";
    EXPECT_EQ(std::filesystem::hard_link_count(twins.file("game")), 2u);
}

TEST(ActivityFile, ReadOnlyGameIsRefusedToAnOrdinaryUser) {
    TempFolder folder;
    // The folder is writable for everyone, so the refusal has to come from the file's own mode. A
    // save that swapped in a new file would get through here, and the test demands that it does
    // not.
    ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
    folder.write("game", "old\r\n");
    ASSERT_EQ(chmod(folder.file("game").c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.file("game").c_str(), 65534, 65534), 0);
    }
    WorkedExample activity;
    std::string reason;
    bool written = true;
    {
        AsOrdinaryUser user;
        ASSERT_TRUE(user.ordinary());
        written = tovel::WriteActivityFile(folder.path(), activity.author, activity.elements, reason);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(reason, "cannot open " + folder.file("game") + ": " + std::strerror(EACCES));
    EXPECT_EQ(folder.read("game"), "old\r\n");
    EXPECT_EQ(folder.names(), std::set<std::string>{"game"});
}
#endif  // _WIN32

// Switches the process-wide locale for one test and puts the earlier one back on destruction. If
// the name is unknown, setlocale returns null and changes nothing; active() then lets the test
// stop.
class LocaleGuard {
public:
    // setlocale with a null name just asks. The answer is copied into a string at once, since the
    // buffer behind it may be overwritten by the next call.
    explicit LocaleGuard(const char* name) : previous_(std::setlocale(LC_ALL, nullptr)) {
        active_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleGuard() { std::setlocale(LC_ALL, previous_.c_str()); }
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

TEST(ActivityEncoding, WrittenInTheLocaleEncodingAndCutByCharacters) {
    LocaleGuard locale(kWesternLocale);
    ASSERT_TRUE(locale.active());
    // 29 characters, 31 bytes in UTF-8: the cut is 14 characters, not 16 bytes.
    const Text app = L"C:\\Jocs\\Demó1\\playgame_ñ1.exe";
    ASSERT_EQ(app.size(), 29u);
    // A cut of 16 bytes would also take the i of img: the folder part, with its two-byte ó, is 15
    // bytes long. No level is closed, so the file is the three header lines.
    tovel::Author author{L"Zoë", L"Muñoz", L"", tovel::ShortenedPath(L"C:\\Jocs\\Demó1\\img\\tí.bmp", app), app, L""};
    tovel::Elements elements;
    EXPECT_EQ(Written(author, elements), kWesternBytes);
}

TEST(ActivityEncoding, TextTheLocaleCannotHoldIsRefusedBeforeTouchingTheFolder) {
#ifdef _WIN32
    LocaleGuard locale(kWesternLocale);
#else
    LocaleGuard locale("C");
#endif
    TempFolder folder;
    folder.write("game", "old\r\n");
    tovel::Author author{std::wstring(L"Zo") + kForeign, L"", L"", L"", example::kApp, L""};
    tovel::Elements elements;
    std::string reason;
    EXPECT_FALSE(tovel::WriteActivityFile(folder.path(), author, elements, reason));
    EXPECT_NE(reason.find(kForeignCode), std::string::npos) << reason;
    EXPECT_EQ(folder.read("game"), "old\r\n");
    EXPECT_EQ(folder.names(), std::set<std::string>{"game"});
}

struct ShortenCase {
    const char* what;
    Text app;
    Text path;
    Text expected;
};

class ShortenedPath : public testing::TestWithParam<ShortenCase> {};

// The cut is the player path's length less 15, with no look at whether path lies in the same
// folder: 29 - 15 = 14 turns D:\Music\Album\snd\track.ogg into \snd\track.ogg. At 15 nothing is
// cut and at 16 one character is. Shorter player paths, the empty one included, would make the cut
// negative, and the result is then empty, as it is for a path no longer than the cut.
TEST_P(ShortenedPath, CutsByPlayerPathLengthLess15) {
    const ShortenCase& c = GetParam();
    EXPECT_EQ(tovel::ShortenedPath(c.path, c.app), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortenedPath,
    testing::Values(
        ShortenCase{"14 characters: always empty", L"C:\\G\\play1.exe", L"C:\\G\\img\\t.bmp", L""},
        ShortenCase{"15 characters: whole", L"C:\\G\\play12.exe", L"C:\\G\\img\\t.bmp", L"C:\\G\\img\\t.bmp"},
        ShortenCase{"16 characters: one cut", L"C:\\G\\play123.exe", L"C:\\G\\img\\t.bmp", L":\\G\\img\\t.bmp"},
        ShortenCase{"29 characters, inside the folder", example::kApp, L"C:\\Games\\Demo\\img\\title.bmp",
                    L"img\\title.bmp"},
        ShortenCase{"29 characters, outside the folder", example::kApp, L"D:\\Music\\Album\\snd\\track.ogg",
                    L"\\snd\\track.ogg"},
        ShortenCase{"path as long as the cut", example::kApp, L"C:\\Games\\Demo\\", L""},
        ShortenCase{"path one longer than the cut", example::kApp, L"C:\\Games\\Demo\\i", L"i"},
        ShortenCase{"no player program", L"", L"C:\\Games\\Demo\\img\\title.bmp", L""}),
    [](const testing::TestParamInfo<ShortenCase>& info) { return CaseName(info.param.what); });

// num is what the open level can still take, starting at 10: 5 leaves 5, another 5 leaves 0, and
// then even 1 is refused without changing num. NewLevel sets it back to 10.
TEST(ElementTables, QuantitiesFillALevelAndNewLevelResetsIt) {
    tovel::Elements elements;
    EXPECT_EQ(elements.Create(Quantity(L"5")), L"");
    EXPECT_EQ(elements.num, 5);
    EXPECT_EQ(elements.Create(Quantity(L"5")), L"");
    EXPECT_EQ(elements.num, 0);
    EXPECT_EQ(elements.Create(Quantity(L"1")), tovel::kTenObjects);
    EXPECT_EQ(elements.num, 0);
    EXPECT_EQ(elements.j, 2);
    EXPECT_EQ(elements.i, 5);

    EXPECT_EQ(elements.NewLevel(Level(L"1")), L"");
    EXPECT_EQ(elements.num, 10);
    EXPECT_EQ(elements.levels, 2);
    EXPECT_EQ(elements.acc, 2);
    // Counts the two accepted Create calls, not their quantities, which add up to 10.
    EXPECT_EQ(elements.v_levels[0], 2);
    EXPECT_EQ(elements.i, 0);
}

// kThreeLevels answers two conditions: no element since the last NewLevel, and no level left. The
// second NewLevel in the loop meets the first condition, as does the call on a fresh page.
TEST(ElementTables, NewLevelNeedsAnElementAndStopsAfterThree) {
    tovel::Elements elements;
    EXPECT_EQ(elements.NewLevel(Level(L"1")), tovel::kThreeLevels) << "fresh page";
    for (int level = 1; level <= 3; ++level) {
        ASSERT_EQ(elements.Create(Quantity(L"1")), L"");
        ASSERT_EQ(elements.NewLevel(Level(L"1")), L"") << "level " << level;
        EXPECT_EQ(elements.NewLevel(Level(L"1")), tovel::kThreeLevels) << "twice after " << level;
        EXPECT_EQ(elements.levels, 3 - level);
    }
    // With no level left, Create refuses as well, with the text for a full level, although just
    // one object was placed in each.
    EXPECT_EQ(elements.Create(Quantity(L"1")), tovel::kTenObjects) << "after the third level";
    EXPECT_EQ(elements.NewLevel(Level(L"1")), tovel::kThreeLevels) << "a fourth level";
    EXPECT_EQ(elements.j, 3);
    EXPECT_EQ((std::vector<int>{elements.v_levels[0], elements.v_levels[1], elements.v_levels[2]}),
              (std::vector<int>{1, 1, 1}));
}

struct RefusedCase {
    const char* what;
    tovel::ElementFields fields;
    const wchar_t* warning;
};

// Quantity 11 is more than the 10 left and gets kTenObjects, as does a value too large for an int;
// 0, -2, abc and a leading blank get kBadQuantity. A position must be a whole number that fits an
// int, with at most one sign: 2147483648 is refused here, while PositionWrittenAsTyped shows
// 2147483647 passing.
class RefusedElement : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedElement, AddsNothing) {
    const RefusedCase& c = GetParam();
    tovel::Elements elements;
    EXPECT_EQ(elements.Create(c.fields), Text(c.warning)) << c.what;
    EXPECT_EQ(elements.j, 0) << c.what;
    EXPECT_EQ(elements.num, 10) << c.what;
    EXPECT_FALSE(elements.HasElement()) << c.what;
}

// Each case changes one field of Quantity(L"1").
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedElement,
    testing::Values(
        RefusedCase{"no effect", {L"Static", L"1", L"img", L"1", L"Count", L"", L"0", L"0"}, tovel::kMissingFields},
        RefusedCase{"no picture", {L"Static", L"1", L"", L"1", L"Count", L"snd", L"0", L"0"}, tovel::kMissingFields},
        RefusedCase{"quantity abc", Quantity(L"abc"), tovel::kBadQuantity},
        RefusedCase{"quantity 0", Quantity(L"0"), tovel::kBadQuantity},
        RefusedCase{"quantity -2", Quantity(L"-2"), tovel::kBadQuantity},
        RefusedCase{"quantity with a blank", Quantity(L" 2"), tovel::kBadQuantity},
        RefusedCase{"quantity 11", Quantity(L"11"), tovel::kTenObjects},
        RefusedCase{"quantity beyond any int", Quantity(L"99999999999999999999"), tovel::kTenObjects},
        RefusedCase{"unknown action", {L"Static", L"1", L"img", L"1", L"Jump", L"snd", L"0", L"0"}, tovel::kBadAction},
        RefusedCase{
            "action in lower case", {L"Static", L"1", L"img", L"1", L"count", L"snd", L"0", L"0"}, tovel::kBadAction},
        RefusedCase{"unknown type", {L"Diagonal", L"1", L"img", L"1", L"Count", L"snd", L"0", L"0"}, tovel::kBadType},
        RefusedCase{"x abc", Position(L"abc", L"0"), tovel::kXNotNumber},
        RefusedCase{"x empty", Position(L"", L"0"), tovel::kXNotNumber},
        RefusedCase{"x sign alone", Position(L"-", L"0"), tovel::kXNotNumber},
        RefusedCase{"x with a blank", Position(L" 12", L"0"), tovel::kXNotNumber},
        RefusedCase{"x two numbers", Position(L"1 2", L"0"), tovel::kXNotNumber},
        RefusedCase{"x number then letter", Position(L"12x", L"0"), tovel::kXNotNumber},
        RefusedCase{"x two signs", Position(L"--5", L"0"), tovel::kXNotNumber},
        RefusedCase{"x decimal point", Position(L"1.5", L"0"), tovel::kXNotNumber},
        RefusedCase{"x past the int range", Position(L"2147483648", L"0"), tovel::kXNotNumber},
        RefusedCase{"x below the int range", Position(L"-2147483649", L"0"), tovel::kXNotNumber},
        RefusedCase{"x of twenty digits", Position(L"99999999999999999999", L"0"), tovel::kXNotNumber},
        RefusedCase{"y abc", Position(L"0", L"abc"), tovel::kYNotNumber},
        RefusedCase{"y empty", Position(L"0", L""), tovel::kYNotNumber},
        RefusedCase{"y past the int range", Position(L"0", L"2147483648"), tovel::kYNotNumber}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return CaseName(info.param.what); });

struct PositionCase {
    const char* what;
    Text x;
    Text y;
};

class PositionWrittenAsTyped : public testing::TestWithParam<PositionCase> {};

// The Enter checks warn about a position off the screen, but "Create" writes any number as typed.
TEST_P(PositionWrittenAsTyped, IntoGame) {
    const PositionCase& c = GetParam();
    tovel::Author author{L"A", L"B", L"C", L"", example::kApp, L""};
    tovel::Elements elements;
    ASSERT_EQ(elements.Create(Position(c.x, c.y)), L"") << c.what;
    EXPECT_EQ(elements.num, 9) << c.what;
    ASSERT_EQ(elements.NewLevel(Level(L"1")), L"") << c.what;
    const std::string x(c.x.begin(), c.x.end());
    const std::string y(c.y.begin(), c.y.end());
    EXPECT_EQ(Written(author, elements),
              "A B C\r\n\r\n\r\n3\r\n1 0 1 1000\r\nsnd\\m.wav\r\n2 1 img\\a 1 0 snd\\a.wav " + x + " " + y + "\r\n")
        << c.what;
}

// 700, 620 and 420 lie on or past the limits that PositionWarning is tested against, 620 and 420,
// and it warns about negatives too; Create accepts them. The last case takes both ends of the int
// range, one step inside the values that RefusedElement expects to be turned down.
INSTANTIATE_TEST_SUITE_P(Cases, PositionWrittenAsTyped,
                         testing::Values(PositionCase{"x 700", L"700", L"0"},
                                         PositionCase{"x 620 y 420", L"620", L"420"},
                                         PositionCase{"negative", L"-1", L"-40"},
                                         PositionCase{"leading zeros", L"007", L"00"},
                                         PositionCase{"plus sign", L"+5", L"+0"},
                                         PositionCase{"ends of the int range", L"2147483647", L"-2147483648"}),
                         [](const testing::TestParamInfo<PositionCase>& info) { return CaseName(info.param.what); });

TEST(ElementTables, CodesOfEveryTypeAndAction) {
    tovel::Elements elements;
    const Text types[] = {L"Vertical", L"Horitzontal", L"Static"};
    const Text actions[] = {L"Count", L"Live", L"FlipV", L"FlipH"};
    // The array index is the expected code: Horitzontal with FlipV is type 1 and action 2, so the
    // line reads "1 1 img\a 1 2 snd\a.wav 0 0".
    for (int type = 0; type < 3; ++type) {
        for (int action = 0; action < 4; ++action) {
            tovel::ElementFields fields = Quantity(L"1");
            fields.type = types[type];
            fields.action = actions[action];
            // A fresh table for each pair, because the 3 x 4 = 12 pairs would not fit in the 10
            // places of a level.
            tovel::Elements one;
            ASSERT_EQ(one.Create(fields), L"");
            EXPECT_EQ(one.conf[0],
                      std::to_wstring(type) + L" 1 img\\a 1 " + std::to_wstring(action) + L" snd\\a.wav 0 0");
        }
    }
}

// 30 is what three levels of ten objects can need at most, one line for each object of quantity 1.
// AddElement is called directly to reach the limit without Create's own checks, and it has to
// report a full table by returning false, leaving the last line, index 29, as it was.
TEST(ElementTables, TableNeverTakesMoreThanThirtyLines) {
    tovel::Elements elements;
    for (int line = 0; line < tovel::kElementLines; ++line)
        ASSERT_TRUE(elements.AddElement(L"line " + std::to_wstring(line), 0));
    EXPECT_FALSE(elements.AddElement(L"one too many", 0));
    EXPECT_EQ(elements.j, tovel::kElementLines);
    EXPECT_EQ(elements.conf[tovel::kElementLines - 1], L"line 29");
}

// Refused means below 0 or at the limit and above: 619 passes against 620 and 620 does not. Text
// that is not a number is let through here, abc and " 12x" alike; Create's stricter check turns
// such positions down.
TEST(ElementTables, PositionChecksOfTheEnterKey) {
    struct Case {
        Text text;
        long limit;
        bool refused;
    } cases[] = {{L"0", 620, false},    {L"619", 620, false}, {L"620", 620, true},
                 {L"-1", 620, true},    {L"700", 620, true},  {L"abc", 620, false},
                 {L" 12x", 620, false}, {L"419", 420, false}, {L"420", 420, true}};
    for (const Case& c : cases)
        EXPECT_EQ(tovel::PositionWarning(c.text, c.limit, L"refused"), c.refused ? L"refused" : L"")
            << std::string(c.text.begin(), c.text.end()) << " against " << c.limit;
}

// Skips leading blanks, takes one sign and then digits up to the first other character; without a
// digit right after the sign the result is 0, as for "- 4". 0010 is decimal 10, not octal. The
// fourteen-digit value stops at 1000000000, still far above the limits of 10, 420 and 620 used in
// these tests.
TEST(ElementTables, ReadIntegerLikeTheQuantityField) {
    struct Case {
        Text text;
        long value;
    } cases[] = {{L"5", 5},   {L"  12", 12}, {L"-2", -2}, {L"+3", 3},    {L"7x", 7},
                 {L"abc", 0}, {L"", 0},      {L"- 4", 0}, {L"0010", 10}, {L"99999999999999", 1000000000}};
    for (const Case& c : cases)
        EXPECT_EQ(tovel::ReadInteger(c.text), c.value) << std::string(c.text.begin(), c.text.end());
}

TEST(FieldTexts, LineBreaksAndOtherControlsAreRefusedNamingTheField) {
    const Text refusal = L"Time must not hold a line break or another control character";
    // The NUL case passes a length of 3, as a plain literal would end at the NUL and leave "1".
    // Its literal is split because \00 would be read as one octal escape, and a\xa0 is split from
    // b because b is a hex digit. The no-break space \xa0 is accepted, unlike \x85, \x2028 and
    // \x2029, which break lines.
    struct Case {
        Text text;
        bool refused;
    } cases[] = {{L"10\n00", true},
                 {L"1000\r", true},
                 {L"\t1000", true},
                 {L"1\x1b[0m", true},
                 {L"10\x7f", true},
                 {L"10\x85", true},
                 {L"10\x2028", true},
                 {L"10\x2029", true},
                 {Text(L"1\0"
                       L"0",
                       3),
                  true},
                 {L"1000", false},
                 {L"Àlex Núñez", false},
                 {L"a\xa0"
                  L"b",
                  false},
                 {L"", false}};
    for (const Case& c : cases) {
        const Text time = c.text;
        EXPECT_EQ(tovel::ControlCharacterWarning({{L"Minutes", L"1"}, {L"Time", time}}), c.refused ? refusal : L"")
            << "character codes of the text: "
            << testing::PrintToString(std::vector<int>(c.text.begin(), c.text.end()));
    }
    EXPECT_EQ(tovel::ControlCharacterWarning({{L"Name", L"A\nB"}, {L"Time", L"1\n"}}),
              L"Name must not hold a line break or another control character")
        << "the first field that holds one";
}

// A line break inside a field would split its line in game and put the level's line count out of
// step. The refusal has to come before the tables or the counters change.
TEST(FieldTexts, ElementAndLevelWithALineBreakChangeNoTable) {
    tovel::Elements elements;
    tovel::ElementFields element = Quantity(L"1");
    element.effect = L"snd\\a\n.wav";
    EXPECT_EQ(elements.Create(element), L"Sound Effect must not hold a line break or another control character");
    EXPECT_EQ(elements.j, 0);
    EXPECT_EQ(elements.num, 10);
    ASSERT_EQ(elements.Create(Quantity(L"1")), L"");

    EXPECT_EQ(elements.NewLevel({L"1", L"3\r\n0", L"1", L"1000", L""}),
              L"Level Duration seconds must not hold a line break or another control character");
    EXPECT_EQ(elements.levels, 3);
    EXPECT_EQ(elements.acc, 0);
    EXPECT_EQ(elements.v_levels[0], 0);
    EXPECT_EQ(elements.tp[0], L"");
    // Still 9: the one accepted element keeps its place, whereas a successful NewLevel would have
    // set 10 again.
    EXPECT_EQ(elements.num, 9);
}
