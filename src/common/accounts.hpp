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

// The groups `user` is in: its primary group and every group that lists it.
std::vector<gid_t> find_groups(const UserEntry& user);

// What the account and group databases say of one group, for one account: all that decides
// whether what the group may write is the account's alone.
struct GroupFacts {
    struct Entry {
        std::string name;
        std::vector<std::string> members;
    };
    bool complete = false;                     // both listings were read to their end
    std::optional<std::string> account_name;   // the account's name, when the account listing holds it
    std::optional<gid_t> account_group;        // its primary group
    std::vector<uid_t> others_with_it_primary;  // the other listed accounts whose primary group it is
    std::vector<Entry> entries;                // every group entry with the gid
};

// Reads both listings once (the account list and the group list) for `gid` and `uid`.
GroupFacts gather_group_facts(gid_t gid, uid_t uid);

// Whether `gid` is the user-private group of the account `uid`, shown by the facts gathered once
// a run for that gid (and kept): see detail::is_private_group. Any failing look-up counts as no.
bool is_private_group(gid_t gid, uid_t uid);

namespace detail {
// The proof: the group has the account's name, is its primary group, lists no member but the
// account, has no second entry, and the account listing holds the account and no other account
// with it as primary group. A directory service that lists nothing proves nothing.
bool is_private_group(gid_t gid, const GroupFacts& facts);
// Forgets the facts kept (tests only: they change the databases under the process).
void forget_group_facts();
}  // namespace detail

}  // namespace sagrin
