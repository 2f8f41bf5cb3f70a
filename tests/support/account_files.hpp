#pragma once
// Accounts and groups a test declares, made real for one forked child: copies of /etc/passwd and
// /etc/group with them added, bind-mounted over the originals in a private mount namespace.

#include "support/temp_dir.hpp"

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

// The accounts a forked child of run() sees.
struct Accounts {
    std::vector<User> users;
    std::vector<Group> groups;
    std::vector<uid_t> unlisted;  // ids a test runs as that no entry, and no source, may name
};

// Copies of /etc/passwd and /etc/group with `users` and `groups` added after the host's own
// entries, in this order (a gid may have more than one entry), readable by every account.
class AccountFiles {
public:
    AccountFiles(const std::vector<User>& users, const std::vector<Group>& groups);

    // Moves the calling process into a mount namespace of its own where the copies stand at
    // /etc/passwd and /etc/group. System calls only, so it can run between fork and exec
    // (ProgramOptions::before_exec); false, with errno set, when that is refused.
    bool enter() const;

    // Why enter() cannot work here, or would not show the accounts as declared (the host already
    // answers for one of their ids or names), tried in a forked child; empty when it can.
    std::string unavailable() const;

private:
    Accounts declared_;
    sagrin::testing::TempDir folder_;
    std::string passwd_;
    std::string group_;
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

}  // namespace account_files
