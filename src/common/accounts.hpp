#pragma once
// Looks accounts and groups up by numeric id in the system's databases.

#include <optional>
#include <string>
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

}  // namespace sagrin
