#include "opsledger/log_file.hpp"

#include "common/files.hpp"
#include "common/interrupt.hpp"
#include "common/sudo_identity.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sagrin::opsledger {

namespace {

constexpr const char* FILE_NAME = "sagrin.log";

std::optional<std::chrono::milliseconds> lock_wait_override;

std::string reason() { return std::strerror(errno); }

// Why the log folder `folder` could not be opened with `error`, as the folder that holds it
// words it (whose entry it is, the way out); its bare reason where that folder cannot be opened.
std::string folder_denial(int error, const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    try {
        const Folder holder = open_folder(slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash), Missing::Absent);
        if (holder) return denial_of_entry(error, holder.get(), holder.actor(), name, folder).text(folder, Purpose::Log);
    } catch (const FileError&) {
        // Nothing more can be said of it than the failure already says.
    }
    return std::strerror(error);
}

// The lock every run takes on the log's folder (one lock whatever file the name holds) around
// a line's size check, rotation, write and take-back. Polled rather than waited for: anyone
// who can read the folder can take it too, and a pending interrupt ends the wait at once.
class FolderLock {
public:
    // Waits no longer than `wait_left`, and takes what it waited from it.
    FolderLock(int folder_fd, std::chrono::steady_clock::duration& wait_left) : fd_(folder_fd) {
        using std::chrono::steady_clock;
        const auto start = steady_clock::now();
        const auto deadline = start + wait_left;
        int pause_ms = 1;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                break;
            }
            // A file system that keeps no locks leaves each run to write as if it were alone.
            if (errno != EWOULDBLOCK && errno != EINTR) {
                unsupported_ = true;
                break;
            }
            const auto now = steady_clock::now();
            if (interrupt_requested() || now >= deadline) break;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            pollfd nothing{-1, 0, 0};
            poll_unless_interrupted(nothing, static_cast<int>(std::min<long long>(pause_ms, left)));
            pause_ms = std::min(pause_ms * 2, 20);
        }
        wait_left -= std::min(wait_left, steady_clock::now() - start);
    }
    ~FolderLock() {
        if (held_) ::flock(fd_, LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Whether no other run can write, rotate or take back at the same time.
    bool exclusive() const { return held_ || unsupported_; }

private:
    int fd_;
    bool held_ = false;
    bool unsupported_ = false;
};

}  // namespace

// A link at the folder or the file that a trusted account owns is followed (the log kept
// elsewhere, rotated beside its target); anyone else's is refused, as it could aim the
// appends of a root run at any file.
LogFile::LogFile(const std::string& folder)
    : folder_(folder), path_(folder + "/" + FILE_NAME), wait_left_(lock_wait_override.value_or(LOCK_WAIT)) {
    Folder folder_fd;
    try {
        folder_fd = open_folder(folder, Missing::Create);
    } catch (const FileError& failure) {
        if (failure.refused_link())
            throw std::runtime_error("refusing to open the log folder " + folder + ": " + failure.refused().text_and_mend("it", Purpose::Log));
        // It names the folder at fault, which may be the one the log folder would be made in.
        if (failure.is_refusal()) throw std::runtime_error(failure.refused().text_and_mend(folder, Purpose::Log));
        throw std::runtime_error("cannot open the log folder " + folder + ": " + folder_denial(failure.error_number(), folder));
    }
    try {
        place_ = find_place(folder_fd, FILE_NAME);
        // A link of root's may lead the file elsewhere: it is made and turned over there.
        if (place_.owned) check_folder_to_write(place_.owned.get(), path_);
    } catch (const FileError& failure) {
        throw std::runtime_error("cannot open the log file " + path_ + ": " + failure.what());
    }
    if (place_.foreign_link)
        throw std::runtime_error("refusing to open the log file " + path_ + ": " + place_.link_refusal.text_and_mend("it", Purpose::Log));
    if (place_.absent)
        throw std::runtime_error("cannot open the log file " + path_ + ": " + std::strerror(ENOENT));
    // Opened for reading (never O_PATH), so it can carry the lock.
    if (!place_.owned) {
        place_.owned = FileDescriptor(::fcntl(folder_fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!place_.owned) throw std::runtime_error("cannot open the log folder " + folder + ": " + reason());
        place_.folder = place_.owned.get();
    }
    open_current();
}

LogFile::~LogFile() {
    if (fd_ >= 0) close(fd_);
}

std::string LogFile::backup_name(int number) const { return place_.name + "." + std::to_string(number); }

// Opens the name at the place, replacing the file open so far. Never through a link; a FIFO,
// a folder or another account's file is refused. O_NONBLOCK keeps a FIFO from stopping the
// program at the opening, and stays on a device so that a stalled terminal drops lines
// instead of stopping the program; O_NOCTTY keeps a terminal from becoming the program's.
void LogFile::open_current() {
    FileDescriptor file = open_private_file(place_.folder, place_.actor, place_.name,
                                            O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY, Existing::Open);
    if (!file) {
        const int error = errno;
        if (error == ELOOP)
            throw std::runtime_error("refusing to open the log file " + path_ + ": " + Refused{Why::Link, Role::Link}.text("it"));
        throw std::runtime_error("cannot open the log file " + path_ + ": " +
                                 denial_of_entry(error, place_.folder, place_.actor, place_.name, path_).text(path_, Purpose::Log));
    }
    struct stat info {};
    if (fstat(file.get(), &info) != 0) throw std::runtime_error("cannot open the log file " + path_ + ": " + reason());
    if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode))
        throw std::runtime_error("refusing to open the log file " + path_ + ": " + Refused{Why::NotRegular, Role::LogFile}.text("it"));
    // A second name is no refusal: the file is turned over before its first line (write_line).
    const Verdict verdict = judge_entry(file.get(), info, Role::LogFile);
    if (verdict.refused() && verdict.refusal != Why::SecondName) {
        Refused refused{verdict.refusal, Role::LogFile, info.st_uid};
        refused.way = way_out_of(place_.folder, place_.name, path_);
        throw std::runtime_error("refusing to open the log file " + path_ + ": " + refused.text("it", Purpose::Log));
    }
    device_ = S_ISCHR(info.st_mode);
    vetted_ = false;
    if (!device_) fcntl(file.get(), F_SETFL, O_APPEND);
    if (fd_ >= 0) close(fd_);
    fd_ = file.release();
}

