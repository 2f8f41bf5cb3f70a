#pragma once
// Rendering for the terminal: titled boxes and model answers. Both drop every control
// character but line feed and tab from what they are given, so nothing in the text can
// move the cursor or change the terminal; styling follows the colour gate (ui/styles.hpp).

#include <string>
#include <string_view>
#include <vector>

namespace sagrin::ui {

// A frame around `lines` titled `title`, as wide as its content needs, at least 10 and at
// most max(20, terminal width - 6) columns inside; long lines are word-wrapped, blank lines
// dropped. The lines are joined by "\n", with none after the last.
std::string box(std::string_view title, const std::vector<std::string>& lines);

// A model answer for the terminal: without a section title line ("**Disk:**") one plain
// block; otherwise the text before the first title line as a plain block, then one box
// per section, the blocks separated by an empty line.
std::string render_markdown(std::string_view text);

}  // namespace sagrin::ui
