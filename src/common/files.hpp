#pragma once
// Files from outside the program read safely; folders and files the program writes reached
// only through links a trusted account owns, files replaced whole and created owner-only, and
// under sudo, from the first folder the invoking user may write or owns, with that user's own rights.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/file_error.hpp"
#include "common/trust.hpp"

#include <sys/stat.h>
#include <sys/types.h>

namespace sagrin {

// Far above any configuration file; a link to an endless device or a
// runaway file stops here instead of filling memory.
inline constexpr std::size_t MAX_TEXT_FILE_BYTES = std::size_t{16} << 20;

// What a file read is taken for. Steering: a settings file, which decides what the program runs
// (Role::SettingsFile). Data: a file read back (Role::DataFile). Who may own each is judged by
// the one verdict (common/trust.hpp).
enum class Trust { Steering, Data };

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
// only when the verdict for its role allows it (its owner, others' write, group write, ACL
// entries' write, a second name). Settings are read only from a folder the verdict allows too (a
// controlled folder: root's or the running user's, writable by no one else), since whoever may
// write the folder may put any file of the same file system there. All is decided on the opened file and
// folder; a symbolic link on the way is followed by the rule of open_folder.
// Throws FileError as read_text_file does, and the refusals of refusal_text (common/trust.hpp),
// with mend() set for group and ACL write (one mend removing every ACL entry that writes).
std::optional<std::string> read_trusted_file_if_present(const std::string& path, Trust use,
                                                        std::size_t max_bytes = MAX_TEXT_FILE_BYTES);

// The same for `name` relative to the open folder `folder_fd`; `shown_path` names it in messages.
class Folder;
std::optional<std::string> read_trusted_file_if_present(const Folder& folder, const std::string& name,
                                                        const std::string& shown_path, Trust use,
                                                        std::size_t max_bytes = MAX_TEXT_FILE_BYTES);

// The verdict for the entry open at `fd` (fstat gave `info`) playing `role`, with the run's
// account facts, as every file step here asks it.
Verdict judge_entry(int fd, const struct stat& info, Role role);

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

// An open folder, and whose rights the program uses in it.
class Folder {
public:
    Folder() = default;
    Folder(FileDescriptor fd, Actor actor) : owned_(std::move(fd)), fd_(owned_.get()), actor_(actor) {}
    // The folder open at `fd` (or AT_FDCWD), which the caller keeps open, where a walk begins:
    // under sudo the invoking user's rights where they may write or own it.
    static Folder starting_at(int fd);

