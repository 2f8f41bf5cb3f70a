#pragma once
// The command line: long options only, values as the next argument or after "=",
// unambiguous prefixes, the last repeat wins.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sagrin::cli {

struct Options {
    std::optional<std::string> ask;
    std::optional<std::string> collect;
    bool list = false;
    bool chat = false;
    bool check = false;
    bool diff = false;
    std::optional<std::string> report;
    // The mode options given, in order, by full name ("--ask" for "--as"), a repeat listed again.
    std::vector<std::string> modes;
};

struct HelpRequested {};
struct UsageError {
    std::string message;
};

using ParseResult = std::variant<Options, HelpRequested, UsageError>;

// `args` is everything after the program name.
ParseResult parse_options(const std::vector<std::string>& args);

// The usage error a run under sudo (whatever account it runs as) makes of `options`, or nullopt:
// a sudoers grant's "*" matches any further options, so such a run takes one mode option, once.
std::optional<std::string> sudo_usage_error(const Options& options);

std::string usage_line();
std::string help_text();

}  // namespace sagrin::cli
