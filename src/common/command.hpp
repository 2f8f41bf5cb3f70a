#pragma once
// Runs system commands: an argument list looked up on PATH, no shell, both output streams
// captured, a timeout after which the child is killed and reaped.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sagrin {

struct CommandResult {
    int returncode = 0;   // exit status, or minus the signal number that ended the child
    std::string out;      // standard output, valid UTF-8
    std::string err;      // standard error, valid UTF-8
};

// A command that cannot be started (also while the calling thread uses the rights of the user
// who ran sudo), timed out, or printed text that is not UTF-8.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command outlived its timeout and was killed.
struct CommandTimeout : CommandError {
    using CommandError::CommandError;
};

namespace detail {
// The most one command may write, both streams together; far above any real listing.
inline constexpr std::size_t MAX_COMMAND_OUTPUT = std::size_t{64} << 20;
}  // namespace detail

// What becomes of output that is not UTF-8: by default the call fails; listings of file
// names, which are raw bytes, take each invalid byte as U+FFFD instead.
enum class InvalidUtf8 { fail, replace };

// Blocks until the child has ended; the child is always reaped before this returns.
// The call ends when the child does: what it left running in its process group is killed
// and what its pipes hold then is taken. Throws CommandError for the failures above and
// for output beyond MAX_COMMAND_OUTPUT, and Interrupted when a signal arrives (the child's
// process group is killed first). Standard input is inherited.
CommandResult run_command(const std::vector<std::string>& argv, double timeout_seconds,
                          InvalidUtf8 invalid_utf8 = InvalidUtf8::fail);

// Full path of an executable file `name` in a directory of PATH, without running it.
std::optional<std::string> find_executable(std::string_view name);

}  // namespace sagrin
