#pragma once
// Quoted, escaped, list and mapping forms of texts, as log lines and messages show them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sagrin {

// 'text' (or "text" when it holds a single quote and no double quote), with backslash
// escapes for the delimiter, backslash, \t \n \r, \xNN / \uNNNN / \UNNNNNNNN for the unprintable.
std::string quoted_form(std::string_view text);

// The text with its control characters (C0 but tab, DEL, C1) written as \n, \r or \xNN
// escapes, so that it stays on one line and sends nothing to a terminal; the rest unchanged.
std::string control_escaped(std::string_view text);

// ['a', 'b'] ; [] when empty.
std::string list_form(const std::vector<std::string>& items);

// {'k': 'v', 'k2': 'v2'} ; {} when empty.
std::string mapping_form(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace sagrin
