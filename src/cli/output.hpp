#pragma once
// Standard output of the front end. Every print is written at once, so that it keeps its
// place among the status lines on standard error; a failed write (a closed pipe, a full
// disk) is a failure, never a silent death, and a signal that arrives while a write waits
// for the reader throws Interrupted.

#include <string>
#include <string_view>

namespace sagrin::cli {

// Writes the text and a line break; std::system_error when that fails.
void print(std::string_view text);
// Writes the text as it is (the chat prompt).
void print_raw(std::string_view text);
// The text and a line break as far as they go without waiting: the farewell after a signal.
void print_at_once(std::string_view text);

// Text that came from outside (a failure message, the model service's words) without the
// control characters that could move the cursor or retitle the terminal.
std::string shown(std::string_view text);

}  // namespace sagrin::cli
