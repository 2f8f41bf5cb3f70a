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

Actor detail::actor_below(int folder_fd, Actor so_far) {
    if (!sudo_user()) return so_far;
    const struct stat info = folder_status(folder_fd);
    AccountFacts accounts = account_facts();
    accounts.reached_by = so_far;
    // Asked of the kernel only where it can change the verdict.
    accounts.sudo_user_may_write = so_far == Actor::Running && sudo_user_may_write(folder_fd);
    return judge(entry_facts(folder_fd, info), Role::WrittenFolder, accounts).actor;
}

namespace {

// The identity whose ways out the operator can take: under sudo the user who ran it, who has no
// rights of root's outside the program.
Actor operator_actor() { return sudo_user() ? Actor::SudoUser : Actor::Running; }

// Whether the folder `info` is the working folder or one that holds it: moving it moves the run.
bool holds_working_folder(const struct stat& info) {
    FileDescriptor at(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int depth = 0; at && depth < 4096; ++depth) {
        struct stat here {};
        if (::fstat(at.get(), &here) != 0) return false;
        if (here.st_dev == info.st_dev && here.st_ino == info.st_ino) return true;
        FileDescriptor up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up || ::fstat(up.get(), &above) != 0 || (above.st_dev == here.st_dev && above.st_ino == here.st_ino)) return false;
        at = std::move(up);
    }
    return false;
}

// A folder whose owner's own mode bits keep them from making entries in it.
bool closed_to_its_owner(mode_t mode) { return (mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR); }

std::string entry_path(const std::string& folder, const std::string& name, const struct stat& info) {
    return (folder == "/" ? "" : folder) + "/" + name + (S_ISDIR(info.st_mode) ? "/" : "");
}

// The folder holding the open folder `folder_fd`, and its name there.
std::pair<FileDescriptor, std::string> holder_of(int folder_fd) {
    const std::string path = detail::folder_path(folder_fd);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return {};
    return {FileDescriptor(::openat(folder_fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)), path.substr(slash + 1)};
}

// How the operator's identity can clear `name` out of the open folder `holder_fd`: move it away,
// or open their own folder first; `up` more folders may be moved instead where it cannot.
std::optional<WayOut> way_to_move(int holder_fd, const std::string& name, int up) {
    struct stat holder {}, entry {};
    if (::fstatat(holder_fd, "", &holder, AT_EMPTY_PATH) != 0 ||
        ::fstatat(holder_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || holds_working_folder(entry))
        return std::nullopt;
    const Actor who = operator_actor();
    const std::string folder = detail::folder_path(holder_fd);
    try {
        if (sticky_allows(holder_fd, name, who)) {
            if (making_entries_error(holder_fd, who) == 0) return WayOut{WayOut::Kind::MoveAway, "", entry_path(folder, name, entry)};
            if (holder.st_uid == acting_uid(who) && closed_to_its_owner(holder.st_mode))
                return WayOut{WayOut::Kind::OpenFolderThenMove, folder, entry_path(folder, name, entry)};
        }
    } catch (const FileError&) {
        // An identity that cannot be taken cannot be shown to be allowed the move.
    }
    if (up == 0) return std::nullopt;
    auto [above, holder_name] = holder_of(holder_fd);
    if (!above) return std::nullopt;
    return way_to_move(above.get(), holder_name, up - 1);
}

WayOut elsewhere(const std::string& shown) {
    return {shown.starts_with("/") ? WayOut::Kind::SaveElsewhere : WayOut::Kind::RunElsewhere};
}

bool is_denial(int error) { return error == EACCES || error == EPERM; }

}  // namespace

WayOut way_out_of(int holder_fd, const std::string& name, const std::string& shown) {
    return way_to_move(holder_fd, name, 1).value_or(elsewhere(shown));
}

namespace {

Refused making_denial(int error, int folder_fd, Actor actor, const std::string& shown) {
    const std::string folder = detail::folder_path(folder_fd);
    struct stat info {};
    if (error == EROFS) return {Why::Denied, Role::WrittenFolder, 0, folder, {}, error, Whose::Own, elsewhere(shown)};
    if (!is_denial(error) || ::fstatat(folder_fd, "", &info, AT_EMPTY_PATH) != 0)
        return {Why::Denied, Role::WrittenFolder, 0, folder, {}, error};
    if (info.st_uid == acting_uid(actor)) {
        const WayOut open = closed_to_its_owner(info.st_mode) ? WayOut{WayOut::Kind::OpenFolder, folder} : WayOut{};
        return {Why::Denied, Role::WrittenFolder, info.st_uid, folder, {}, error, Whose::Own, open};
    }
    auto [holder, name] = holder_of(folder_fd);
    const WayOut way = holder ? way_out_of(holder.get(), name, shown) : elsewhere(shown);
    return {Why::Denied, Role::WrittenFolder, info.st_uid, folder, {}, error, Whose::Folder, way};
}

Refused entry_denial(int error, int folder_fd, Actor actor, const std::string& name, const std::string& shown) {
    if (error == EROFS) return {Why::Denied, Role::WrittenFolder, 0, "", {}, error, Whose::Own, elsewhere(shown)};
    struct stat info {};
    if (!is_denial(error)) return {Why::Denied, Role::WrittenFolder, 0, "", {}, error};
    if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return making_denial(error, folder_fd, actor, shown);
    if (info.st_uid == acting_uid(actor)) return {Why::Denied, Role::WrittenFolder, info.st_uid, "", {}, error};
    return {Why::Denied, Role::WrittenFolder, info.st_uid, "", {}, error, Whose::Entry, way_out_of(folder_fd, name, shown)};
}

// `word`'s Refused, the facts looked at with root's rights whatever the thread uses when a step
// fails; the kernel's reason alone where those cannot be taken.
template <class Word>
Refused worded_as_root(int error, const Word& word) {
    try {
        const ActingAs as(Actor::Running);
        return word();
    } catch (const FileError&) {
        return {Why::Denied, Role::WrittenFolder, 0, "", {}, error};
    }
}

}  // namespace

Refused denial_of_making(int error, int folder_fd, Actor actor, const std::string& shown) {
    return worded_as_root(error, [&] { return making_denial(error, folder_fd, actor, shown); });
}

Refused denial_of_entry(int error, int folder_fd, Actor actor, const std::string& name, const std::string& shown) {
    return worded_as_root(error, [&] { return entry_denial(error, folder_fd, actor, name, shown); });
}

void check_folder_to_write(int folder_fd, const std::string& shown) {
    if (!sudo_user()) return;
    const struct stat info = detail::folder_status(folder_fd);
    const Verdict verdict = judge_entry(folder_fd, info, Role::WrittenFolder);
    if (!verdict.refused()) return;
    auto [holder, name] = holder_of(folder_fd);
    const Refused refused{verdict.refusal, Role::WrittenFolder, info.st_uid, detail::folder_path(folder_fd), {}, 0,
                          Whose::Own, holder ? way_out_of(holder.get(), name, shown) : elsewhere(shown)};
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
