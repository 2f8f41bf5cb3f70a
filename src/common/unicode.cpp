/*
 * Classifies white space against a fixed set of code points, and reads and writes UTF-8 by hand.
 * decode_one is the one strict decoder: validation, conversion to UTF-32 and the white-space
 * scanners all step through text with it, so they agree on what is well formed. The strip and
 * split functions return views into the caller's text, and their copying forms are built on them.
 * The decoding scanners step over an invalid byte one at a time, so malformed input neither stalls
 * them nor stops them early.
 */
#include "common/unicode.hpp"

namespace sagrin {

bool is_white_space(char32_t c) {
    // These ranges and single values match WHITE_SPACE_CLASS below one for one, which spells the
    // same set for a regular expression.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Each \\x{...} becomes \x{...} in the string, which is PCRE2's notation for a code point.
const char* const WHITE_SPACE_CLASS =
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
    "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

namespace {

// Decodes one code point at text[pos]; returns its length in bytes, 0 when the bytes there
// are not a well-formed UTF-8 sequence (overlong forms and surrogates rejected).
std::size_t decode_one(std::string_view text, std::size_t pos, char32_t& out) {
    // Reading through unsigned char keeps bytes 0x80 and up from turning negative where char is
    // signed.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) { out = b0; return 1; }
    std::size_t length;
    char32_t value, minimum;
    // The lead byte fixes the sequence length and its payload bits, and minimum is the smallest
    // value that needs that length. So C0 80, which decodes to 0, fails the minimum check as
    // overlong.
    if ((b0 & 0xE0) == 0xC0) { length = 2; value = b0 & 0x1F; minimum = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { length = 3; value = b0 & 0x0F; minimum = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { length = 4; value = b0 & 0x07; minimum = 0x10000; }
    else return 0;
    // A sequence cut off by the end of the text is invalid rather than read past the end.
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six payload bits. For example, E2 82 AC gives 0x2, then
        // 0x82, then 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    // Values above U+10FFFF and UTF-16 surrogate values are refused even when the bytes are shaped
    // correctly.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    char32_t c;
    // Empty input is valid because the loop never runs.
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t n = decode_one(bytes, pos, c);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::u32string utf8_to_u32(std::string_view bytes) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count is always enough room.
    out.reserve(bytes.size());
    char32_t c;
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t n = decode_one(bytes, pos, c);
        // Only the byte at pos is replaced, and the scan resumes at the next byte. So E2 82 41
        // gives U+FFFD, U+FFFD, 'A'.
        if (n == 0) { out.push_back(0xFFFD); ++pos; }
        else { out.push_back(c); pos += n; }
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // The branch is chosen by how many payload bits are needed: 7, 11, 16 or 21. For example,
    // U+00E9 gives C3 A9.
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string u32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    // Counts every byte that is not a continuation byte (10xxxxxx), which equals the code point
    // count for valid UTF-8.
    for (unsigned char b : text)
        if ((b & 0xC0) != 0x80) ++count;
    return count;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        // The lead byte after `count` code points marks the cut, so the result ends on a
        // code-point boundary. For example, "héllo" with count 2 returns "hé", cut at byte 3.
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (seen == count) return std::string(text.substr(0, pos));
            ++seen;
        }
    }
    return std::string(text);
}

namespace {

// Byte length of the white-space character at text[pos], 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
    char32_t c;
    std::size_t n = decode_one(text, pos, c);
    return n != 0 && is_white_space(c) ? n : 0;
}

}  // namespace

std::string_view strip_white_space_view(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t n = white_space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = begin;
    // end moves to just past each non-white character, so trailing white space is left out while
    // inner white space stays.
    for (std::size_t pos = begin; pos < text.size();) {
        std::size_t n = white_space_at(text, pos);
        if (n != 0) { pos += n; continue; }
        char32_t c;
        std::size_t m = decode_one(text, pos, c);
        // An undecodable byte counts as content and is stepped over singly, so it is kept in the
        // result.
        pos += m == 0 ? 1 : m;
        end = pos;
    }
    return text.substr(begin, end - begin);
}

std::string strip_white_space(std::string_view text) { return std::string(strip_white_space_view(text)); }

std::vector<std::string_view> split_white_space_views(std::string_view text, int max_splits) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t n = white_space_at(text, pos);
        if (n != 0) { pos += n; continue; }
        // For example, "a b  c d" with max_splits 1 gives "a" and "b  c d". With 0 it gives the
        // whole text with only its leading white space removed. Empty or all-white text gives no
        // pieces.
        if (max_splits >= 0 && static_cast<int>(pieces.size()) == max_splits) {
            // The last piece is the rest of the text: only its leading white space is dropped.
            pieces.push_back(text.substr(pos));
            return pieces;
        }
        std::size_t start = pos;
        while (pos < text.size() && white_space_at(text, pos) == 0) {
            char32_t c;
            std::size_t m = decode_one(text, pos, c);
            pos += m == 0 ? 1 : m;
        }
        pieces.push_back(text.substr(start, pos - start));
    }
    return pieces;
}

std::vector<std::string> split_white_space(std::string_view text, int max_splits) {
    std::vector<std::string_view> views = split_white_space_views(text, max_splits);
    // Each view is copied into its own string, so the result no longer depends on `text`.
    return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace sagrin
