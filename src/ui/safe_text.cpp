#include "ui/safe_text.hpp"

#include "common/unicode.hpp"

namespace sagrin::ui {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_plain_ascii(std::string_view text) {
    for (unsigned char b : text)
        if (b >= 0x7F || (b < 0x20 && b != '\n' && b != '\t')) return false;
    return true;
}

}  // namespace

std::string drop_control_characters(std::string_view text) {
    if (is_plain_ascii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (char32_t c : utf8_to_u32(text)) {
        if (c == U'\n' || c == U'\t' || !is_control(c))
            append_utf8(out, c);
        else if (is_white_space(c))
            out += ' ';
    }
    return out;
}

}  // namespace sagrin::ui
