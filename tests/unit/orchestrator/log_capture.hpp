#pragma once
// The operational log of a test program: set up once, at level DEBUG, in a temporary
// folder; tests read the lines written since they started.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sagrin::testing {

class LogCapture {
public:
    LogCapture();

    // "LEVEL message" for each line written since construction (time and logger name left out).
    std::vector<std::string> lines() const;

private:
    std::uintmax_t start_;
};

// Restores the working directory when the scope ends.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& path);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace sagrin::testing
