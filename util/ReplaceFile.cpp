#include "ReplaceFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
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

// A name beside `target` that no earlier save will have left behind: hidden, short whatever the
// target's name, and random, so leftovers of a crashed save never block the next one.
std::string siblingName(const std::string& target, std::mt19937_64& random) {
    std::size_t slash = target.find_last_of('/');
#ifdef _WIN32
    const std::size_t backslash = target.find_last_of("\\:");
    if (backslash != std::string::npos && (slash == std::string::npos || backslash > slash)) slash = backslash;
#endif
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string base = target.substr(start, 32);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
    return target.substr(0, start) + "." + base + suffix;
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
    std::mt19937_64 random(seed());
    std::string name;
    Descriptor sibling;
    for (int attempt = 0; attempt < 100 && sibling.get() < 0; ++attempt) {
        name = siblingName(target, random);
        sibling.reset(openFile(name, Open::CreateNew));
        if (sibling.get() < 0 && errno != EEXIST) break;
    }
    if (sibling.get() < 0) {
        const int error = errno;
        if (cannotCreateHere(error)) return false;
        result = {WriteResult::NotWritten, error};
        return true;
    }
    if (original && !keepOwnerAndMode(sibling.get(), *original)) {
        sibling.close();
        removeFile(name);
        return false;
    }
    int error = 0;
    if (!writeAll(sibling.get(), bytes) || !flushToDisk(sibling.get())) error = errno;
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
        WriteResult result;
        if (replaceWhole(target, bytes, existing.get() < 0 ? nullptr : &info, result)) return result;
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
