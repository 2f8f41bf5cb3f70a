#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sagrin::cli {

// Under sudo, a command line refused before anything is set up (any usage error, more than one
// mode among them): writes the usage error and returns its exit status. Otherwise nullopt.
std::optional<int> refuse_before_start_up(const std::vector<std::string>& args);

// Parses the command line and runs exactly one mode; returns the exit status.
int main(const std::vector<std::string>& args);

}  // namespace sagrin::cli
