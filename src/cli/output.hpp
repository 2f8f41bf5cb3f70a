#pragma once
// Standard output of the front end. Every print is flushed at once so that it keeps its
// place among the status lines on standard error; a failed write (a closed pipe, a full
// disk) is a failure, never a silent death.

#include <stdexcept>
#include <string>
#include <string_view>

namespace sagrin::cli {

struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes the text and a line break.
void print(std::string_view text);
// Writes the text as it is (the chat prompt).
void print_raw(std::string_view text);

// Text that came from outside (a failure message, the model service's words) without the
// control characters that could move the cursor or retitle the terminal.
std::string shown(std::string_view text);

}  // namespace sagrin::cli
