// How every writer replaces a file (owner, mode, links and content afterwards, as the superuser
// and as an ordinary user), and that no reader or writer waits on a FIFO or reads without end.
#include "FakeCamera.h"
#include "ReplaceFile.h"
#include "vexa.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace vexa;
using namespace vexa::test;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A call that hangs ends the test program instead of blocking the test run for good.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds = 20) { alarm(seconds); }
    ~Watchdog() { alarm(0); }
};

struct stat statusOf(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) status.st_ino = 0;
    return status;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// Files may grow to `bytes` only while this lives, as on a nearly full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

// The two users of a case: the one that saves, and another one who owns some of the files.
struct Users {
    uid_t actor;
    gid_t actorGroup;
    uid_t other;
    gid_t otherGroup;
};

enum class How { Created, Whole, InPlace, Unchanged };
enum class Owner { Actor, Other };

struct Expected {
    files::WriteResult::Outcome outcome;
    int error;  // errno of a failure, 0 when written
    How how;
    Owner owner;
    unsigned mode;
};

struct FileCase {
    const char* name;
    // Builds d/ (owned by the actor) as root; returns the path given to the writer.
    std::function<std::string(const Users&)> make;
    const char* checked;  // the file whose owner, mode and content are checked
    Expected asSuperuser;
    Expected asOrdinaryUser;
};

std::ostream& operator<<(std::ostream& out, const FileCase& c) { return out << c.name; }

const std::string kOld = "old content, longer than the new one\n";
const std::string kNew = "new content\n";

