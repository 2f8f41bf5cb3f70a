// Resolving a path: folders opened name by name, links followed only where the verdict allows,
// and under sudo the invoking user's rights from the first folder they may write or own.

#include "common/entry_checks.hpp"
#include "common/files.hpp"
#include "common/sudo_identity.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sagrin {



namespace {

// Links followed in one lookup, as the kernel counts them.
constexpr int MAX_LINKS = 40;

FileError link_refusal(const std::string& shown, const Refused& why) {
    return FileError("refusing to use the folder " + shown + ": " + why.text("it"), ELOOP, why, why.mend(shown));
}

// The text of the link open (O_PATH | O_NOFOLLOW) at `link_fd`: read from the very entry whose
// owner was checked, so it cannot be swapped in between.
std::string link_target(int link_fd, std::size_t size_hint) {
    std::string target(std::max<std::size_t>(size_hint, 64) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(link_fd, "", target.data(), target.size());
        if (n < 0) throw FileError(detail::errno_text(errno), errno);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            if (target.empty()) throw FileError(detail::errno_text(ENOENT), ENOENT);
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

FileDescriptor walk_folders(int start_fd, const std::string& path, Missing missing, int& links, Actor& actor);

// Why the link open at `entry` (fstat gave `info`) in `place`'s folder is not followed; why
// None when it is. A second name of a link counts as someone else's: where the kernel lets an
// account link others' files, anyone may make one of a link of root's (/var/run -> /run). So
// does a link in a folder someone else may write: they choose which link stands there, one of
// root's made for another use among them.
Refused why_not_followed(const Place& place, int entry, const struct stat& info) {
    const Verdict verdict = judge_entry(entry, info, Role::Link);
    if (verdict.refused()) return {verdict.refusal, Role::Link, info.st_uid};
    return detail::folder_refusal(place.folder, Role::LinkFolder);
}

// Follows the links at `place` that may be followed; `links` counts the links followed so far,
// and too many are a failure of the folder `shown`, or a bare one when that is empty.
void follow_links(Place& place, Missing missing, int& links, const std::string& shown) {
    for (;;) {
        const ActingAs as(place.actor);
        FileDescriptor entry(::openat(place.folder, place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        // Whatever cannot be looked at here shows when the caller opens the name.
        if (!entry || ::fstat(entry.get(), &info) != 0 || !S_ISLNK(info.st_mode)) return;
        place.link_refusal = why_not_followed(place, entry.get(), info);
        if (place.link_refusal.why != Why::None) {
            place.foreign_link = true;
            return;
        }
        if (++links > MAX_LINKS)
            throw FileError(shown.empty() ? detail::errno_text(ELOOP) : "cannot use the folder " + shown + ": " + detail::errno_text(ELOOP), ELOOP);
        place.through_link = true;
        auto [folders, last] = split_target(link_target(entry.get(), static_cast<std::size_t>(info.st_size)));
        if (!folders.empty()) {
            FileDescriptor next = walk_folders(place.folder, folders, missing, links, place.actor);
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

// Where the invoking user's rights were denied the folder at `place`, the refusal of a third
// account's folder (the one searched, or the one denied) says more than the kernel's reason.
// Looked at with root's rights, only to be named; errno is left as it was.
void explain_denial(const Place& place, const std::string& shown) {
    const int error = errno;
    check_folder_to_write(place.folder, shown);
    FileDescriptor denied(::openat(place.folder, place.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (denied) check_folder_to_write(denied.get(), shown);
    errno = error;
}

// Makes the missing folder `name` in `parent_fd` with `actor`'s rights, writable by its owner
// alone whatever the umask; one made meanwhile by another run is no failure.
void make_folder(int parent_fd, Actor actor, const std::string& name, const std::string& shown) {
    check_folder_to_write(parent_fd, shown);
    const ActingAs as(actor);
    if (::mkdirat(parent_fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
        const int error = errno;
        throw FileError("cannot create the folder " + shown + ": " + denial_of_making(error, parent_fd, actor, shown).text(shown), error);
    }
}

// The walk behind open_folder; `links` counts the links followed so far, and `actor` is whose
// rights the walk has reached the start with, and leaves with.
FileDescriptor walk_folders(int start_fd, const std::string& path, Missing missing, int& links, Actor& actor) {
    FileDescriptor current;
    int at = start_fd;
    if (!path.empty() && path.front() == '/') {
        current = FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current) throw FileError("cannot use the folder /: " + detail::errno_text(errno), errno);
        at = current.get();
    }
    actor = detail::actor_below(at, actor);
    std::size_t begin = path.find_first_not_of('/');
    if (begin == std::string::npos) {
        const ActingAs as(actor);
        FileDescriptor folder(::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) throw FileError("cannot use the folder " + (path.empty() ? "." : path) + ": " + detail::errno_text(errno), errno);
        return folder;
    }
    while (begin != std::string::npos) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        const std::string name = path.substr(begin, end - begin);
        const std::string shown = path.substr(0, end);
        begin = path.find_first_not_of('/', end);
        const bool last = begin == std::string::npos;

        Place place{{}, at, name};
        place.actor = actor;
        follow_links(place, missing, links, shown);
        if (place.foreign_link) throw link_refusal(shown, place.link_refusal);
        if (place.absent) return {};
        actor = place.actor;
        // Only the folder itself is read; the ones on the way need only be searched.
        const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        auto open_next = [&] {
            const ActingAs as(actor);
            return FileDescriptor(::openat(place.folder, place.name.c_str(), flags));
        };
        FileDescriptor next = open_next();
        if (!next && errno == ENOENT && missing == Missing::Check) {
            check_folder_to_write(place.folder, shown);
            // Under sudo the folder would be made with the rights acting here: what they refuse
            // then is said now.
            if (const int error = sudo_user() ? making_entries_error(place.folder, actor) : 0) {
                throw FileError("cannot create the folder " + shown + ": " + denial_of_making(error, place.folder, actor, shown).text(shown), error);
            }
            return {};
        }
        if (!next && errno == ENOENT && missing == Missing::Create) {
            make_folder(place.folder, actor, place.name, shown);
            next = open_next();
        }
        if (!next && errno == EACCES && actor == Actor::SudoUser) explain_denial(place, shown);
        if (!next) {
            const int error = errno;
            if (error == ENOENT && missing != Missing::Create) return {};
            // A link put there since it was looked at.
            if (error == ELOOP) throw link_refusal(shown, {Why::Link, Role::Link});
            throw FileError("cannot use the folder " + shown + ": " + detail::errno_text(error), error);
        }
        current = std::move(next);
        at = current.get();
        actor = detail::actor_below(at, actor);
    }
    return current;
}

}  // namespace

Folder open_folder(const std::string& path, Missing missing) {
    int links = 0;
    Actor actor = Actor::Running;
    FileDescriptor opened = walk_folders(AT_FDCWD, path, missing, links, actor);
    if (!opened) return {};
    if (missing != Missing::Absent) check_folder_to_write(opened.get(), path);
    return Folder(std::move(opened), actor);
}

Place find_place(const Folder& folder, const std::string& name) {
    Place place{{}, folder.get(), name};
    place.actor = folder.actor();
    int links = 0;
    follow_links(place, Missing::Absent, links, "");
    return place;
}

}  // namespace sagrin
