/*
 * Turns texts into one-line forms for messages. quoted_form decodes the UTF-8 into code points,
 * picks a delimiter, then escapes the delimiter, backslash, controls and unprintable characters.
 * control_escaped works byte by byte and touches only controls, so any other byte passes through
 * as it came. list_form and mapping_form run each text through quoted_form and hand the pieces to
 * joined, which adds the brackets and ", " separators.
 */
#include "common/text_forms.hpp"

#include "common/unicode.hpp"

#include <utf8proc.h>

namespace sagrin {

namespace {

// Space is checked first because it is itself a Zs separator; every other separator, control,
// format, surrogate, private-use or unassigned code point counts as unprintable.
bool is_printable(char32_t c) {
    if (c == U' ') return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS:
            return false;
        default:
            return true;
    }
}

void append_hex_escape(std::string& out, char32_t c) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    int width = 8;
    if (c <= 0xFF) { out += "\\x"; width = 2; }
    else if (c <= 0xFFFF) { out += "\\u"; width = 4; }
    else out += "\\U";
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += HEX_DIGITS[(c >> shift) & 0xF];
}

// Writes open, then each item through write with ", " between items, then close, so no items gives
// just the two brackets.
template <class Items, class Write>
std::string joined(char open, const Items& items, char close, Write write) {
    std::string out(1, open);
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        write(out, item);
    }
    out += close;
    return out;
}

}  // namespace

std::string control_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Tab is copied unchanged. A C1 pair such as 0xC2 0x85 becomes \x85 and consumes both
        // bytes. Every other byte, invalid UTF-8 included, is copied as it stands.
        if (byte == '\n') out += "\\n";
        else if (byte == '\r') out += "\\r";
        else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) append_hex_escape(out, byte);
        // C1 controls, U+0080 to U+009F, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            append_hex_escape(out, static_cast<unsigned char>(text[++i]));
        else out += text[i];
    }
    return out;
}

std::string quoted_form(std::string_view text) {
    const std::u32string chars = utf8_to_u32(text);
    bool has_single = false, has_double = false;
    for (char32_t c : chars) {
        has_single = has_single || c == U'\'';
        has_double = has_double || c == U'"';
    }
    // A double quote is chosen only when it avoids escaping: it's gives "it's", while a text
    // holding both quote kinds keeps ' and escapes each '.
    const char32_t delimiter = has_single && !has_double ? U'"' : U'\'';

    std::string out(1, static_cast<char>(delimiter));
    for (char32_t c : chars) {
        if (c == delimiter || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            append_hex_escape(out, c);
        } else if (c < 0x7F) {
            // Printable ASCII takes one byte; beyond ASCII, printable characters are encoded back
            // to UTF-8 and the rest are hex-escaped.
            out += static_cast<char>(c);
        } else if (is_printable(c)) {
            append_utf8(out, c);
        } else {
            append_hex_escape(out, c);
        }
    }
    out += static_cast<char>(delimiter);
    return out;
}

std::string list_form(const std::vector<std::string>& items) {
    return joined('[', items, ']', [](std::string& out, const std::string& item) { out += quoted_form(item); });
}

std::string mapping_form(const std::vector<std::pair<std::string, std::string>>& entries) {
    return joined('{', entries, '}', [](std::string& out, const std::pair<std::string, std::string>& entry) {
        out += quoted_form(entry.first);
        out += ": ";
        out += quoted_form(entry.second);
    });
}

}  // namespace sagrin
