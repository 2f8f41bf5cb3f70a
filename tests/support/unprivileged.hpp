#pragma once
// Permission-denied paths cannot be shown to root, and the tests usually run as root: such a
// check runs in a forked child that has become the "nobody" account.

#include "support/child_check.hpp"

#include <grp.h>

namespace unprivileged {

constexpr uid_t NOBODY = 65534;

// What `work` returns, computed without root's rights; "failed: ..." when it threw or the
// child could not drop its rights.
inline std::string run(const std::function<std::string()>& work) {
    if (::geteuid() != 0) return work();
    return child_check::run(
        [] {
            bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0;
            return std::string(dropped ? "" : "cannot become nobody");
        },
        work);
}

}  // namespace unprivileged
