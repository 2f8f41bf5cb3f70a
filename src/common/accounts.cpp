#include "common/accounts.hpp"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace sagrin {

namespace {

// Past this a database that keeps asking for more room is taken as failing.
constexpr std::size_t LARGEST_BUFFER = std::size_t{1} << 24;

// The codes getpwuid_r and getgrgid_r may give for an id the database does not know.
bool is_not_found(int code) { return code == 0 || code == ENOENT || code == ESRCH || code == EBADF || code == EPERM; }

// Runs a getpwuid_r/getgrgid_r style lookup with a buffer that grows until the entry fits;
// false when the database has no entry.
template <typename Entry, typename Id>
bool lookup(int (*reentrant)(Id, Entry*, char*, std::size_t, Entry**), int size_hint, Id id, Entry& entry,
            std::vector<char>& buffer, const char* database) {
    const long suggested = ::sysconf(size_hint);
    buffer.resize(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        Entry* found = nullptr;
        int code = reentrant(id, &entry, buffer.data(), buffer.size(), &found);
        if (code == ERANGE && buffer.size() < LARGEST_BUFFER) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (found) return true;
        if (is_not_found(code)) return false;
        throw std::system_error(code, std::generic_category(),
                                std::string(database) + " lookup of id " + std::to_string(id));
    }
}

}  // namespace

std::optional<UserEntry> find_user(uid_t uid) {
    passwd entry{};
    std::vector<char> buffer;
    if (!lookup(&::getpwuid_r, _SC_GETPW_R_SIZE_MAX, uid, entry, buffer, "user")) return std::nullopt;
    return UserEntry{entry.pw_name, entry.pw_dir, entry.pw_gid};
}

std::optional<std::string> find_group_name(gid_t gid) {
    group entry{};
    std::vector<char> buffer;
    if (!lookup(&::getgrgid_r, _SC_GETGR_R_SIZE_MAX, gid, entry, buffer, "group")) return std::nullopt;
    return std::string(entry.gr_name);
}

std::optional<std::vector<std::string>> find_group_members(gid_t gid) {
    group entry{};
    std::vector<char> buffer;
    if (!lookup(&::getgrgid_r, _SC_GETGR_R_SIZE_MAX, gid, entry, buffer, "group")) return std::nullopt;
    std::vector<std::string> members;
    for (char** member = entry.gr_mem; member && *member; ++member) members.emplace_back(*member);
    return members;
}

std::vector<gid_t> find_groups(const UserEntry& user) {
    std::vector<gid_t> groups(32);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(user.name.c_str(), user.group, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        if (static_cast<std::size_t>(count) <= groups.size()) groups.resize(groups.size() * 2);
        else groups.resize(static_cast<std::size_t>(count));
        if (groups.size() > LARGEST_BUFFER) return {user.group};
    }
}

std::vector<uid_t> accounts_with_primary_group(gid_t gid) {
    std::vector<uid_t> found;
    std::vector<char> buffer(16384);
    ::setpwent();
    for (;;) {
        passwd entry{};
        passwd* next = nullptr;
        const int code = ::getpwent_r(&entry, buffer.data(), buffer.size(), &next);
        if (code == ERANGE && buffer.size() < LARGEST_BUFFER) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (code != 0 || !next) {
            ::endpwent();
            if (code == 0 || code == ENOENT) return found;
            throw std::system_error(code, std::generic_category(), "user database listing");
        }
        if (entry.pw_gid == gid) found.push_back(entry.pw_uid);
    }
}

bool detail::is_group_of_one(gid_t gid, uid_t uid, const std::optional<UserEntry>& user,
                             const std::vector<std::string>& listed, const std::vector<uid_t>& primary) {
    if (!user) return false;
    const bool listed_alone = std::all_of(listed.begin(), listed.end(), [&](const std::string& name) { return name == user->name; });
    const bool primary_alone = std::all_of(primary.begin(), primary.end(), [&](uid_t other) { return other == uid; });
    const bool member = user->group == gid || !listed.empty();
    return member && listed_alone && primary_alone;
}

bool is_group_of_one(gid_t gid, uid_t uid) {
    try {
        const std::optional<std::vector<std::string>> listed = find_group_members(gid);
        if (!listed) return false;
        return detail::is_group_of_one(gid, uid, find_user(uid), *listed, accounts_with_primary_group(gid));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace sagrin
