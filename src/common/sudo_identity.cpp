#include "common/sudo_identity.hpp"

#include "common/accounts.hpp"
#include "common/file_error.hpp"
#include "common/numbers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sagrin {

namespace {

// Read as the program starts, before a .env file can add to the environment; only tests change them.
std::optional<uid_t> sudo_uid_at_start = detail::parse_sudo_id(std::getenv("SUDO_UID"));
std::optional<gid_t> sudo_gid_at_start = detail::parse_sudo_id(std::getenv("SUDO_GID"));

// The kernel's group for ids it cannot map: a group of no one, where nothing tells the user's.
constexpr gid_t OVERFLOW_GROUP = 65534;

std::mutex identity_lock;
std::optional<SudoIdentity> gathered;

// Whose identity this thread uses now.
thread_local Actor thread_actor = Actor::Running;
// Root's identity as this thread last left it for the user's: what a step as root takes back.
thread_local ActingAs::Identity running_identity;

// The C library's setgroups changes every thread of the process; the system call only this one.
int set_thread_groups(const std::vector<gid_t>& groups) {
    return static_cast<int>(::syscall(detail::THREAD_SETGROUPS_CALL, groups.size(), groups.data()));
}

uid_t fsuid_now() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t fsgid_now() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

// The calling thread's identity; errno set where its groups cannot be read.
std::optional<ActingAs::Identity> identity_now() {
    ActingAs::Identity identity{fsuid_now(), fsgid_now(), {}};
    const int count = ::getgroups(0, nullptr);
    identity.groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count < 0 || ::getgroups(count, identity.groups.data()) != count) return std::nullopt;
    return identity;
}

// Gives the calling thread `identity`; the part that would not change ("groups", "group" or
// "account"), with errno set, or nullptr.
const char* take(const ActingAs::Identity& identity) {
    errno = 0;
    if (set_thread_groups(identity.groups) != 0) return "groups";
    ::setfsgid(identity.gid);
    if (fsgid_now() != identity.gid) return "group";
    ::setfsuid(identity.uid);
    if (fsuid_now() != identity.uid) return "account";
    return nullptr;
}

// Gives the calling thread back the identity `identity` of `actor` it had, or ends the program:
// a thread left with the wrong rights would do later steps, or start commands, with them. errno
// stays as the step in the scope left it.
void take_back(const ActingAs::Identity& identity, Actor actor) {
    const int error = errno;
    if (!take(identity)) {
        thread_actor = actor;
        errno = error;
        return;
    }
    std::fputs(actor == Actor::Running ? "sagrin: cannot take root's rights back from the user who ran sudo\n"
                                       : "sagrin: cannot give the user who ran sudo their rights back after a step as root\n",
               stderr);
    std::abort();
}

SudoIdentity gather(uid_t user) {
    SudoIdentity identity{user, sudo_gid_at_start.value_or(OVERFLOW_GROUP), {}, false};
    try {
        if (const std::optional<UserEntry> entry = find_user(user)) {
            if (!sudo_gid_at_start) identity.gid = entry->group;
            identity.groups = find_groups(*entry);
        }
        identity.groups_known = true;
    } catch (const std::exception&) {
        // Their groups are unknown: only the group itself is theirs for certain.
    }
    if (std::find(identity.groups.begin(), identity.groups.end(), identity.gid) == identity.groups.end())
        identity.groups.push_back(identity.gid);
    return identity;
}

}  // namespace

#ifdef SYS_setgroups32
const long detail::THREAD_SETGROUPS_CALL = SYS_setgroups32;
#else
const long detail::THREAD_SETGROUPS_CALL = SYS_setgroups;
#endif

std::optional<uid_t> detail::parse_sudo_id(const char* text) {
    if (!text || !*text || *text == '-') return std::nullopt;
    const std::optional<std::int64_t> value = parse_integer(text);
    if (!value || *value >= std::int64_t{std::numeric_limits<uid_t>::max()}) return std::nullopt;
    return static_cast<uid_t>(*value);
}

void detail::set_sudo_for_testing(std::optional<uid_t> user, std::optional<gid_t> group) {
    const std::lock_guard<std::mutex> hold(identity_lock);
    sudo_uid_at_start = user;
    sudo_gid_at_start = group;
    gathered.reset();
}

std::optional<uid_t> sudo_user() {
    if (::geteuid() != 0) return std::nullopt;
    const std::lock_guard<std::mutex> hold(identity_lock);
    return sudo_uid_at_start;
}

std::optional<uid_t> sudo_caller() {
    const uid_t running = ::geteuid();
    const std::lock_guard<std::mutex> hold(identity_lock);
    if (sudo_uid_at_start == running) return std::nullopt;
    return sudo_uid_at_start;
}

std::optional<SudoIdentity> sudo_identity() {
    const std::optional<uid_t> user = sudo_user();
    if (!user) return std::nullopt;
    const std::lock_guard<std::mutex> hold(identity_lock);
    if (!gathered || gathered->uid != *user) gathered = gather(*user);
    return gathered;
}

bool sudo_user_may_write(int folder_fd) {
    const std::optional<SudoIdentity> identity = sudo_identity();
    if (!identity) return false;
    if (!identity->groups_known) return true;
    return making_entries_error(folder_fd, Actor::SudoUser) == 0;
}

int making_entries_error(int folder_fd, Actor actor) {
    // Making an entry asks the mount first: the kernel's reason there is a read-only file system
    // whoever may write the folder.
    struct statvfs mount {};
    if (::fstatvfs(folder_fd, &mount) == 0 && (mount.f_flag & ST_RDONLY)) return EROFS;
    const ActingAs as(actor);
    if (::syscall(SYS_faccessat2, folder_fd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
    const int error = errno;
    return error == EACCES || error == EPERM || error == EROFS ? error : 0;
}

uid_t acting_uid(Actor actor) {
    const std::optional<uid_t> user = actor == Actor::SudoUser ? sudo_user() : std::nullopt;
    return user.value_or(::geteuid());
}

bool sticky_allows(int folder_fd, const std::string& name, Actor actor) {
    struct stat folder {}, entry {};
    if (::fstatat(folder_fd, "", &folder, AT_EMPTY_PATH) != 0 || !(folder.st_mode & S_ISVTX)) return true;
    if (::fstatat(folder_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return true;
    const uid_t acting = acting_uid(actor);
    return acting == 0 || acting == folder.st_uid || acting == entry.st_uid;
}

ActingAs::ActingAs(Actor actor) {
    if (actor == thread_actor) return;
    std::optional<SudoIdentity> user;
    if (actor == Actor::SudoUser) {
        user = sudo_identity();
        if (!user) return;
    }
    auto failure = [actor](const char* part) {
        const int error = errno ? errno : EPERM;
        return FileError((actor == Actor::SudoUser ? std::string("cannot take the ") + part + " of the user who ran sudo: "
                                                   : std::string("cannot take back root's ") + part + " from the user who ran sudo: ") +
                             std::strerror(error),
                         error);
    };
    const std::optional<Identity> found = identity_now();
    if (!found) throw failure("rights");
    if (actor == Actor::SudoUser) running_identity = *found;
    if (const char* part = take(user ? Identity{user->uid, user->gid, user->groups} : running_identity)) {
        FileError error = failure(part);
        take_back(*found, thread_actor);
        throw error;
    }
    left_actor_ = thread_actor;
    left_ = *found;
    switched_ = true;
    thread_actor = actor;
}

ActingAs::~ActingAs() {
    if (switched_) take_back(left_, left_actor_);
}

bool acting_as_sudo_user() { return thread_actor == Actor::SudoUser; }

}  // namespace sagrin
