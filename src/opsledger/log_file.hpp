#pragma once
// The file behind the operational log: logs/sagrin.log opened for appending and turned
// over by size into sagrin.log.1 to .3.

#include "common/files.hpp"

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <string_view>

namespace sagrin::opsledger {

class LogFile {
public:
    static constexpr std::size_t MAX_BYTES = 1000000;
    static constexpr int BACKUPS = 3;

    // Creates `folder` when missing and opens folder/sagrin.log, created owner-only (0600);
    // a symbolic link at either is followed only when root or the running user owns it.
    // Throws std::runtime_error.
    explicit LogFile(const std::string& folder);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends one whole line, turning the file over first when it would reach MAX_BYTES.
    // Throws std::runtime_error when the line cannot be written; a part of it that was
    // written is taken back, so the file holds whole lines only.
    void write_line(std::string_view line);

private:
    void open_current();
    void rotate();
    off_t current_size() const;
    std::string backup_name(int number) const;

    std::string path_;  // as messages name it
    Place place_;       // where the file is: its backups go beside it
    int fd_ = -1;
};

}  // namespace sagrin::opsledger
