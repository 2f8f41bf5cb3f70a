#include "common/files.hpp"

#include "common/interrupt.hpp"
#include "common/numbers.hpp"
#include "common/random_source.hpp"
#include "common/unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sagrin {

namespace {

std::string reason(int error) { return std::strerror(error); }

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
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw FileError(shown_path + ": " + reason(errno), errno);
    if (!S_ISREG(info.st_mode))
        throw FileError(shown_path + " is not a regular file", S_ISDIR(info.st_mode) ? EISDIR : 0);
    // Decided on the file opened, so it cannot be swapped after the look.
    if (trust) {
        if (!is_trusted_owner(info.st_uid, *trust))
            throw FileError(shown_path + " is owned by uid " + std::to_string(info.st_uid), 0, Refusal::Owner);
        if (info.st_mode & S_IWOTH) throw FileError(shown_path + " is writable by others", 0, Refusal::Owner);
        // Root's settings would be every group member's to write; an ordinary account's umask
        // 002 group is its own.
        if (*trust == Trust::Steering && ::geteuid() == 0 && (info.st_mode & S_IWGRP))
            throw FileError(shown_path + " is writable by its group", 0, Refusal::Owner);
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

// A new file beside the target, removed again unless it was renamed into place: whatever
// ends the save early (a failure, an exception, an interrupt) leaves nothing behind.
class TemporaryFile {
public:
    TemporaryFile(int folder_fd, const std::string& target, const std::string& shown_path) : folder_fd_(folder_fd) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = "." + target + "." + std::to_string(random_number() % 1000000000) + ".tmp";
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
        if (!is_trusted_owner(info.st_uid, Trust::Steering)) {
            place.foreign_link = true;
            place.link_owner = info.st_uid;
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
        if (!next && errno == ENOENT && missing == Missing::Create) {
            if (::mkdirat(place.folder, place.name.c_str(), 0777) != 0 && errno != EEXIST)
                throw FileError("cannot create the folder " + shown + ": " + reason(errno), errno);
            next = FileDescriptor(::openat(place.folder, place.name.c_str(), flags));
        }
        if (!next) {
            const int error = errno;
            if (error == ENOENT && missing == Missing::Absent) return {};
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
    if (place.foreign_link)
        throw FileError(shown_path + " is a symbolic link owned by uid " + std::to_string(place.link_owner), ELOOP,
                        Refusal::Link);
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

std::optional<uid_t> detail::parse_sudo_uid(const char* text) {
    if (!text || !*text || *text == '-') return std::nullopt;
    const std::optional<std::int64_t> value = parse_integer(text);
    if (!value || *value >= std::int64_t{std::numeric_limits<uid_t>::max()}) return std::nullopt;
    return static_cast<uid_t>(*value);
}

namespace {
// Read as the program starts, before a .env file can add to the environment.
const std::optional<uid_t> SUDO_UID_AT_START = detail::parse_sudo_uid(std::getenv("SUDO_UID"));
}  // namespace

std::optional<uid_t> sudo_user() {
    if (::geteuid() != 0) return std::nullopt;
    return SUDO_UID_AT_START;
}

// The program often runs as root from folders other accounts can write to: a link or file
// planted there would otherwise aim root's writes anywhere or feed it settings.
bool is_trusted_owner(uid_t owner, Trust use) {
    return owner == 0 || owner == ::geteuid() || (use == Trust::Data && sudo_user() == owner);
}

FileDescriptor open_folder(const std::string& path, Missing missing) {
    int links = 0;
    return walk_folders(AT_FDCWD, path, missing, links);
}

Place find_place(int folder_fd, const std::string& name) {
    Place place{{}, folder_fd, name};
    int links = 0;
    follow_links(place, Missing::Absent, links, "");
    return place;
}

FileDescriptor open_private_file(int folder_fd, const std::string& name, int flags, Existing existing) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (existing == Existing::Open) {
            FileDescriptor file(::openat(folder_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
            if (file || errno != ENOENT) return file;
        }
        FileDescriptor file(::openat(folder_fd, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file) {
            // What the program writes holds data only its user may read (root's journal, failed
            // logins); the umask may have taken the owner's own rights away.
            if (::fchmod(file.get(), 0600) == 0) return file;
            const int error = errno;
            ::unlinkat(folder_fd, name.c_str(), 0);
            errno = error;
            return {};
        }
        // Created by someone else since the first attempt: open that one.
        if (errno != EEXIST || existing == Existing::Refuse) return file;
    }
    errno = EEXIST;
    return {};
}

void replace_file_at(int folder_fd, const std::string& name, std::string_view text, const std::string& shown_path) {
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
        struct stat made {};
        if (::fstat(temp.fd(), &made) != 0) throw failure(errno);
        // Only a real change is asked for: some file systems refuse any chown.
        const bool same = made.st_uid == existing.st_uid && made.st_gid == existing.st_gid;
        if (!same && ::fchown(temp.fd(), existing.st_uid, existing.st_gid) != 0) throw failure(errno);
    }
    if (keep && ::fchmod(temp.fd(), kept_mode) != 0) throw failure(errno);
    if (int error = write_all(temp.fd(), text)) throw failure(error);
    if (::fsync(temp.fd()) != 0) throw failure(errno);
    if (int error = temp.close()) throw failure(error);
    throw_if_interrupted();
    if (::renameat(place.folder, temp.name().c_str(), place.folder, place.name.c_str()) != 0)
        throw failure(errno);
    temp.mark_renamed();
    // The new name reaches the disk with the folder; the file is in place either way.
    ::fsync(place.folder);
}

}  // namespace sagrin
