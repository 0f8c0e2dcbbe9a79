// SPDX-License-Identifier: MIT
#include "ProcessShortage.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
// Stands between the test program and glibc's allocator: each replaced function asks grant()
// first, then passes the request on under glibc's own __libc_ name, so that no replacement calls
// itself. start() arms a counter held in atomics, which requests of several threads advance; the
// request whose number equals failAt is refused. pause() and resume() switch the counting, and
// tally() reads the result. inChildren() forks a process for each job, so the counters, a crash or
// a hang of one case stay out of the others.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* memory);
}

namespace vexa::test::shortage {

namespace {

// The switch that grant() reads first. start() sets it last, with release order, so a thread that
// reads true with acquire order also sees the settings stored before it.
std::atomic<bool> counting{false};
std::atomic<long> taken{0};
// Requests are numbered from 1, so 0 matches none of them.
std::atomic<long> failAt{0};
std::atomic<bool> failed{false};
std::atomic<bool> failedElsewhere{false};
std::atomic<long> elsewhere{0};
std::atomic<long> countingThread{0};
std::atomic<bool> othersOnly{false};

constexpr char kReturned = '\x04';

long threadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// Nothing here may allocate: it runs inside malloc.
bool grant() {
    // While counting is off, requests pass without touching the counters, so test set-up costs no
    // numbers.
    if (!counting.load(std::memory_order_acquire)) return true;
    const bool here = threadId() == countingThread.load(std::memory_order_relaxed);
    if (here && othersOnly.load(std::memory_order_relaxed)) return true;
    if (!here) elsewhere.fetch_add(1, std::memory_order_relaxed);
    // fetch_add hands back the old value, so adding 1 gives this request a number no other thread
    // gets. With failAt 3, the requests see 1, 2 and 3; the third goes on to fail and the fourth
    // is granted again.
    if (taken.fetch_add(1, std::memory_order_acq_rel) + 1 != failAt.load(std::memory_order_relaxed)) return true;
    failed.store(true);
    failedElsewhere.store(!here);
    errno = ENOMEM;
    return false;
}

}  // namespace

// Counting goes off before the counters are cleared, so that other threads do not count into a
// half-made setup, and on again only when every setting is in place.
void start(long failAtCount, bool otherThreadsOnly) {
    counting.store(false);
    othersOnly.store(otherThreadsOnly);
    taken.store(0);
    failAt.store(failAtCount);
    failed.store(false);
    failedElsewhere.store(false);
    elsewhere.store(0);
    countingThread.store(threadId());
    counting.store(true, std::memory_order_release);
}

// Leaves the counts as they are: after 5 counted requests, the first one after resume() is number
// 6.
void pause() { counting.store(false, std::memory_order_release); }
void resume() { counting.store(true, std::memory_order_release); }

Tally tally() { return {taken.load(), failed.load(), failedElsewhere.load(), elsewhere.load()}; }

// Linux lists each thread as an entry of this folder; "." and ".." are skipped. Gives 0 if the
// folder cannot be opened.
int threads() {
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(folder);
    }
    return count;
}

// A quarter of the cores, so 16 give 4. An unknown count is reported as 0 and gives 1.
int childrenAtOnce() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 4 ? static_cast<int>(cores / 4) : 1;
}

