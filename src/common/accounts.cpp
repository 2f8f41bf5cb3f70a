/*
 * Looks up users and groups in the system account databases with the reentrant calls, and decides
 * whether a group is a user's private group. lookup and list_database double their buffers on
 * ERANGE up to a 16 MiB limit. find_user, find_group_name and find_groups wrap single lookups,
 * while gather_group_facts walks the whole passwd and group listings. is_private_group judges
 * those facts and caches each (gid, uid) answer under a mutex until detail::forget_group_facts
 * clears the cache.
 */
#include "common/accounts.hpp"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <map>
#include <mutex>
#include <utility>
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
    // sysconf gives -1 when it has no suggestion, so the first buffer is 1024 bytes.
    buffer.resize(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        Entry* found = nullptr;
        int code = reentrant(id, &entry, buffer.data(), buffer.size(), &found);
        // Once the buffer reaches the limit, ERANGE falls through: found stays null and ERANGE is
        // not a not-found code, so it throws.
        if (code == ERANGE && buffer.size() < LARGEST_BUFFER) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // found is tested first because it alone marks a successful lookup.
        if (found) return true;
        // A code of 0 with nothing found means the id is unknown; the other codes are accepted the
        // same way.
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

std::vector<gid_t> find_groups(const UserEntry& user) {
    // The first attempt has room for 32 group ids.
    std::vector<gid_t> groups(32);
    for (;;) {
        int count = static_cast<int>(groups.size());
        // getgrouplist returns -1 when the array is too small, and may report the needed count in
        // count.
        if (::getgrouplist(user.name.c_str(), user.group, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        // When the reported count is no larger than the current size, the array doubles instead,
        // so 32 becomes 64; otherwise it takes the reported size.
        if (static_cast<std::size_t>(count) <= groups.size()) groups.resize(groups.size() * 2);
        else groups.resize(static_cast<std::size_t>(count));
        // Here the limit counts entries, and past it only the primary group is returned.
        if (groups.size() > LARGEST_BUFFER) return {user.group};
    }
}

namespace {

// Walks a database listing (getpwent_r, getgrent_r) entry by entry; false when it failed
// before its end.
template <typename Entry, typename Visit>
bool list_database(void (*open)(), void (*close)(), int (*next)(Entry*, char*, std::size_t, Entry**),
                   const Visit& visit) {
    std::vector<char> buffer(16384);
    // open starts the walk from the first entry, and close runs on the loop's only exit path.
    open();
    for (;;) {
        Entry entry{};
        Entry* found = nullptr;
        const int code = next(&entry, buffer.data(), buffer.size(), &found);
        if (code == ERANGE && buffer.size() < LARGEST_BUFFER) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A code of 0 with nothing found, or ENOENT, marks the normal end; any other code,
        // including ERANGE at the limit, reports failure.
        if (code != 0 || !found) {
            close();
            return code == 0 || code == ENOENT;
        }
        visit(entry);
    }
}

std::mutex group_facts_lock;
// Cache of proven answers keyed by (gid, uid); it is read and written only under group_facts_lock.
std::map<std::pair<gid_t, uid_t>, bool> private_groups;

}  // namespace

GroupFacts gather_group_facts(gid_t gid, uid_t uid) {
    GroupFacts facts;
    const bool accounts = list_database<passwd>(&::setpwent, &::endpwent, &::getpwent_r, [&](const passwd& entry) {
        // Only the first passwd entry with this uid becomes the account; later entries with the
        // same uid are never counted as other users.
        if (entry.pw_uid == uid && !facts.account_name) {
            facts.account_name = entry.pw_name;
            facts.account_group = entry.pw_gid;
        } else if (entry.pw_gid == gid && entry.pw_uid != uid) {
            facts.others_with_it_primary.push_back(entry.pw_uid);
        }
    });
    const bool groups = list_database<group>(&::setgrent, &::endgrent, &::getgrent_r, [&](const group& entry) {
        // Every group entry with this gid is kept, so a duplicated gid shows up as more than one
        // entry.
        if (entry.gr_gid != gid) return;
        GroupFacts::Entry& kept = facts.entries.emplace_back();
        kept.name = entry.gr_name;
        for (char** member = entry.gr_mem; member && *member; ++member) kept.members.emplace_back(*member);
    });
    // The facts are complete only when both listings reached their ends.
    facts.complete = accounts && groups;
    return facts;
}

bool detail::is_private_group(gid_t gid, const GroupFacts& facts) {
    // A group is private only when the account's primary group is this gid, no other user has it
    // as primary, exactly one group entry carries it, that entry's name is the account name, and
    // every listed member is the account itself.
    if (!facts.complete || !facts.account_name || facts.account_group != gid) return false;
    if (!facts.others_with_it_primary.empty() || facts.entries.size() != 1) return false;
    const GroupFacts::Entry& entry = facts.entries.front();
    const std::string& name = *facts.account_name;
    return entry.name == name &&
           std::all_of(entry.members.begin(), entry.members.end(), [&](const std::string& member) { return member == name; });
}

bool is_private_group(gid_t gid, uid_t uid) {
    const std::lock_guard<std::mutex> hold(group_facts_lock);
    const auto known = private_groups.find({gid, uid});
    if (known != private_groups.end()) return known->second;
    bool proven = false;
    try {
        // Both a thrown lookup and an incomplete listing leave false, and that answer is cached
        // too, so no retry happens before forget_group_facts.
        proven = detail::is_private_group(gid, gather_group_facts(gid, uid));
    } catch (const std::exception&) {
        // A database that fails proves nothing.
    }
    private_groups.emplace(std::make_pair(gid, uid), proven);
    return proven;
}

void detail::forget_group_facts() {
    const std::lock_guard<std::mutex> hold(group_facts_lock);
    // Clearing the cache makes the next is_private_group call walk both databases again.
    private_groups.clear();
}

}  // namespace sagrin
