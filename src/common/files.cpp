#include "common/files.hpp"

#include "common/interrupt.hpp"
#include "common/unicode.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sagrin {

namespace {

std::string reason(int error) { return std::strerror(error); }

std::string size_text(std::size_t bytes) {
    constexpr std::size_t MIB = std::size_t{1} << 20;
    if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::optional<std::string> read_regular(int folder_fd, const std::string& name, const std::string& shown_path,
                                        std::size_t max_bytes, bool absent_is_nothing) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    FileDescriptor file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        const int error = errno;
        if (absent_is_nothing && error == ENOENT) return std::nullopt;
        throw FileError(shown_path + ": " + reason(error), error);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw FileError(shown_path + ": " + reason(errno), errno);
    if (!S_ISREG(info.st_mode))
        throw FileError(shown_path + " is not a regular file", S_ISDIR(info.st_mode) ? EISDIR : 0);
    const std::string too_large = shown_path + " is larger than " + size_text(max_bytes);
    if (static_cast<std::size_t>(info.st_size) > max_bytes) throw FileError(too_large);

    std::string content;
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
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = "." + target + "." + std::to_string(random() % 1000000000) + ".tmp";
            // Created with the process's default permissions, as the target itself would be.
            fd_ = FileDescriptor(
                ::openat(folder_fd, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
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

// The program often runs as root from folders other accounts can write to: a link planted
// at one of its folders would otherwise aim root's writes anywhere.
FileDescriptor open_own_folder(const std::string& path, Missing missing) {
    if (missing == Missing::Create && ::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw FileError("cannot create the folder " + path + ": " + reason(errno), errno);
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder) return folder;
    const int error = errno;
    if (missing == Missing::Absent && error == ENOENT) return folder;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        throw FileError("refusing to use the folder " + path + ": it is a symbolic link", ELOOP);
    throw FileError("cannot use the folder " + path + ": " + reason(error), error);
}

FileDescriptor open_named_folder(const std::string& path) {
    std::error_code ignored;
    // A failure to create shows below, when the folder cannot be opened.
    std::filesystem::create_directories(path, ignored);
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) throw FileError("cannot use the folder " + path + ": " + reason(errno), errno);
    return folder;
}

void replace_file_at(int folder_fd, const std::string& name, std::string_view text, const std::string& shown_path) {
    auto failure = [&](int error) { return FileError("cannot write " + shown_path + ": " + reason(error), error); };
    if (name.empty() || name == "." || name == "..") throw failure(EISDIR);

    // An operator who narrowed the access to the file keeps it, as writing in place would;
    // set-ID and sticky bits are not carried over to a file root writes.
    struct stat existing {};
    const bool keep_mode =
        ::fstatat(folder_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);

    TemporaryFile temp(folder_fd, name, shown_path);
    if (keep_mode && ::fchmod(temp.fd(), existing.st_mode & 0777) != 0) throw failure(errno);
    if (int error = write_all(temp.fd(), text)) throw failure(error);
    if (::fsync(temp.fd()) != 0) throw failure(errno);
    if (int error = temp.close()) throw failure(error);
    throw_if_interrupted();
    if (::renameat(folder_fd, temp.name().c_str(), folder_fd, name.c_str()) != 0) throw failure(errno);
    temp.mark_renamed();
    // The new name reaches the disk with the folder; the file is in place either way.
    ::fsync(folder_fd);
}

}  // namespace sagrin
