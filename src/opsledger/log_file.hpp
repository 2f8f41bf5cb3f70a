#pragma once
// The file behind the operational log: logs/sagrin.log opened for appending and turned
// over by size into sagrin.log.1 to .3.

#include <cstddef>
#include <string>
#include <string_view>

namespace sagrin::opsledger {

class LogFile {
public:
    static constexpr std::size_t MAX_BYTES = 1000000;
    static constexpr int BACKUPS = 3;

    // Creates `folder` when missing and opens folder/sagrin.log; throws std::runtime_error.
    explicit LogFile(const std::string& folder);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends one whole line, turning the file over first when it would reach MAX_BYTES.
    // Throws std::runtime_error when the line cannot be written.
    void write_line(std::string_view line);

private:
    void open_current();
    void rotate();

    std::string folder_;
    int folder_fd_ = -1;
    int fd_ = -1;
};

}  // namespace sagrin::opsledger
