#pragma once
// For checks of what must not block (a FIFO where a file belongs): a call that blocks ends
// the test program with SIGALRM instead of hanging the suite.

#include <unistd.h>

namespace sagrin::testing {

class Deadline {
public:
    explicit Deadline(unsigned seconds = 10) { ::alarm(seconds); }
    ~Deadline() { ::alarm(0); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
};

}  // namespace sagrin::testing
