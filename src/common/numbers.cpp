#include "common/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sagrin {

double round_half_even(double value, int ndigits) {
    if (!std::isfinite(value)) return value;
    // printf rounds the exact binary value correctly, ties to even, which is what
    // rounding "the stored value" means; reading the digits back gives the nearest double.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", ndigits, value);
    return std::strtod(buffer, nullptr);
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::optional<double> parse_decimal(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace sagrin
