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

}  // namespace

// A link at the folder or the file that root or the running user owns is followed (the log
// kept elsewhere, rotated beside its target); anyone else's is refused, as it could aim the
// appends of a root run at any file.
LogFile::LogFile(const std::string& folder) : path_(folder + "/" + FILE_NAME) {
    FileDescriptor folder_fd;
    try {
        folder_fd = open_folder(folder, Missing::Create);
    } catch (const FileError& failure) {
        if (failure.refused_link())
            throw std::runtime_error("refusing to open the log folder " + folder + ": it is a symbolic link");
        throw std::runtime_error("cannot open the log folder " + folder + ": " + std::strerror(failure.error_number()));
    }
    try {
        place_ = find_place(folder_fd.get(), FILE_NAME);
    } catch (const FileError& failure) {
        throw std::runtime_error("cannot open the log file " + path_ + ": " + failure.what());
    }
    if (place_.foreign_link) throw std::runtime_error("refusing to open the log file " + path_ + ": it is a symbolic link");
    if (place_.absent)
        throw std::runtime_error("cannot open the log file " + path_ + ": " + std::strerror(ENOENT));
    if (!place_.owned) {
        place_.owned = std::move(folder_fd);
        place_.folder = place_.owned.get();
    }
    open_current();
}

LogFile::~LogFile() {
    if (fd_ >= 0) close(fd_);
}

std::string LogFile::backup_name(int number) const { return place_.name + "." + std::to_string(number); }

// Never opened through a link or when it is not a plain file; O_NONBLOCK keeps a FIFO from
// stopping the program at the opening.
void LogFile::open_current() {
    FileDescriptor file = open_private_file(place_.folder, place_.name, O_WRONLY | O_APPEND | O_NONBLOCK, Existing::Open);
    if (!file) {
        if (errno == ELOOP) throw std::runtime_error("refusing to open the log file " + path_ + ": it is a symbolic link");
        throw std::runtime_error("cannot open the log file " + path_ + ": " + reason());
    }
    struct stat info {};
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw std::runtime_error("refusing to open the log file " + path_ + ": it is not a regular file");
    fcntl(file.get(), F_SETFL, O_APPEND);
    fd_ = file.release();
}

void LogFile::rotate() {
    close(fd_);
    fd_ = -1;
    const int folder = place_.folder;
    if (unlinkat(folder, backup_name(BACKUPS).c_str(), 0) != 0 && errno != ENOENT)
        throw std::runtime_error("cannot remove the oldest log backup: " + reason());
    for (int number = BACKUPS - 1; number >= 1; --number) {
        if (renameat(folder, backup_name(number).c_str(), folder, backup_name(number + 1).c_str()) != 0 && errno != ENOENT)
            throw std::runtime_error("cannot rename the log backup " + backup_name(number) + ": " + reason());
    }
    if (renameat(folder, place_.name.c_str(), folder, backup_name(1).c_str()) != 0 && errno != ENOENT)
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
