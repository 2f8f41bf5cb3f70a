// Reading files: whole, bounded, never blocking on a FIFO, and where a file may steer the run or
// be taken as data, only when the verdict allows it and the folder it is read from.

#include "common/entry_checks.hpp"
#include "common/files.hpp"
#include "common/sudo_identity.hpp"
#include "common/unicode.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sagrin {



namespace {

FileError refused(const Refused& why, const std::string& shown_path, int error = 0) {
    return FileError(why.text(shown_path), error, why, why.mend(shown_path));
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
        if (no_link && error == ELOOP) throw refused({Why::Link, Role::Link}, shown_path, error);
        throw FileError(shown_path + ": " + detail::errno_text(error), error);
    }
    // Settings are taken only from a folder that root or the running user controls.
    if (trust == Trust::Steering) {
        Refused folder = detail::folder_refusal(folder_fd, Role::SettingsFolder);
        if (folder.why != Why::None) throw refused(folder, shown_path);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw FileError(shown_path + ": " + detail::errno_text(errno), errno);
    if (!S_ISREG(info.st_mode))
        throw FileError(refusal_text(Why::NotRegular, Role::DataFile, info.st_uid, shown_path), S_ISDIR(info.st_mode) ? EISDIR : 0);
    // Decided on the file opened, so it cannot be swapped after the look.
    if (trust) {
        const Role role = *trust == Trust::Steering ? Role::SettingsFile : Role::DataFile;
        const Verdict verdict = judge_entry(file.get(), info, role);
        if (verdict.refused()) throw refused({verdict.refusal, role, info.st_uid, "", verdict.entries}, shown_path);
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
        throw FileError(shown_path + ": " + detail::errno_text(errno), errno);
    }
    if (!is_valid_utf8(content)) throw FileError(shown_path + ": content is not valid UTF-8");
    return content;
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
    Folder folder = Folder::starting_at(AT_FDCWD);
    if (slash != std::string::npos) {
        folder = open_folder(path.substr(0, slash + 1), Missing::Absent);
        if (!folder) return std::nullopt;
    }
    return read_trusted_file_if_present(folder, path.substr(slash == std::string::npos ? 0 : slash + 1), path, use,
                                        max_bytes);
}

std::optional<std::string> read_trusted_file_if_present(const Folder& folder, const std::string& name,
                                                        const std::string& shown_path, Trust use, std::size_t max_bytes) {
    Place place = find_place(folder, name);
    if (place.absent) return std::nullopt;
    if (place.foreign_link) throw refused(place.link_refusal, shown_path, ELOOP);
    // Under sudo, data where the invoking user chose the names is read with their rights; settings
    // are never taken from such a folder (the verdict refuses it), so they are read as root.
    const ActingAs as(use == Trust::Data ? place.actor : Actor::Running);
    return read_regular(place.folder, place.name, shown_path, max_bytes, true, use);
}

}  // namespace sagrin
