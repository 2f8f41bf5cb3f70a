#pragma once
// Titled boxes for the terminal, and the terminal width they are drawn for. A box drops
// every control character but line feed and tab from what it is given, so nothing in the
// text can move the cursor or change the terminal; styling follows the colour gate.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sagrin::ui {

// A frame around `lines` titled `title`, as wide as its content needs, at least 10 and at
// most max(20, terminal width - 6) columns inside; long lines are word-wrapped, blank lines
// dropped. The lines are joined by "\n", with none after the last.
std::string box(std::string_view title, const std::vector<std::string>& lines);

// COLUMNS when it holds a positive whole number, else the width of the terminal standard
// output is open on, else 80. Read afresh on every call.
std::size_t terminal_columns();

}  // namespace sagrin::ui
