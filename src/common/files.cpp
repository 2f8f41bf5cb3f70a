#include "common/files.hpp"

#include "common/accounts.hpp"
#include "common/interrupt.hpp"
#include "common/numbers.hpp"
#include "common/random_source.hpp"
#include "common/unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sagrin {

namespace {

std::string reason(int error) { return std::strerror(error); }

// Where the open folder `folder_fd` is, as the kernel names it: for messages only.
std::string folder_path(int folder_fd) {
    char buffer[PATH_MAX];
    if (folder_fd == AT_FDCWD) return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
    const std::string link = "/proc/self/fd/" + std::to_string(folder_fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return "(a folder whose path is unknown)";
    return std::string(buffer, static_cast<std::size_t>(n));
}

struct stat folder_status(int folder_fd) {
    struct stat info {};
    if (::fstatat(folder_fd, "", &info, AT_EMPTY_PATH) != 0)
        throw FileError("cannot use the folder " + folder_path(folder_fd) + ": " + reason(errno), errno);
    return info;
}

// Whether what the group `gid` may write is the running user's alone: never for root, whose
// group has members of its own; for another account only a group of one, itself (a user-private
// group, umask 002), not a team's.
bool group_write_is_own(gid_t gid) { return ::geteuid() != 0 && is_group_of_one(gid, ::geteuid()); }

// Why the folder `folder_fd` is not one root or the running user controls, or "" when it is.
// Whoever else may write a folder decides what stands at its names: any file of its file system,
// root's own included (a saved report moved there), a second name of a file, or a link of root's
// moved in from another of their folders.
std::string folder_control_refusal(int folder_fd) {
    const struct stat info = folder_status(folder_fd);
    std::string why;
    if (!is_trusted_owner(info.st_uid, Trust::Steering)) why = "owned by uid " + std::to_string(info.st_uid);
    else if (info.st_mode & S_IWOTH) why = "others may write";
    else if ((info.st_mode & S_IWGRP) && !group_write_is_own(info.st_gid)) why = "its group may write";
    else return "";
    return folder_path(folder_fd) + ", a folder " + why;
}

// Settings are taken only from a folder that root or the running user controls.
void check_settings_folder(int folder_fd, const std::string& shown_path) {
    const std::string refusal = folder_control_refusal(folder_fd);
    if (!refusal.empty()) throw FileError(shown_path + " is in " + refusal, 0, Refusal::Owner);
}

std::optional<std::string> read_regular(int folder_fd, const std::string& name, const std::string& shown_path,
                                        std::size_t max_bytes, bool absent_is_nothing,
                                        std::optional<Trust> trust = std::nullopt) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    const int no_link = trust ? O_NOFOLLOW : 0;
    FileDescriptor file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_link));
    if (!file) {
        const int error = errno;
        if (absent_is_nothing && error == ENOENT) return std::nullopt;
        // A link put there since the links on the way were looked at.
        if (no_link && error == ELOOP) throw FileError(shown_path + " is a symbolic link", error, Refusal::Link);
        throw FileError(shown_path + ": " + reason(error), error);
    }
    if (trust == Trust::Steering) check_settings_folder(folder_fd, shown_path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw FileError(shown_path + ": " + reason(errno), errno);
    if (!S_ISREG(info.st_mode))
        throw FileError(shown_path + " is not a regular file", S_ISDIR(info.st_mode) ? EISDIR : 0);
    // Decided on the file opened, so it cannot be swapped after the look.
    if (trust) {
        if (!is_trusted_owner(info.st_uid, *trust))
            throw FileError(shown_path + " is owned by uid " + std::to_string(info.st_uid), 0, Refusal::Owner);
        if (info.st_mode & S_IWOTH) throw FileError(shown_path + " is writable by others", 0, Refusal::Owner);
        if (*trust == Trust::Steering && (info.st_mode & S_IWGRP) && !group_write_is_own(info.st_gid))
            throw FileError(shown_path + " is writable by its group", 0, Refusal::Owner);
        // Where the kernel lets an account link others' files, a second name can be made of any
        // file of root's, /etc/shadow included.
        if (info.st_nlink > 1) throw FileError(shown_path + " has more than one name", 0, Refusal::SecondName);
    }
    const std::string too_large = shown_path + " is larger than " + size_text(max_bytes);
    if (static_cast<std::size_t>(info.st_size) > max_bytes) throw FileError(too_large);

    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n > 0) {
            // The file may grow while it is read (procfs files report no size at all).
            if (content.size() + static_cast<std::size_t>(n) > max_bytes) throw FileError(too_large);
            content.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        throw FileError(shown_path + ": " + reason(errno), errno);
    }
    if (!is_valid_utf8(content)) throw FileError(shown_path + ": content is not valid UTF-8");
    return content;
}

