#include "common/numbers.hpp"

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

}  // namespace sagrin
