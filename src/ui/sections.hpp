#pragma once
// Model answers for the terminal: the answer cut at its section title lines, each section
// boxed. Control characters other than line feed and tab are dropped from the answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sagrin::ui {

struct Section {
    std::optional<std::string> title;  // none for the part before the first title line
    std::vector<std::string> lines;    // as written, not stripped
};

// The title of a section title line: the stripped line matches "^\*\*(.+?):?\*\*$".
std::optional<std::string> section_title(std::string_view line);

// The first section is always untitled (and empty when the text opens with a title line).
std::vector<Section> split_sections(std::string_view text);

// A model answer for the terminal: without a section title line ("**Disk:**") one plain
// block; otherwise the text before the first title line as a plain block, then one box
// per section, the blocks separated by an empty line.
std::string render_markdown(std::string_view text);

}  // namespace sagrin::ui
