#pragma once
// Files from outside the program read safely; folders and files the program writes reached
// only through links a trusted account owns, files replaced whole and created owner-only.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace sagrin {

// What the program would not take from another account: a symbolic link it did not follow, a
// file or folder whose owner or mode it does not trust, or a file with a second name.
enum class Refusal { None, Link, Owner, SecondName };

// A file that could not be read or written. error_number() is the errno behind it, or 0
// when the trouble is not a system error (not a regular file, too large, not UTF-8).
// refusal() tells what was refused for whose it is from other troubles.
struct FileError : std::runtime_error {
    explicit FileError(const std::string& message, int error_number = 0, Refusal refusal = Refusal::None)
        : std::runtime_error(message), error_number_(error_number), refusal_(refusal) {}
    int error_number() const noexcept { return error_number_; }
    Refusal refusal() const noexcept { return refusal_; }
    bool refused_link() const noexcept { return refusal_ == Refusal::Link; }

private:
    int error_number_;
    Refusal refusal_;
};

// Far above any configuration file; a link to an endless device or a
// runaway file stops here instead of filling memory.
inline constexpr std::size_t MAX_TEXT_FILE_BYTES = std::size_t{16} << 20;

// What a file or link of an account is taken for. Steering: a symbolic link the program follows
// or a settings file it loads, which decide where root writes and what it runs. Data: a file
// the program appends to, replaces or reads back (the log, a saved file, the baseline).
enum class Trust { Steering, Data };

// Whether the program takes `owner`'s entry for `use`. Root and the running user are trusted
// for both; when root runs through sudo, the user who ran it only for Data: a sudoers rule may
// grant that user no more than one command, so their links and settings must not steer root.
// Anyone else may have planted the entry to aim the program's writes elsewhere or to hand it
// settings.
bool is_trusted_owner(uid_t owner, Trust use);

// Whole content of a regular text file, opened once (a FIFO never blocks the opening).
// Throws FileError ("<path>: <reason>", "<path> is not a regular file", "<path> is larger
// than 16 MiB", "<path>: content is not valid UTF-8").
std::string read_text_file(const std::string& path, std::size_t max_bytes = MAX_TEXT_FILE_BYTES);

// As read_text_file, but nullopt when nothing is there (a missing file, a dangling link, a
// file removed just before the opening).
std::optional<std::string> read_text_file_if_present(const std::string& path,
                                                     std::size_t max_bytes = MAX_TEXT_FILE_BYTES);

// The same for `name` relative to the open folder `folder_fd`; `shown_path` names it in messages.
std::optional<std::string> read_text_file_if_present(int folder_fd, const std::string& name,
                                                     const std::string& shown_path,
                                                     std::size_t max_bytes = MAX_TEXT_FILE_BYTES);

// As read_text_file_if_present, for a file the program takes as settings or data (`use`): read
// only when is_trusted_owner allows its owner for that use, no other account may write it and
// it has no second name; settings not by its group either, unless that group is the running
// account's alone (never root's: an ACL granting another account write shows in the group bits).
// Settings are read only from a folder that the same rule allows (a controlled folder): owned by
// root or the running user, and writable by no one else, since whoever may write the folder may
// put any file of the same file system there. All is decided on the opened file and folder; a
// symbolic link on the way is followed by the rule of open_folder.
// Throws FileError as read_text_file does, and the refusals "<path> is owned by uid <n>",
// "<path> is writable by others", "<path> is writable by its group", "<path> has more than one
// name", "<path> is a symbolic link owned by uid <n>", "<path> is a symbolic link with more than
// one name", "<path> is a symbolic link in <folder>, a folder owned by uid <n>", and "<path> is in
// <folder>, a folder owned by uid <n>" (either folder form also "... a folder others may write",
// "... a folder its group may write").
std::optional<std::string> read_trusted_file_if_present(const std::string& path, Trust use,
                                                        std::size_t max_bytes = MAX_TEXT_FILE_BYTES);

// The same for `name` relative to the open folder `folder_fd`; `shown_path` names it in messages.
std::optional<std::string> read_trusted_file_if_present(int folder_fd, const std::string& name,
                                                        const std::string& shown_path, Trust use,
                                                        std::size_t max_bytes = MAX_TEXT_FILE_BYTES);

// An open file descriptor, closed with its owner.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() noexcept;

private:
    int fd_ = -1;
};

// What open_folder does with a missing folder: Create makes it; Absent gives an empty descriptor;
// Check makes nothing either, but first checks the folder it would be made in, as Create would
// (check_folder_to_write), so that a run can learn before its work that it may save the result.
enum class Missing { Create, Absent, Check };

// The user who ran sudo (SUDO_UID as the program started) while the program runs as root.
std::optional<uid_t> sudo_user();

namespace detail {
// The account or group a SUDO_UID or SUDO_GID value names: decimal digits only, within uid_t,
// never the invalid -1.
std::optional<uid_t> parse_sudo_id(const char* text);
// Opens the folder `made_name` that was just made in `parent_fd` and gives it to `uid`:`gid`.
// Only an empty folder of the running user's is given: anything else put at the name since (a
// folder of root's with its content) is left as it stands and thrown as a FileError ("cannot
// create the folder <shown>: <made_name> was replaced by another folder before it was handed
// over"). Empty, with errno set, when it cannot be opened or given.
FileDescriptor hand_over_folder(int parent_fd, const std::string& made_name, uid_t uid, gid_t gid,
                                const std::string& shown);
// Stands in for SUDO_UID and SUDO_GID as the program started (tests only).
void set_sudo_for_testing(std::optional<uid_t> user, std::optional<gid_t> group);
}  // namespace detail

