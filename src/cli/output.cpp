#include "cli/output.hpp"
#include "common/interrupt.hpp"
#include "ui/safe_text.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace sagrin::cli {

// write(2) rather than stdio, which retries a write that a signal cut short: a write
// blocked on a full pipe must give way to Ctrl-C and the termination signals.
void print_raw(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            throw OutputError(std::string("cannot write to standard output: ") + std::strerror(errno));
        if (n > 0) done += static_cast<std::size_t>(n);
        // A signal ends a blocked write early, with EINTR or with a part written.
        if (done < text.size()) throw_if_interrupted();
    }
}

std::string shown(std::string_view text) { return ui::drop_control_characters(text); }

void print(std::string_view text) {
    std::string line(text);
    line += '\n';
    print_raw(line);
}

}  // namespace sagrin::cli
