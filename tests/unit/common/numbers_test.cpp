#include "common/numbers.hpp"

#include <cmath>
#include <gtest/gtest.h>

TEST(RoundHalfEven, RoundsTheStoredValue) {
    struct Case { double in; int digits; double out; };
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
    EXPECT_TRUE(std::isnan(sagrin::round_half_even(NAN, 1)));
}
