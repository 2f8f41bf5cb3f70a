#pragma once
// Permission-denied paths cannot be shown to root, and CI runs the tests as root: such a check
// runs in a forked child that has become the "nobody" account when the test runs as root.

#include "support/child_check.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <grp.h>
#include <unistd.h>

namespace unprivileged {

constexpr uid_t NOBODY = 65534;
// An account that is neither root, nor the test's own, nor nobody: someone else.
constexpr uid_t STRANGER = 54321;

// A symbolic link at `link` to `target`, given to `owner`. False, with nothing made, when the
// test may not give a link away (it does not run as root).
inline bool make_link_owned_by(const std::filesystem::path& target, const std::filesystem::path& link, uid_t owner) {
    if (::geteuid() != 0) return false;
    std::filesystem::create_symlink(target, link);
    return ::lchown(link.c_str(), owner, owner) == 0;
}

// What `work` returns, computed in a forked child so that what it changes in the process
// (rights, signal state, namespaces) stays there; "failed: ..." when it threw.
inline std::string in_child(const std::function<std::string()>& work) {
    return child_check::run([] { return std::string(); }, work);
}

// What `work` returns, computed in a forked child without root's rights (as nobody when the
// test runs as root, as the test's own account otherwise); "failed: ..." when it threw or the
// child could not drop its rights.
inline std::string run(const std::function<std::string()>& work) {
    return child_check::run(
        []() -> std::string {
            if (::geteuid() != 0) return "";
            if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
                return "cannot become nobody";
            return "";
        },
        work);
}

// What `work` returns, computed in a forked child that has become `uid` with the group `gid` and
// the further groups `groups` (as root), or that is the test's own account already.
inline std::string run_as(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<std::string()>& work) {
    return child_check::run(
        [&]() -> std::string {
            if (::geteuid() == uid) return "";
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                return "cannot become uid " + std::to_string(uid);
            return "";
        },
        work);
}

}  // namespace unprivileged
