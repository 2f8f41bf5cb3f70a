#pragma once
// The file behind the operational log: logs/sagrin.log opened for appending and turned
// over by size into sagrin.log.1 to .3, safely when several runs write it at once.

#include "common/files.hpp"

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

    // Creates `folder` when missing and opens folder/sagrin.log, created owner-only (0600);
    // a symbolic link at either is followed only when is_trusted_owner allows it. The file
    // must be a regular file or a character device (a link to /dev/null turns the log off)
    // that a trusted account owns: another account's file would decide who reads what root
    // writes. Throws std::runtime_error ("refusing to open the log file <path>: ...",
    // "cannot open the log file <path>: ...", and the same for the log folder).
    explicit LogFile(const std::string& folder);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends one whole line. Under an exclusive lock on the file's folder, shared by every
    // run: when another run has turned the file over since, the new file at the name is
    // opened (by the rules above) instead of turning it over again; the file is turned over
    // first when the line would bring it to MAX_BYTES. A device is only appended to. When
    // the lock stays taken for seconds (held by another account), the line is appended
    // without turning the file over. Throws std::runtime_error when the line cannot be
    // written; a part of it that was written under the lock is taken back, so the file
    // holds whole lines only. Never waits for ever, nor past an interrupt.
    void write_line(std::string_view line);

private:
    void open_current();
    bool turned_over() const;
    void rotate();
    void append(std::string_view line, std::optional<off_t> take_back_to);
    off_t current_size() const;
    std::string backup_name(int number) const;

    std::string path_;  // as messages name it
    Place place_;       // where the file is: its backups go beside it, and its folder is the lock
    int fd_ = -1;
    bool device_ = false;  // a character device: never turned over or cut
};

}  // namespace sagrin::opsledger
