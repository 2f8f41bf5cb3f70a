#pragma once
// Permission-denied paths cannot be shown to root, and the tests usually run as root: such a
// check runs in a forked child that has become the "nobody" account.

#include "support/child_check.hpp"

#include <grp.h>

namespace unprivileged {

constexpr uid_t NOBODY = 65534;

// What `work` returns, computed in a forked child so that what it changes in the process
// (rights, signal state, namespaces) stays there; "failed: ..." when it threw.
inline std::string in_child(const std::function<std::string()>& work) {
    return child_check::run([] { return std::string(); }, work);
}

// What `work` returns, computed without root's rights; "failed: ..." when it threw or the
// child could not drop its rights.
inline std::string run(const std::function<std::string()>& work) {
    if (::geteuid() != 0) return work();
    return in_child([&work]() -> std::string {
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
            return "failed: cannot become nobody";
        return work();
    });
}

}  // namespace unprivileged
