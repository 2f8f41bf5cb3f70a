#include "common/interrupt.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <pthread.h>

namespace sagrin {

namespace {

template <typename Each>
void for_each_handled_signal(Each each) {
    each(SIGINT);
    for (int signal_number : TERMINATION_SIGNALS) each(signal_number);
}

// The handled signals this run catches: those that did not come in ignored. Set once at start,
// read by a forked child before exec.
sigset_t caught{};

// The pending signal, 0 when none.
volatile std::sig_atomic_t pending = 0;
// The last signal that arrived, kept after a pending Ctrl-C is forgotten.
volatile std::sig_atomic_t last_signal = SIGINT;

bool is_termination(int signal_number) { return signal_number != 0 && signal_number != SIGINT; }

extern "C" void on_survived_signal(int) {}

extern "C" void on_signal(int signal_number) {
    // A termination that is already pending is not turned back into a mere Ctrl-C.
    if (is_termination(pending)) return;
    pending = signal_number;
    last_signal = signal_number;
}

}  // namespace

Interrupted::Interrupted() : signal_number(last_signal) {}

Interrupted::~Interrupted() = default;

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read, write or poll returns with EINTR
    sigemptyset(&caught);
    for_each_handled_signal([&](int signal_number) {
        struct sigaction current {};
        sigaction(signal_number, nullptr, &current);
        if (current.sa_handler == SIG_IGN) return;
        sigaction(signal_number, &action, nullptr);
        sigaddset(&caught, signal_number);
    });
}

void restore_default_signals() {
    for_each_handled_signal([](int signal_number) {
        if (sigismember(&caught, signal_number) == 1) ::signal(signal_number, SIG_DFL);
    });
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void survive_signal(int signal_number) {
    struct sigaction action {};
    action.sa_handler = on_survived_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

int end_by_signal(const Interrupted& interrupted) {
    const int signal_number = is_termination(pending) ? static_cast<int>(pending) : interrupted.signal_number;
    if (is_termination(signal_number)) {
        ::signal(signal_number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal_number);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal_number);
    }
    return Interrupted(signal_number).exit_status();
}

bool interrupt_requested() { return pending != 0; }

void clear_interrupt() {
    if (!is_termination(pending)) pending = 0;
}

void throw_if_interrupted() {
    int signal_number = pending;
    if (signal_number == 0) return;
    if (!is_termination(signal_number)) pending = 0;
    throw Interrupted(signal_number);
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

bool poll_unless_interrupted(pollfd& fd, int timeout_ms) {
    sigset_t previous;
    // Blocked from the check to the wait, a signal cannot slip in between: ppoll unblocks it
    // atomically and returns at once with EINTR.
    pthread_sigmask(SIG_BLOCK, &caught, &previous);
    int ready = 0;
    if (pending == 0) {
        timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
        ready = ::ppoll(&fd, 1, timeout_ms < 0 ? nullptr : &limit, &previous);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ready > 0;
}

}  // namespace sagrin