// Whether the name no longer holds the file open here: another run turned it over (or
// someone moved it away).
bool LogFile::turned_over() const {
    struct stat opened {}, named {};
    if (fstat(fd_, &opened) != 0 || fstatat(place_.folder, place_.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return true;
    return opened.st_dev != named.st_dev || opened.st_ino != named.st_ino;
}

void LogFile::rotate() {
    const int folder = place_.folder;
    // Under sudo a backup of a third account's stays as it is, and so the log is not turned over.
    for (int number = 1; number <= BACKUPS; ++number) {
        const std::string shown = folder_ + "/" + backup_name(number);
        try {
            check_entry_to_replace(folder, backup_name(number), shown);
        } catch (const FileError& refusal) {
            throw std::runtime_error("cannot turn the log file over: " + refusal.refused().text(shown, Purpose::Log));
        }
    }
    // Where the user who ran sudo chose the names, the kernel judges the turn-over with their rights.
    const ActingAs as(place_.actor);
    close(fd_);
    fd_ = -1;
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
    // A device with one name needs no lock: its folder may be /dev, which anyone can lock.
    if (fd_ >= 0 && device_ && (vetted_ || !has_second_name())) {
        vetted_ = true;
        return append(line, std::nullopt);
    }
    const FolderLock lock(place_.folder, wait_left_);
    // After a failed rotation or open the file is reopened with the next line; after another
    // run's rotation the new file at the name is taken up instead of turning it over again.
    if (fd_ < 0 || turned_over()) open_current();
    if (!device_ && lock.exclusive()) {
        const off_t size = current_size();
        if (size > 0 && static_cast<std::size_t>(size) + line.size() >= MAX_BYTES) rotate();
    }
    // Where the kernel lets an account link others' files, whoever may write the folder can
    // put a root file's second name here: it keeps its content and gets none of the lines.
    if (!vetted_ && has_second_name()) {
        // A device behind a link stands in a folder such as /dev, whose names are not the log's to move.
        if (!(device_ && place_.through_link)) rotate();
        if (has_second_name())
            throw std::runtime_error("refusing to write to the log file " + path_ + ": " +
                                     Refused{Why::SecondName, Role::LogFile}.text("it"));
    }
    vetted_ = true;
    if (device_) return append(line, std::nullopt);
    // Without the lock another run's line may follow: cutting back could take part of it.
    append(line, lock.exclusive() ? std::optional<off_t>(current_size()) : std::nullopt);
}

void LogFile::append(std::string_view line, std::optional<off_t> take_back_to) {
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string why = reason();
            // A line cut short (a full disk) would glue itself to the next one: take it back.
            if (written > 0 && take_back_to && ftruncate(fd_, *take_back_to) != 0) {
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

bool LogFile::has_second_name() const {
    struct stat info {};
    if (fstat(fd_, &info) != 0) throw std::runtime_error("cannot read the log file's link count: " + reason());
    return judge_entry(fd_, info, Role::LogFile).refusal == Why::SecondName;
}

namespace detail {
void set_lock_wait_override(std::optional<std::chrono::milliseconds> wait) { lock_wait_override = wait; }
}  // namespace detail

}  // namespace sagrin::opsledger
