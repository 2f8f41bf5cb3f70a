#pragma once
// Reads the operator's lines from standard input with read(2), so that Ctrl-C while
// waiting at the prompt ends the wait (the interrupt handler does not restart it).

#include <optional>
#include <string>

namespace sagrin::cli {

class LineReader {
public:
    // The next line without its line feed; the last line may lack one. None at end of
    // input. Throws Interrupted when Ctrl-C arrives while waiting.
    std::optional<std::string> read_line();

private:
    std::string buffer_;
    bool at_end_ = false;
};

}  // namespace sagrin::cli
