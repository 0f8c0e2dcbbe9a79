// SPDX-License-Identifier: MIT
// How every writer replaces a file (owner, mode, links and content afterwards, as the superuser
// and as an ordinary user), and that no reader or writer waits on a FIFO or reads without end.
#include "../common/FileSizeLimit.h"
#include "FakeCamera.h"
#include "ReplaceFile.h"
#include "vexa.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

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

// Checks by inode, owner, mode and content how replaceFile puts new text under a name, and that
// readers and writers answer at once on inputs that could hang them. A table of cases drives
// ReplaceRule as two kinds of user: make builds the folder, replaceFile runs under a Watchdog, and
// the result is compared with the state before. Later tests reach the same rules through the
// tracker and the Vexa functions. Dropped rights, limits and mounts are held by scoped objects
// that end before the ScratchFolder does.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A call that hangs ends the test program instead of blocking the test run for good.
class Watchdog {
public:
    // SIGALRM ends the process by default. A process has one alarm, so a second Watchdog would
    // replace the time of the first, and its end would cancel both; keep one alive at a time.
    explicit Watchdog(unsigned seconds = 20) { alarm(seconds); }
    ~Watchdog() { alarm(0); }
};

// lstat looks at a link itself and not at its target. A missing file is reported as inode 0, which
// the callers test for.
struct stat statusOf(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) status.st_ino = 0;
    return status;
}

// Lists one level, without the content of subfolders. A set makes the comparison independent of
// the order in which the folder is read.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// The two users of a case: the one that saves, and another one who owns some of the files.
struct Users {
    uid_t actor;
    gid_t actorGroup;
    uid_t other;
    gid_t otherGroup;
};

// Told apart by inode and content: Created had no file before, Whole has a new inode, InPlace has
// the old inode with new content, and Unchanged has the old inode with the old content.
enum class How { Created, Whole, InPlace, Unchanged };
// A role and not a user id, because the ids behind it differ from run to run; the test looks them
// up in Users.
enum class Owner { Actor, Other };

// What must be found after the call, for one kind of user. The owner and mode are those of the
// checked file, also when the write was refused.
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
    // Can differ from the path that make returns: the link cases write through d/link and look at
    // d/real/file, and the hard link case writes d/twin and looks at d/file.
    const char* checked;  // the file whose owner, mode and content are checked
    Expected asSuperuser;
    Expected asOrdinaryUser;
};

// GoogleTest prints a failing parameter with this, so the report shows the case name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const FileCase& c) { return out << c.name; }

// 37 bytes against 12 for kNew: writing in place without cutting the file would leave 25 old bytes
// at the end, and the content check would see them.
const std::string kOld = "old content, longer than the new one\n";
const std::string kNew = "new content\n";

