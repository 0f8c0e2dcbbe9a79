// SPDX-License-Identifier: MIT
// Temporary files that a save killed half-way leaves beside its file: the next save of that file
// removes the ones of its own naming whose saver is gone, and nothing else.
#include "../common/CaseName.h"
#include "ReplaceFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace vexa::test;
namespace fs = std::filesystem;

namespace {

const std::string kOld = "old content\n";
const std::string kNew = "new content, longer than the old\n";

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The name a save of `target` (a plain file name) gives its temporary, with these 16 digits.
std::string siblingOf(const std::string& target, const std::string& digits = "0123456789abcdef") {
    std::string base = target;
    if (target.size() > 32) {
        std::uint32_t hash = 2166136261u;
        for (const char c : target) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        char tail[16];
        std::snprintf(tail, sizeof tail, "~%08x", static_cast<unsigned>(hash));
        base = target.substr(0, 24) + tail;
    }
    return "." + base + "." + digits;
}

void makeOld(const fs::path& path, std::chrono::seconds age = std::chrono::hours(1)) {
#ifdef _WIN32
    // The standard library opens no folder to set its time there.
    if (fs::is_directory(path)) {
        const HANDLE folder = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(folder, INVALID_HANDLE_VALUE);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
        ticks.QuadPart -= static_cast<unsigned long long>(age.count()) * 10000000ULL;
        const FILETIME then{ticks.LowPart, ticks.HighPart};
        EXPECT_TRUE(SetFileTime(folder, nullptr, nullptr, &then));
        CloseHandle(folder);
        return;
    }
#endif
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

const std::string kTarget = "hist.xml";
const std::string kLongTarget = "histogram of the red ball, slot 0.xml";  // 37 bytes
const std::string kLongTwin = "histogram of the red ball, slot 1.xml";    // the same first 32

struct LeftoverCase {
    const char* name;
    std::string target;                            // the file saved
    std::string entry;                             // what lies beside it before the save
    std::function<void(const std::string&)> make;  // makes `entry`
    bool removed;
};

std::ostream& operator<<(std::ostream& out, const LeftoverCase& c) { return out << c.name; }

void oldFile(const std::string& path) {
    writeFile(path, "half a save");
    makeOld(path);
}

void freshFile(const std::string& path) { writeFile(path, "half a save"); }

const LeftoverCase kLeftoverCases[] = {
    {"OldLeftoverIsRemoved", kTarget, siblingOf(kTarget), oldFile, true},
    {"OldEmptyLeftoverIsRemoved", kTarget, siblingOf(kTarget),
     [](const std::string& path) {
         writeFile(path, "");
         makeOld(path);
     },
     true},
    {"LeftoverOfASecondAgoIsKept", kTarget, siblingOf(kTarget),
     [](const std::string& path) {
         writeFile(path, "half a save");
         makeOld(path, std::chrono::seconds(1));
     },
     false},
    {"FreshLeftoverIsKept", kTarget, siblingOf(kTarget), freshFile, false},
    {"OldLeftoverOfALongNameIsRemoved", kLongTarget, siblingOf(kLongTarget), oldFile, true},
    {"BackupIsKept", kTarget, ".hist.xml.bak", oldFile, false},
    {"UppercaseDigitsAreKept", kTarget, siblingOf(kTarget, "0123456789ABCDEF"), oldFile, false},
    {"FifteenDigitsAreKept", kTarget, siblingOf(kTarget, "0123456789abcde"), oldFile, false},
    {"SeventeenDigitsAreKept", kTarget, siblingOf(kTarget, "0123456789abcdef0"), oldFile, false},
    {"UnhiddenNameIsKept", kTarget, "hist.xml.0123456789abcdef", oldFile, false},
    {"AnotherFilesLeftoverIsKept", kTarget, siblingOf("other.xml"), oldFile, false},
    {"LeftoverOfANameThatContinuesIsKept", kTarget, siblingOf("hist.xml2"), oldFile, false},
    {"LeftoverOfALongNameThatStartsAlikeIsKept", kLongTarget, siblingOf(kLongTwin), oldFile, false},
    {"FolderOfOurNamingIsKept", kTarget, siblingOf(kTarget),
     [](const std::string& path) {
         fs::create_directory(path);
         writeFile(path + "/inside", "x");
         makeOld(path);
     },
     false},
#ifndef _WIN32
    {"LinkOfOurNamingIsKeptWithWhatItNames", kTarget, siblingOf(kTarget),
     [](const std::string& path) {
         oldFile("elsewhere");
         fs::create_symlink("elsewhere", path);
         const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), hourAgo, AT_SYMLINK_NOFOLLOW), 0);
     },
     false},
    {"HardLinkedFileOfOurNamingIsKept", kTarget, siblingOf(kTarget),
     [](const std::string& path) {
         oldFile("elsewhere");
         fs::create_hard_link("elsewhere", path);
     },
     false},
    {"FifoOfOurNamingIsKept", kTarget, siblingOf(kTarget),
     [](const std::string& path) {
         ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
         makeOld(path);
     },
     false},
