/*
 * Makes a test's declared users and groups visible to one forked child, and checks that the child
 * really sees them. The constructor writes copies of the host's /etc/passwd and /etc/group, with
 * the new entries appended, into a temporary folder. enter() then bind-mounts those copies in a
 * private mount namespace. taken() rejects ids or names the host already resolves before anything
 * is made, and differs() confirms the lookups afterwards, inside the child. run() ties these steps
 * together through child_check::run and separates a refusal during set-up from the answer that the
 * work itself gives.
 */
#include "support/account_files.hpp"

#include "support/child_check.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace account_files {

namespace {

// What a child that could not make the accounts answers, ahead of the reason.
const std::string NOT_MADE = "accounts not made: ";

std::string with_entries(const std::string& file, const std::vector<std::string>& lines) {
    std::string text = sagrin::testing::read_file(file);
    // A host file whose last line lacks a newline would otherwise have the first added entry glued
    // onto that line.
    if (!text.empty() && text.back() != '\n') text += '\n';
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    // Comma-separated with no leading comma: {"a","b"} gives "a,b", and an empty list gives "", an
    // entry with no members.
    for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

// Why the host already answers for a name or id of `accounts`, or "".
std::string taken(const Accounts& accounts) {
    for (const User& user : accounts.users) {
        // Checked against the host before any mount, so a lookup that already succeeds can never
        // pass later for the added entry.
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
        // A gid may be declared more than once, and only one name can come back for it, so the
        // expected name is the first declared group with that gid.
        const auto first = std::find_if(accounts.groups.begin(), accounts.groups.end(),
                                        [&](const Group& other) { return other.gid == group.gid; });
        const struct group* found = ::getgrgid(group.gid);
        if (!found || found->gr_name != first->name)
            return "gid " + std::to_string(group.gid) + " does not look up as " + first->name;
    }
    // Unlisted ids must still resolve to nothing, even with the copies mounted.
    for (uid_t uid : accounts.unlisted)
        if (::getpwuid(uid)) return "uid " + std::to_string(uid) + " has an entry";
    return "";
}

// Reads errno, so it must be called straight after the failing step.
std::string failed(const std::string& step) { return NOT_MADE + step + ": " + std::strerror(errno); }

}  // namespace

std::vector<gid_t> groups_of(const Accounts& accounts, const std::string& name, gid_t primary) {
    // The primary group comes first, and duplicates are skipped, so a listing group whose gid
    // equals `primary` adds nothing.
    std::vector<gid_t> groups{primary};
    for (const Group& group : accounts.groups)
        if (std::count(group.members.begin(), group.members.end(), name) &&
            std::find(groups.begin(), groups.end(), group.gid) == groups.end())
            groups.push_back(group.gid);
    return groups;
}

bool become(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
    // setgroups and setgid need the privilege that setuid gives up, so the user id changes last.
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

AccountFiles::AccountFiles(const std::vector<User>& users, const std::vector<Group>& groups)
    : declared_{users, groups, {}} {
    std::vector<std::string> user_lines, group_lines;
    for (const User& user : users)
        user_lines.push_back(user.name + ":x:" + std::to_string(user.uid) + ":" + std::to_string(user.gid) +
                             "::/nonexistent:/usr/sbin/nologin");
    for (const Group& group : groups)
        group_lines.push_back(group.name + ":x:" + std::to_string(group.gid) + ":" + joined(group.members));
    passwd_ = folder_.write("passwd", with_entries("/etc/passwd", user_lines)).string();
    group_ = folder_.write("group", with_entries("/etc/group", group_lines)).string();
    // Readable by the accounts a test becomes: the mounts show these very files.
    for (const std::string& copy : {passwd_, group_}) ::chmod(copy.c_str(), 0644);
}

bool AccountFiles::enter() const {
    // Making the whole tree private first keeps the bind mounts inside this namespace.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(passwd_.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(group_.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

std::string AccountFiles::unavailable() const {
    if (::geteuid() != 0) return "needs root to mount account files of its own";
    if (std::string why = taken(declared_); !why.empty()) return why;
    // The mount and the lookups happen in a forked child, leaving this process's mounts untouched.
    return child_check::run([] { return std::string(); }, [this] {
        if (!enter()) return "cannot mount account files of its own: " + std::string(std::strerror(errno));
        return differs(declared_);
    });
}

Outcome run(const Accounts& accounts, const std::function<std::string()>& work) {
    if (::geteuid() != 0) return {"needs root to make accounts in a mount namespace of its own", ""};
    if (std::string why = taken(accounts); !why.empty()) return {why, ""};
    const AccountFiles files(accounts.users, accounts.groups);
    const std::string answer = child_check::run(
        [&]() -> std::string {
            if (!files.enter()) return failed("mounting the account files");
            if (std::string why = differs(accounts); !why.empty()) return NOT_MADE + why;
            return "";
        },
        work);
    const std::string refused = "failed: " + NOT_MADE;
    // "failed: accounts not made: mounting the account files: <reason>" becomes skipped as
    // "mounting the account files: <reason>". Any other answer, including a failure of `work`
    // itself, is passed back as the answer.
    if (answer.rfind(refused, 0) == 0) return {answer.substr(refused.size()), ""};
    return {"", answer};
}

}  // namespace account_files
