#pragma once
// Word wrapping for box rows, by the classic rules: runs of blanks and words are the units,
// compound words break after their hyphen, words longer than a line are cut. Internal to ui.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sagrin::ui {

// The lines of `text` filled greedily to at most `width` (>= 1) code points each; no line
// for an empty or all-blank text.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);

// The pieces of one box row: the content wrapped to max(10, width - prefix length), the
// first piece behind `prefix`, the later ones behind as many blanks; at least one piece.
std::vector<std::pair<std::string, std::string>> wrap_row(std::string_view prefix,
                                                          std::string_view content,
                                                          std::size_t width);

}  // namespace sagrin::ui
