#pragma once
// Looks accounts and groups up by numeric id in the system's databases.

#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace sagrin {

struct UserEntry {
    std::string name;
    std::string home;
    gid_t group = 0;  // the primary group
};

// The database entry for the id, or nullopt when the database has none. Any other failure
// of the lookup throws std::system_error.
std::optional<UserEntry> find_user(uid_t uid);
std::optional<std::string> find_group_name(gid_t gid);

// The names the group's entry lists as its members (not those whose primary group it is).
std::optional<std::vector<std::string>> find_group_members(gid_t gid);

// The groups `user` is in: its primary group and every group that lists it.
std::vector<gid_t> find_groups(const UserEntry& user);

// Every account whose primary group is `gid`, as the account database enumerates them.
std::vector<uid_t> accounts_with_primary_group(gid_t gid);

// Whether `gid` is a group of one, the account `uid` alone: it is that account's primary group
// or lists it, and no other account is in it either way. Whoever else is in the group may write
// what the group may write. A failing lookup counts as no.
bool is_group_of_one(gid_t gid, uid_t uid);

namespace detail {
// The rule of is_group_of_one over what the databases say: `user` (its name and primary group),
// the group's listed members and the accounts whose primary group it is.
bool is_group_of_one(gid_t gid, uid_t uid, const std::optional<UserEntry>& user,
                     const std::vector<std::string>& listed, const std::vector<uid_t>& primary);
}  // namespace detail

}  // namespace sagrin
