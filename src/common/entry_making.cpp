// Making entries: owner-only files, and files replaced whole through a temporary file beside
// them, each step with the rights of whoever acts in the folder.

#include "common/entry_checks.hpp"
#include "common/files.hpp"
#include "common/interrupt.hpp"
#include "common/random_source.hpp"
#include "common/sudo_identity.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sagrin {



namespace {

FileError write_failure(const std::string& shown_path, int error) {
    return FileError("cannot write " + shown_path + ": " + detail::errno_text(error), error);
}

// A save the kernel refused, worded by whose entry stood in the way, with the way out.
FileError refused_write(const std::string& shown_path, const Refused& why) {
    return FileError("cannot write " + shown_path + ": " + why.text(shown_path), why.error);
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

// A hidden name beside `target` for a file made before it takes the target's name; random, so
// that runs at once each have their own.
std::string private_name(const std::string& target) {
    return "." + target + "." + std::to_string(random_number() % 1000000000) + ".tmp";
}

// A new file beside the target, removed again unless it was renamed into place: whatever
// ends the save early (a failure, an exception, an interrupt) leaves nothing behind.
class TemporaryFile {
public:
    TemporaryFile(int folder_fd, Actor actor, const std::string& target, const std::string& shown_path)
        : folder_fd_(folder_fd), actor_(actor) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = private_name(target);
            fd_ = open_private_file(folder_fd, actor, name_, O_WRONLY, Existing::Refuse);
            if (fd_) return;
            if (errno != EEXIST) break;
        }
        throw refused_write(shown_path, denial_of_making(errno, folder_fd, actor, shown_path));
    }
    ~TemporaryFile() {
        if (renamed_) return;
        try {
            const ActingAs as(actor_);
            ::unlinkat(folder_fd_, name_.c_str(), 0);
        } catch (const FileError&) {
            // Without the rights that made it, it cannot be removed either.
        }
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
    Actor actor_;
    std::string name_;
    FileDescriptor fd_;
    bool renamed_ = false;
};

// 0, or the errno of the failed change. Only a real change is asked for: some file systems
// refuse any chown.
int give_to(int fd, uid_t uid, gid_t gid) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return errno;
    if (made.st_uid == uid && made.st_gid == gid) return 0;
    return ::fchown(fd, uid, gid) == 0 ? 0 : errno;
}

