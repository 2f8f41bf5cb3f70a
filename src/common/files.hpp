#pragma once
// Files from outside the program read safely, folders of its own opened without following
// links, and files replaced whole.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sagrin {

// A file that could not be read or written. error_number() is the errno behind it, or 0
// when the trouble is not a system error (not a regular file, too large, not UTF-8).
struct FileError : std::runtime_error {
    explicit FileError(const std::string& message, int error_number = 0)
        : std::runtime_error(message), error_number_(error_number) {}
    int error_number() const noexcept { return error_number_; }

private:
    int error_number_;
};

// Far above any configuration file or saved report; a link to an endless device or a
// runaway file stops here instead of filling memory.
inline constexpr std::size_t MAX_TEXT_FILE_BYTES = std::size_t{16} << 20;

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

enum class Missing { Create, Absent };

// A folder of the program's own (logs, reports) under the working directory, opened
// without following a symbolic link standing at `path`. With Missing::Create a missing
// folder is made (parents are not); with Missing::Absent it gives an empty descriptor.
// Throws FileError ("refusing to use the folder <path>: it is a symbolic link", "cannot use
// the folder <path>: <reason>", "cannot create the folder <path>: <reason>").
FileDescriptor open_own_folder(const std::string& path, Missing missing);

// A folder as the user named it, links on the way followed, made with its parents when missing.
FileDescriptor open_named_folder(const std::string& path);

// Replaces the file `name` in the open folder `folder_fd` with `text`: written to a new file
// beside it, flushed to disk and renamed over it, so the file holds its old content or all of
// the new, and a link standing there is replaced, not followed. An existing regular file's
// permission bits (never set-ID or sticky bits) are kept. A pending interrupt abandons the
// save before the rename. No temporary file is left after any failure. Throws FileError
// ("cannot write <shown_path>: <reason>").
void replace_file_at(int folder_fd, const std::string& name, std::string_view text, const std::string& shown_path);

}  // namespace sagrin