void own(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
    ASSERT_EQ(lchown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::string plainFile(const Users& users, uid_t owner, gid_t group, mode_t mode) {
    writeFile("d/file", kOld);
    own("d/file", owner, group, mode);
    (void)users;
    return "d/file";
}

const Expected kReplacedMine{files::WriteResult::Written, 0, How::Whole, Owner::Actor, 0640};

const FileCase kFileCases[] = {
    {"MissingFileIsCreated", [](const Users&) { return std::string("d/file"); }, "d/file",
     {files::WriteResult::Written, 0, How::Created, Owner::Actor, 0644},
     {files::WriteResult::Written, 0, How::Created, Owner::Actor, 0644}},
    {"OwnFileIsReplacedWholeKeepingItsMode",
     [](const Users& u) { return plainFile(u, u.actor, u.actorGroup, 0640); }, "d/file", kReplacedMine,
     kReplacedMine},
    {"ReadOnlyFileIsWrittenOnlyByTheSuperuser",
     [](const Users& u) { return plainFile(u, u.actor, u.actorGroup, 0444); }, "d/file",
     {files::WriteResult::Written, 0, How::Whole, Owner::Actor, 0444},
     {files::WriteResult::NotOpened, EACCES, How::Unchanged, Owner::Actor, 0444}},
    {"AnotherUsersFileKeepsItsOwner",
     [](const Users& u) { return plainFile(u, u.other, u.otherGroup, 0666); }, "d/file",
     {files::WriteResult::Written, 0, How::Whole, Owner::Other, 0666},
     {files::WriteResult::Written, 0, How::InPlace, Owner::Other, 0666}},
    {"HardLinkedFileIsWrittenInPlace",
     [](const Users& u) {
         plainFile(u, u.actor, u.actorGroup, 0640);
         fs::create_hard_link("d/file", "d/twin");
         return std::string("d/twin");
     },
     "d/file", {files::WriteResult::Written, 0, How::InPlace, Owner::Actor, 0640},
     {files::WriteResult::Written, 0, How::InPlace, Owner::Actor, 0640}},
    {"SymbolicLinkKeepsPointingAtTheNewContent",
     [](const Users& u) {
         fs::create_directory("d/real");
         own("d/real", u.actor, u.actorGroup, 0755);
         writeFile("d/real/file", kOld);
         own("d/real/file", u.actor, u.actorGroup, 0600);
         fs::create_symlink("../d/real/file", "d/link");
         return std::string("d/link");
     },
     "d/real/file", {files::WriteResult::Written, 0, How::Whole, Owner::Actor, 0600},
     {files::WriteResult::Written, 0, How::Whole, Owner::Actor, 0600}},
    {"DanglingLinkMakesItsTarget",
     [](const Users& u) {
         fs::create_directory("d/real");
         own("d/real", u.actor, u.actorGroup, 0755);
         fs::create_symlink("real/file", "d/link");
         return std::string("d/link");
     },
     "d/real/file", {files::WriteResult::Written, 0, How::Created, Owner::Actor, 0644},
     {files::WriteResult::Written, 0, How::Created, Owner::Actor, 0644}},
    {"FolderThatTakesNoNewFileIsWrittenInPlace",
     [](const Users& u) {
         plainFile(u, u.actor, u.actorGroup, 0644);
         own("d", 0, 0, 0555);
         return std::string("d/file");
     },
     "d/file", {files::WriteResult::Written, 0, How::Whole, Owner::Actor, 0644},
     {files::WriteResult::Written, 0, How::InPlace, Owner::Actor, 0644}},
    {"SharedStickyFolder",
     [](const Users& u) {
         plainFile(u, u.other, u.otherGroup, 0666);
         own("d", 0, 0, 01777);
         return std::string("d/file");
     },
     "d/file", {files::WriteResult::Written, 0, How::Whole, Owner::Other, 0666},
     {files::WriteResult::Written, 0, How::InPlace, Owner::Other, 0666}},
    {"FolderIsRefusedAtTheOpening",
     [](const Users& u) {
         fs::create_directory("d/file");
         own("d/file", u.actor, u.actorGroup, 0755);
         return std::string("d/file");
     },
     "d/file", {files::WriteResult::NotOpened, EISDIR, How::Unchanged, Owner::Actor, 0755},
     {files::WriteResult::NotOpened, EISDIR, How::Unchanged, Owner::Actor, 0755}},
};

// Each case as the superuser, and as the ordinary user nobody (root acts as nobody; another user
// acts as itself, without the cases that need a file of someone else).
class ReplaceRule : public testing::TestWithParam<std::tuple<FileCase, bool>> {};

}  // namespace

TEST_P(ReplaceRule, OwnerModeLinksAndContentAfterwards) {
    const auto& [c, superuser] = GetParam();
    const bool root = geteuid() == 0;
    if (superuser && !root) GTEST_SKIP() << "needs the superuser";
    const Users users = !root ? Users{geteuid(), getegid(), geteuid(), getegid()}
                        : superuser ? Users{0, 0, kNobody, kNogroup}
                                    : Users{kNobody, kNogroup, 0, 0};
    if (!root && std::string(c.name).find("Another") != std::string::npos)
        GTEST_SKIP() << "needs a file of another user";
    ScratchFolder folder;
    ASSERT_EQ(chmod(".", 0755), 0);
    const mode_t previousMask = umask(022);
    fs::create_directory("d");
    own("d", users.actor, users.actorGroup, 0755);
    const std::string path = c.make(users);
    const Expected& expected = superuser ? c.asSuperuser : c.asOrdinaryUser;
    const struct stat before = statusOf(c.checked);
    const std::set<std::string> namesBefore = namesIn("d");

    files::WriteResult result;
    {
        std::optional<AsOrdinaryUser> user;
        if (!superuser) {
            user.emplace();
            ASSERT_TRUE(!root || user->ordinary()) << "could not leave the superuser";
        }
        Watchdog watchdog;
        result = files::replaceFile(path, kNew, files::InPlace::Truncate);
    }
    umask(previousMask);

    EXPECT_EQ(result.outcome, expected.outcome);
    EXPECT_EQ(result.error, expected.error) << std::strerror(result.error);
    const struct stat after = statusOf(c.checked);
    ASSERT_NE(after.st_ino, 0u) << c.checked << " is gone";
    switch (expected.how) {
        case How::Created: EXPECT_EQ(before.st_ino, 0u); break;
        case How::Whole: EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the name"; break;
        case How::InPlace:
        case How::Unchanged: EXPECT_EQ(after.st_ino, before.st_ino) << "the same file"; break;
    }
    if (S_ISREG(after.st_mode)) {
        EXPECT_EQ(readFile(c.checked), expected.how == How::Unchanged ? kOld : kNew);
    }
    EXPECT_EQ(after.st_uid, expected.owner == Owner::Actor ? users.actor : users.other);
    EXPECT_EQ(after.st_gid, expected.owner == Owner::Actor ? users.actorGroup : users.otherGroup);
    EXPECT_EQ(after.st_mode & 07777, expected.mode);
    if (path == "d/link") {
        EXPECT_TRUE(fs::is_symlink("d/link")) << "the link stays a link";
    }
    if (path == "d/twin") {
        EXPECT_EQ(statusOf("d/twin").st_ino, after.st_ino) << "the links stay one file";
        EXPECT_EQ(after.st_nlink, 2u);
    }
    std::set<std::string> namesAfter = namesIn("d");
    if (fs::exists("d/real")) namesAfter.merge(namesIn("d/real"));
    std::set<std::string> expectedNames = namesBefore;
    if (fs::exists("d/real")) expectedNames.insert("file");
    if (expected.how == How::Created) expectedNames.insert("file");
    EXPECT_EQ(namesAfter, expectedNames) << "nothing is left beside the file";
    chmod("d", 0755);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceRule, testing::Combine(testing::ValuesIn(kFileCases), testing::Bool()),
                         [](const testing::TestParamInfo<ReplaceRule::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "AsSuperuser" : "AsOrdinaryUser");
                         });

TEST(ReplaceFile, FifoWithoutAReaderIsRefusedAndOneWithAReaderIsWrittenInPlace) {
    ScratchFolder folder;
    ASSERT_EQ(mkfifo("pipe", 0666), 0);
    Watchdog watchdog;
    const files::WriteResult refused = files::replaceFile("pipe", kNew, files::InPlace::Truncate);
    EXPECT_EQ(refused.outcome, files::WriteResult::NotOpened);
    EXPECT_EQ(refused.error, ENXIO);

    const int reader = open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(files::replaceFile("pipe", kNew, files::InPlace::Truncate));
    char got[64] = {};
    EXPECT_EQ(read(reader, got, sizeof got), static_cast<ssize_t>(kNew.size()));
    EXPECT_EQ(std::string(got), kNew);
    close(reader);
    EXPECT_TRUE(S_ISFIFO(statusOf("pipe").st_mode)) << "still a FIFO";
    EXPECT_EQ(namesIn("."), std::set<std::string>{"pipe"});
}

