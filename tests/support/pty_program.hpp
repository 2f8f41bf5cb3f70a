#pragma once
// Runs a built program on a pseudo-terminal, as an operator at a terminal would: its
// standard output is a terminal, keys can be typed and Ctrl-C sent.

#include "support/run_program.hpp"

#include <string>
#include <sys/types.h>
#include <vector>

namespace sagrin::testing {

class PtyProgram {
public:
    PtyProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});
    ~PtyProgram();
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    void type(const std::string& keys);
    // Ctrl-C as the terminal delivers it: SIGINT to the foreground process group.
    void interrupt();
    // `signal_number` to the program's process group, as `kill -TERM -<pgid>` or a closed
    // terminal would send it.
    void signal_group(int signal_number);
    // Reads until `needle` has appeared in the output since the start; false on timeout.
    bool wait_for(const std::string& needle, double timeout_seconds = 20);
    // Waits for the program to end; returns its exit status (128 + signal when killed).
    int wait_exit(double timeout_seconds = 30);
    // The signal that ended the program, after wait_exit; 0 when it exited.
    int ending_signal() const { return ending_.signal; }
    const std::string& output() const { return output_; }

private:
    void pump(int timeout_ms);

    int master_ = -1;
    pid_t pid_ = -1;
    std::string output_;
    Ending ending_;
};

}  // namespace sagrin::testing