// Under sudo, refuses a folder the program would create, replace or rename an entry in unless
// root or the user who ran sudo owns it: the folder the user stands in may be a third account's,
// which a narrow sudoers rule must not let them write through root. Root's own folders stay its
// to choose, and without sudo nothing is refused here. Throws FileError ("refusing to write in
// the folder <folder>: it is owned by uid <n>, neither root nor the user who ran sudo").
void check_folder_to_write(int folder_fd);

// A folder opened along `path` as written (relative to the working directory, or absolute). A
// symbolic link on the way, the last name included, is followed when is_trusted_owner allows it
// to steer, it has no second name and it stands in a controlled folder (see
// read_trusted_file_if_present), and refused otherwise. With Missing::Create every missing
// folder on the way is made, each passing check_folder_to_write first, and so must the folder
// opened; under sudo one made directly in the invoking user's folder, or in a folder of root's
// they may write themselves by its mode bits, is handed to that user (a setgid folder's group,
// else their SUDO_GID, else their primary group), so their own later runs can use it. With
// Missing::Absent a missing one gives an empty descriptor, as it does with Missing::Check.
// Throws FileError ("refusing to use the folder <part>: it is a symbolic link", "cannot use the
// folder <part>: <reason>", "cannot create the folder <part>: <reason>"), <part> being `path`
// up to the name at fault, and the refusal of check_folder_to_write.
FileDescriptor open_folder(const std::string& path, Missing missing);

// Where a name in an open folder leads once the symbolic links standing at it that may be
// followed are followed: the folder holding the final entry, and that entry's name.
struct Place {
    FileDescriptor owned;  // the folder, when one was opened on the way
    int folder = -1;       // `owned`, or the folder the search began in
    std::string name;
    bool foreign_link = false;  // `name` is a link that was not followed
    std::string link_refusal{};  // why: "owned by uid <n>", "with more than one name", "in <folder>, a folder ..."
    bool through_link = false;  // a link was followed to get here
    bool absent = false;        // a followed link leads into a folder that does not exist
};

// The place `name` in the open folder `folder_fd` leads to. Folders on the way of a followed
// link's target are taken by the rule of open_folder, none of them made. Throws FileError (too
// many links, a folder on the way that cannot be used).
Place find_place(int folder_fd, const std::string& name);

enum class Existing { Open, Refuse };

// `name` in the open folder `folder_fd` opened with `flags` (O_WRONLY, O_APPEND, ...), never
// through a symbolic link; when missing it is created owner-only (0600, whatever the umask).
// Under sudo a file made directly in a folder open_folder would hand over is that user's (as
// open_folder hands over a folder) before it appears at its name, so no run of theirs finds it root's. With
// Existing::Refuse an existing entry is not opened (EEXIST). An empty descriptor, with errno
// set, on failure.
FileDescriptor open_private_file(int folder_fd, const std::string& name, int flags, Existing existing);

// Under sudo, refuses to replace, rename or remove the entry `name` in the open folder
// `folder_fd` when it is owned by neither root nor the user who ran sudo: in a folder of root's
// that others may write (/tmp), a narrow sudoers rule must not let the user have root overwrite
// a third account's file. Nothing there, or no sudo, passes. Throws FileError ("refusing to
// replace <shown_path>: it is owned by uid <n>").
void check_entry_to_replace(int folder_fd, const std::string& name, const std::string& shown_path);

// Checks, making nothing, that the file `name` in `folder` could be saved by replace_file_at:
// the folder by open_folder's Missing::Check, and, when the folder is there, the place the name
// leads to by replace_file_at's rules. The folder, or an empty descriptor when it is missing.
FileDescriptor check_place_to_save(const std::string& folder, const std::string& name, const std::string& shown_path);

// Replaces the file `name` in the open folder `folder_fd` with `text`: written to a new file
// beside it, flushed to disk and renamed over it, so the file holds its old content or all of
// the new. A symbolic link standing there that open_folder would follow leads to
// its target, which is replaced the same way, so the link stays; any other link is replaced, not
// followed. The folder the file is replaced in must pass check_folder_to_write, and what stands
// at the name check_entry_to_replace. A new file is
// owner-only (0600) and made as open_private_file makes one. An existing regular file
// that a trusted account owns as data and that has no other name keeps its permission bits
// (never set-ID, sticky or others' write bits) and, when root replaces it, its owner and group;
// any other file is replaced as a new file, and a second name keeps the old content. A pending
// interrupt abandons the save before the rename. No temporary file is left after any failure.
// Throws FileError ("cannot write <shown_path>: <reason>").
void replace_file_at(int folder_fd, const std::string& name, std::string_view text, const std::string& shown_path);

// "16 MiB" for a whole number of MiB, otherwise "<n> bytes": sizes in messages.
std::string size_text(std::size_t bytes);

}  // namespace sagrin