// The ASSERTs leave this helper and not the calling test, which goes on with the failure recorded.
void own(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
    ASSERT_EQ(lchown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Puts the old content in d/file and then sets owner and mode; in that order a mode such as 0444
// cannot get in the way of the writing.
std::string plainFile(const Users& users, uid_t owner, gid_t group, mode_t mode) {
    writeFile("d/file", kOld);
    own("d/file", owner, group, mode);
    (void)users;
    return "d/file";
}

// 0640 is not what a new file gets under the test's mask of 022 (0644), so a replacement that
// forgot to copy the mode would show.
const Expected kReplacedMine{files::WriteResult::Written, 0, How::Whole, Owner::Actor, 0640};

// The last two entries of a case are the results for the superuser and for the ordinary user. They
// differ where permissions decide: the superuser passes over them, while the ordinary user is
// refused or has to write into the existing file.
const FileCase kFileCases[] = {
    {"MissingFileIsCreated",
     [](const Users&) { return std::string("d/file"); },
     "d/file",
     {files::WriteResult::Written, 0, How::Created, Owner::Actor, 0644},
     {files::WriteResult::Written, 0, How::Created, Owner::Actor, 0644}},
    {"OwnFileIsReplacedWholeKeepingItsMode", [](const Users& u) { return plainFile(u, u.actor, u.actorGroup, 0640); },
     "d/file", kReplacedMine, kReplacedMine},
    {"ReadOnlyFileIsWrittenOnlyByTheSuperuser",
     [](const Users& u) { return plainFile(u, u.actor, u.actorGroup, 0444); },
     "d/file",
     {files::WriteResult::Written, 0, How::Whole, Owner::Actor, 0444},
     {files::WriteResult::NotOpened, EACCES, How::Unchanged, Owner::Actor, 0444}},
    {"AnotherUsersFileKeepsItsOwner",
     [](const Users& u) { return plainFile(u, u.other, u.otherGroup, 0666); },
     "d/file",
     {files::WriteResult::Written, 0, How::Whole, Owner::Other, 0666},
     {files::WriteResult::Written, 0, How::InPlace, Owner::Other, 0666}},
    {"HardLinkedFileIsWrittenInPlace",
     [](const Users& u) {
         plainFile(u, u.actor, u.actorGroup, 0640);
         // Two names for one inode. Putting a new file under d/twin would leave d/file with the
         // old content, so the write has to go into the shared inode.
         fs::create_hard_link("d/file", "d/twin");
         return std::string("d/twin");
     },
     "d/file",
     {files::WriteResult::Written, 0, How::InPlace, Owner::Actor, 0640},
     {files::WriteResult::Written, 0, How::InPlace, Owner::Actor, 0640}},
    {"SymbolicLinkKeepsPointingAtTheNewContent",
     [](const Users& u) {
         fs::create_directory("d/real");
         // The folder of the target belongs to the actor, so an ordinary user can also make a new
         // file beside the target and replace it whole.
         own("d/real", u.actor, u.actorGroup, 0755);
         writeFile("d/real/file", kOld);
         own("d/real/file", u.actor, u.actorGroup, 0600);
         // A relative target counts from the folder of the link, not from the working folder:
         // d/../d/real/file is d/real/file.
         fs::create_symlink("../d/real/file", "d/link");
         return std::string("d/link");
     },
     "d/real/file",
     {files::WriteResult::Written, 0, How::Whole, Owner::Actor, 0600},
     {files::WriteResult::Written, 0, How::Whole, Owner::Actor, 0600}},
    {"DanglingLinkMakesItsTarget",
     [](const Users& u) {
         fs::create_directory("d/real");
         own("d/real", u.actor, u.actorGroup, 0755);
         // Leads to d/real/file, which does not exist yet. The write must make that file and leave
         // the link alone.
         fs::create_symlink("real/file", "d/link");
         return std::string("d/link");
     },
     "d/real/file",
     {files::WriteResult::Written, 0, How::Created, Owner::Actor, 0644},
     {files::WriteResult::Written, 0, How::Created, Owner::Actor, 0644}},
    {"FolderThatTakesNoNewFileIsWrittenInPlace",
     [](const Users& u) {
         plainFile(u, u.actor, u.actorGroup, 0644);
         // Without write permission on the folder an ordinary user can neither add a file nor
         // rename one over the old name. The file itself is still writable to its owner, so
         // writing in place is the way left.
         own("d", 0, 0, 0555);
         return std::string("d/file");
     },
     "d/file",
     {files::WriteResult::Written, 0, How::Whole, Owner::Actor, 0644},
     {files::WriteResult::Written, 0, How::InPlace, Owner::Actor, 0644}},
    {"SharedStickyFolder",
     [](const Users& u) {
         plainFile(u, u.other, u.otherGroup, 0666);
         // In a sticky folder anyone may add a file, but an ordinary user may not rename over a
         // file of somebody else in a folder that is not theirs either. Mode 0666 still lets the
         // content be written in place.
         own("d", 0, 0, 01777);
         return std::string("d/file");
     },
     "d/file",
     {files::WriteResult::Written, 0, How::Whole, Owner::Other, 0666},
     {files::WriteResult::Written, 0, How::InPlace, Owner::Other, 0666}},
    {"FolderIsRefusedAtTheOpening",
     [](const Users& u) {
         // A folder cannot be opened for writing, not even by the superuser, hence EISDIR in both
         // columns.
         fs::create_directory("d/file");
         own("d/file", u.actor, u.actorGroup, 0755);
         return std::string("d/file");
     },
     "d/file",
     {files::WriteResult::NotOpened, EISDIR, How::Unchanged, Owner::Actor, 0755},
     {files::WriteResult::NotOpened, EISDIR, How::Unchanged, Owner::Actor, 0755}},
};

// Each case as the superuser, and as the ordinary user nobody (root acts as nobody; another user
// acts as itself, without the cases that need a file of someone else).
class ReplaceRule : public testing::TestWithParam<std::tuple<FileCase, bool>> {};

}  // namespace

// Runs one case as one kind of user: build the files, note the inode and names, write with the
// right user id, and compare once the original user is back.
TEST_P(ReplaceRule, OwnerModeLinksAndContentAfterwards) {
    const auto& [c, superuser] = GetParam();
    const bool root = geteuid() == 0;
    if (superuser && !root) GTEST_SKIP() << "needs the superuser";
    // Run by root, the ordinary case acts as nobody with root as the other user, and the superuser
    // case has it the other way round. Run by anyone else, both roles are the same user.
    const Users users = !root       ? Users{geteuid(), getegid(), geteuid(), getegid()}
                        : superuser ? Users{0, 0, kNobody, kNogroup}
                                    : Users{kNobody, kNogroup, 0, 0};
    // Goes by the name of the case, so renaming that case in the table changes what is skipped
    // here.
    if (!root && std::string(c.name).find("Another") != std::string::npos)
        GTEST_SKIP() << "needs a file of another user";
    ScratchFolder folder;
    // The ordinary user has to be able to pass through the scratch folder to reach d.
    ASSERT_EQ(chmod(".", 0755), 0);
    // Fixes the mode of newly made files for the Created cases: 0666 without the bits of 022 is
    // 0644, whatever mask the test run came with.
    const mode_t previousMask = umask(022);
    fs::create_directory("d");
    own("d", users.actor, users.actorGroup, 0755);
    const std::string path = c.make(users);
    const Expected& expected = superuser ? c.asSuperuser : c.asOrdinaryUser;
    // Taken after make and before the write; inode 0 here means that the file did not exist yet.
    const struct stat before = statusOf(c.checked);
    const std::set<std::string> namesBefore = namesIn("d");

    files::WriteResult result;
    {
        // Engaged for the ordinary user alone. It ends with the block, so the checks below run as
        // the user who started the test and can read files of mode 0600.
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
    // The old file still exists while its replacement is being written, so the two cannot share an
    // inode number; a changed number proves a replacement and an equal one a write in place.
    switch (expected.how) {
        case How::Created: EXPECT_EQ(before.st_ino, 0u); break;
        case How::Whole: EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the name"; break;
        case How::InPlace:
        case How::Unchanged: EXPECT_EQ(after.st_ino, before.st_ino) << "the same file"; break;
    }
    // The folder case has no content to read.
    if (S_ISREG(after.st_mode)) {
        EXPECT_EQ(readFile(c.checked), expected.how == How::Unchanged ? kOld : kNew);
    }
    EXPECT_EQ(after.st_uid, expected.owner == Owner::Actor ? users.actor : users.other);
    EXPECT_EQ(after.st_gid, expected.owner == Owner::Actor ? users.actorGroup : users.otherGroup);
    // The mask drops the file type and keeps the permission bits together with set-id and sticky.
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
    // namesBefore covers d but not d/real, so the file in d/real is added by hand. For the
    // symbolic link the result is file, link and real; a temporary file in either folder would be
    // one name too many.
    std::set<std::string> expectedNames = namesBefore;
    if (fs::exists("d/real")) expectedNames.insert("file");
    if (expected.how == How::Created) expectedNames.insert("file");
    EXPECT_EQ(namesAfter, expectedNames) << "nothing is left beside the file";
    // Undoes mode 0555 or 01777, so that the folder can be emptied afterwards.
    chmod("d", 0755);
}

// Ten cases times two kinds of user make twenty tests.
INSTANTIATE_TEST_SUITE_P(Cases, ReplaceRule, testing::Combine(testing::ValuesIn(kFileCases), testing::Bool()),
                         [](const testing::TestParamInfo<ReplaceRule::ParamType>& info) {
                             // The two parts are joined without a separator, since GoogleTest asks
                             // for test names of letters and digits.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "AsSuperuser" : "AsOrdinaryUser");
                         });

TEST(ReplaceFile, FifoWithoutAReaderIsRefusedAndOneWithAReaderIsWrittenInPlace) {
    ScratchFolder folder;
    ASSERT_EQ(mkfifo("pipe", 0666), 0);
    Watchdog watchdog;
    // A blocking open for writing would wait here for a reader; a non-blocking one fails at once
    // with ENXIO.
    const files::WriteResult refused = files::replaceFile("pipe", kNew, files::InPlace::Truncate);
    EXPECT_EQ(refused.outcome, files::WriteResult::NotOpened);
    EXPECT_EQ(refused.error, ENXIO);

    // With O_NONBLOCK the reading end opens without waiting for a writer. It has to stay open
    // during the save, or the save would be refused like the first one.
    const int reader = open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(files::replaceFile("pipe", kNew, files::InPlace::Truncate));
    // Filled with zeros and larger than the 12 bytes expected, so the text is terminated when it
    // is made into a string.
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
    // Major 1, minor 3 is the null device on Linux. The node lies in the scratch folder, so a
    // wrong replacement would hit this one and not the system's. Making it needs a privilege,
    // hence the skip.
    if (mknod("null", S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node here";
    // mknod applies the umask, which can take away the write permission the ordinary user needs.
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
        // Four bytes are fewer than the 12 of kNew, so both writes break off part way, with and
        // without an existing file. EFBIG is the error for passing a file size limit.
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
    // Fills up names that a temporary file might take: file.tmp0 to file.tmp99, and .file. with 16
    // hexadecimal digits, such as .file.000000000000000a for 10.
    for (int i = 0; i < 100; ++i) {
        writeFile("file.tmp" + std::to_string(i), "x");
        char name[64];
        std::snprintf(name, sizeof name, ".file.%016x", i);
        writeFile(name, "x");
    }
    EXPECT_TRUE(files::replaceFile("file", kNew, files::InPlace::Truncate));
    EXPECT_EQ(readFile("file"), kNew);
    // The file and 200 leftovers: the save neither removed one nor added its own.
    EXPECT_EQ(namesIn(".").size(), 201u);
}

TEST(ReplaceFile, OverwriteNeedsTheFileAndCutsItToTheNewLength) {
    ScratchFolder folder;
    // Unlike Truncate, Overwrite does not make a missing file.
    EXPECT_EQ(files::replaceFile("missing", kNew, files::InPlace::Overwrite).error, ENOENT);
    EXPECT_FALSE(fs::exists("missing"));
    writeFile("file", kOld);
    // The second name forces a write in place, and reading through it shows that both names still
    // share one file.
    fs::create_hard_link("file", "twin");
    EXPECT_TRUE(files::replaceFile("file", kNew, files::InPlace::Overwrite));
    EXPECT_EQ(readFile("twin"), kNew) << "in place, cut to the new length";
}

TEST(ReplaceFile, EmptyPathIsRefusedAndMakesNothing) {
    ScratchFolder folder;
    for (files::InPlace mode : {files::InPlace::Truncate, files::InPlace::Overwrite})
        EXPECT_EQ(files::replaceFile("", kNew, mode).outcome, files::WriteResult::NotOpened);
    EXPECT_TRUE(namesIn(".").empty());
}

// bytes is the size of the buffer after the call, which is 0 for anything that could not be read.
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
    // Starts with seven bytes, so a size of 0 afterwards proves that the reader emptied the buffer
    // even when it failed.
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

// The limit itself still counts as readable, and one byte more does not. A missing file has an
// answer of its own, apart from files that exist but cannot be read. /dev/zero never comes to an
// end, so a reader waiting for the end of the file would not return.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SmallFileReader,
    testing::Values(ReadCase{"Missing", [] {}, files::ReadResult::Missing, 0},
                    ReadCase{"Empty", [] { writeFile("input", ""); }, files::ReadResult::Read, 0},
                    ReadCase{"AtTheLimit", [] { writeFile("input", std::string(files::kMaxReadBytes, 'a')); },
                             files::ReadResult::Read, files::kMaxReadBytes},
                    ReadCase{"OneByteOver", [] { writeFile("input", std::string(files::kMaxReadBytes + 1, 'a')); },
                             files::ReadResult::Unreadable, 0},
                    ReadCase{"Fifo", [] { mkfifo("input", 0666); }, files::ReadResult::Unreadable, 0},
                    ReadCase{"DevZero", [] { fs::create_symlink("/dev/zero", "input"); }, files::ReadResult::Unreadable,
                             0},
                    ReadCase{"Folder", [] { fs::create_directory("input"); }, files::ReadResult::Unreadable, 0}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

namespace {

// Shows a new frame first, because tracking draws its mark into the frame and a second search
// would meet it.
int track(FakeRig& rig, const char* file) {
    rig.show(twoColours(), 0, 0);
    return rig.tracker.CalculateColorBackground(file, 0, 40, 40, 2, 2, 10, 30);
}

// Gives (-1, -1) when no colour is found, which cannot be mistaken for a place in the picture.
cv::Point found(FakeRig& rig) {
    int x = -1, y = -1;
    if (rig.tracker.GetColorPosition(0, &x, &y) != 1) return {-1, -1};
    return {x, y};
}

const std::string kFourLines = "1 2 3 4 5 6\n7 8 9 10 11 12\n13 14 15 16 17 18\n19 20 21 22 23 24\n";

}  // namespace

TEST(HistogramFile, SaveAfterResetWritesTheCalibratedHistogram) {
    ScratchFolder folder;
    FakeRig rig;
    // none.xml does not exist. The call still returns 0 and makes slot 0, which CreateHistogram
    // needs.
    ASSERT_EQ(track(rig, "none.xml"), 0);
    ASSERT_EQ(rig.tracker.CreateHistogram(16, 60 - 16, 0), 0) << "on the blue square";
    const std::string blue = histogramFile({kBlueBin});

    // The reset must not take the calibrated histogram with it: it is saved once straight after
    // the reset and once after a capture at 40 by 30.
    VexaResetCapture(handleOf(rig.tracker));
    VexaSaveHistFile(handleOf(rig.tracker), "before-capture.xml", 0);
    EXPECT_EQ(readFile("before-capture.xml"), blue) << "before the next capture";
    ASSERT_EQ(rig.show(twoColours(), 40, 30), 1);
    VexaSaveHistFile(handleOf(rig.tracker), "after-capture.xml", 0);
    EXPECT_EQ(readFile("after-capture.xml"), blue) << "after the next capture, at another size";

    // Only the next tracking call makes the slot anew, with an empty histogram.
    ASSERT_EQ(rig.tracker.CalculateColorBackground("none.xml", 0, 40, 40, 2, 2, 10, 30), 0);
    VexaSaveHistFile(handleOf(rig.tracker), "after-tracking.xml", 0);
    EXPECT_EQ(readFile("after-tracking.xml"), histogramFile({}));
}

TEST(HistogramFile, FullDiskKeepsTheSavedCalibrationAndSaysSo) {
    ScratchFolder folder;
    FakeRig rig;
    ASSERT_EQ(track(rig, "none.xml"), 0);
    ASSERT_EQ(rig.tracker.CreateHistogram(16, 60 - 16, 0), 0);
    // Yellow on disk and blue in memory, so the content of the file tells later whether a save
    // went through.
    writeFile("slot.xml", histogramFile({kYellowBin}));
    testing::internal::CaptureStdout();
    {
        FileSizeLimit nearlyFull(100);
        rig.tracker.SaveHistFile("slot.xml", 0);
        rig.tracker.SaveHistFile("new.xml", 0);
    }
    // The messages end without a line break, so two failures run together in one line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR salvant fitxer slot.xmlERROR salvant fitxer new.xml");
    EXPECT_EQ(readFile("slot.xml"), histogramFile({kYellowBin})) << "the old calibration stays whole";
    EXPECT_EQ(namesIn("."), std::set<std::string>{"slot.xml"}) << "no new file, no temporary file";
    rig.tracker.SaveHistFile("slot.xml", 0);
    EXPECT_EQ(readFile("slot.xml"), histogramFile({kBlueBin})) << "room again";
}

// A real small file system that fills up; needs the right to mount.
TEST(HistogramFile, FullTinyFileSystemKeepsTheSavedCalibration) {
    ScratchFolder folder;
    fs::create_directory("disk");
    if (mount("vexa-test", "disk", "tmpfs", 0, "size=8k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Declared after the ScratchFolder and so destroyed first, also after a failed ASSERT: the
    // file system is detached before the folder is removed.
    struct Unmount {
        ~Unmount() { umount2("disk", MNT_DETACH); }
    } unmount;
    writeFile("disk/slot.xml", histogramFile({kYellowBin}));
    // 12 KiB asked of a file system of 8 KiB, so the filler cannot fit and uses up the room
    // instead.
    writeFile("disk/filler", std::string(12 * 1024, 'x'));  // takes what is left
    FakeRig rig;
    ASSERT_EQ(track(rig, "none.xml"), 0);
    ASSERT_EQ(rig.tracker.CreateHistogram(16, 60 - 16, 0), 0);
    testing::internal::CaptureStdout();
    rig.tracker.SaveHistFile("disk/slot.xml", 0);
    rig.tracker.SaveHistFile("disk/new.xml", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR salvant fitxer disk/slot.xmlERROR salvant fitxer disk/new.xml");
    EXPECT_EQ(readFile("disk/slot.xml"), histogramFile({kYellowBin}));
    EXPECT_EQ(namesIn("disk"), (std::set<std::string>{"filler", "slot.xml"}));
}

TEST(Parameters, SuperuserSaveKeepsTheOwnerAndARefusalNamesTheCallersPath) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
    ScratchFolder folder;
    ASSERT_EQ(chmod(".", 0755), 0);
    writeFile("params.txt", kFourLines);
    // Root saves a file that belongs to nobody. If the replacement stayed root's, the owner could
    // not save again.
    ASSERT_EQ(chown("params.txt", kNobody, kNogroup), 0);
    fs::create_symlink("params.txt", "link.txt");
    Tracker tracker;
    ASSERT_EQ(tracker.SaveParameters("params.txt", 1, 100, 200, 300, 400, 500, 600), 0);
    EXPECT_EQ(statusOf("params.txt").st_uid, kNobody);
    EXPECT_EQ(statusOf("params.txt").st_gid, kNogroup);
    EXPECT_EQ(readFile("params.txt"), "1 2 3 4 5 6\n100 200 300 400 500 600\n13 14 15 16 17 18\n19 20 21 22 23 24\n");

    // Lasts to the end of the test. It is destroyed before the ScratchFolder, which is then
    // removed by the original user.
    AsOrdinaryUser user;
    ASSERT_TRUE(user.ordinary());
    EXPECT_EQ(tracker.SaveParameters("params.txt", 0, 7, 7, 7, 7, 7, 7), 0) << "the owner's next save works";
    // As the owner, nobody may take the write permission from its own file.
    ASSERT_EQ(chmod("params.txt", 0444), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tracker.SaveParameters("link.txt", 0, 8, 8, 8, 8, 8, 8), -1);
    // The message has the path the caller gave, link.txt, and not the params.txt it leads to.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR opening file link.txt\n\n");
    // The first line is 12 bytes long and still holds the sevens, so the refused save with eights
    // changed nothing.
    EXPECT_EQ(readFile("params.txt").substr(0, 12), "7 7 7 7 7 7\n");
}

TEST(Parameters, FolderCannotBeOpenedForGettingEither) {
    ScratchFolder folder;
    fs::create_directory("params.txt");
    Tracker tracker;
    // Nine is not in the expected results of a read, so an output that was touched despite the
    // failure is noticed. On POSIX a folder can be opened for reading and fails at the read, which
    // must count as a failure too.
    int values[6] = {9, 9, 9, 9, 9, 9};
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        tracker.GetParameters("params.txt", 0, &values[0], &values[1], &values[2], &values[3], &values[4], &values[5]),
        -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR opening file params.txt\n\n");
    EXPECT_EQ(std::vector<int>(values, values + 6), std::vector<int>(6, 9)) << "the outputs are not written";
}

namespace {

enum class Input { Fifo, DevZero, Oversized };

struct ReaderCase {
    const char* name;
    Input input;
};

std::ostream& operator<<(std::ostream& out, const ReaderCase& c) { return out << c.name; }

// `valid` padded beyond the size limit with white space, which the formats allow.
void makeInput(Input input, const std::string& path, const std::string& valid) {
    // The oversized text is valid up to the padding, so its length is the one reason to refuse it.
    // The other two inputs do not use valid.
    switch (input) {
        case Input::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); break;
        case Input::DevZero: fs::create_symlink("/dev/zero", path); break;
        case Input::Oversized: writeFile(path, valid + std::string(files::kMaxReadBytes, ' ')); break;
    }
}

class EveryReader : public testing::TestWithParam<ReaderCase> {};

}  // namespace

// Puts the same bad input before three readers in turn: parameters, histogram and webcam settings.
// One Watchdog of 20 seconds covers them together.
TEST_P(EveryReader, AnswersAtOnceAsIfTheFileWereUnreadable) {
    const Input input = GetParam().input;
    ScratchFolder folder;
    Watchdog watchdog;

    makeInput(input, "params.txt", kFourLines);
    Tracker tracker;
    int values[6] = {9, 9, 9, 9, 9, 9};
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        tracker.GetParameters("params.txt", 0, &values[0], &values[1], &values[2], &values[3], &values[4], &values[5]),
        -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR opening file params.txt\n\n");
    EXPECT_EQ(values[0], 9);

    // The slot keeps the colour of the last file it could read.
    FakeRig rig;
    writeFile("slot.xml", histogramFile({kBlueBin}));
    ASSERT_EQ(track(rig, "slot.xml"), 0);
    ASSERT_EQ(found(rig), cv::Point(10, 10));
    // mkfifo and create_symlink fail on a name that is taken, so the good file has to go first.
    fs::remove("slot.xml");
    // The oversized file holds yellow, so a reader that accepted it would find (50, 30) instead of
    // (10, 10).
    makeInput(input, "slot.xml", histogramFile({kYellowBin}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(track(rig, "slot.xml"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(found(rig), cv::Point(10, 10)) << "still blue";

    makeInput(input, "WDM_camera_flipV.xml",
              "<?xml version=\"1.0\"?>\n<opencv_storage>\n<source>\"missing.avi\"</source>\n</opencv_storage>\n");
    Tracker video;
    testing::internal::CaptureStdout();
    EXPECT_EQ(video.InitializeWebcam(1, 0, 0), -1);
    // The text is not checked, but the capture has to be ended.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(video.cameraOpen, 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, EveryReader,
                         testing::Values(ReaderCase{"Fifo", Input::Fifo}, ReaderCase{"DevZero", Input::DevZero},
                                         ReaderCase{"Oversized", Input::Oversized}),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(OutputFiles, FifoWithoutAReaderNeverBlocksASave) {
    ScratchFolder folder;
    FakeRig rig;
    ASSERT_EQ(track(rig, "none.xml"), 0);
    ASSERT_EQ(rig.tracker.CreateHistogram(16, 60 - 16, 0), 0);
    // None of the three pipes has a reader, so an ordinary blocking open would hang each save.
    ASSERT_EQ(mkfifo("slot.xml", 0666), 0);
    ASSERT_EQ(mkfifo("frame.png", 0666), 0);
    ASSERT_EQ(mkfifo("params.txt", 0666), 0);
    Watchdog watchdog;
    testing::internal::CaptureStdout();
    VexaSaveHistFile(handleOf(rig.tracker), "slot.xml", 0);
    VexaSaveImageToFile(handleOf(rig.tracker), "frame.png", 0);
    EXPECT_EQ(VexaSaveParameters(handleOf(rig.tracker), "params.txt", 0, 1, 2, 3, 4, 5, 6), -1);
    // The histogram and the parameters report their failure; the image save in between prints
    // nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR salvant fitxer slot.xmlERROR opening file params.txt\n\n");
    // A save that renamed a new file over the name would have turned the pipe into a regular file.
    for (const char* name : {"slot.xml", "frame.png", "params.txt"})
        EXPECT_TRUE(fs::is_fifo(name)) << name << " is still the FIFO";
}
