#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sagrin::cli {

// Under sudo (whatever account it runs as), a command line settled before anything is set up,
// logged or made: help is printed, and any usage error (more than one mode among them) written;
// returns the exit status. Otherwise nullopt.
std::optional<int> settle_before_start_up(const std::vector<std::string>& args);

// Parses the command line and runs exactly one mode; returns the exit status.
int main(const std::vector<std::string>& args);

}  // namespace sagrin::cli
