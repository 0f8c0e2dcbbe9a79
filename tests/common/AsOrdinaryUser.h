// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>
#ifndef _WIN32
#include <sys/types.h>
#include <unistd.h>
#endif

// Permissions do not bind the superuser: while this lives, a test run as root
// acts as the unprivileged user nobody, so refusals by permission still happen.
// Windows has no such switch (and Wine as root ignores read-only files), so the
// tests that need it are POSIX-only.
class AsOrdinaryUser {
public:
#ifdef _WIN32
    AsOrdinaryUser() = default;
    bool ordinary() const { return false; }
#else
    // The group too, so that files made meanwhile belong to nobody:nogroup as an ordinary user's would.
    AsOrdinaryUser() : dropped_(geteuid() == 0 && drop()) {}
    ~AsOrdinaryUser() {
        if (dropped_ && (seteuid(0) != 0 || setegid(0) != 0)) std::abort();
    }
    bool ordinary() const { return geteuid() != 0; }
#endif
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

private:
#ifndef _WIN32
    static bool drop() {
        if (setegid(kNogroup) != 0) return false;
        if (seteuid(kNobody) == 0) return true;
        if (setegid(0) != 0) std::abort();
        return false;
    }

    static constexpr uid_t kNobody = 65534;
    static constexpr gid_t kNogroup = 65534;
    bool dropped_;
#endif
};