#endif
};

class Leftovers : public testing::TestWithParam<LeftoverCase> {};

}  // namespace

TEST_P(Leftovers, NextSaveRemovesOnlyAbandonedSiblingsOfItsOwnNaming) {
    const LeftoverCase& c = GetParam();
    ScratchFolder folder;
    writeFile(c.target, kOld);
    c.make(c.entry);
    ASSERT_TRUE(fs::exists(fs::symlink_status(c.entry)));
    std::set<std::string> before = namesIn(".");

    ASSERT_TRUE(files::replaceFile(c.target, kNew, files::InPlace::Truncate));
    EXPECT_EQ(readFile(c.target), kNew);
    if (c.removed) before.erase(c.entry);
    EXPECT_EQ(namesIn("."), before);
    if (fs::exists("elsewhere")) {
        EXPECT_EQ(readFile("elsewhere"), "half a save");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Leftovers, testing::ValuesIn(kLeftoverCases),
                         [](const testing::TestParamInfo<LeftoverCase>& info) { return CaseName(info.param.name); });

// A save under a new name lists no folder (a picture saved per frame among thousands); the
// leftovers of a first save killed half-way go with the next save, which replaces a file.
TEST(Leftovers, SaveOfAMissingFileLeavesThemToTheNextSave) {
    ScratchFolder folder;
    oldFile(siblingOf(kTarget));
    ASSERT_TRUE(files::replaceFile(kTarget, kOld, files::InPlace::Truncate));
    EXPECT_EQ(namesIn("."), (std::set<std::string>{kTarget, siblingOf(kTarget)}));
    ASSERT_TRUE(files::replaceFile(kTarget, kNew, files::InPlace::Truncate));
    EXPECT_EQ(namesIn("."), std::set<std::string>{kTarget});
}

// The temporaries are looked for beside the file the save replaces, not in the working folder.
TEST(Leftovers, AreLookedForBesideTheFileThroughAPathAndALink) {
    ScratchFolder folder;
    fs::create_directory("games");
    writeFile("games/" + kTarget, kOld);
    oldFile("games/" + siblingOf(kTarget));
    oldFile(siblingOf(kTarget));
    ASSERT_TRUE(files::replaceFile("games/" + kTarget, kNew, files::InPlace::Truncate));
    EXPECT_EQ(namesIn("games"), std::set<std::string>{kTarget});
    EXPECT_TRUE(fs::exists(siblingOf(kTarget))) << "a file of the same name elsewhere has its own";
#ifndef _WIN32
    oldFile("games/" + siblingOf(kTarget, "fedcba9876543210"));
    fs::create_symlink("games/" + kTarget, "link.xml");
    ASSERT_TRUE(files::replaceFile("link.xml", kOld, files::InPlace::Truncate));
    EXPECT_EQ(namesIn("games"), std::set<std::string>{kTarget}) << "a link's save cleans beside its target";
    EXPECT_EQ(readFile("games/" + kTarget), kOld);
#endif
}

#ifdef _WIN32

// A live save holds its file open for writing until it has closed it just before the rename, and
// Windows deletes no file that is open so: however old it looks, it survives another save.
TEST(Leftovers, AFileStillOpenForWritingIsKeptHoweverOld) {
    ScratchFolder folder;
    writeFile(kTarget, kOld);
    const std::string live = siblingOf(kTarget);
    const int fd = _open(live.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(_write(fd, "being written", 13), 13);
    makeOld(live);
    ASSERT_TRUE(files::replaceFile(kTarget, kNew, files::InPlace::Truncate));
    EXPECT_EQ(namesIn("."), (std::set<std::string>{kTarget, live}));
    _close(fd);
    makeOld(live);
    ASSERT_TRUE(files::replaceFile(kTarget, kOld, files::InPlace::Truncate));
    EXPECT_EQ(namesIn("."), std::set<std::string>{kTarget});
}

#else

namespace {

// A child process that stands for another player saving the same file at this moment: it has
// made its temporary and holds it as a live save does, until it is told to go.
class LiveSaver {
public:
    explicit LiveSaver(const std::string& path) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
            char byte = locked ? 1 : 0;
            if (write(ready[1], &byte, 1) != 1) _exit(2);
            if (read(go[0], &byte, 1) < 0) _exit(2);  // also at the parent's end
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        char byte = 0;
        locked_ = read(ready[0], &byte, 1) == 1 && byte == 1;
        close(ready[0]);
        go_ = go[1];
    }
    ~LiveSaver() { finish(); }
    bool locked() const { return locked_; }
    void finish() {
        if (pid_ <= 0) return;
        close(go_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool locked_ = false;
};

}  // namespace

// Two players save the same file at once: the one whose temporary has waited long (a slow disk)
// still holds it, and it survives the other's save; once its saver is gone, the next save removes it.
TEST(Leftovers, ALiveSaversTemporaryIsKeptHoweverOldUntilItsSaverIsGone) {
    ScratchFolder folder;
    writeFile(kTarget, kOld);
    const std::string live = siblingOf(kTarget);
    LiveSaver other(live);
    ASSERT_TRUE(other.locked());
    writeFile(live, "being written");
    makeOld(live);
    ASSERT_TRUE(files::replaceFile(kTarget, kNew, files::InPlace::Truncate));
    EXPECT_EQ(namesIn("."), (std::set<std::string>{kTarget, live}));
    other.finish();
    ASSERT_TRUE(files::replaceFile(kTarget, kOld, files::InPlace::Truncate));
    EXPECT_EQ(namesIn("."), std::set<std::string>{kTarget});
}

TEST(Leftovers, AnotherUsersLeftoverIsKeptByAnOrdinaryUser) {
    ScratchFolder folder;
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to make a file of another user";
    ASSERT_EQ(chmod(".", 0777), 0);
    writeFile(kTarget, kOld);
    ASSERT_EQ(lchown(kTarget.c_str(), 65534, 65534), 0);
    oldFile(siblingOf(kTarget));
    oldFile(siblingOf(kTarget, "fedcba9876543210"));
    ASSERT_EQ(lchown(siblingOf(kTarget, "fedcba9876543210").c_str(), 65534, 65534), 0);
    {
        AsOrdinaryUser nobody;
        ASSERT_TRUE(nobody.ordinary());
        ASSERT_TRUE(files::replaceFile(kTarget, kNew, files::InPlace::Truncate));
    }
    EXPECT_EQ(namesIn("."), (std::set<std::string>{kTarget, siblingOf(kTarget)}))
        << "root's leftover stays, nobody's own is removed";
}

// Saves killed at random moments, as a player killed while it saves: the file is always a whole
// version, and once the killed saves are older than a moment, one save leaves nothing beside it.
TEST(Leftovers, SavesKilledHalfWayLeaveNothingAfterTheNextSave) {
    ScratchFolder folder;
    const std::string first(1 << 18, 'a'), second(1 << 18, 'b');
    writeFile(kTarget, first);
    std::mt19937 random(7);
    int kills = 0;
    std::size_t leftovers = 0;
    // A slow build (sanitizers) on a busy machine can miss the save's window many times running:
    // go on killing until one kill lands inside a save, within a bound.
    while ((kills < 100 || (leftovers == 0 && kills < 2000)) && leftovers < 3) {
        int started[2];
        ASSERT_EQ(pipe(started), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(started[0]);
            const char byte = 1;
            if (write(started[1], &byte, 1) != 1) _exit(2);
            for (long save = 0;; ++save)
                files::replaceFile(kTarget, save % 2 ? second : first, files::InPlace::Truncate);
        }
        close(started[1]);
        char byte = 0;
        ASSERT_EQ(read(started[0], &byte, 1), 1);
        close(started[0]);
        usleep(random() % 3000);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ++kills;
        const std::string now = readFile(kTarget);
        ASSERT_TRUE(now == first || now == second) << "after kill " << kills << ": " << now.size() << " bytes";
        leftovers = namesIn(".").size() - 1;
    }
    ASSERT_GE(leftovers, 1u) << "no kill left a temporary behind in " << kills << " kills";
    for (const std::string& name : namesIn(".")) {
        if (name == kTarget) continue;
        EXPECT_EQ(name.size(), siblingOf(kTarget).size()) << name;
        makeOld(name, std::chrono::seconds(5));
    }
    ASSERT_TRUE(files::replaceFile(kTarget, kNew, files::InPlace::Truncate));
    EXPECT_EQ(namesIn("."), std::set<std::string>{kTarget}) << leftovers << " left by " << kills << " kills";
    EXPECT_EQ(readFile(kTarget), kNew);
}

#endif
