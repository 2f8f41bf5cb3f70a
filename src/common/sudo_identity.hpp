#pragma once
// Under sudo, the file-system identity of the user who ran it, taken by the calling thread for
// the steps in folders that user may write (and root's taken back for the steps that are root's),
// so the kernel judges each step with the rights of whoever acts there.

#include "common/trust.hpp"

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sagrin {

// The user who ran sudo (SUDO_UID as the program started) while the program runs as root.
std::optional<uid_t> sudo_user();

// The account that started this run through sudo (SUDO_UID as the program started), when it is
// not the account the program runs as, whatever account sudo runs it as.
std::optional<uid_t> sudo_caller();

// Their file-system identity: uid, group (SUDO_GID, else their primary group, else the overflow
// group) and supplementary groups. `groups_known` is false when the account database failed to
// say which groups they are in: then no folder can be shown to be one they may not write.
struct SudoIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    bool groups_known = false;
};

// Gathered once a run, when first needed; nullopt without sudo.
std::optional<SudoIdentity> sudo_identity();

// Whether the user who ran sudo may make entries in the open folder `folder_fd`, as the kernel
// judges with their identity (owner, groups, others, ACL). Where it cannot tell, yes: their own
// rights are then used, which can only refuse more.
bool sudo_user_may_write(int folder_fd);

// The account `actor` stands for: under sudo, Actor::SudoUser is the user who ran it; otherwise
// the running account.
uid_t acting_uid(Actor actor);

// What the kernel would say if `actor`'s file-system identity made, renamed or removed entries in
// the open folder `folder_fd` (search and write: owner, groups, others, ACL, a read-only file
// system): EACCES, EPERM or EROFS, or 0 where it may. Where the kernel cannot tell, 0: the step
// itself then shows what it refuses.
int making_entries_error(int folder_fd, Actor actor);

// Whether the sticky rule lets `actor`'s identity replace, rename or remove the entry `name` of
// the open folder `folder_fd`: in a sticky folder only the folder's owner, the entry's owner or
// root may. Nothing standing at the name passes.
bool sticky_allows(int folder_fd, const std::string& name, Actor actor);

// While alive, the calling thread alone uses `actor`'s file-system identity (uid, group and
// groups), whatever identity it had: under sudo, Actor::SudoUser is the user who ran it, and
// Actor::Running is root's, also inside a scope of that user's. At its end the identity the
// thread had comes back. Nothing changes without sudo, or where the thread already uses `actor`'s.
// Throws FileError when the identity cannot be taken (the thread then keeps the one it had); a
// thread that cannot get back the identity it had ends the program. A thread started inside the
// scope would inherit the identity without knowing it: start none there.
class ActingAs {
public:
    explicit ActingAs(Actor actor);
    ~ActingAs();
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;

    // A thread's file-system identity.
    struct Identity {
        uid_t uid = 0;
        gid_t gid = 0;
        std::vector<gid_t> groups;
    };

private:
    bool switched_ = false;
    Actor left_actor_ = Actor::Running;
    Identity left_;
};

// Whether the calling thread uses the identity of the user who ran sudo now: no command may be
// started then.
bool acting_as_sudo_user();

namespace detail {
// The account or group a SUDO_UID or SUDO_GID value names: decimal digits only, within uid_t,
// never the invalid -1.
std::optional<uid_t> parse_sudo_id(const char* text);
// Stands in for SUDO_UID and SUDO_GID as the program started (tests only).
void set_sudo_for_testing(std::optional<uid_t> user, std::optional<gid_t> group);
// The system call that sets the calling thread's groups with full-width group ids: 32-bit
// targets keep 16-bit ids in SYS_setgroups.
extern const long THREAD_SETGROUPS_CALL;
}  // namespace detail

}  // namespace sagrin
