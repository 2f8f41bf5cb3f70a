#pragma once
// Ctrl-C and the termination signals (TERMINATION_SIGNALS). The signal handler only records
// the signal; waits in this program (child processes, pauses, HTTP transfers, reading the
// prompt, writing the output) poll it and throw Interrupted. Once the cleanup
// is done, Ctrl-C ends the run with status 130 and the others by the signal itself.

#include <csignal>
#include <poll.h>

namespace sagrin {

// The signals that end a run after its cleanup, and then by the signal itself: each would end
// the process at once by default, and each can reach a run, from a terminal, a service manager,
// sudo passing on what the user sends, or a limit or timer (`ulimit -t` gives SIGXCPU).
inline constexpr int TERMINATION_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                              SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};

// Deliberately not a std::exception, so no `catch (const std::exception&)` swallows it.
struct Interrupted {
    // The signal that arrived last (SIGINT when none did).
    Interrupted();
    explicit Interrupted(int signal) : signal_number(signal) {}
    virtual ~Interrupted();

    // A termination signal: the whole run ends, not only the step under way.
    bool ends_the_run() const { return signal_number != SIGINT; }
    // The exit status of a run ended by this signal: 128 + its number.
    int exit_status() const { return 128 + signal_number; }

    int signal_number = SIGINT;
};

// Installs the handler for SIGINT and the termination signals (without SA_RESTART, so
// blocking calls return EINTR), except for one that came in ignored (nohup, `trap ''`): the
// caller chose that, so it stays ignored, for the run and the commands it starts.
void install_interrupt_handler();

// In a forked child before exec: the default action for every signal this run catches
// (SIG_IGN stays, as a shell passes it on), SIGPIPE and SIGXFSZ, and no blocked signal.
void restore_default_signals();

// Lets `signal_number` (SIGPIPE, SIGXFSZ) arrive without effect, so the write that raised it
// fails with its error (EPIPE, EFBIG) and the failure paths run instead of a silent death.
// A handler that does nothing rather than SIG_IGN: an ignored signal stays ignored across
// exec, and the commands the collectors run must keep the default.
void survive_signal(int signal_number);

// Ends the run as the signal `interrupted` carries: a termination signal gets its default
// action back and is raised again, so a parent sees death by that signal (a
// termination that arrived meanwhile wins over a Ctrl-C). Returns the exit status for
// Ctrl-C, 130, or 128 + the number should the raise not end the process.
int end_by_signal(const Interrupted& interrupted);

bool interrupt_requested();
// Forgets a pending Ctrl-C. A termination signal stays pending: nothing more may start.
void clear_interrupt();

// Throws Interrupted when a signal is pending (and forgets it when it was Ctrl-C).
void throw_if_interrupted();

// Sleeps, ending early with Interrupted when a signal arrives.
void sleep_interruptibly(double seconds);

// poll(2) on one descriptor that a signal always cuts short, even one that arrived just
// before the wait: true when `fd` is ready (its revents set); false when a signal is
// pending or arrived, or after `timeout_ms` (negative: no limit). Throws nothing and
// leaves a pending signal pending.
bool poll_unless_interrupted(pollfd& fd, int timeout_ms);

}  // namespace sagrin