    int get() const { return fd_; }
    Actor actor() const { return actor_; }
    // Where it is, as the kernel names it (its real path): for messages only.
    std::string real_path() const;
    explicit operator bool() const { return fd_ != -1; }

private:
    FileDescriptor owned_;
    int fd_ = -1;
    Actor actor_ = Actor::Running;
};

// What open_folder does with a missing folder: Create makes it; Absent gives an empty descriptor;
// Check makes nothing either, but first checks the folder it would be made in, as Create would
// (check_folder_to_write, and under sudo whether the rights acting there may make it: "cannot
// create the folder <part>: Permission denied"), so that a run can learn before its work that it
// may save the result.
enum class Missing { Create, Absent, Check };

// Under sudo, refuses a folder the program would create, replace or rename an entry in unless
// root or the user who ran sudo owns it: the folder the user stands in may be a third account's,
// which a narrow sudoers rule must not let them write through root. Root's own folders stay its
// to choose, and without sudo nothing is refused here. Throws FileError ("refusing to write in
// the folder <folder>: it is owned by uid <n>, neither root nor the user who ran sudo" and the
// way out, see denial_of_entry); `shown` is the path the step was for, as typed.
void check_folder_to_write(int folder_fd, const std::string& shown);

// Why `actor`'s identity was refused `name` in the open folder `folder_fd` with `error`, as
// Refused::text words it: another account's entry by its owner ("it is owned by uid <n>"), or
// where it is missing, making entries there (denial_of_making); the identity's own entry by the
// kernel's reason; and the way out the operator can take with their own rights: move the entry,
// or the folder holding it, away where they may, "chmod u+w" a folder of theirs first where its
// mode alone keeps them out, else run from another folder (save in another one for a `shown`
// path typed from /). A read-only file system says so, with the last way out.
Refused denial_of_entry(int error, int folder_fd, Actor actor, const std::string& name, const std::string& shown);

// The way out of the entry `name` in the open folder `holder_fd` that stopped a step, as
// denial_of_entry finds it for another account's entry.
WayOut way_out_of(int holder_fd, const std::string& name, const std::string& shown);

// The same for making entries in the open folder `folder_fd`: in another account's folder, by its
// owner ("its folder is owned by uid <n>") and the way out of it; in the identity's own, the
// kernel's reason, and "chmod u+w <folder>" where its mode keeps them out.
Refused denial_of_making(int error, int folder_fd, Actor actor, const std::string& shown);

// A folder opened along `path` as written (relative to the working directory, or absolute). A
// symbolic link on the way, the last name included, is followed when the verdict allows the
// link and the folder it stands in (see read_trusted_file_if_present), and refused otherwise.
// Under sudo, from the first folder on the way (the starting one included) that the invoking
// user may write or owns, every later step, a link's target included, uses that user's own rights:
// the kernel makes what is made theirs (a setgid folder's group, else their group) and refuses
// what they may not do. With Missing::Create every missing folder on the way is made, each
// passing check_folder_to_write first, and so must the folder opened. With Missing::Absent a
// missing one gives an empty Folder, as it does with Missing::Check.
// Throws FileError ("refusing to use the folder <part>: it is a symbolic link <why>", "cannot use
// the folder <part>: <reason>", "cannot create the folder <part>: <reason>"), <part> being `path`
// up to the name at fault, a folder that cannot be made worded by denial_of_making, and the
// refusal of check_folder_to_write.
Folder open_folder(const std::string& path, Missing missing);

// Where a name in an open folder leads once the symbolic links standing at it that may be
// followed are followed: the folder holding the final entry, and that entry's name.
struct Place {
    FileDescriptor owned;  // the folder, when one was opened on the way
    int folder = -1;       // `owned`, or the folder the search began in
    std::string name;
    bool foreign_link = false;  // `name` is a link that was not followed
    Refused link_refusal{};     // why
    bool through_link = false;  // a link was followed to get here
    bool absent = false;        // a followed link leads into a folder that does not exist
    Actor actor = Actor::Running;  // whose rights act in `folder`
};

// The place `name` in the open folder `folder` leads to. Folders on the way of a followed
// link's target are taken by the rule of open_folder, none of them made. Throws FileError (too
// many links, a folder on the way that cannot be used).
Place find_place(const Folder& folder, const std::string& name);

enum class Existing { Open, Refuse };

// `name` in the open folder `folder_fd` opened with `flags` (O_WRONLY, O_APPEND, ...) with the
// rights of `actor`, never through a symbolic link; when missing it is created owner-only (0600,
// whatever the umask). With Existing::Refuse an existing entry is not opened (EEXIST). An empty
// descriptor, with errno set, on failure.
FileDescriptor open_private_file(int folder_fd, Actor actor, const std::string& name, int flags, Existing existing);

// Under sudo, refuses to replace, rename or remove the entry `name` in the open folder
// `folder_fd` when it is owned by neither root nor the user who ran sudo: a run learns before its
// work that a third account's file stands where it would save. Nothing there, or no sudo,
// passes. Throws FileError ("refusing to replace <shown_path>: it is owned by uid <n>" and the
// way out, see denial_of_entry).
void check_entry_to_replace(int folder_fd, const std::string& name, const std::string& shown_path);

// Checks, making nothing, that the file `name` in `folder` could be saved by replace_file_at:
// the folder by open_folder's Missing::Check, and, when the folder is there, the place the name
// leads to by replace_file_at's rules and check_entry_to_replace. Under sudo, also what the
// rights acting there will be refused, worded by denial_of_making and denial_of_entry: making
// entries in the folder ("cannot write <shown_path>: its folder is owned by uid 0; move ...
// away") and replacing what stands at the name by the sticky rule ("cannot write <shown_path>:
// it is owned by uid 0; ..."). The folder, or an empty Folder when it is missing.
Folder check_place_to_save(const std::string& folder, const std::string& name, const std::string& shown_path);

// Replaces the file `name` in the open folder `folder` with `text`: written to a new file
// beside it, flushed to disk and renamed over it, so the file holds its old content or all of
// the new, every step with the rights of the folder's actor. A symbolic link standing there that
// open_folder would follow leads to its target, which is replaced the same way, so the link
// stays; any other link is replaced, not followed. The folder the file is replaced in must pass
// check_folder_to_write, and what stands at the name check_entry_to_replace. A new file is
// owner-only (0600) and made as open_private_file makes one. An existing regular file that the
// verdict allows as a replaced file (its owner trusted for data, one name) keeps its permission
// bits (never set-ID, sticky or others' write bits) and, when root replaces it with its own
// rights, its owner and group; any other file is replaced as a new file, and a second name keeps
// the old content. A pending interrupt abandons the save before the rename. No temporary file is
// left after any failure. Throws FileError ("cannot write <shown_path>: <reason>"; where the
// kernel refused making the file or renaming it into place, worded by denial_of_making and
// denial_of_entry).
void replace_file_at(const Folder& folder, const std::string& name, std::string_view text, const std::string& shown_path);

// "16 MiB" for a whole number of MiB, otherwise "<n> bytes": sizes in messages.
std::string size_text(std::size_t bytes);

}  // namespace sagrin
