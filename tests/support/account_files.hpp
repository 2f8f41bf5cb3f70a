#pragma once
// Accounts and groups a test declares, made real for one forked child: copies of /etc/passwd and
// /etc/group with them added, bind-mounted over the originals in a private mount namespace.

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace account_files {

struct User {
    std::string name;
    uid_t uid;
    gid_t gid;  // the primary group
};

struct Group {
    std::string name;
    gid_t gid;
    std::vector<std::string> members;  // the names the entry lists
};

// Added after the host's own entries, in this order: a gid may have more than one entry.
struct Accounts {
    std::vector<User> users;
    std::vector<Group> groups;
    std::vector<uid_t> unlisted;  // ids a test runs as that no entry, and no source, may name
};

// The groups a login of `name` gets from `accounts`: `primary`, then each group that lists it.
std::vector<gid_t> groups_of(const Accounts& accounts, const std::string& name, gid_t primary);

// In the child: becomes `uid` with the group `gid` and the further groups `groups`; whether it
// could. Only system calls, so it also serves as the last step before an exec.
bool become(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

struct Outcome {
    std::string skipped;  // why the accounts could not be made here; empty when they were
    std::string answer;   // what the work returned, or "failed: ..." when it threw
};

// What `work` returns in a forked child that sees `accounts` in the account files. Needs root,
// a mount namespace of its own and bind mounts, and ids and account names that no source the host
// asks (nsswitch.conf may name more than the files) already answers for: otherwise skipped says why.
Outcome run(const Accounts& accounts, const std::function<std::string()>& work);

// Gives the account `uid` the rights `bits` (of rwx as 4, 2, 1) to `path` through a POSIX access
// ACL entry, as `setfacl -m u:<uid>:<bits>` would: the mask, and so the group bits, widen to
// match. "" or why the file system refused.
std::string grant_through_acl(const std::string& path, uid_t uid, unsigned bits);

}  // namespace account_files