// A device node like /dev/null: written where it is, never replaced by a regular file.
TEST(ReplaceFile, DeviceNodeIsWrittenInPlace) {
    ScratchFolder folder;
    ASSERT_EQ(chmod(".", 0755), 0);
    if (mknod("null", S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node here";
    ASSERT_EQ(chmod("null", 0666), 0);
    for (bool ordinary : {false, true}) {
        std::optional<AsOrdinaryUser> user;
        if (ordinary) user.emplace();
        Watchdog watchdog;
        for (files::InPlace mode : {files::InPlace::Truncate, files::InPlace::Overwrite})
            EXPECT_TRUE(files::replaceFile("null", kNew, mode)) << "ordinary user: " << ordinary;
    }
    const struct stat status = statusOf("null");
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "still the device";
    EXPECT_EQ(status.st_rdev, makedev(1, 3));
    EXPECT_EQ(namesIn("."), std::set<std::string>{"null"});
}

TEST(ReplaceFile, FullDiskKeepsTheOldContentAndLeavesNothingBeside) {
    ScratchFolder folder;
    writeFile("file", kOld);
    files::WriteResult existing, missing;
    {
        FileSizeLimit nearlyFull(4);
        existing = files::replaceFile("file", kNew, files::InPlace::Truncate);
        missing = files::replaceFile("new", kNew, files::InPlace::Truncate);
    }
    EXPECT_EQ(existing.outcome, files::WriteResult::NotWritten);
    EXPECT_EQ(existing.error, EFBIG);
    EXPECT_EQ(missing.outcome, files::WriteResult::NotWritten);
    EXPECT_EQ(readFile("file"), kOld);
    EXPECT_EQ(namesIn("."), std::set<std::string>{"file"}) << "no new file, no temporary file";
}

TEST(ReplaceFile, LeftoversOfEarlierSavesDoNotBlockASave) {
    ScratchFolder folder;
    writeFile("file", kOld);
    for (int i = 0; i < 100; ++i) {
        writeFile("file.tmp" + std::to_string(i), "x");
        char name[64];
        std::snprintf(name, sizeof name, ".file.%016x", i);
        writeFile(name, "x");
    }
    EXPECT_TRUE(files::replaceFile("file", kNew, files::InPlace::Truncate));
    EXPECT_EQ(readFile("file"), kNew);
    EXPECT_EQ(namesIn(".").size(), 201u);
}

TEST(ReplaceFile, OverwriteNeedsTheFileAndCutsItToTheNewLength) {
    ScratchFolder folder;
    EXPECT_EQ(files::replaceFile("missing", kNew, files::InPlace::Overwrite).error, ENOENT);
    EXPECT_FALSE(fs::exists("missing"));
    writeFile("file", kOld);
    fs::create_hard_link("file", "twin");
    EXPECT_TRUE(files::replaceFile("file", kNew, files::InPlace::Overwrite));
    EXPECT_EQ(readFile("twin"), kNew) << "in place, cut to the new length";
}

struct ReadCase {
    const char* name;
    std::function<void()> make;  // makes "input"
    files::ReadResult result;
    size_t bytes;
};

std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

class SmallFileReader : public testing::TestWithParam<ReadCase> {};

TEST_P(SmallFileReader, AnswersAtOnce) {
    const ReadCase& c = GetParam();
    ScratchFolder folder;
    c.make();
    // A writer that keeps the FIFO open and never writes: a blocking read would wait for good.
    const int writer = fs::is_fifo("input") ? open("input", O_RDWR) : -1;
    std::vector<char> bytes(7, 'x');
    files::ReadResult result;
    {
        Watchdog watchdog;
        result = files::readSmallFile("input", bytes);
    }
    if (writer >= 0) close(writer);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(bytes.size(), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SmallFileReader,
    testing::Values(
        ReadCase{"Missing", [] {}, files::ReadResult::Missing, 0},
        ReadCase{"Empty", [] { writeFile("input", ""); }, files::ReadResult::Read, 0},
        ReadCase{"AtTheLimit", [] { writeFile("input", std::string(files::kMaxReadBytes, 'a')); },
                 files::ReadResult::Read, files::kMaxReadBytes},
        ReadCase{"OneByteOver", [] { writeFile("input", std::string(files::kMaxReadBytes + 1, 'a')); },
                 files::ReadResult::Unreadable, 0},
        ReadCase{"Fifo", [] { mkfifo("input", 0666); }, files::ReadResult::Unreadable, 0},
        ReadCase{"DevZero", [] { fs::create_symlink("/dev/zero", "input"); }, files::ReadResult::Unreadable, 0},
        ReadCase{"Folder", [] { fs::create_directory("input"); }, files::ReadResult::Unreadable, 0}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });
