#pragma once
// Text that reaches the terminal from outside (a model answer that read log lines, process
// names, file names) must not be able to drive the terminal.

#include <string>
#include <string_view>

namespace sagrin::ui {

// Takes every control character (U+0000-U+001F, U+007F-U+009F: ESC, backspace, the 8-bit
// CSI, ...) out of the text except line feed and tab. A control that counts as white space
// (VT, FF, CR, U+001C-U+001F, U+0085) becomes one blank, so a line still parses as the same
// header or bullet and keeps its width; every other one is dropped. Invalid UTF-8 bytes
// become U+FFFD.
std::string drop_control_characters(std::string_view text);

// The same for text shown within one line (a host name in the banner or a title): line
// feeds and tabs become blanks as well.
std::string one_line(std::string_view text);

}  // namespace sagrin::ui
