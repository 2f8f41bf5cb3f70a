#pragma once
// The file behind the operational log: logs/sagrin.log opened for appending and turned
// over by size into sagrin.log.1 to .3, safely when several runs write it at once.

#include "common/files.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sagrin::opsledger {

class LogFile {
public:
    static constexpr std::size_t MAX_BYTES = 1000000;
    static constexpr int BACKUPS = 3;

    // Creates `folder` when missing and opens folder/sagrin.log, created owner-only (0600).
    // A symbolic link at either is followed only by the rule of open_folder (root's or the
    // running user's, in a folder they control): under sudo the invoking user's link is refused
    // like anyone else's, as it would aim root's appends at any file. The file must be a regular
    // file or a character device (a link to /dev/null turns the log off) that the verdict allows
    // as the log (judge_entry, Role::LogFile): owned by root, the running user or, under sudo,
    // the user who ran sudo (root appends to that user's own log, which stays theirs); another
    // account's file would decide who reads what root writes. One with a second name is opened,
    // and turned over before its first line (write_line).
    // Under sudo, from the first folder on the way the invoking user may write, the folder and
    // the file are opened, made and turned over with that user's rights.
    // Throws std::runtime_error ("refusing to open the log file <path>: ...", "cannot open the
    // log file <path>: ...", and the same for the log folder), every refusal and its way out worded
    // by the file rules' one formatter (denial_of_entry, Refused::text with Purpose::Log): whose
    // entry stands in the way ("it is owned by uid <n>", "its folder is owned by uid <n>") and what
    // the operator may do ("move <real path> away to start a new log", "chmod u+w <folder>, then
    // move ...", "run sagrin from another folder"); the acting identity's own entry gives the
    // kernel's reason.
    explicit LogFile(const std::string& folder);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends one whole line. Under an exclusive lock on the file's folder, shared by every
    // run: when another run has turned the file over since, the new file at the name is
    // opened (by the rules above) instead of turning it over again; the file is turned over
    // first when the line would bring it to MAX_BYTES (under sudo, not while a backup is a
    // third account's: check_entry_to_replace). A file opened here that has a second
    // name (a hard link, possibly of a file elsewhere that root must not write) is turned
    // over before its first line, lock or no lock, and the line goes into a fresh file; when
    // the name still holds such a file afterwards, the line is dropped. A device is turned
    // over only for that, and only where it stands at the log's own name (behind a link its
    // lines are dropped instead); otherwise it is only appended to. Waiting for the lock costs
    // a LogFile LOCK_WAIT in all, however many lines it writes (another account may hold the
    // lock for ever); once that is spent a line takes the lock only when it is free, and
    // otherwise is appended without turning the file over. Throws std::runtime_error when the line cannot be written; a part of it
    // that was written under the lock is taken back, so the file holds whole lines only.
    // Never waits past an interrupt.
    void write_line(std::string_view line);

    // Far above the few renames and the one write a run does under the lock: a lock still
    // taken after this is held by something stuck or by another account, not by a run at work.
    static constexpr std::chrono::seconds LOCK_WAIT{5};

private:
    void open_current();
    bool turned_over() const;
    void rotate();
    void append(std::string_view line, std::optional<off_t> take_back_to);
    off_t current_size() const;
    bool has_second_name() const;
    std::string backup_name(int number) const;

    std::string folder_;  // as messages name it
    std::string path_;    // as messages name it
    Place place_;         // where the file is: its backups go beside it, and its folder is the lock
    int fd_ = -1;
    bool device_ = false;  // a character device: never turned over or cut
    bool vetted_ = false;  // the open file was found to have no second name
    std::chrono::steady_clock::duration wait_left_;  // of the lock wait this LogFile may still spend
};

namespace detail {
// Replaces LOCK_WAIT for the LogFiles made from now on, until reset with nullopt (tests only).
void set_lock_wait_override(std::optional<std::chrono::milliseconds> wait);
}  // namespace detail

}  // namespace sagrin::opsledger
