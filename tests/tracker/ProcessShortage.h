// SPDX-License-Identifier: MIT
#pragma once

// Memory running out anywhere in the process: the test program that links
// ProcessShortage.cpp replaces malloc and its relatives (operator new and every
// C library allocates through them), counts the allocations of every thread
// while counting is on, and fails one of them as a machine out of memory does.
// Each case runs in a child process of its own, so that an abort or a hang is
// seen from outside and the next case starts clean. Linux only.

#include <functional>
#include <string>
#include <vector>

namespace vexa::test::shortage {

// Counts every allocation of the process from now on, from 0, or only those
// of threads other than the caller's; the failAt-th one fails (0: none fails).
// Counting is on until pause().
void start(long failAt, bool otherThreadsOnly = false);
void pause();
void resume();

struct Tally {
    long taken = 0;                // allocations counted
    bool failed = false;           // the failAt-th one came and failed
    bool failedElsewhere = false;  // it came on a thread other than start()'s
    long elsewhere = 0;            // allocations counted on other threads
};
Tally tally();

// The threads of this process.
int threads();

struct ChildEnd {
    // Finished: the job returned; Exited: the child ended before that, with an exit status.
    enum Kind { Finished, Exited, Crashed, TimedOut };
    Kind kind = Finished;
    std::string message;  // what the job returned; what ended the child otherwise
};

// Runs job(0) .. job(count - 1), each in a forked child, up to atOnce at a time,
// and hands back what each returned; a child that has not ended after
// `seconds` is killed. The caller must have one thread:
// a child of a process with more has only the forking thread, and libraries
// that started the others may wait for them forever.
std::vector<ChildEnd> inChildren(int count, int atOnce, int seconds, const std::function<std::string(int)>& job);

// How many jobs to run at once on this machine.
int childrenAtOnce();

}  // namespace vexa::test::shortage
