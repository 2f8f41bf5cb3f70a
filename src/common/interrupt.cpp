#include "common/interrupt.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

namespace sagrin {

namespace {

volatile std::sig_atomic_t pending = 0;

extern "C" void on_interrupt(int) { pending = 1; }

}  // namespace

Interrupted::~Interrupted() = default;

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read or poll returns with EINTR
    sigaction(SIGINT, &action, nullptr);
}

bool interrupt_requested() { return pending != 0; }

void clear_interrupt() { pending = 0; }

void throw_if_interrupted() {
    if (pending) {
        pending = 0;
        throw Interrupted();
    }
}

void sleep_interruptibly(double seconds) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        throw_if_interrupted();
        auto left = deadline - clock::now();
        if (left <= clock::duration::zero()) return;
        // Short slices, so an interrupt that arrives between the check and the sleep is seen soon.
        auto slice = std::min<clock::duration>(left, std::chrono::milliseconds(50));
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count();
        timespec request{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        nanosleep(&request, nullptr);
    }
}

}  // namespace sagrin
