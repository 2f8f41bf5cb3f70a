/*
 * Checks the number helpers: round_half_even rounds the double as actually stored, sending only
 * exact ties to the even digit, while parse_integer and parse_decimal take the whole text or give
 * nullopt, refusing a plus sign, spaces, suffixes, overflow and non-finite values.
 */
#include "common/numbers.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <gtest/gtest.h>

TEST(RoundHalfEven, RoundsTheStoredValue) {
    struct Case { double in; int digits; double out; };
    // 7823.4609375 is stored exactly, so one digit looks at 7823.4 followed by 6, past the half,
    // giving 7823.5; -1.25 is an exact tie and goes to the even -1.2.
    for (const Case& c : std::vector<Case>{
             {2.675, 2, 2.67},    // stored just below the half
             {0.125, 2, 0.12},    // exact tie goes to even
             {0.375, 2, 0.38},
             {2.5, 0, 2.0},
             {3.5, 0, 4.0},
             {7823.4609375, 1, 7823.5},
             {-1.25, 1, -1.2},
             {15.95, 1, 15.9},    // 15.949999...
         })
        EXPECT_EQ(sagrin::round_half_even(c.in, c.digits), c.out) << c.in;
    // NaN never equals itself, so it is checked with isnan rather than in the table.
    EXPECT_TRUE(std::isnan(sagrin::round_half_even(NAN, 1)));
}

TEST(ParseInteger, TakesTheWholeTextOrNothing) {
    struct Case { const char* text; std::optional<std::int64_t> value; };
    for (const Case& c : std::vector<Case>{
             {"0", 0},
             {"-42", -42},
             {"9223372036854775807", INT64_MAX},
             {"9223372036854775808", std::nullopt},  // one past the largest
             {"", std::nullopt},
             {"+1", std::nullopt},
             {" 1", std::nullopt},
             {"1 ", std::nullopt},
             {"12%", std::nullopt},
             {"1.0", std::nullopt},
         })
        EXPECT_EQ(sagrin::parse_integer(c.text), c.value) << '"' << c.text << '"';
}

// 1e999 is beyond a double's range and is refused rather than becoming infinity.
TEST(ParseDecimal, TakesTheWholeTextAsAFiniteNumberOrNothing) {
    struct Case { const char* text; std::optional<double> value; };
    for (const Case& c : std::vector<Case>{
             {"0.0", 0.0},
             {"-1.5", -1.5},
             {"12", 12.0},
             {"1e3", 1000.0},
             {"", std::nullopt},
             {"+1.5", std::nullopt},
             {"1.5K", std::nullopt},
             {" 1", std::nullopt},
             {"inf", std::nullopt},
             {"nan", std::nullopt},
             {"1e999", std::nullopt},
         })
        EXPECT_EQ(sagrin::parse_decimal(c.text), c.value) << '"' << c.text << '"';
}