// 0, or the errno of the write that failed.
int write_all(int fd, std::string_view text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// A hidden name beside `target` for what is made there before it takes the target's name;
// random, so that runs at once each have their own.
std::string private_name(const std::string& target, const char* suffix) {
    return "." + target + "." + std::to_string(random_number() % 1000000000) + "." + suffix;
}

// A new file beside the target, removed again unless it was renamed into place: whatever
// ends the save early (a failure, an exception, an interrupt) leaves nothing behind.
class TemporaryFile {
public:
    TemporaryFile(int folder_fd, const std::string& target, const std::string& shown_path) : folder_fd_(folder_fd) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = private_name(target, "tmp");
            fd_ = open_private_file(folder_fd, name_, O_WRONLY, Existing::Refuse);
            if (fd_) return;
            if (errno != EEXIST) break;
        }
        const int error = errno;
        throw FileError("cannot write " + shown_path + ": " + reason(error), error);
    }
    ~TemporaryFile() {
        if (!renamed_) ::unlinkat(folder_fd_, name_.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    // 0, or the errno of the failed close.
    int close() {
        const int fd = fd_.release();
        return ::close(fd) == 0 ? 0 : errno;
    }
    void mark_renamed() { renamed_ = true; }

private:
    int folder_fd_;
    std::string name_;
    FileDescriptor fd_;
    bool renamed_ = false;
};

// Read as the program starts, before a .env file can add to the environment; only tests change them.
std::optional<uid_t> sudo_uid_at_start = detail::parse_sudo_id(std::getenv("SUDO_UID"));
std::optional<gid_t> sudo_gid_at_start = detail::parse_sudo_id(std::getenv("SUDO_GID"));

// The group of the user who ran sudo: SUDO_GID, else their primary group.
std::optional<gid_t> sudo_group(uid_t user) {
    if (sudo_gid_at_start) return sudo_gid_at_start;
    try {
        if (const std::optional<UserEntry> entry = find_user(user)) return entry->group;
    } catch (const std::exception&) {
        // An account database that fails leaves the folder's group to stand in.
    }
    return std::nullopt;
}

struct Heir {
    uid_t uid;
    gid_t gid;
};

// Whether the user who ran sudo may make entries in root's folder `folder` by its mode bits: as
// anyone (a /tmp-like folder) or through one of their groups.
bool sudo_user_may_write(uid_t user, const struct stat& folder) {
    constexpr mode_t OTHERS = S_IWOTH | S_IXOTH, GROUP = S_IWGRP | S_IXGRP;
    if ((folder.st_mode & OTHERS) == OTHERS) return true;
    if ((folder.st_mode & GROUP) != GROUP) return false;
    if (sudo_gid_at_start == folder.st_gid) return true;
    try {
        const std::optional<UserEntry> entry = find_user(user);
        if (!entry) return false;
        const std::vector<gid_t> groups = find_groups(*entry);
        return std::find(groups.begin(), groups.end(), folder.st_gid) != groups.end();
    } catch (const std::exception&) {
        return false;
    }
}

// Under sudo, whom an entry made directly in the folder `folder_fd` is handed to: the user who
// ran sudo, when the folder is theirs or one of root's they may write themselves, so that their
// own runs can use what root made there. A setgid folder gives its own group, as it would to
// what the user made there.
std::optional<Heir> heir_in(int folder_fd) {
    const std::optional<uid_t> user = sudo_user();
    if (!user || *user == ::geteuid()) return std::nullopt;
    struct stat folder {};
    if (::fstatat(folder_fd, "", &folder, AT_EMPTY_PATH) != 0) return std::nullopt;
    if (folder.st_uid != *user && !(folder.st_uid == 0 && sudo_user_may_write(*user, folder))) return std::nullopt;
    if (folder.st_mode & S_ISGID) return Heir{*user, folder.st_gid};
    return Heir{*user, sudo_group(*user).value_or(folder.st_gid)};
}

// 0, or the errno of the failed change. Only a real change is asked for: some file systems
// refuse any chown.
int give_to(int fd, uid_t uid, gid_t gid) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return errno;
    if (made.st_uid == uid && made.st_gid == gid) return 0;
    return ::fchown(fd, uid, gid) == 0 ? 0 : errno;
}

