#pragma once

namespace sagrin {

// Rounds the exact stored value to `ndigits` decimals; an exact tie goes to the even digit.
double round_half_even(double value, int ndigits);

}  // namespace sagrin
