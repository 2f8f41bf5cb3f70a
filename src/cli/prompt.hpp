#pragma once
// Reads the operator's lines from standard input with read(2), so that Ctrl-C while
// waiting at the prompt ends the wait (the interrupt handler does not restart it).

#include <cstddef>
#include <optional>
#include <string>
#include <unistd.h>

namespace sagrin::cli {

class LineReader {
public:
    explicit LineReader(int fd = STDIN_FILENO) : fd_(fd) {}

    // The next line without its line feed; the last line may lack one. Nothing (nullopt) at
    // the end of input. Throws Interrupted when Ctrl-C arrives while waiting.
    std::optional<std::string> read_line();

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;     // where the next line begins in buffer_
    std::size_t searched_ = 0;  // buffer_ holds no line feed from start_ up to here
    bool at_end_ = false;
};

}  // namespace sagrin::cli
