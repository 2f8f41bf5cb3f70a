/*
 * Strips terminal control characters from text, with a byte scan that returns plain printable
 * ASCII unchanged before falling back to decoding code points.
 */
#include "ui/safe_text.hpp"

#include "common/unicode.hpp"

namespace sagrin::ui {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Any byte from 0x7F up (DEL or any non-ASCII byte) sends the text to the decoding path, since C1
// controls arrive as multi-byte sequences.
bool is_plain_ascii(std::string_view text, bool keep_line_breaks) {
    for (unsigned char b : text)
        if (b >= 0x7F || (b < 0x20 && !(keep_line_breaks && (b == '\n' || b == '\t')))) return false;
    return true;
}

std::string without_controls(std::string_view text, bool keep_line_breaks) {
    if (is_plain_ascii(text, keep_line_breaks)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char32_t c : utf8_to_u32(text)) {
        if ((keep_line_breaks && (c == U'\n' || c == U'\t')) || !is_control(c))
            append_utf8(out, c);
        else if (is_white_space(c))
            out += ' ';
    }
    return out;
}

}  // namespace

std::string drop_control_characters(std::string_view text) { return without_controls(text, true); }

std::string one_line(std::string_view text) { return without_controls(text, false); }

}  // namespace sagrin::ui
