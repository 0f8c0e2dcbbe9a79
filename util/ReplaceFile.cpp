// SPDX-License-Identifier: MIT
#include "ReplaceFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files {

namespace {

// What a replacement has to keep of the file it replaces.
struct Info {
    bool regular = false;
    unsigned long links = 1;
    unsigned long long size = 0;
    unsigned long owner = 0;
    unsigned long group = 0;
    unsigned mode = 0;
};

enum class Open { Read, Update, Write, CreateWrite, CreateNew };

// Where the temporary files of one target live and how their names begin; each name ends in 16
// lowercase hexadecimal digits.
struct Siblings {
    std::string folder;  // "." when the target names none
    std::string start;   // the path of every sibling up to its digits
    std::size_t nameAt;  // where the file name begins in `start`
};

bool isSiblingName(const char* name, std::string_view prefix) {
    const std::size_t length = std::strlen(name);
    if (length != prefix.size() + 16 || std::string_view(name, prefix.size()) != prefix) return false;
    for (const char* digit = name + prefix.size(); *digit; ++digit)
        if (!((*digit >= '0' && *digit <= '9') || (*digit >= 'a' && *digit <= 'f'))) return false;
    return true;
}

// How much older than a save's own temporary (both times from the file system's clock) a sibling
// must be before that save removes it. kShownGoneSeconds when its saver is known to be gone (the
// file is unlocked on POSIX; on Windows a file still open cannot be deleted): it covers the moments
// a live saver cannot show itself, between creating and locking its file on POSIX, between closing
// and renaming it on Windows, and timestamps kept to 2 seconds (FAT). kNotShownSeconds on file
// systems without locks, where only the age tells: longer than a live save's slowest flush.
constexpr long long kShownGoneSeconds = 3;
constexpr long long kNotShownSeconds = 10 * 60;

// Everything that differs between systems is in this block; the rest of the file is the rule.
// Each call sets errno when it fails.
#ifdef _WIN32

int openFile(const std::string& path, Open how) {
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (how) {
        case Open::Read: flags |= _O_RDONLY; break;
        case Open::Update: flags |= _O_RDWR; break;
        case Open::Write: flags |= _O_WRONLY; break;
        case Open::CreateWrite: flags |= _O_WRONLY | _O_CREAT; break;
        case Open::CreateNew: flags |= _O_WRONLY | _O_CREAT | _O_EXCL; break;
    }
    return _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
}

bool infoOf(int fd, Info& info) {
    struct _stat64 status;
    if (_fstat64(fd, &status) != 0) return false;
    info.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
    info.links = status.st_nlink > 0 ? status.st_nlink : 1;
    info.size = static_cast<unsigned long long>(status.st_size);
    return true;
}

long readSome(int fd, char* into, std::size_t size) {
    return _read(fd, into, static_cast<unsigned>(size < (1u << 30) ? size : (1u << 30)));
}

long writeSome(int fd, const char* from, std::size_t size) {
    return _write(fd, from, static_cast<unsigned>(size < (1u << 30) ? size : (1u << 30)));
}

bool flushToDisk(int fd) { return _commit(fd) == 0; }
bool cutTo(int fd, unsigned long long size) { return _chsize_s(fd, static_cast<long long>(size)) == 0; }
int closeFile(int fd) { return _close(fd); }
void removeFile(const std::string& path) { _unlink(path.c_str()); }

// Owner and mode stay with the folder's defaults; a file opened for writing is not read-only.
bool keepOwnerAndMode(int, const Info&) { return true; }

bool moveOver(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    errno = EACCES;
    return false;
}

bool cannotCreateHere(int error) { return error == EACCES || error == EPERM || error == EROFS || error == ENOENT; }

// While a live saver holds its file open, Windows refuses to delete it (the runtime's open shares
// no deletion), so an open file needs no lock of its own.
int holdLock(int) { return -1; }
void lockAsSaver(int) {}

void removeAbandoned(const Siblings& siblings, const std::string& own, int ownFd) {
    FILETIME written;
    const HANDLE mine = reinterpret_cast<HANDLE>(_get_osfhandle(ownFd));
    if (mine == INVALID_HANDLE_VALUE || !GetFileTime(mine, nullptr, nullptr, &written)) return;
    const auto ticks = [](const FILETIME& time) {
        return static_cast<long long>(static_cast<unsigned long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
    };
    const long long before = ticks(written) - kShownGoneSeconds * 10000000LL;
    char pattern[MAX_PATH + 2];
    char path[2 * MAX_PATH + 2];
    if (siblings.start.size() + 1 >= sizeof pattern) return;
    std::memcpy(pattern, siblings.start.c_str(), siblings.start.size());
    std::memcpy(pattern + siblings.start.size(), "*", 2);
    const std::string_view prefix = std::string_view(siblings.start).substr(siblings.nameAt);
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!isSiblingName(found.cFileName, prefix) ||
            own.compare(siblings.nameAt, std::string::npos, found.cFileName) == 0)
            continue;
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
            continue;
        if (ticks(found.ftLastWriteTime) > before) continue;
        const std::size_t length = std::strlen(found.cFileName);
        if (siblings.nameAt + length + 1 > sizeof path) continue;
        std::memcpy(path, siblings.start.c_str(), siblings.nameAt);
        std::memcpy(path + siblings.nameAt, found.cFileName, length + 1);
        DeleteFileA(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

#else

int openFile(const std::string& path, Open how) {
    // Never waits: a FIFO opens at once (or, for writing without a reader, fails with ENXIO).
    int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    switch (how) {
        case Open::Read: flags |= O_RDONLY; break;
        case Open::Update: flags |= O_RDWR; break;
        case Open::Write: flags |= O_WRONLY; break;
        case Open::CreateWrite: flags |= O_WRONLY | O_CREAT; break;
        case Open::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    }
    int fd;
    do fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool infoOf(int fd, Info& info) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    info.regular = S_ISREG(status.st_mode);
    info.links = static_cast<unsigned long>(status.st_nlink);
    info.size = static_cast<unsigned long long>(status.st_size);
    info.owner = status.st_uid;
    info.group = status.st_gid;
    info.mode = status.st_mode & 07777;
    return true;
}

long readSome(int fd, char* into, std::size_t size) {
    ssize_t got;
    do got = ::read(fd, into, size);
    while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

long writeSome(int fd, const char* from, std::size_t size) {
    ssize_t put;
    do put = ::write(fd, from, size);
    while (put < 0 && errno == EINTR);
    return static_cast<long>(put);
}

bool flushToDisk(int fd) { return ::fsync(fd) == 0; }
bool cutTo(int fd, unsigned long long size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }
int closeFile(int fd) { return ::close(fd); }
void removeFile(const std::string& path) { ::unlink(path.c_str()); }

// The new file takes the old one's owner, group and mode, or the replacement is not made: a
// superuser's save must not take a user's file away from them, and a user cannot give a file away.
bool keepOwnerAndMode(int fd, const Info& original) {
    Info made;
    if (!infoOf(fd, made)) return false;
    if ((made.owner != original.owner || made.group != original.group) &&
        ::fchown(fd, static_cast<uid_t>(original.owner), static_cast<gid_t>(original.group)) != 0)
        return false;
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, static_cast<mode_t>(original.mode)) != 0 || !infoOf(fd, made)) return false;
    // The system may quietly drop a bit (set-group-id for a group the process is not in).
    return made.owner == original.owner && made.group == original.group && made.mode == original.mode;
}

bool moveOver(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

// The folder takes no new file: the file itself may still be writable.
bool cannotCreateHere(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENOENT || error == ENOTDIR;
}

// A saver holds an exclusive lock on its temporary file from just after creating it until it has
// renamed it, through a second descriptor of the same open file, since the first is closed before
// the rename to see the write's last error. The system drops the lock when the saver dies.
void lockAsSaver(int fd) { ::flock(fd, LOCK_EX | LOCK_NB); }
int holdLock(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Removes the siblings of earlier saves of this target whose savers are gone: regular files with
// one link, of this user (the superuser's may have any owner: they take the owner of the file they
// replace), unlocked, and old enough (kShownGoneSeconds). Works through the folder's descriptor,
// so a name changed between the checks and the removal is seen; allocates nothing, and any
// failure only leaves a sibling where it is.
void removeAbandoned(const Siblings& siblings, const std::string& own, int ownFd) {
    struct stat mine {};
    if (::fstat(ownFd, &mine) != 0) return;
    const int folder = ::open(siblings.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (folder < 0) return;
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return;
    }
    const std::string_view prefix = std::string_view(siblings.start).substr(siblings.nameAt);
    const uid_t user = ::geteuid();
    const auto same = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    };
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (!isSiblingName(name, prefix) || own.compare(siblings.nameAt, std::string::npos, name) == 0) continue;
        struct stat seen {};
        if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(seen.st_mode) || seen.st_nlink != 1 || (user != 0 && seen.st_uid != user)) continue;
        const long long age = static_cast<long long>(mine.st_mtime) - static_cast<long long>(seen.st_mtime);
        if (age < kShownGoneSeconds) continue;
        int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            fd = ::openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        bool gone = ::fstat(fd, &opened) == 0 && same(opened, seen);
        if (gone && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            gone = errno != EWOULDBLOCK && errno != EINTR && age >= kNotShownSeconds;
        struct stat now {};
        if (gone && ::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same(now, seen))
            ::unlinkat(folder, name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

#endif

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) closeFile(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) closeFile(fd_);
        fd_ = fd;
    }
    // A write may show its failure only at the close.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return closeFile(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const long put = writeSome(fd, bytes.data(), bytes.size());
        if (put < 0) return false;
        if (put == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// The file a chain of symbolic links ends at; a missing end is where the file will be made.
std::string finalTarget(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path at(path);
    // The system's own limit of links in a row; a longer chain fails when opened.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(at, error)) || error) break;
        const fs::path next = fs::read_symlink(at, error);
        if (error) break;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at.string();
}

// The hidden names beside `target` that its saves write to: short whatever the target's name, and
// random, so leftovers of a crashed save never block the next one. A long name keeps its first 24
// bytes and a hash of the whole, so that two long names that start alike have siblings of their own.
Siblings siblingsOf(const std::string& target) {
    std::size_t slash = target.find_last_of('/');
#ifdef _WIN32
    const std::size_t backslash = target.find_last_of("\\:");
    if (backslash != std::string::npos && (slash == std::string::npos || backslash > slash)) slash = backslash;
#endif
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view name = std::string_view(target).substr(nameAt);
    std::string base(name);
    if (name.size() > 32) {
        std::uint32_t hash = 2166136261u;
        for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        char tail[16];
        std::snprintf(tail, sizeof tail, "~%08x", static_cast<unsigned>(hash));
        base = std::string(name.substr(0, 24)) + tail;
    }
    return {nameAt == 0 ? std::string(".") : target.substr(0, nameAt), target.substr(0, nameAt) + "." + base + ".",
            nameAt};
}

std::string siblingName(const Siblings& siblings, std::mt19937_64& random) {
    char digits[20];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
    return siblings.start + digits;
}

unsigned long long seed() {
    unsigned long long value =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        value ^= static_cast<unsigned long long>(device()) << 32 | device();
    } catch (const std::exception&) {
        // The clock alone: names still differ from call to call.
    }
    return value;
}

// True when the outcome is final; false when this file cannot be replaced whole and is to be
// written in place instead.
bool replaceWhole(const std::string& target, std::string_view bytes, const Info* original, WriteResult& result) {
    const Siblings siblings = siblingsOf(target);
    std::mt19937_64 random(seed());
    std::string name;
    Descriptor sibling;
    for (int attempt = 0; attempt < 100 && sibling.get() < 0; ++attempt) {
        name = siblingName(siblings, random);
        sibling.reset(openFile(name, Open::CreateNew));
        if (sibling.get() < 0 && errno != EEXIST) break;
    }
    if (sibling.get() < 0) {
        const int error = errno;
        if (cannotCreateHere(error)) return false;
        result = {WriteResult::NotWritten, error};
        return true;
    }
    lockAsSaver(sibling.get());
    // Only when the file is there: a save under a new name (a picture per frame into a folder of
    // thousands) lists no folder, and a first save killed half-way is cleaned by the one after.
    if (original) removeAbandoned(siblings, name, sibling.get());
    if (original && !keepOwnerAndMode(sibling.get(), *original)) {
        sibling.close();
        removeFile(name);
        return false;
    }
    int error = 0;
    if (!writeAll(sibling.get(), bytes) || !flushToDisk(sibling.get())) error = errno;
    const Descriptor lock(holdLock(sibling.get()));
    if (!sibling.close() && error == 0) error = errno;
    if (error == 0 && !moveOver(name, target)) error = errno;
    if (error != 0) {
        removeFile(name);
        result = {WriteResult::NotWritten, error};
        return true;
    }
    result = {};
    return true;
}

WriteResult writeInPlace(Descriptor& file, const Info& info, std::string_view bytes, InPlace inPlace) {
    const auto failed = [] { return WriteResult{WriteResult::NotWritten, errno}; };
    // Devices and FIFOs have no length to cut.
    if (info.regular && inPlace == InPlace::Truncate && !cutTo(file.get(), 0)) return failed();
    if (!writeAll(file.get(), bytes)) return failed();
    if (info.regular) {
        if (inPlace == InPlace::Overwrite && !cutTo(file.get(), bytes.size())) return failed();
        if (!flushToDisk(file.get())) return failed();
    }
    if (!file.close()) return failed();
    return {};
}

}  // namespace

WriteResult replaceFile(const std::string& path, std::string_view bytes, InPlace inPlace) {
    if (path.empty()) return {WriteResult::NotOpened, ENOENT};
    const std::string target = finalTarget(path);
    // Opened first, as a plain write would open it: what the caller may not write is refused here.
    Descriptor existing(openFile(target, Open::Write));
    Info info;
    if (existing.get() < 0) {
        if (errno != ENOENT || inPlace == InPlace::Overwrite) return {WriteResult::NotOpened, errno};
    } else if (!infoOf(existing.get(), info)) {
        return {WriteResult::NotOpened, errno};
    }

    if (existing.get() < 0 || (info.regular && info.links == 1)) {
        const Info* original = existing.get() < 0 ? nullptr : &info;
#ifdef _WIN32
        // Windows moves nothing over a file that is open; it is opened again below if need be.
        existing.reset(-1);
#endif
        WriteResult result;
        if (replaceWhole(target, bytes, original, result)) return result;
    }
    if (existing.get() < 0) {
        existing.reset(openFile(target, Open::CreateWrite));
        if (existing.get() < 0 || !infoOf(existing.get(), info)) return {WriteResult::NotOpened, errno};
    }
    return writeInPlace(existing, info, bytes, inPlace);
}

namespace {

ReadResult readOpened(Descriptor& file, bool othersGiveNothing, std::vector<char>& bytes, std::size_t limit) {
    Info info;
    if (!infoOf(file.get(), info)) return ReadResult::Unreadable;
    if (!info.regular) return othersGiveNothing ? ReadResult::Read : ReadResult::Unreadable;
    if (info.size > limit) return ReadResult::Unreadable;
    // One byte more than the file had, so that a file grown since shows.
    std::size_t got = 0;
    bytes.resize(static_cast<std::size_t>(info.size) + 1);
    for (;;) {
        if (got == bytes.size()) {
            if (got > limit) break;
            bytes.resize(std::min(got * 2, limit + 1));
        }
        const long read = readSome(file.get(), bytes.data() + got, bytes.size() - got);
        if (read < 0) {
            bytes.clear();
            return ReadResult::Unreadable;
        }
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    if (got > limit) {
        bytes.clear();
        return ReadResult::Unreadable;
    }
    bytes.resize(got);
    return ReadResult::Read;
}

ReadResult openAndRead(const char* path, Open how, std::vector<char>& bytes, std::size_t limit) {
    bytes.clear();
    if (!path) return ReadResult::Missing;
    Descriptor file(openFile(path, how));
    if (file.get() < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Unreadable;
    return readOpened(file, how == Open::Update, bytes, limit);
}

}  // namespace

ReadResult readSmallFile(const char* path, std::vector<char>& bytes, std::size_t limit) {
    return openAndRead(path, Open::Read, bytes, limit);
}

ReadResult readForUpdate(const char* path, std::vector<char>& bytes, std::size_t limit) {
    return openAndRead(path, Open::Update, bytes, limit);
}

}  // namespace files
