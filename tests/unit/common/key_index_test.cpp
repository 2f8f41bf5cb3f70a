#include "common/key_index.hpp"

#include "support/seccomp_filter.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/syscall.h>

namespace sagrin {
namespace {

// The reference vectors of SipHash-2-4: key 00 01 .. 0f, message 00 01 .. (length - 1).
TEST(KeyedHash, GivesTheReferenceValues) {
    const HashKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    struct Case { std::size_t length; std::uint64_t hash; };
    for (const Case& c : {Case{0, 0x726fdb47dd0e0e31ULL}, Case{1, 0x74f839c593dc67fdULL},
                          Case{15, 0xa129ca6149be45e5ULL}}) {
        std::string message;
        for (std::size_t i = 0; i < c.length; ++i) message += static_cast<char>(i);
        EXPECT_EQ(keyed_hash(message, key), c.hash) << c.length;
    }
}

// Each process draws its own key, so what collides under one key tells nothing of another.
TEST(KeyedHash, KeysAreDrawnAtRandomAndKeptForTheProcess) {
    const HashKey first = detail::draw_hash_key(), second = detail::draw_hash_key();
    EXPECT_FALSE(first.first == second.first && first.second == second.second);
    EXPECT_NE(keyed_hash("unit.service", first), keyed_hash("unit.service", second));
    EXPECT_EQ(&process_hash_key(), &process_hash_key());
    EXPECT_EQ(KeyHash{}("unit.service"), keyed_hash("unit.service", process_hash_key()));
}

// A kernel that predates getrandom answers ENOSYS, a container's filter EPERM: keys are still
// drawn, and differ from one draw to the next. (A child may find the process's key already
// drawn by the test before the fork, so the draws are made directly.)
TEST(KeyedHash, KeysAreDrawnWithoutGetrandom) {
    for (int error : {ENOSYS, EPERM}) {
        if (const std::string reason = seccomp_filter::getrandom_unavailable_reason(error); !reason.empty())
            GTEST_SKIP() << reason;
        const std::string keys = child_check::run(
            [error] { return std::string(seccomp_filter::deny(SYS_getrandom, error) ? "" : "no filter"); },
            [] {
                const HashKey first = detail::draw_hash_key(), second = detail::draw_hash_key();
                return first.first == second.first && first.second == second.second ? "the same key twice" : "two keys";
            });
        EXPECT_EQ(keys, "two keys") << std::strerror(error);
    }
}

TEST(KeyIndex, FindsByViewWithoutMakingAText) {
    KeyIndex<int> index{{"a", 1}, {"b", 2}};
    EXPECT_EQ(index.find(std::string_view("b"))->second, 2);
    EXPECT_EQ(index.find(std::string_view("c")), index.end());
}

}  // namespace
}  // namespace sagrin
