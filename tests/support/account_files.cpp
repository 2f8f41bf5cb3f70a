#include "support/account_files.hpp"

#include "support/child_check.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace account_files {

namespace {

// What a child that could not make the accounts answers, ahead of the reason.
const std::string NOT_MADE = "accounts not made: ";

std::string with_entries(const std::string& file, const std::vector<std::string>& lines) {
    std::string text = sagrin::testing::read_file(file);
    if (!text.empty() && text.back() != '\n') text += '\n';
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

// Why the host already answers for a name or id of `accounts`, or "".
std::string taken(const Accounts& accounts) {
    for (const User& user : accounts.users) {
        if (::getpwuid(user.uid)) return "uid " + std::to_string(user.uid) + " is taken on this host";
        if (::getpwnam(user.name.c_str())) return "the account name " + user.name + " is taken on this host";
    }
    for (const Group& group : accounts.groups)
        if (::getgrgid(group.gid)) return "gid " + std::to_string(group.gid) + " is taken on this host";
    for (uid_t uid : accounts.unlisted)
        if (::getpwuid(uid)) return "uid " + std::to_string(uid) + " is taken on this host";
    return "";
}

// Why the account files, as the child now sees them, do not say what `accounts` declares, or "".
std::string differs(const Accounts& accounts) {
    for (const User& user : accounts.users) {
        const passwd* found = ::getpwuid(user.uid);
        if (!found || found->pw_name != user.name || found->pw_gid != user.gid)
            return "uid " + std::to_string(user.uid) + " does not look up as " + user.name;
    }
    for (const Group& group : accounts.groups) {
        const auto first = std::find_if(accounts.groups.begin(), accounts.groups.end(),
                                        [&](const Group& other) { return other.gid == group.gid; });
        const struct group* found = ::getgrgid(group.gid);
        if (!found || found->gr_name != first->name)
            return "gid " + std::to_string(group.gid) + " does not look up as " + first->name;
    }
    for (uid_t uid : accounts.unlisted)
        if (::getpwuid(uid)) return "uid " + std::to_string(uid) + " has an entry";
    return "";
}

std::string failed(const std::string& step) { return NOT_MADE + step + ": " + std::strerror(errno); }

}  // namespace

std::vector<gid_t> groups_of(const Accounts& accounts, const std::string& name, gid_t primary) {
    std::vector<gid_t> groups{primary};
    for (const Group& group : accounts.groups)
        if (std::count(group.members.begin(), group.members.end(), name) &&
            std::find(groups.begin(), groups.end(), group.gid) == groups.end())
            groups.push_back(group.gid);
    return groups;
}

bool become(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

Outcome run(const Accounts& accounts, const std::function<std::string()>& work) {
    if (::geteuid() != 0) return {"needs root to make accounts in a mount namespace of its own", ""};
    if (std::string why = taken(accounts); !why.empty()) return {why, ""};
    std::vector<std::string> users, groups;
    for (const User& user : accounts.users)
        users.push_back(user.name + ":x:" + std::to_string(user.uid) + ":" + std::to_string(user.gid) +
                        "::/nonexistent:/usr/sbin/nologin");
    for (const Group& group : accounts.groups)
        groups.push_back(group.name + ":x:" + std::to_string(group.gid) + ":" + joined(group.members));
    sagrin::testing::TempDir copies;
    // Readable by the accounts the work becomes: the mount shows these very files.
    const std::string passwd_copy = copies.write("passwd", with_entries("/etc/passwd", users)).string();
    const std::string group_copy = copies.write("group", with_entries("/etc/group", groups)).string();
    for (const std::string& copy : {passwd_copy, group_copy}) ::chmod(copy.c_str(), 0644);

    const std::string answer = child_check::run(
        [&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("making / private");
            if (::mount(passwd_copy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
                return failed("bind-mounting /etc/passwd");
            if (::mount(group_copy.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                return failed("bind-mounting /etc/group");
            if (std::string why = differs(accounts); !why.empty()) return NOT_MADE + why;
            return "";
        },
        work);
    const std::string refused = "failed: " + NOT_MADE;
    if (answer.rfind(refused, 0) == 0) return {answer.substr(refused.size()), ""};
    return {"", answer};
}

std::string grant_through_acl(const std::string& path, uid_t uid, unsigned bits) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return path + ": " + std::strerror(errno);
    // The kernel's form of the system.posix_acl_access attribute: a version, then entries
    // (tag, rights, id) sorted by tag, then id.
    enum : std::uint16_t { USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, MASK = 0x10, OTHER = 0x20 };
    constexpr std::uint32_t NO_ID = 0xffffffffu;
    const auto owner = static_cast<std::uint16_t>((info.st_mode >> 6) & 7);
    const auto group = static_cast<std::uint16_t>((info.st_mode >> 3) & 7);
    const auto others = static_cast<std::uint16_t>(info.st_mode & 7);
    const struct {
        std::uint16_t tag, rights;
        std::uint32_t id;
    } entries[] = {{USER_OBJ, owner, NO_ID},
                   {USER, static_cast<std::uint16_t>(bits), uid},
                   {GROUP_OBJ, group, NO_ID},
                   {MASK, static_cast<std::uint16_t>(group | bits), NO_ID},
                   {OTHER, others, NO_ID}};
    std::string value;
    auto put = [&](auto number) {
        for (std::size_t byte = 0; byte < sizeof number; ++byte) value += static_cast<char>((number >> (8 * byte)) & 0xff);
    };
    put(std::uint32_t{2});
    for (const auto& entry : entries) {
        put(entry.tag);
        put(entry.rights);
        put(entry.id);
    }
    if (::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) != 0)
        return "cannot give " + path + " an ACL: " + std::strerror(errno);
    return "";
}

}  // namespace account_files
