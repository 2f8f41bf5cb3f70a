#pragma once
// For checks of what must not block (a FIFO where a file belongs): a call that blocks ends
// the test program with SIGALRM instead of hanging the suite.

#include <csignal>
#include <unistd.h>

namespace sagrin::testing {

class Deadline {
public:
    // SIGALRM is one of the program's termination signals: with the interrupt handler in place it
    // would only be noted, so the default is set for the deadline's span.
    explicit Deadline(unsigned seconds = 10) : previous_(std::signal(SIGALRM, SIG_DFL)) { ::alarm(seconds); }
    ~Deadline() {
        ::alarm(0);
        std::signal(SIGALRM, previous_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    void (*previous_)(int);
};

}  // namespace sagrin::testing
