#pragma once

#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>

// Permissions do not bind the superuser: while this lives, a test run as root
// acts as the unprivileged user nobody, so refusals by permission still happen.
class AsOrdinaryUser {
public:
    AsOrdinaryUser() : dropped_(geteuid() == 0 && seteuid(kNobody) == 0) {}
    ~AsOrdinaryUser() {
        if (dropped_ && seteuid(0) != 0) std::abort();
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
    bool ordinary() const { return geteuid() != 0; }

private:
    static constexpr uid_t kNobody = 65534;
    bool dropped_;
};
