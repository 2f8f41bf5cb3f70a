#pragma once
// Ctrl-C. The signal handler only sets a flag; waits in this program (child processes,
// pauses, HTTP transfers, reading the prompt) poll it and throw Interrupted.

namespace sagrin {

// Deliberately not a std::exception, so no `catch (const std::exception&)` swallows it.
struct Interrupted {
    virtual ~Interrupted();
};

// Installs the SIGINT handler (without SA_RESTART, so blocking calls return EINTR).
void install_interrupt_handler();

bool interrupt_requested();
void clear_interrupt();

// Throws Interrupted (and clears the flag) when an interrupt is pending.
void throw_if_interrupted();

// Sleeps, ending early with Interrupted when Ctrl-C arrives.
void sleep_interruptibly(double seconds);

}  // namespace sagrin
