#pragma once
// Quoted, list and mapping forms of texts, as log lines and messages show them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sagrin {

// 'text' (or "text" when it holds a single quote and no double quote), with backslash
// escapes for the delimiter, backslash, \t \n \r, \xNN / \uNNNN / \UNNNNNNNN for the unprintable.
std::string quoted_form(std::string_view text);

// ['a', 'b'] ; [] when empty.
std::string list_form(const std::vector<std::string>& items);

// {'k': 'v', 'k2': 'v2'} ; {} when empty.
std::string mapping_form(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace sagrin
