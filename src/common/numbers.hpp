#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sagrin {

// Rounds the exact stored value to `ndigits` decimals; an exact tie goes to the even digit.
double round_half_even(double value, int ndigits);

// The whole text as a base-10 integer: an optional '-' and ASCII digits, nothing else (no
// '+', no white space); nullopt also when the value does not fit.
std::optional<std::int64_t> parse_integer(std::string_view text);

// The whole text as a finite decimal: an optional '-', digits with an optional fraction and
// exponent, nothing else (no '+', no white space); infinity and NaN are refused, since a
// NaN breaks any ordering built on the values.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace sagrin
