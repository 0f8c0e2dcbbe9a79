// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How the library and the wizard read and write the small files their users name. Shared as a
// static helper; the two deliverables never call each other.
namespace files {

// How a file that cannot be replaced whole is written where it is.
enum class InPlace {
    Truncate,   // created when missing, cut to nothing, then written
    Overwrite,  // must exist; written from its start, then cut to the new length
};

struct WriteResult {
    enum Outcome { Written, NotOpened, NotWritten };
    Outcome outcome = Written;
    int error = 0;  // the errno value of the failure
    explicit operator bool() const { return outcome == Written; }
};

// Gives the file at `path` exactly `bytes`, so that a reader sees the old content or the new one:
// - a regular file, missing or with one link, in a folder the process can write, whose owner,
//   group and mode a new file can take: a fresh file with a unique name beside it is written,
//   flushed to disk and renamed over it, and removed again on any failure;
// - a symbolic link: its final target is replaced that way, in the target's folder;
// - otherwise (folder not writable, several links, an owner that cannot be restored, a device,
//   a FIFO or another non-regular file): written in place as `inPlace` says.
// NotOpened when the file may not be written or cannot be opened (an existing file is always
// opened for writing first, so permissions refuse exactly as a plain open would; a FIFO without
// a reader is refused rather than waited for); NotWritten when writing failed, in which case a
// file replaced whole keeps its old content.
WriteResult replaceFile(const std::string& path, std::string_view bytes, InPlace inPlace);

// The line end of the text files the library and the wizard make: Windows' own is CR LF.
#ifdef _WIN32
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// Far above any histogram, parameters or settings file, far below what would hurt if read at
// every frame.
constexpr std::size_t kMaxReadBytes = 1 << 20;

enum class ReadResult { Read, Missing, Unreadable };

// The whole of a regular file of at most `limit` bytes, into `bytes`, whose memory is reused.
// Never waits: a FIFO, a device, a folder or a larger file is Unreadable at once.
ReadResult readSmallFile(const char* path, std::vector<char>& bytes, std::size_t limit = kMaxReadBytes);

// As readSmallFile, but the file must open for reading and writing, as one about to be updated;
// a device or FIFO opens and gives no bytes (it is written, never read).
ReadResult readForUpdate(const char* path, std::vector<char>& bytes, std::size_t limit = kMaxReadBytes);

}  // namespace files
