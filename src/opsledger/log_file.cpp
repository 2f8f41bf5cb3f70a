#include "opsledger/log_file.hpp"

#include "common/files.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sagrin::opsledger {

namespace {

constexpr const char* FILE_NAME = "sagrin.log";

std::string reason() { return std::strerror(errno); }

std::string backup_name(int number) { return std::string(FILE_NAME) + "." + std::to_string(number); }

}  // namespace

LogFile::LogFile(const std::string& folder) : folder_(folder) {
    try {
        folder_fd_ = open_own_folder(folder, Missing::Create);
    } catch (const FileError& failure) {
        if (failure.error_number() == ELOOP)
            throw std::runtime_error("refusing to open the log folder " + folder + ": it is a symbolic link");
        throw std::runtime_error("cannot open the log folder " + folder + ": " + std::strerror(failure.error_number()));
    }
    open_current();
}

LogFile::~LogFile() {
    if (fd_ >= 0) close(fd_);
}

// The program often runs as root from folders other accounts can write to, so the file is
// never reached through a symbolic link or opened when it is not a plain file: a link
// planted there would otherwise let them aim root's appends at any file.
void LogFile::open_current() {
    const std::string path = folder_ + "/" + FILE_NAME;
    int fd = openat(folder_fd_.get(), FILE_NAME, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ELOOP) throw std::runtime_error("refusing to open the log file " + path + ": it is a symbolic link");
        throw std::runtime_error("cannot open the log file " + path + ": " + reason());
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        throw std::runtime_error("refusing to open the log file " + path + ": it is not a regular file");
    }
    fcntl(fd, F_SETFL, O_APPEND);
    fd_ = fd;
}

void LogFile::rotate() {
    close(fd_);
    fd_ = -1;
    if (unlinkat(folder_fd_.get(), backup_name(BACKUPS).c_str(), 0) != 0 && errno != ENOENT)
        throw std::runtime_error("cannot remove the oldest log backup: " + reason());
    for (int number = BACKUPS - 1; number >= 1; --number) {
        if (renameat(folder_fd_.get(), backup_name(number).c_str(), folder_fd_.get(), backup_name(number + 1).c_str()) != 0 &&
            errno != ENOENT)
            throw std::runtime_error("cannot rename the log backup " + backup_name(number) + ": " + reason());
    }
    if (renameat(folder_fd_.get(), FILE_NAME, folder_fd_.get(), backup_name(1).c_str()) != 0 && errno != ENOENT)
        throw std::runtime_error("cannot rename the log file for rotation: " + reason());
    open_current();
}

void LogFile::write_line(std::string_view line) {
    // After a failed rotation or open the file is reopened with the next line.
    if (fd_ < 0) open_current();
    off_t size = current_size();
    if (size > 0 && static_cast<std::size_t>(size) + line.size() >= MAX_BYTES) {
        rotate();
        size = current_size();
    }

    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string why = reason();
            // A line cut short (a full disk) would glue itself to the next one: take it back.
            if (written > 0 && ftruncate(fd_, size) != 0) {
                throw std::runtime_error("cannot write to the log file: " + why +
                                         "; the part written cannot be removed: " + reason());
            }
            throw std::runtime_error("cannot write to the log file: " + why);
        }
        written += static_cast<std::size_t>(n);
    }
}

off_t LogFile::current_size() const {
    struct stat info {};
    if (fstat(fd_, &info) != 0) throw std::runtime_error("cannot read the log file's size: " + reason());
    return info.st_size;
}

}  // namespace sagrin::opsledger
