/*
 * Prints and reads the JSON text form by hand rather than through the library's own dump and
 * parse. write_value walks a value tree recursively and hands strings to write_string and decimals
 * to write_decimal. Reader is a recursive-descent parser over one string_view; pos_ is the single
 * cursor that every read method advances and that fail reports. Integers print without a point and
 * decimals always print with a point or an exponent, so parsing printed text gives back the same
 * kinds of number. read_json_lines runs the parser on each line of an output and keeps only the
 * lines that parse.
 */
#include "common/json_text.hpp"

#include "common/json_objects.hpp"
#include "common/text_lines.hpp"
#include "common/unicode.hpp"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include <locale.h>
#include <stdlib.h>

namespace sagrin {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX_DIGITS[(unit >> shift) & 0xF];
}

void write_string(std::string& out, const std::string& text) {
    out += '"';
    // The text is decoded to code points first, so a character outside printable ASCII becomes one
    // escape (or one surrogate pair) rather than one escape per UTF-8 byte.
    for (char32_t c : utf8_to_u32(text)) {
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\b': out += "\\b"; break;
            case U'\f': out += "\\f"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\t': out += "\\t"; break;
            default:
                // Only 0x20 to 0x7E is written as is; DEL (0x7F), the other control characters and
                // everything non-ASCII are escaped.
                if (c >= 0x20 && c <= 0x7E) {
                    out += static_cast<char>(c);
                } else if (c > 0xFFFF) {
                    char32_t v = c - 0x10000;
                    append_u_escape(out, 0xD800 + (v >> 10));
                    append_u_escape(out, 0xDC00 + (v & 0x3FF));
                } else {
                    append_u_escape(out, c);
                }
        }
    }
    out += '"';
}

// The shortest digits that read back as `value`: positional for decimal exponents -4..15,
// a whole number ending in ".0"; otherwise d.ddde+XX, the exponent at least two digits.
void write_decimal(std::string& out, double value) {
    if (std::isnan(value)) { out += "NaN"; return; }
    if (std::isinf(value)) { out += value < 0 ? "-Infinity" : "Infinity"; return; }

    char buffer[64];
    // With no precision given, scientific to_chars produces the shortest digits that read back to
    // the same double; they are then regrouped around the exponent below.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));  // e.g. -1.2345e+05
    bool negative = !sci.empty() && sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars for integers accepts no leading '+', so it is dropped here; a '-' stays and is
    // read.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    if (negative) out += '-';
    const int count = static_cast<int>(digits.size());
    // 123.45 arrives as 1.2345e+02, with digits 12345 and exponent 2, and prints as 123.45. 100.0
    // arrives as 1e+02 and is padded to 100.0. 0.00123 arrives as 1.23e-03 and becomes 0., then
    // two zeros, then 123. Negative zero prints as -0.0.
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (exponent + 1 >= count) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exponent + 1));
        }
        return;
    }
    // Outside that range the scientific form is kept: 1e20 prints as 1e+20 and 1.5e-7 prints as
    // 1.5e-07.
    out += digits[0];
    if (count > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
}

// Prints `value` at nesting `depth`. Each member or element goes on its own line, indented two
// spaces per level, and the closing bracket returns to the parent's indentation; empty containers
// stay on one line.
void write_value(std::string& out, const json& value, int depth) {
    auto newline_indent = [&out](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    switch (value.type()) {
        case json::value_t::object: {
            if (value.empty()) { out += "{}"; return; }
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                newline_indent(depth + 1);
                write_string(out, key);
                out += ": ";
                write_value(out, member, depth + 1);
            }
            newline_indent(depth);
            out += '}';
            return;
        }
        case json::value_t::array: {
            if (value.empty()) { out += "[]"; return; }
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                newline_indent(depth + 1);
                write_value(out, element, depth + 1);
            }
            newline_indent(depth);
            out += ']';
            return;
        }
        case json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
        case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
        case json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
        case json::value_t::number_float: write_decimal(out, value.get<double>()); return;
        // Null, discarded and binary values all print as null.
        case json::value_t::null:
        case json::value_t::discarded:
        case json::value_t::binary: out += "null"; return;
    }
}

