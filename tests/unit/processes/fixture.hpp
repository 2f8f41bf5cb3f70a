#pragma once

#include "support/temp_dir.hpp"

#include <string>

namespace sagrin::collectors::processes {

inline std::string fixture(const std::string& relative) {
    return sagrin::testing::read_file(sagrin::testing::source_dir() / "tests/unit/processes/fixtures" / relative);
}

}  // namespace sagrin::collectors::processes
