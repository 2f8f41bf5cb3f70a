#pragma once
// What the file steps share: an open entry's facts and verdict, the folder refusals, and the
// texts of system errors; internal to the common library.

#include "common/files.hpp"
#include "common/trust.hpp"

#include <string>

#include <sys/stat.h>

namespace sagrin::detail {

std::string errno_text(int error);

// Where the open folder `folder_fd` is, as the kernel names it: for messages only.
std::string folder_path(int folder_fd);

// fstat of the open folder, or a FileError naming it.
struct stat folder_status(int folder_fd);

// What `info` (fstat of `fd`) says, with the access ACL read where the group bits allow writing
// (a look-up that fails is kept as unread); with `fd` -1 none is read (for the roles that weigh
// no ACL).
EntryFacts entry_facts(int fd, const struct stat& info);

// The running account, the user who ran sudo, and the proof of a group: gathered once a run
// where first asked for.
AccountFacts account_facts();

// Why the open folder `folder_fd` may not hold settings or a link to follow (`role`
// SettingsFolder or LinkFolder); why None when it may.
Refused folder_refusal(int folder_fd, Role role);

// Whose rights act in the open folder `folder_fd`, reached with `so_far`'s: under sudo, from the
// first folder on a path that the invoking user may write or owns, theirs (they chose what
// stands below).
Actor actor_below(int folder_fd, Actor so_far);

}  // namespace sagrin::detail
