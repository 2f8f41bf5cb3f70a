#pragma once

#include <string>
#include <vector>

namespace sagrin::cli {

// Parses the command line and runs exactly one mode; returns the exit status.
int main(const std::vector<std::string>& args);

}  // namespace sagrin::cli
