/*
 * Implements the test helpers. ScopedColour saves the current gate and restores it in its
 * destructor. ScopedStdout points descriptor 1 at /dev/null or a new pseudo-terminal and restores
 * the saved descriptor on destruction. sgr builds the escape form that expected values compare
 * against.
 */
#include "terminal.hpp"

#include "ui/styles.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace sagrin::testing {

ScopedColour::ScopedColour(bool enabled) : previous_(ui::colour_enabled()) {
    ui::set_colour_enabled(enabled);
}

ScopedColour::~ScopedColour() { ui::set_colour_enabled(previous_); }

ScopedStdout::ScopedStdout(int columns) {
    // Flushing first sends output buffered before the swap to the old target.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int target;
    if (columns < 0) {
        target = slave_ = open("/dev/null", O_WRONLY);
    } else {
        winsize size{};
        // The width is passed through the pseudo-terminal's window size, so a program asking for
        // it sees, for example, 80 columns.
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = 24;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty failed");
        target = slave_;
    }
    // A failed dup, open or dup2 throws instead of leaving the test writing somewhere unknown.
    if (saved_ < 0 || target < 0 || dup2(target, STDOUT_FILENO) < 0)
        throw std::runtime_error("cannot redirect standard output");
}

ScopedStdout::~ScopedStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    // A field still at -1 was never opened; master_ stays -1 in the /dev/null case.
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

std::string sgr(const std::string& code, const std::string& text) {
    return "\x1b[" + code + "m" + text + "\x1b[0m";
}

}  // namespace sagrin::testing
