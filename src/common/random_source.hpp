#pragma once
// Random bytes for what must differ from one process or run to the next (hash keys, names of
// temporary files), which never fail: getrandom, else the kernel's random device at /dev/urandom,
// else a keyed mix of the clocks, the process id and addresses, since a kernel may lack getrandom
// or a filter refuse it, and what stands at /dev/urandom may be anything.

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

namespace sagrin {

// Fills `bytes` from the best source the system offers.
void random_bytes(std::span<unsigned char> bytes) noexcept;

// A random 64-bit number, from random_bytes.
std::uint64_t random_number() noexcept;

namespace detail {

// The source that filled the bytes: each one is tried only when every one before it failed.
enum class RandomSource { System, Device, Mix };

// getrandom(2)'s shape, so that a test can stand in for the kernel.
using GetrandomFunction = ssize_t (*)(void* buffer, std::size_t length, unsigned int flags);

// Fills all of `bytes` from `getrandom`, else from `device` when it is the kernel's urandom or
// random device and gives them all at once without waiting, else from the mix, and says which
// one it was.
RandomSource fill_random(std::span<unsigned char> bytes, GetrandomFunction getrandom, const char* device) noexcept;

}  // namespace detail

}  // namespace sagrin
