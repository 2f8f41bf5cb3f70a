#pragma once
// Ctrl-C and the termination signals (SIGTERM, SIGHUP, SIGQUIT). The signal handler only
// records the signal; waits in this program (child processes, pauses, HTTP transfers,
// reading the prompt, writing the output) poll it and throw Interrupted.

#include <csignal>

namespace sagrin {

// Deliberately not a std::exception, so no `catch (const std::exception&)` swallows it.
struct Interrupted {
    // The signal that arrived last (SIGINT when none did).
    Interrupted();
    explicit Interrupted(int signal) : signal_number(signal) {}
    virtual ~Interrupted();

    // SIGTERM, SIGHUP or SIGQUIT: the whole run ends, not only the step under way.
    bool ends_the_run() const { return signal_number != SIGINT; }
    // The exit status of a run ended by this signal: 128 + its number.
    int exit_status() const { return 128 + signal_number; }

    int signal_number = SIGINT;
};

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT (without SA_RESTART, so
// blocking calls return EINTR).
void install_interrupt_handler();

// In a forked child before exec: the default action for every signal handled here, so the
// command neither inherits an ignored signal nor misses one.
void restore_default_signals();

bool interrupt_requested();
// Forgets a pending Ctrl-C. A termination signal stays pending: nothing more may start.
void clear_interrupt();

// Throws Interrupted when a signal is pending (and forgets it when it was Ctrl-C).
void throw_if_interrupted();

// Sleeps, ending early with Interrupted when a signal arrives.
void sleep_interruptibly(double seconds);

}  // namespace sagrin
