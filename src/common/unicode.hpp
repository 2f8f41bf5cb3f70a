#pragma once
// UTF-8 helpers and the system's white-space set (29 characters: U+0009-U+000D,
// U+001C-U+001F, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sagrin {

bool is_white_space(char32_t c);

// The white-space set as the body of a PCRE2 character class (use it as "[" + ... + "]"
// or "[^" + ... + "]"); PCRE2's own \s is a different set.
extern const char* const WHITE_SPACE_CLASS;

// Removes leading and trailing white space.
std::string strip_white_space(std::string_view text);
std::string_view strip_white_space_view(std::string_view text);

// Splits on runs of white space, dropping empty pieces; with max_splits >= 0 at most that
// many splits are made and the rest (leading white space removed) is the last piece.
std::vector<std::string> split_white_space(std::string_view text, int max_splits = -1);
// The same pieces as views into `text`, for large texts read without copying.
std::vector<std::string_view> split_white_space_views(std::string_view text, int max_splits = -1);

bool is_valid_utf8(std::string_view bytes);

// Decoding replaces every invalid byte with U+FFFD.
std::u32string utf8_to_u32(std::string_view bytes);
std::string u32_to_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);

std::size_t code_point_count(std::string_view text);

// The first `count` code points of a valid UTF-8 text (all of it when shorter).
std::string utf8_prefix(std::string_view text, std::size_t count);

}  // namespace sagrin
