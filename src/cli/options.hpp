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
};

struct HelpRequested {};
struct UsageError {
    std::string message;
};

using ParseResult = std::variant<Options, HelpRequested, UsageError>;

// `args` is everything after the program name.
ParseResult parse_options(const std::vector<std::string>& args);

std::string usage_line();
std::string help_text();

}  // namespace sagrin::cli
