/*
 * Runs a program on a pseudo-terminal made by forkpty, with a 40-row by 100-column window, and
 * keeps everything it prints in one growing string. The child is started through exec_program, so
 * it gets the same folder, limits and environment handling as run_program. pump is the only
 * reader, and wait_for and wait_exit call it in short polls, so output is gathered only while one
 * of them runs. The destructor kills and reaps a child still running and closes the master side.
 */
#include "support/pty_program.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace sagrin::testing {

PtyProgram::PtyProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
    CStringList env(child_environment(options));
    CStringList args(argv);

    winsize size{};
    size.ws_row = 40;
    size.ws_col = 100;
    // forkpty makes the child a session leader on the new terminal, so its process group id is its
    // pid; signal_group relies on that with kill(-pid_).
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) exec_program(options, env, args);
}

PtyProgram::~PtyProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtyProgram::type(const std::string& keys) {
    std::size_t done = 0;
    while (done < keys.size()) {
        // A write may take only part of the keys; the loop goes on from `done`, and EINTR just
        // tries again.
        ssize_t n = write(master_, keys.data() + done, keys.size() - done);
        if (n < 0 && errno != EINTR) throw std::runtime_error("write to terminal failed");
        if (n > 0) done += static_cast<std::size_t>(n);
    }
}

void PtyProgram::interrupt() { type("\x03"); }

void PtyProgram::signal_group(int signal_number) { kill(-pid_, signal_number); }

void PtyProgram::pump(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    // A timeout or a failed poll returns without reading; the callers watch their own deadlines.
    if (poll(&fd, 1, timeout_ms) <= 0) return;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
}

bool PtyProgram::wait_for(const std::string& needle, double timeout_seconds) {
    // For example, 1.5 seconds becomes 1500 ms; each pass reads for at most 50 ms, so the deadline
    // can be overrun by about that much.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    while (output_.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump(50);
    }
    return true;
}

int PtyProgram::wait_exit(double timeout_seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    for (;;) {
        pump(20);
        int status;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // With pid_ at -1, the destructor neither kills nor waits for a child already reaped.
            pid_ = -1;
            for (int i = 0; i < 5; ++i) pump(10);  // what the program wrote last
            ending_ = ending_of(status);
            return ending_.status;
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("program did not end in time");
    }
}

}  // namespace sagrin::testing
