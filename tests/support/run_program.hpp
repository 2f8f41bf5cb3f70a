#pragma once
// Runs a built program as a child process, the way an operator would, and captures what
// it printed.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sagrin::testing {

// How a program ended, from its wait status.
struct Ending {
    int status = -1;  // as a shell shows it: the exit status, or 128 + the signal number
    int signal = 0;   // the signal that ended it; 0 when it exited, whatever its status
};
Ending ending_of(int wait_status);

struct ProgramRun : Ending {
    std::string out;
    std::string err;
};

struct ProgramOptions {
    std::filesystem::path cwd;                        // empty: the test's own
    std::map<std::string, std::optional<std::string>> env;  // changes to the test's environment
    std::string input;                                // written to standard input, then closed
    double timeout_seconds = 60;
    std::optional<unsigned long> max_file_bytes;      // RLIMIT_FSIZE of the program (ulimit -f)
    std::vector<int> ignored_signals;                 // SIG_IGN, as nohup or `trap '' SIG` leave them
    // Runs in the child right before exec, so system calls only (a seccomp filter); false
    // makes the child exit 126.
    std::function<bool()> before_exec;
};

// A list of texts as the exec functions take it: null-terminated, valid while this lives.
class CStringList {
public:
    explicit CStringList(std::vector<std::string> items) : items_(std::move(items)) {
        for (auto& item : items_) pointers_.push_back(item.data());
        pointers_.push_back(nullptr);
    }
    char** data() { return pointers_.data(); }

private:
    std::vector<std::string> items_;
    std::vector<char*> pointers_;
};

// The test's environment with `options.env` applied, as NAME=VALUE entries.
std::vector<std::string> child_environment(const ProgramOptions& options);

// In a forked child: the folder, limits and environment of `options` (`env` made from
// child_environment before the fork), then exec of `args`; exits 126 or 127 when that fails.
[[noreturn]] void exec_program(const ProgramOptions& options, CStringList& env, CStringList& args);

// Runs `argv` (argv[0] a path or a name on PATH) with pipes for all three streams.
ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// The built sagrin program.
std::filesystem::path sagrin_program();

}  // namespace sagrin::testing
