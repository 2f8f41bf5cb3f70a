#include "common/entry_checks.hpp"

#include "common/accounts.hpp"
#include "common/sudo_identity.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <unistd.h>

namespace sagrin {

namespace {

// Frees what libacl handed out when the scope ends.
class AclFreed {
public:
    explicit AclFreed(void* object) : object_(object) {}
    AclFreed(const AclFreed&) = delete;
    AclFreed& operator=(const AclFreed&) = delete;
    ~AclFreed() { ::acl_free(object_); }

private:
    void* object_;
};

// Whether an ACL entry grants write, with its tag; nullopt where libacl cannot say.
std::optional<bool> grants_write(acl_entry_t entry, acl_tag_t& tag) {
    acl_permset_t rights;
    if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &rights) != 0) return std::nullopt;
    const int writes = ::acl_get_perm(rights, ACL_WRITE);
    if (writes < 0) return std::nullopt;
    return writes == 1;
}

// The account or group a named entry names; nullopt where libacl cannot say.
std::optional<id_t> named_id(acl_entry_t entry) {
    void* qualifier = ::acl_get_qualifier(entry);
    if (!qualifier) return std::nullopt;
    const AclFreed freed(qualifier);
    return *static_cast<const id_t*>(qualifier);
}

// Puts into `facts` who `acl` lets write under its mask; false where libacl cannot say. An ACL
// without a mask (the mode bits alone) adds nothing.
bool read_writers(acl_t acl, EntryFacts& facts) {
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
    bool masked = false, mask_writes = false, group_writes = false;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY;; which = ACL_NEXT_ENTRY) {
        const int got = ::acl_get_entry(acl, which, &entry);
        if (got == 0) break;
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        const std::optional<bool> writes = got > 0 ? grants_write(entry, tag) : std::nullopt;
        if (!writes) return false;
        if (tag == ACL_MASK) {
            masked = true;
            mask_writes = *writes;
        }
        if (tag == ACL_GROUP_OBJ) group_writes = *writes;
        if ((tag == ACL_USER || tag == ACL_GROUP) && *writes) {
            const std::optional<id_t> id = named_id(entry);
            if (!id) return false;
            (tag == ACL_USER ? users : groups).push_back(*id);
        }
    }
    if (!masked) return true;
    // No entry writes past a mask without write.
    facts.owning_group_writes = mask_writes && group_writes;
    if (mask_writes) {
        facts.acl_users = std::move(users);
        facts.acl_groups = std::move(groups);
    }
    return true;
}

// Reads into `facts` who the open entry's access ACL lets write. A file system that keeps none
// leaves the mode bits to say it all; any other failure of the look-up leaves it unread, since
// it cannot show who may not write.
void read_access_acl(int fd, EntryFacts& facts) {
    acl_t acl = fd == AT_FDCWD ? ::acl_get_file(".", ACL_TYPE_ACCESS) : ::acl_get_fd(fd);
    // A descriptor opened only as a path is looked up through its name in /proc.
    if (!acl && fd != AT_FDCWD && errno == EBADF)
        acl = ::acl_get_file(("/proc/self/fd/" + std::to_string(fd)).c_str(), ACL_TYPE_ACCESS);
    if (!acl) {
        facts.acl_unread = errno != ENOTSUP;
        return;
    }
    const AclFreed freed(acl);
    if (!read_writers(acl, facts)) facts.acl_unread = true;
}

}  // namespace

std::string detail::errno_text(int error) { return std::strerror(error); }

std::string detail::folder_path(int folder_fd) {
    char buffer[PATH_MAX];
    if (folder_fd == AT_FDCWD) return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
    const std::string link = "/proc/self/fd/" + std::to_string(folder_fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return "(a folder whose path is unknown)";
    return std::string(buffer, static_cast<std::size_t>(n));
}

struct stat detail::folder_status(int folder_fd) {
    struct stat info {};
    if (::fstatat(folder_fd, "", &info, AT_EMPTY_PATH) != 0)
        throw FileError("cannot use the folder " + folder_path(folder_fd) + ": " + detail::errno_text(errno), errno);
    return info;
}

EntryFacts detail::entry_facts(int fd, const struct stat& info) {
    EntryFacts facts{info.st_uid, info.st_gid, info.st_mode, info.st_nlink};
    // A link's own mode bits are all set and mean nothing; without a descriptor no rule needs it.
    if (fd != -1 && (info.st_mode & S_IWGRP) && !S_ISLNK(info.st_mode)) read_access_acl(fd, facts);
    return facts;
}

AccountFacts detail::account_facts() {
    AccountFacts accounts;
    accounts.running = ::geteuid();
    accounts.sudo_user = sudo_user();
    accounts.group_is_own = [running = accounts.running](gid_t gid) { return sagrin::is_private_group(gid, running); };
    return accounts;
}

Verdict judge_entry(int fd, const struct stat& info, Role role) {
    return judge(detail::entry_facts(fd, info), role, detail::account_facts());
}

Refused detail::folder_refusal(int folder_fd, Role role) {
    const struct stat info = folder_status(folder_fd);
    const Verdict verdict = judge_entry(folder_fd, info, role);
    if (!verdict.refused()) return {};
    return {verdict.refusal, role, info.st_uid, folder_path(folder_fd), verdict.entries};
}

// Whose rights make entries in the open folder `folder_fd`, reached with `so_far`'s: once the
// invoking user may write or owns a folder on the way, they chose what stands below it.
Actor detail::actor_below(int folder_fd, Actor so_far) {
    if (so_far == Actor::SudoUser || !sudo_user()) return so_far;
    const struct stat info = folder_status(folder_fd);
    AccountFacts accounts = account_facts();
    accounts.sudo_user_may_write = sudo_user_may_write(folder_fd);
    const Verdict verdict = judge(entry_facts(folder_fd, info), Role::WrittenFolder, accounts);
    // A third account's folder is refused where it is written; here only whose rights reach it.
    if (verdict.refused()) return accounts.sudo_user_may_write ? Actor::SudoUser : Actor::Running;
    return verdict.actor;
}

void check_folder_to_write(int folder_fd) {
    if (!sudo_user()) return;
    const struct stat info = detail::folder_status(folder_fd);
    const Verdict verdict = judge_entry(folder_fd, info, Role::WrittenFolder);
    if (!verdict.refused()) return;
    const Refused refused{verdict.refusal, Role::WrittenFolder, info.st_uid, detail::folder_path(folder_fd)};
    throw FileError(refused.text(""), EACCES, refused);
}

Folder Folder::starting_at(int fd) {
    Folder folder;
    folder.fd_ = fd;
    folder.actor_ = detail::actor_below(fd, Actor::Running);
    return folder;
}

std::string Folder::real_path() const { return detail::folder_path(fd_); }

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int FileDescriptor::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::string size_text(std::size_t bytes) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace sagrin
