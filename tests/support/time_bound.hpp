#pragma once
// Time bounds for tests that show work stays near linear: generous in a plain build, wider
// still under the sanitizers, and far below what a quadratic pass takes on the same input.

#include <chrono>

namespace sagrin::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr int SLOWDOWN = 5;
#else
inline constexpr int SLOWDOWN = 1;
#endif

// `release_bound` as meant for an optimised build, widened for a sanitizer build.
constexpr std::chrono::milliseconds time_bound(std::chrono::milliseconds release_bound) {
    return release_bound * SLOWDOWN;
}

}  // namespace sagrin::testing
