/*
 * Reads a cron test fixture, given its path relative to tests/unit/cron/fixtures in the source
 * tree.
 */
#pragma once

#include "support/temp_dir.hpp"

#include <string>

namespace cron_test {

inline std::string fixture(const std::string& relative) {
    return sagrin::testing::read_file(sagrin::testing::source_dir() / "tests/unit/cron/fixtures" / relative);
}

}  // namespace cron_test
