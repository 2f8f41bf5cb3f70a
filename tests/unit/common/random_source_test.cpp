#include "common/random_source.hpp"

#include "support/child_check.hpp"
#include "support/deadline.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace sagrin {
namespace {

using detail::RandomSource;
using Bytes = std::array<unsigned char, 16>;

constexpr unsigned char FILLED = 0xa5;

// Stand-ins for the kernel's getrandom. The ones that keep a count act the same way again on
// each later fill, since a fill ends on their second call.
ssize_t fills(void* buffer, std::size_t length, unsigned int) {
    std::memset(buffer, FILLED, length);
    return static_cast<ssize_t>(length);
}
ssize_t fills_a_byte_at_a_time(void* buffer, std::size_t length, unsigned int flags) {
    return fills(buffer, std::min<std::size_t>(length, 1), flags);
}
ssize_t interrupted_once(void* buffer, std::size_t length, unsigned int flags) {
    static unsigned calls = 0;
    if (calls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return fills(buffer, length, flags);
}
ssize_t missing(void*, std::size_t, unsigned int) {
    errno = ENOSYS;
    return -1;
}
ssize_t refused(void*, std::size_t, unsigned int) {
    errno = EPERM;
    return -1;
}
ssize_t half_then_missing(void* buffer, std::size_t length, unsigned int flags) {
    static unsigned calls = 0;
    if (calls++ % 2 == 1) return missing(buffer, length, flags);
    return fills(buffer, length / 2, flags);
}
ssize_t gives_nothing(void*, std::size_t, unsigned int) { return 0; }

std::string hex(const Bytes& bytes) {
    std::string text;
    for (unsigned char byte : bytes) text += "0123456789abcdef"[byte >> 4], text += "0123456789abcdef"[byte & 15];
    return text;
}

// Each step of the chain is taken exactly when every step before it failed, and whatever
// served, two fills never give the same bytes (a step that left the buffer alone would).
TEST(RandomSource, FallsBackStepByStep) {
    testing::TempDir dir;
    const std::string absent = (dir / "absent").string(), folder = dir.path().string();
    const std::string file = dir.write("file", std::string(64, 'x')).string();
    struct Case {
        const char* name;
        detail::GetrandomFunction getrandom;
        std::string device;
        RandomSource expected;
    };
    const Case cases[] = {
        {"system", fills, absent, RandomSource::System},
        {"in_pieces", fills_a_byte_at_a_time, absent, RandomSource::System},
        {"interrupted", interrupted_once, absent, RandomSource::System},
        {"no_syscall", missing, "/dev/urandom", RandomSource::Device},
        {"refused", refused, "/dev/urandom", RandomSource::Device},
        {"partly_then_missing", half_then_missing, "/dev/urandom", RandomSource::Device},
        {"zero_bytes", gives_nothing, "/dev/urandom", RandomSource::Device},
        {"no_device", missing, absent, RandomSource::Mix},
        {"device_gives_nothing", refused, "/dev/null", RandomSource::Mix},
        {"regular_file", missing, file, RandomSource::Mix},
        {"folder", missing, folder, RandomSource::Mix},
    };
    for (const Case& c : cases) {
        Bytes first{}, second{};
        EXPECT_EQ(detail::fill_random(first, c.getrandom, c.device.c_str()), c.expected) << c.name;
        EXPECT_EQ(detail::fill_random(second, c.getrandom, c.device.c_str()), c.expected) << c.name;
        if (c.expected == RandomSource::System) {
            EXPECT_EQ(std::count(first.begin(), first.end(), FILLED), 16) << c.name;
            continue;
        }
        EXPECT_NE(hex(first), hex(second)) << c.name;
        // Nothing the failed step wrote is left standing.
        EXPECT_LT(std::count(first.begin(), first.end(), FILLED), 8) << c.name;
    }
}

// Without getrandom only the kernel's random device serves: a FIFO put at its name would block
// every draw, and another device gives the same bytes each time (/dev/null and a file are in the
// table above). Each draw runs in a child, so one that blocks ends that child, not the tests.
TEST(RandomSource, OnlyTheKernelsRandomDeviceServes) {
    testing::TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string device;
        const char* expected;
    };
    const Case cases[] = {
        {"urandom", "/dev/urandom", "device"},
        {"random", "/dev/random", "device"},
        {"fifo", fifo, "mix"},
        {"zero", "/dev/zero", "mix"},
    };
    for (const Case& c : cases) {
        const std::string drawn = child_check::run([] { return std::string(); }, [&]() -> std::string {
            testing::Deadline deadline;
            Bytes bytes{};
            const RandomSource source = detail::fill_random(bytes, missing, c.device.c_str());
            if (std::count(bytes.begin(), bytes.end(), 0) == 16) return "all zero";
            return source == RandomSource::Device ? "device" : source == RandomSource::Mix ? "mix" : "system";
        });
        EXPECT_EQ(drawn, c.expected) << c.name;
    }
}

// Two children forked from one parent share the kernel's bytes, the addresses and the count of
// draws: only the process id and the time set their mixes apart.
TEST(RandomSource, MixDiffersBetweenProcesses) {
    const auto draw = [] {
        Bytes bytes{};
        if (detail::fill_random(bytes, missing, "/nonexistent/urandom") != RandomSource::Mix) return std::string("not mixed");
        return hex(bytes);
    };
    const std::string first = child_check::run([] { return std::string(); }, draw);
    const std::string second = child_check::run([] { return std::string(); }, draw);
    ASSERT_EQ(first.size(), 32u) << first;
    EXPECT_NE(first, second);
}

TEST(RandomSource, FillsAnyLengthAndLeavesErrnoAlone) {
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 33u}) {
        std::string bytes(length + 1, '\x5a');
        errno = EDOM;
        detail::fill_random(std::span(reinterpret_cast<unsigned char*>(bytes.data()), length), missing, "/nonexistent");
        EXPECT_EQ(errno, EDOM) << length;
        EXPECT_EQ(bytes.back(), '\x5a') << length << ": wrote past the end";
        if (length >= 8) {
            EXPECT_NE(bytes.substr(0, length), std::string(length, '\x5a')) << length;
        }
    }
    EXPECT_NE(random_number(), random_number());
}

}  // namespace
}  // namespace sagrin