// `name` made in `folder_fd` as a new owner-only file opened with `flags`. Empty, with errno
// set, on failure.
FileDescriptor create_owner_only(int folder_fd, const std::string& name, int flags) {
    FileDescriptor file(::openat(folder_fd, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return file;
    // What the program writes holds data only its user may read (root's journal, failed
    // logins); the umask may have taken the owner's own rights away.
    if (::fchmod(file.get(), 0600) == 0) return file;
    const int error = errno;
    ::unlinkat(folder_fd, name.c_str(), 0);
    errno = error;
    return {};
}

// Where replace_file_at(folder, name, ...) would write, checked by its rules before anything
// is made.
Place place_to_replace(const Folder& folder, const std::string& name, const std::string& shown_path) {
    if (name.empty() || name == "." || name == "..") throw write_failure(shown_path, EISDIR);
    Place place = [&] {
        try {
            return find_place(folder, name);
        } catch (const FileError& trouble) {
            throw FileError("cannot write " + shown_path + ": " + trouble.what(), trouble.error_number());
        }
    }();
    // Anyone else's link is replaced itself, as any other entry there would be.
    if (place.absent) throw write_failure(shown_path, ENOENT);
    if (place.name.empty() || place.name == "." || place.name == "..") throw write_failure(shown_path, EISDIR);
    try {
        check_folder_to_write(place.folder, shown_path);
    } catch (const FileError& trouble) {
        throw FileError("cannot write " + shown_path + ": " + trouble.what(), trouble.error_number(), trouble.refused());
    }
    check_entry_to_replace(place.folder, place.name, shown_path);
    return place;
}

}  // namespace

FileDescriptor open_private_file(int folder_fd, Actor actor, const std::string& name, int flags, Existing existing) {
    const ActingAs as(actor);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (existing == Existing::Open) {
            FileDescriptor file(::openat(folder_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
            if (file || errno != ENOENT) return file;
        }
        FileDescriptor file = create_owner_only(folder_fd, name, flags);
        if (file) return file;
        // Created by someone else since the first attempt: open that one.
        if (errno != EEXIST || existing == Existing::Refuse) return file;
    }
    errno = EEXIST;
    return {};
}

void check_entry_to_replace(int folder_fd, const std::string& name, const std::string& shown_path) {
    if (!sudo_user()) return;
    struct stat entry {};
    if (::fstatat(folder_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
    const Verdict verdict = judge(detail::entry_facts(-1, entry), Role::ReplacedEntry, detail::account_facts());
    if (!verdict.refused()) return;
    Refused refused{verdict.refusal, Role::ReplacedEntry, entry.st_uid};
    refused.way = way_out_of(folder_fd, name, shown_path);
    throw FileError(refused.text(shown_path), EACCES, refused);
}

Folder check_place_to_save(const std::string& folder, const std::string& name, const std::string& shown_path) {
    Folder opened = open_folder(folder, Missing::Check);
    if (!opened) return opened;
    const Place place = place_to_replace(opened, name, shown_path);
    // Under sudo the save runs with the rights acting in its folder: what the kernel will refuse
    // them (making the new file, or renaming it over a file the sticky rule keeps) is said now.
    if (!sudo_user()) return opened;
    if (const int error = making_entries_error(place.folder, place.actor))
        throw refused_write(shown_path, denial_of_making(error, place.folder, place.actor, shown_path));
    if (!sticky_allows(place.folder, place.name, place.actor))
        throw refused_write(shown_path, denial_of_entry(EPERM, place.folder, place.actor, place.name, shown_path));
    return opened;
}

void replace_file_at(const Folder& folder, const std::string& name, std::string_view text, const std::string& shown_path) {
    Place place = place_to_replace(folder, name, shown_path);
    const ActingAs as(place.actor);

    struct stat existing {};
    const bool exists = ::fstatat(place.folder, place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    const bool regular = exists && S_ISREG(existing.st_mode);
    // A followed link may lead anywhere: a device or a FIFO there is not replaced by a file.
    if (place.through_link && exists && !regular && !S_ISDIR(existing.st_mode))
        throw FileError("cannot write " + shown_path + ": its link leads to something other than a regular file");
    // An operator who narrowed the access to the file keeps it, as writing in place would, and
    // a file root replaces with its own rights keeps its owner. Another account's file decides
    // nothing (a 0666 file left there would open root's sweep to all), nor does a file with a
    // second name, which anyone who may write the folder can make of a root file where the
    // kernel allows hard links to others' files. Set-ID, sticky and others' write bits are never kept.
    const bool keep = regular && !judge(detail::entry_facts(-1, existing), Role::ReplacedFile, detail::account_facts()).refused();
    const mode_t kept_mode = existing.st_mode & 0775;

    TemporaryFile temp(place.folder, place.actor, place.name, shown_path);
    if (keep && place.actor == Actor::Running && ::geteuid() == 0) {
        if (int error = give_to(temp.fd(), existing.st_uid, existing.st_gid)) throw write_failure(shown_path, error);
    }
    if (keep && ::fchmod(temp.fd(), kept_mode) != 0) throw write_failure(shown_path, errno);
    if (int error = write_all(temp.fd(), text)) throw write_failure(shown_path, error);
    if (::fsync(temp.fd()) != 0) throw write_failure(shown_path, errno);
    if (int error = temp.close()) throw write_failure(shown_path, error);
    throw_if_interrupted();
    // Under sudo where the user chose the names, the kernel refuses what they may not replace
    // (a third account's file in a sticky folder).
    if (::renameat(place.folder, temp.name().c_str(), place.folder, place.name.c_str()) != 0)
        throw refused_write(shown_path, denial_of_entry(errno, place.folder, place.actor, place.name, shown_path));
    temp.mark_renamed();
    // The new name reaches the disk with the folder; the file is in place either way.
    ::fsync(place.folder);
}

}  // namespace sagrin
