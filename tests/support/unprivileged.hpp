#pragma once
// Permission-denied paths cannot be shown to root, and CI runs the tests as root: such a check
// runs in a forked child that has become the "nobody" account when the test runs as root.

#include "common/accounts.hpp"
#include "support/child_check.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <grp.h>
#include <pwd.h>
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

// Whether what the running account makes (its own group) is its alone to write through the
// group: never for root, whose group has other members.
inline bool group_is_own() { return ::geteuid() != 0 && sagrin::is_private_group(::getegid(), ::geteuid()); }

// An account other than root whose primary group has no other member, itself (a user-private
// group), with that group: the running account when it is not root, else the first such account
// in the database. nullopt when there is none.
inline std::optional<std::pair<uid_t, gid_t>> private_group_account() {
    if (::geteuid() != 0) {
        if (sagrin::is_private_group(::getegid(), ::geteuid())) return std::make_pair(::geteuid(), ::getegid());
        return std::nullopt;
    }
    std::optional<std::pair<uid_t, gid_t>> found;
    ::setpwent();
    std::vector<std::pair<uid_t, gid_t>> accounts;
    while (const passwd* entry = ::getpwent()) accounts.emplace_back(entry->pw_uid, entry->pw_gid);
    ::endpwent();
    for (const auto& [uid, gid] : accounts)
        if (uid != 0 && sagrin::is_private_group(gid, uid)) return std::make_pair(uid, gid);
    return std::nullopt;
}

// A group that is the primary group of more than one account, as a team's holds several.
inline std::optional<gid_t> shared_group() {
    std::map<gid_t, int> primary;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) ++primary[entry->pw_gid];
    ::endpwent();
    for (const auto& [gid, count] : primary)
        if (gid != 0 && count > 1) return gid;
    return std::nullopt;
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
