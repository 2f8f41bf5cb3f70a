#pragma once
// Runs a built program as a child process, the way an operator would, and captures what
// it printed.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sagrin::testing {

struct ProgramRun {
    int status = -1;          // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

struct ProgramOptions {
    std::filesystem::path cwd;                        // empty: the test's own
    std::map<std::string, std::optional<std::string>> env;  // changes to the test's environment
    std::string input;                                // written to standard input, then closed
    double timeout_seconds = 60;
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

// Runs `argv` (argv[0] a path or a name on PATH) with pipes for all three streams.
ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// The built sagrin program.
std::filesystem::path sagrin_program();

}  // namespace sagrin::testing