std::vector<ChildEnd> inChildren(int count, int atOnce, int seconds, const std::function<std::string(int)>& job) {
    struct Running {
        int index;
        pid_t pid;
        int pipe;
        std::string said;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<ChildEnd> ends(count);
    std::vector<Running> running;
    int next = 0;
    // Text still in stdio's buffers would be copied into each child, and a child that flushes
    // would print it again.
    std::fflush(nullptr);
    while (next < count || !running.empty()) {
        while (next < count && static_cast<int>(running.size()) < atOnce) {
            int pipeEnds[2];
            if (::pipe(pipeEnds) != 0) std::abort();
            const pid_t pid = ::fork();
            if (pid < 0) std::abort();
            if (pid == 0) {
                ::close(pipeEnds[0]);
                std::string message;
                try {
                    message = job(next);
                } catch (const std::exception& error) {
                    message = std::string("exception: ") + error.what();
                } catch (...) {
                    message = "exception";
                }
                // The last byte says that the job returned, and did not end the process.
                message += kReturned;
                // A pipe may take only part of the message, so writing goes on from where it
                // stopped.
                for (size_t at = 0; at < message.size();) {
                    const ssize_t wrote = ::write(pipeEnds[1], message.data() + at, message.size() - at);
                    if (wrote <= 0) break;
                    at += static_cast<size_t>(wrote);
                }
                ::_exit(0);
            }
            ::close(pipeEnds[1]);
            // Each child's time runs from its own start. The parent's write end is closed by now,
            // before the next fork, so no later child holds this pipe open.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            running.push_back({next, pid, pipeEnds[0], {}, deadline});
            ++next;
        }
        // Built in the order of running, so watched[i] belongs to running[i]. The poll lasts at
        // most 100 ms, so deadlines are checked even when no child speaks.
        std::vector<pollfd> watched;
        for (const Running& child : running) watched.push_back({child.pipe, POLLIN, 0});
        ::poll(watched.data(), watched.size(), 100);
        const auto now = std::chrono::steady_clock::now();
        // Going backwards, erasing entry i moves only entries already handled, and the lower
        // indexes still match watched.
        for (size_t i = running.size(); i-- > 0;) {
            Running& child = running[i];
            bool closed = false;
            if (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const ssize_t got = ::read(child.pipe, buffer, sizeof buffer);
                if (got > 0)
                    child.said.append(buffer, static_cast<size_t>(got));
                else
                    closed = true;
            }
            const bool late = now > child.deadline;
            if (!closed && !late) continue;
            if (late) ::kill(child.pid, SIGKILL);
            int status = 0;
            while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
            ChildEnd& end = ends[child.index];
            if (late) {
                end.kind = ChildEnd::TimedOut;
                end.message = "no end after " + std::to_string(seconds) + " s; " + child.said;
            } else if (WIFSIGNALED(status)) {
                end.kind = ChildEnd::Crashed;
                end.message = std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" +
                              strsignal(WTERMSIG(status)) + ")";
            } else if (WEXITSTATUS(status) != 0 || child.said.empty() || child.said.back() != kReturned) {
                // An exit status of 0 also comes here when the job ended the process itself, since
                // the end mark is then absent.
                end.kind = ChildEnd::Exited;
                end.message = "exit status " + std::to_string(WEXITSTATUS(status)) + " before the job returned";
            } else {
                end.message = child.said.substr(0, child.said.size() - 1);
            }
            ::close(child.pipe);
            running.erase(running.begin() + static_cast<long>(i));
        }
    }
    return ends;
}

}  // namespace vexa::test::shortage

using vexa::test::shortage::grant;

extern "C" {

void* malloc(size_t size) { return grant() ? __libc_malloc(size) : nullptr; }
void* calloc(size_t count, size_t size) { return grant() ? __libc_calloc(count, size) : nullptr; }
void* realloc(void* memory, size_t size) {
    // A size of 0 frees; only a request for memory can fail.
    if (size != 0 && !grant()) return nullptr;
    return __libc_realloc(memory, size);
}
void free(void* memory) { __libc_free(memory); }
void* memalign(size_t alignment, size_t size) { return grant() ? __libc_memalign(alignment, size) : nullptr; }
void* aligned_alloc(size_t alignment, size_t size) { return grant() ? __libc_memalign(alignment, size) : nullptr; }
// Reports failure by its return value. The alignment is checked before grant(), so a bad one uses
// up no number: 24 is a multiple of 8, but 24 & 23 is 16, so it is refused.
int posix_memalign(void** memory, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    if (!grant()) return ENOMEM;
    void* made = __libc_memalign(alignment, size);
    if (!made) return ENOMEM;
    *memory = made;
    return 0;
}
void* valloc(size_t size) { return grant() ? __libc_valloc(size) : nullptr; }
void* pvalloc(size_t size) { return grant() ? __libc_pvalloc(size) : nullptr; }

}  // extern "C"
