/*
 * Turns environment variables into the program's settings, using a strict syntax for numbers.
 * Integers and decimals are first stripped of the system's white space, then checked piece by
 * piece (sign, digit runs with single underscores, point, exponent), then rebuilt without
 * underscores before the standard library converts them. A value that does not parse falls back to
 * its default instead of stopping the program. settings() reads the environment once and keeps the
 * result for the process.
 */
#include "config/config.hpp"

#include "common/unicode.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include <locale.h>
#include <stdlib.h>
#include <strings.h>

namespace sagrin::config {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between two of them, copied without the underscores;
// false when `text` is not such a run (empty, a leading, trailing or doubled underscore).
bool take_digit_run(std::string_view text, std::string& out) {
    // Both ends are checked to be digits first, so text[i + 1] after an underscore is always in
    // range. For example, "1_000" appends "1000", while "1__0" fails at the first underscore.
    if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            if (!is_digit(text[i + 1])) return false;
        } else if (!is_digit(c)) {
            return false;
        } else {
            out += c;
        }
    }
    return true;
}

std::string_view take_sign(std::string_view& text) {
    // Only one sign is taken, so "+-5" leaves "-5", which then fails the digit check.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        std::string_view sign = text.substr(0, 1);
        text.remove_prefix(1);
        return sign;
    }
    return {};
}

std::optional<double> special_float(std::string_view word, bool negative) {
    auto is = [word](const char* name) {
        // The match is case-insensitive and on the whole word, so "Inf", "INFINITY" and "NaN" are
        // accepted but "infin" is not.
        return word.size() == std::char_traits<char>::length(name) &&
               strncasecmp(word.data(), name, word.size()) == 0;
    };
    double value;
    if (is("inf") || is("infinity")) value = std::numeric_limits<double>::infinity();
    else if (is("nan")) value = std::numeric_limits<double>::quiet_NaN();
    else return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

std::optional<long long> parse_int_text(std::string_view text) {
    // White space from the system's whole set, not only ASCII, may surround the number.
    const std::string stripped = strip_white_space(text);
    std::string_view rest = stripped;
    std::string number(take_sign(rest));
    if (!take_digit_run(rest, number)) return std::nullopt;
    // std::from_chars accepts a leading '-' but not '+', so the plus is dropped from the rebuilt
    // text.
    if (number.front() == '+') number.erase(0, 1);
    long long value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;  // beyond 64 bits
    return value;
}

std::optional<double> parse_float_text(std::string_view text) {
    const std::string stripped = strip_white_space(text);
    std::string_view rest = stripped;
    const std::string_view sign = take_sign(rest);
    // Special words are tried before the digit rules, so "-inf" parses although it has no digits.
    if (auto special = special_float(rest, sign == "-")) return special;

    std::string number(sign);
    // The first e or E splits mantissa from exponent. A second one lands in the exponent and fails
    // its digit check.
    const std::size_t e = rest.find_first_of("eE");
    std::string_view mantissa = rest.substr(0, e);
    const std::size_t point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    // An empty mantissa or a lone point is rejected, while "5." and ".5" pass. For example,
    // "1_0.2_5e-3" is rebuilt as "10.25e-3".
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if (!whole.empty() && !take_digit_run(whole, number)) return std::nullopt;
    if (point != std::string_view::npos) {
        number += '.';
        if (!fraction.empty() && !take_digit_run(fraction, number)) return std::nullopt;
    }
    if (e != std::string_view::npos) {
        std::string_view exponent = rest.substr(e + 1);
        number += 'e';
        number += take_sign(exponent);
        if (!take_digit_run(exponent, number)) return std::nullopt;
    }
    // strtod rounds correctly and saturates huge or tiny values to infinity or zero;
    // the C locale keeps the decimal point a point whatever the program's locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return strtod_l(number.c_str(), nullptr, c_locale);
}

namespace detail {

long long read_int(const char* name, long long default_value) {
    const char* value = std::getenv(name);
    if (value == nullptr) return default_value;
    // A variable that is set but does not parse, including an empty one, gives the default.
    return parse_int_text(value).value_or(default_value);
}

double read_float(const char* name, double default_value) {
    const char* value = std::getenv(name);
    if (value == nullptr) return default_value;
    return parse_float_text(value).value_or(default_value);
}

}  // namespace detail

Settings read_settings() {
    auto text = [](const char* name, const char* default_value) {
        const char* value = std::getenv(name);
        // Text settings are taken as they stand, so an empty value is kept rather than replaced by
        // the default.
        return std::string(value != nullptr ? value : default_value);
    };
    Settings s;
    s.MODEL = text("SAGRIN_MODEL", "gpt-5.4-nano");
    s.LOG_LEVEL = text("SAGRIN_LOG_LEVEL", "INFO");
    s.MAX_QUESTION_LENGTH = detail::read_int("SAGRIN_MAX_QUESTION_LENGTH", 2000);
    s.MAX_HISTORY = detail::read_int("SAGRIN_MAX_HISTORY", 5);
    s.MAX_LLM_CALLS_PER_RUN = detail::read_int("SAGRIN_MAX_LLM_CALLS", 40);
    s.CHECK_DISK_PERCENT = detail::read_int("SAGRIN_CHECK_DISK_PERCENT", 90);
    s.CHECK_LOAD_MULTIPLIER = detail::read_float("SAGRIN_CHECK_LOAD_MULTIPLIER", 2.0);
    s.CHECK_ERROR_THRESHOLD = detail::read_int("SAGRIN_CHECK_ERROR_THRESHOLD", 1);
    return s;
}

const Settings& settings() {
    // A function-local static is initialised exactly once, even with several threads, so the
    // environment is read on the first call only.
    static const Settings once = read_settings();
    return once;
}

}  // namespace sagrin::config
