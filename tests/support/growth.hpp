#pragma once
// Whether work grows near linearly with its input: the same work run at n and at 4n in one
// test and the two compared, so a busy machine slows both alike and no wall-clock bound is set.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <limits>
#include <malloc.h>
#include <string>

namespace sagrin::testing {

// Linear work gives about 4 from n to 4n, quadratic about 16; 8 sits between with room for noise.
inline constexpr double NEAR_LINEAR_GROWTH = 8.0;

// Processor time of the whole process (every thread of it), in seconds: unlike wall-clock
// time, it does not grow while other programs have the cores.
inline double process_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The least processor time `work(n)` took in `tries` runs: the runs a busy machine disturbed least.
template <class Work>
double least_seconds(Work& work, std::size_t n, int tries) {
    double least = std::numeric_limits<double>::infinity();
    for (int i = 0; i < tries; ++i) {
        const double start = process_seconds();
        work(n);
        least = std::min(least, process_seconds() - start);
    }
    return least;
}

// Freed memory stays with the process: otherwise the runs at 4n hand their big blocks back
// and fault them in afresh each time while the runs at n reuse theirs, which alone can look
// quadratic where page faults are dear.
inline void keep_freed_memory() {
    ::mallopt(M_MMAP_MAX, 0);
    ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
}

// How much longer `work(4 * n)` takes than `work(n)`. A first run at n warms caches and
// allocators; times under a millisecond count as one, so tiny work never looks quadratic.
template <class Work>
double growth_from_n_to_4n(Work&& work, std::size_t n, int tries = 3) {
    keep_freed_memory();
    work(n);
    const double small = std::max(least_seconds(work, n, tries), 1e-3);
    const double large = least_seconds(work, 4 * n, tries);
    return large / small;
}

// Expects `work` to grow near linearly from n to 4n; `what` names it in a failure. A comparison
// over the limit is made again, up to three times in all, and the least growth counts: a burst
// of load can spoil one comparison, while a quadratic pass grows about 16 times in every one.
template <class Work>
void expect_near_linear(Work&& work, std::size_t n, const std::string& what, int tries = 3) {
    double growth = std::numeric_limits<double>::infinity();
    for (int comparison = 0; comparison < 3 && growth >= NEAR_LINEAR_GROWTH; ++comparison)
        growth = std::min(growth, growth_from_n_to_4n(work, n, tries));
    EXPECT_LT(growth, NEAR_LINEAR_GROWTH) << what << ": " << growth << " times the time from n=" << n << " to 4n";
}

}  // namespace sagrin::testing
