#pragma once
// Text that reaches the terminal from outside (a model answer that read log lines, process
// names, file names) must not be able to drive the terminal.

#include <string>
#include <string_view>

namespace sagrin::ui {

// Drops every control character (U+0000-U+001F, U+007F-U+009F: ESC, carriage return,
// backspace, the 8-bit CSI, ...) except line feed and tab; invalid UTF-8 bytes become U+FFFD.
std::string drop_control_characters(std::string_view text);

}  // namespace sagrin::ui
