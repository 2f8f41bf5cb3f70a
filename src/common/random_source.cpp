#include "common/random_source.hpp"

#include "common/key_index.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace sagrin {

namespace {

bool fill_from_system(std::span<unsigned char> bytes, detail::GetrandomFunction getrandom) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR) return false;
    }
    return true;
}

// Only the kernel's random device counts (1:9 urandom, 1:8 random): a FIFO put at its name would
// block every run, and any other device or file gives bytes that are not random (/dev/zero the
// same ones each time). Never waited on: a random device that is not ready yet falls to the mix.
bool fill_from_device(std::span<unsigned char> bytes, const char* device) {
    int fd;
    do fd = ::open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat status {};
    bool filled = ::fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 &&
                  (minor(status.st_rdev) == 8 || minor(status.st_rdev) == 9);
    if (filled) {
        ssize_t n;
        do n = ::read(fd, bytes.data(), bytes.size());
        while (n < 0 && errno == EINTR);
        filled = n == static_cast<ssize_t>(bytes.size());
    }
    ::close(fd);
    return filled;
}

// Keyed by the 16 bytes the kernel hands every program at exec, so that what the clocks and
// addresses leave guessable stays unknown; the count makes each draw in a process differ.
void fill_from_mix(std::span<unsigned char> bytes) {
    static std::atomic<std::uint64_t> draws{0};
    HashKey key;
    if (const auto* given = reinterpret_cast<const unsigned char*>(::getauxval(AT_RANDOM))) {
        std::memcpy(&key.first, given, sizeof key.first);
        std::memcpy(&key.second, given + sizeof key.first, sizeof key.second);
    }
    timespec real{}, monotonic{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const int on_stack = 0;
    std::uint64_t inputs[] = {
        static_cast<std::uint64_t>(real.tv_sec),      static_cast<std::uint64_t>(real.tv_nsec),
        static_cast<std::uint64_t>(monotonic.tv_sec), static_cast<std::uint64_t>(monotonic.tv_nsec),
        static_cast<std::uint64_t>(::getpid()),       reinterpret_cast<std::uintptr_t>(&on_stack),
        reinterpret_cast<std::uintptr_t>(&draws),     draws.fetch_add(1, std::memory_order_relaxed),
        0,  // the block of output
    };
    for (std::size_t done = 0; done < bytes.size(); ++inputs[std::size(inputs) - 1]) {
        std::uint64_t block =
            keyed_hash(std::string_view(reinterpret_cast<const char*>(inputs), sizeof inputs), key);
        for (int i = 0; i < 8 && done < bytes.size(); ++i, block >>= 8) bytes[done++] = static_cast<unsigned char>(block);
    }
}

}  // namespace

detail::RandomSource detail::fill_random(std::span<unsigned char> bytes, GetrandomFunction getrandom,
                                         const char* device) noexcept {
    const int saved_errno = errno;
    RandomSource source = RandomSource::Mix;
    if (fill_from_system(bytes, getrandom)) source = RandomSource::System;
    else if (fill_from_device(bytes, device)) source = RandomSource::Device;
    else fill_from_mix(bytes);
    errno = saved_errno;
    return source;
}

void random_bytes(std::span<unsigned char> bytes) noexcept {
    detail::fill_random(bytes, ::getrandom, "/dev/urandom");
}

std::uint64_t random_number() noexcept {
    unsigned char bytes[8];
    random_bytes(bytes);
    std::uint64_t number = 0;
    for (int i = 7; i >= 0; --i) number = number << 8 | bytes[i];
    return number;
}

}  // namespace sagrin