// Deep enough for any value tree the program makes, shallow enough that hostile input
// cannot exhaust the stack.
constexpr int MAX_DEPTH = 512;

// Parses one JSON text. Each read method starts at pos_ and leaves it just past what it read, so
// the caller carries on from there.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    json read_document() {
        skip_white_space();
        if (at_end()) fail("no JSON value in the text");
        json value = read_value(0);
        skip_white_space();
        if (!at_end()) fail("unexpected text after the JSON value");
        return value;
    }

private:
    std::string_view text_;
    // Offset into text_ of the next unread byte; every error message quotes it.
    std::size_t pos_ = 0;

    [[noreturn]] void fail(const std::string& what) const {
        throw JsonTextError(what + " at offset " + std::to_string(pos_));
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Returns '\0' at the end of the text, so a check for an expected character simply fails there
    // instead of reading past the text.
    char peek() const { return at_end() ? '\0' : text_[pos_]; }

    void skip_white_space() {
        while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    // substr stops at the end of the text, so a word cut short there compares unequal and nothing
    // is consumed.
    bool consume_word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    void expect(char c) {
        if (peek() != c) {
            if (at_end()) fail(std::string("unexpected end of text, expected '") + c + "'");
            fail(std::string("expected '") + c + "'");
        }
        ++pos_;
    }

    json read_value(int depth) {
        // The top value has depth 0 and each object or array adds one, so a value at depth 513
        // fails before its brackets are read.
        if (depth > MAX_DEPTH) fail("JSON nested too deeply");
        if (at_end()) fail("unexpected end of text, expected a value");
        char c = peek();
        switch (c) {
            case '{': return read_object(depth);
            case '[': return read_array(depth);
            case '"': return json(read_string());
            case 't': if (consume_word("true")) return json(true); break;
            case 'f': if (consume_word("false")) return json(false); break;
            case 'n': if (consume_word("null")) return json(nullptr); break;
            case 'N': if (consume_word("NaN")) return json(std::numeric_limits<double>::quiet_NaN()); break;
            case 'I': if (consume_word("Infinity")) return json(std::numeric_limits<double>::infinity()); break;
            // -Infinity is tried first; any other '-' must start a number.
            case '-':
                if (consume_word("-Infinity")) return json(-std::numeric_limits<double>::infinity());
                return read_number();
            default:
                if (c >= '0' && c <= '9') return read_number();
        }
        fail("unexpected character");
    }

    json read_object(int depth) {
        expect('{');
        skip_white_space();
        // An empty object returns before any builder is made.
        if (peek() == '}') { ++pos_; return json::object(); }
        // The builder keeps each repeated key to one member, holding the last value in the first
        // position: {"a":1,"b":2,"a":3} reads as a: 3, b: 2.
        ObjectBuilder object;
        while (true) {
            skip_white_space();
            // A trailing comma, as in {"a":1,}, arrives here facing '}' and fails.
            if (peek() != '"') fail(at_end() ? "unexpected end of text in an object" : "expected a key in quotes");
            std::string key = read_string();
            skip_white_space();
            expect(':');
            skip_white_space();
            json value = read_value(depth + 1);
            object.set(std::move(key), std::move(value));
            skip_white_space();
            if (peek() == ',') { ++pos_; continue; }
            expect('}');
            return object.take();
        }
    }

    json read_array(int depth) {
        expect('[');
        json array = json::array();
        skip_white_space();
        if (peek() == ']') { ++pos_; return array; }
        while (true) {
            skip_white_space();
            // A trailing comma, as in [1,], makes read_value meet ']' and fail with an unexpected
            // character.
            array.push_back(read_value(depth + 1));
            skip_white_space();
            if (peek() == ',') { ++pos_; continue; }
            expect(']');
            return array;
        }
    }

    unsigned read_hex4() {
        // Moving pos_ to the end makes the error quote the end of the text as its offset.
        if (pos_ + 4 > text_.size()) { pos_ = text_.size(); fail("unexpected end of text in a \\u escape"); }
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
            char h = text_[pos_++];
            unit <<= 4;
            if (h >= '0' && h <= '9') unit |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') unit |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') unit |= static_cast<unsigned>(h - 'A' + 10);
            else fail("bad hexadecimal digit in a \\u escape");
        }
        return unit;
    }

    std::string read_string() {
        expect('"');
        std::string out;
        // Unescaped bytes are copied as whole runs, from run_start up to the escape or closing
        // quote that ends them, rather than byte by byte.
        std::size_t run_start = pos_;
        while (true) {
            if (at_end()) fail("unexpected end of text in a string");
            char c = text_[pos_];
            if (c == '"') break;
            // Raw control characters must be escaped. Bytes of 0x80 and above pass through here
            // and are checked as UTF-8 once the string is complete.
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') { ++pos_; continue; }
            out.append(text_.substr(run_start, pos_ - run_start));
            ++pos_;
            if (at_end()) fail("unexpected end of text in a string");
            char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': append_utf8(out, read_escaped_code_point()); break;
                // Steps back so the error's offset points at the bad escape letter.
                default: --pos_; fail("bad escape in a string");
            }
            run_start = pos_;
        }
        out.append(text_.substr(run_start, pos_ - run_start));
        ++pos_;
        if (!is_valid_utf8(out)) fail("string is not valid UTF-8");
        return out;
    }

    char32_t read_escaped_code_point() {
        unsigned unit = read_hex4();
        if (unit >= 0xDC00 && unit <= 0xDFFF) fail("unpaired surrogate in a \\u escape");
        if (unit < 0xD800 || unit > 0xDBFF) return static_cast<char32_t>(unit);
        if (!consume_word("\\u")) fail("unpaired surrogate in a \\u escape");
        unsigned low = read_hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("unpaired surrogate in a \\u escape");
        return static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    }

    json read_number() {
        const std::size_t start = pos_;
        auto digits = [this] {
            std::size_t from = pos_;
            while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        if (peek() == '-') ++pos_;
        // A leading 0 is the whole integer part, so in 012 the number ends after the 0 and the
        // caller then meets 12 as stray text.
        if (peek() == '0') ++pos_;
        else if (digits() == 0) fail("bad number");
        bool is_decimal = false;
        if (peek() == '.') {
            ++pos_;
            is_decimal = true;
            if (digits() == 0) fail("bad number: no digits after the point");
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            is_decimal = true;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (digits() == 0) fail("bad number: no digits in the exponent");
        }
        std::string_view number = text_.substr(start, pos_ - start);
        const char* first = number.data();
        const char* last = first + number.size();
        if (!is_decimal) {
            std::int64_t integer = 0;
            // int64 is tried first, then uint64 for values from 2^63 to 2^64 - 1;
            // 18446744073709551616 fits neither and is read as a decimal.
            if (auto r = std::from_chars(first, last, integer); r.ec == std::errc() && r.ptr == last) return json(integer);
            std::uint64_t unsigned_integer = 0;
            if (auto r = std::from_chars(first, last, unsigned_integer); r.ec == std::errc() && r.ptr == last)
                return json(unsigned_integer);
            // Too large for 64 bits: kept as the nearest decimal rather than refused.
        }
        double decimal = 0;
        auto r = std::from_chars(first, last, decimal);
        if (r.ec == std::errc::result_out_of_range) {
            // strtod saturates the way readers of this form expect (1e400 is Infinity,
            // 1e-400 is 0.0); the C locale keeps the point a point.
            static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
            decimal = strtod_l(std::string(number).c_str(), nullptr, c_locale);
        } else if (r.ec != std::errc() || r.ptr != last) {
            fail("bad number");
        }
        return json(decimal);
    }
};

}  // namespace

std::string to_json_text(const json& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

json parse_json_text(std::string_view text) {
    return Reader(text).read_document();
}

// Each line is parsed on its own. Only JsonTextError is swallowed, so any other exception leaves
// the call. The text members view `output`, so `output` must outlive the result.
std::vector<JsonLine> read_json_lines(std::string_view output) {
    std::vector<JsonLine> lines;
    for (std::string_view line : output_line_views(output)) {
        if (line.empty()) continue;
        try {
            lines.push_back({line, parse_json_text(line)});
        } catch (const JsonTextError&) {
            continue;
        }
    }
    return lines;
}

}  // namespace sagrin