// Puts what `make(other_name)` makes (and returns a descriptor of) at `name`, unless something
// stands there (EEXIST): made under a name of its own and then moved, so that it is already
// what `make` made it, the user's, when a run of theirs first finds it at `name`. `remove_flags`
// removes it again (AT_REMOVEDIR for a folder). Empty, with errno set, on failure.
template <typename Make>
FileDescriptor put_in_place(int folder_fd, const std::string& name, const Make& make, int remove_flags) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string own_name = private_name(name, "new");
        FileDescriptor made = make(own_name);
        if (!made) {
            if (errno == EEXIST) continue;
            return made;
        }
        if (::renameat2(folder_fd, own_name.c_str(), folder_fd, name.c_str(), RENAME_NOREPLACE) == 0) return made;
        const int error = errno;
        ::unlinkat(folder_fd, own_name.c_str(), remove_flags);
        // A file system that cannot move without replacing: made at the name itself.
        if (error == EINVAL || error == ENOSYS) return make(name);
        errno = error;
        return {};
    }
    errno = EEXIST;
    return {};
}

// `name` made in `folder_fd` as a new owner-only file opened with `flags`, and handed to `heir`
// when there is one. Empty, with errno set, on failure.
FileDescriptor create_owner_only(int folder_fd, const std::string& name, int flags, const std::optional<Heir>& heir) {
    FileDescriptor file(::openat(folder_fd, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return file;
    // What the program writes holds data only its user may read (root's journal, failed
    // logins); the umask may have taken the owner's own rights away.
    int error = ::fchmod(file.get(), 0600) == 0 ? 0 : errno;
    if (error == 0 && heir) error = give_to(file.get(), heir->uid, heir->gid);
    if (error == 0) return file;
    ::unlinkat(folder_fd, name.c_str(), 0);
    errno = error;
    return {};
}

// Whether the open folder `folder_fd` is an empty one of the running user's, as mkdir makes it:
// two links (its name and its own "."), and no entry but "." and "..".
bool is_fresh_folder(int folder_fd) {
    struct stat info {};
    // One link where a file system keeps no count for folders.
    if (::fstat(folder_fd, &info) != 0 || info.st_uid != ::geteuid() || info.st_nlink > 2) return false;
    FileDescriptor listing(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return false;
    DIR* folder = ::fdopendir(listing.get());
    if (!folder) return false;
    listing.release();
    bool empty = true;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") empty = false;
    }
    ::closedir(folder);
    return empty;
}

// Makes the missing folder `name` in `parent_fd`; one made meanwhile by another run is no failure.
void make_folder(int parent_fd, const std::string& name, const std::string& shown) {
    check_folder_to_write(parent_fd);
    int error = 0;
    if (const std::optional<Heir> heir = heir_in(parent_fd)) {
        const auto make = [&](const std::string& made_name) {
            if (::mkdirat(parent_fd, made_name.c_str(), 0777) != 0) return FileDescriptor();
            return detail::hand_over_folder(parent_fd, made_name, heir->uid, heir->gid, shown);
        };
        if (!put_in_place(parent_fd, name, make, AT_REMOVEDIR)) error = errno;
    } else if (::mkdirat(parent_fd, name.c_str(), 0777) != 0) {
        error = errno;
    }
    if (error != 0 && error != EEXIST) throw FileError("cannot create the folder " + shown + ": " + reason(error), error);
}

// Links followed in one lookup, as the kernel counts them.
constexpr int MAX_LINKS = 40;

FileError link_refusal(const std::string& shown) {
    return FileError("refusing to use the folder " + shown + ": it is a symbolic link", ELOOP, Refusal::Link);
}

// The text of the link open (O_PATH | O_NOFOLLOW) at `link_fd`: read from the very entry whose
// owner was checked, so it cannot be swapped in between.
std::string link_target(int link_fd, std::size_t size_hint) {
    std::string target(std::max<std::size_t>(size_hint, 64) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(link_fd, "", target.data(), target.size());
        if (n < 0) throw FileError(reason(errno), errno);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            if (target.empty()) throw FileError(reason(ENOENT), ENOENT);
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// A link target split into the folders to walk and the final name ("" when it has no folder).
std::pair<std::string, std::string> split_target(std::string target) {
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    if (target == "/") return {"/", "."};
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) return {"", target};
    return {slash == 0 ? "/" : target.substr(0, slash), target.substr(slash + 1)};
}

FileDescriptor walk_folders(int start_fd, const std::string& path, Missing missing, int& links);

// Follows the links at `place` that may be followed; `links` counts the links followed so far,
// and too many are a failure of the folder `shown`, or a bare one when that is empty.
void follow_links(Place& place, Missing missing, int& links, const std::string& shown) {
    for (;;) {
        FileDescriptor entry(::openat(place.folder, place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        // Whatever cannot be looked at here shows when the caller opens the name.
        if (!entry || ::fstat(entry.get(), &info) != 0 || !S_ISLNK(info.st_mode)) return;
        // A second name of a link counts as someone else's: where the kernel lets an account
        // link others' files, anyone may make one of a link of root's (/var/run -> /run). So
        // does a link in a folder someone else may write: they choose which link stands there,
        // one of root's made for another use among them.
        if (!is_trusted_owner(info.st_uid, Trust::Steering)) place.link_refusal = "owned by uid " + std::to_string(info.st_uid);
        else if (info.st_nlink > 1) place.link_refusal = "with more than one name";
        else if (std::string refusal = folder_control_refusal(place.folder); !refusal.empty())
            place.link_refusal = "in " + refusal;
        if (!place.link_refusal.empty()) {
            place.foreign_link = true;
            return;
        }
        if (++links > MAX_LINKS)
            throw FileError(shown.empty() ? reason(ELOOP) : "cannot use the folder " + shown + ": " + reason(ELOOP), ELOOP);
        place.through_link = true;
        auto [folders, last] = split_target(link_target(entry.get(), static_cast<std::size_t>(info.st_size)));
        if (!folders.empty()) {
            FileDescriptor next = walk_folders(place.folder, folders, missing, links);
            if (!next) {
                place.absent = true;
                return;
            }
            place.owned = std::move(next);
            place.folder = place.owned.get();
        }
        place.name = std::move(last);
    }
}

// The walk behind open_folder; `links` counts the links followed so far.
FileDescriptor walk_folders(int start_fd, const std::string& path, Missing missing, int& links) {
    FileDescriptor current;
    int at = start_fd;
    if (!path.empty() && path.front() == '/') {
        current = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current) throw FileError("cannot use the folder /: " + reason(errno), errno);
        at = current.get();
    }
    std::size_t begin = path.find_first_not_of('/');
    if (begin == std::string::npos) {
        FileDescriptor folder(::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) throw FileError("cannot use the folder " + (path.empty() ? "." : path) + ": " + reason(errno), errno);
        return folder;
    }
    while (begin != std::string::npos) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        const std::string name = path.substr(begin, end - begin);
        const std::string shown = path.substr(0, end);
        begin = path.find_first_not_of('/', end);
        const bool last = begin == std::string::npos;

        Place place{{}, at, name};
        follow_links(place, missing, links, shown);
        if (place.foreign_link) throw link_refusal(shown);
        if (place.absent) return {};
        // Only the folder itself is read; the ones on the way need only be searched.
        const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        FileDescriptor next(::openat(place.folder, place.name.c_str(), flags));
        if (!next && errno == ENOENT && missing == Missing::Check) {
            check_folder_to_write(place.folder);
            return {};
        }
        if (!next && errno == ENOENT && missing == Missing::Create) {
            make_folder(place.folder, place.name, shown);
            next = FileDescriptor(::openat(place.folder, place.name.c_str(), flags));
        }
        if (!next) {
            const int error = errno;
            if (error == ENOENT && missing != Missing::Create) return {};
            // A link put there since it was looked at.
            if (error == ELOOP) throw link_refusal(shown);
            throw FileError("cannot use the folder " + shown + ": " + reason(error), error);
        }
        current = std::move(next);
        at = current.get();
    }
    return current;
}

}  // namespace

std::string read_text_file(const std::string& path, std::size_t max_bytes) {
    return *read_regular(AT_FDCWD, path, path, max_bytes, false);
}

std::optional<std::string> read_text_file_if_present(const std::string& path, std::size_t max_bytes) {
    return read_regular(AT_FDCWD, path, path, max_bytes, true);
}

std::optional<std::string> read_text_file_if_present(int folder_fd, const std::string& name,
                                                     const std::string& shown_path, std::size_t max_bytes) {
    return read_regular(folder_fd, name, shown_path, max_bytes, true);
}

std::optional<std::string> read_trusted_file_if_present(const std::string& path, Trust use, std::size_t max_bytes) {
    const std::size_t slash = path.rfind('/');
    FileDescriptor folder;
    if (slash != std::string::npos) {
        folder = open_folder(path.substr(0, slash + 1), Missing::Absent);
        if (!folder) return std::nullopt;
    }
    return read_trusted_file_if_present(folder ? folder.get() : AT_FDCWD,
                                        path.substr(slash == std::string::npos ? 0 : slash + 1), path, use, max_bytes);
}

std::optional<std::string> read_trusted_file_if_present(int folder_fd, const std::string& name,
                                                        const std::string& shown_path, Trust use, std::size_t max_bytes) {
    Place place = find_place(folder_fd, name);
    if (place.absent) return std::nullopt;
    if (place.foreign_link) throw FileError(shown_path + " is a symbolic link " + place.link_refusal, ELOOP, Refusal::Link);
    return read_regular(place.folder, place.name, shown_path, max_bytes, true, use);
}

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

std::optional<uid_t> detail::parse_sudo_id(const char* text) {
    if (!text || !*text || *text == '-') return std::nullopt;
    const std::optional<std::int64_t> value = parse_integer(text);
    if (!value || *value >= std::int64_t{std::numeric_limits<uid_t>::max()}) return std::nullopt;
    return static_cast<uid_t>(*value);
}

FileDescriptor detail::hand_over_folder(int parent_fd, const std::string& made_name, uid_t uid, gid_t gid,
                                       const std::string& shown) {
    FileDescriptor made(::openat(parent_fd, made_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) return made;
    // Only the folder just made is handed over, not one of root's put at its name since with
    // whatever it holds: that one is left as it stands.
    if (!is_fresh_folder(made.get()))
        throw FileError("cannot create the folder " + shown + ": " + made_name +
                            " was replaced by another folder before it was handed over",
                        EEXIST);
    if (const int failed = give_to(made.get(), uid, gid)) {
        ::unlinkat(parent_fd, made_name.c_str(), AT_REMOVEDIR);
        errno = failed;
        return {};
    }
    return made;
}

void detail::set_sudo_for_testing(std::optional<uid_t> user, std::optional<gid_t> group) {
    sudo_uid_at_start = user;
    sudo_gid_at_start = group;
}

std::optional<uid_t> sudo_user() {
    if (::geteuid() != 0) return std::nullopt;
    return sudo_uid_at_start;
}

// The program often runs as root from folders other accounts can write to: a link or file
// planted there would otherwise aim root's writes anywhere or feed it settings.
bool is_trusted_owner(uid_t owner, Trust use) {
    return owner == 0 || owner == ::geteuid() || (use == Trust::Data && sudo_user() == owner);
}

void check_folder_to_write(int folder_fd) {
    if (!sudo_user()) return;
    const struct stat info = folder_status(folder_fd);
    if (is_trusted_owner(info.st_uid, Trust::Data)) return;
    throw FileError("refusing to write in the folder " + folder_path(folder_fd) + ": it is owned by uid " +
                        std::to_string(info.st_uid) + ", neither root nor the user who ran sudo",
                    EACCES, Refusal::Owner);
}

FileDescriptor open_folder(const std::string& path, Missing missing) {
    int links = 0;
    FileDescriptor folder = walk_folders(AT_FDCWD, path, missing, links);
    if (folder && missing != Missing::Absent) check_folder_to_write(folder.get());
    return folder;
}

Place find_place(int folder_fd, const std::string& name) {
    Place place{{}, folder_fd, name};
    int links = 0;
    follow_links(place, Missing::Absent, links, "");
    return place;
}

FileDescriptor open_private_file(int folder_fd, const std::string& name, int flags, Existing existing) {
    const std::optional<Heir> heir = heir_in(folder_fd);
    const auto create = [&](const std::string& made_name) {
        return create_owner_only(folder_fd, made_name, flags, heir);
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (existing == Existing::Open) {
            FileDescriptor file(::openat(folder_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
            if (file || errno != ENOENT) return file;
        }
        // A name other runs open gets the file only once it is the user's; a private one at once.
        FileDescriptor file = heir && existing == Existing::Open ? put_in_place(folder_fd, name, create, 0) : create(name);
        if (file) return file;
        // Created by someone else since the first attempt: open that one.
        if (errno != EEXIST || existing == Existing::Refuse) return file;
    }
    errno = EEXIST;
    return {};
}

namespace {

// Where replace_file_at(folder_fd, name, ...) would write, checked by its rules before anything
// is made.
Place place_to_replace(int folder_fd, const std::string& name, const std::string& shown_path) {
    auto failure = [&](int error) { return FileError("cannot write " + shown_path + ": " + reason(error), error); };
    if (name.empty() || name == "." || name == "..") throw failure(EISDIR);
    Place place = [&] {
        try {
            return find_place(folder_fd, name);
        } catch (const FileError& trouble) {
            throw FileError("cannot write " + shown_path + ": " + trouble.what(), trouble.error_number());
        }
    }();
    // Anyone else's link is replaced itself, as any other entry there would be.
    if (place.absent) throw failure(ENOENT);
    if (place.name.empty() || place.name == "." || place.name == "..") throw failure(EISDIR);
    try {
        check_folder_to_write(place.folder);
    } catch (const FileError& trouble) {
        throw FileError("cannot write " + shown_path + ": " + trouble.what(), trouble.error_number(), trouble.refusal());
    }
    check_entry_to_replace(place.folder, place.name, shown_path);
    return place;
}

}  // namespace

void check_entry_to_replace(int folder_fd, const std::string& name, const std::string& shown_path) {
    const std::optional<uid_t> user = sudo_user();
    if (!user) return;
    struct stat entry {};
    if (::fstatat(folder_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (entry.st_uid == 0 || entry.st_uid == *user) return;
    throw FileError("refusing to replace " + shown_path + ": it is owned by uid " + std::to_string(entry.st_uid), EACCES,
                    Refusal::Owner);
}

FileDescriptor check_place_to_save(const std::string& folder, const std::string& name, const std::string& shown_path) {
    FileDescriptor opened = open_folder(folder, Missing::Check);
    if (opened) place_to_replace(opened.get(), name, shown_path);
    return opened;
}

void replace_file_at(int folder_fd, const std::string& name, std::string_view text, const std::string& shown_path) {
    auto failure = [&](int error) { return FileError("cannot write " + shown_path + ": " + reason(error), error); };
    Place place = place_to_replace(folder_fd, name, shown_path);

    struct stat existing {};
    const bool exists = ::fstatat(place.folder, place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    const bool regular = exists && S_ISREG(existing.st_mode);
    // A followed link may lead anywhere: a device or a FIFO there is not replaced by a file.
    if (place.through_link && exists && !regular && !S_ISDIR(existing.st_mode))
        throw FileError("cannot write " + shown_path + ": its link leads to something other than a regular file");
    // An operator who narrowed the access to the file keeps it, as writing in place would, and
    // under sudo the invoking user's file stays theirs. Another account's file decides nothing
    // (a 0666 file left there would open root's sweep to all), nor does a file with a second
    // name, which anyone who may write the folder can make of a root file where the kernel
    // allows hard links to others' files. Set-ID, sticky and others' write bits are never kept.
    const bool keep = regular && existing.st_nlink == 1 && is_trusted_owner(existing.st_uid, Trust::Data);
    const mode_t kept_mode = existing.st_mode & 0775;

    TemporaryFile temp(place.folder, place.name, shown_path);
    if (keep && ::geteuid() == 0) {
        if (int error = give_to(temp.fd(), existing.st_uid, existing.st_gid)) throw failure(error);
    }
    if (keep && ::fchmod(temp.fd(), kept_mode) != 0) throw failure(errno);
    if (int error = write_all(temp.fd(), text)) throw failure(error);
    if (::fsync(temp.fd()) != 0) throw failure(errno);
    if (int error = temp.close()) throw failure(error);
    throw_if_interrupted();
    // What was not there at the check may have been put there since by whoever else may write the
    // folder (a sticky /tmp): it is replaced only once it passes the check too.
    const bool moved = !exists && ::renameat2(place.folder, temp.name().c_str(), place.folder, place.name.c_str(),
                                              RENAME_NOREPLACE) == 0;
    if (!moved) {
        if (!exists) {
            if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) throw failure(errno);
            check_entry_to_replace(place.folder, place.name, shown_path);
        }
        if (::renameat(place.folder, temp.name().c_str(), place.folder, place.name.c_str()) != 0) throw failure(errno);
    }
    temp.mark_renamed();
    // The new name reaches the disk with the folder; the file is in place either way.
    ::fsync(place.folder);
}

}  // namespace sagrin
