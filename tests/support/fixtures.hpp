#pragma once
// Captured real output for a test program: the files under fixtures/ in its own folder.

#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>

#ifndef SAGRIN_TEST_FIXTURES
#error "SAGRIN_TEST_FIXTURES names the fixtures folder; sagrin_test() defines it"
#endif

namespace sagrin::testing {

inline std::filesystem::path fixture_path(const std::string& relative) {
    return std::filesystem::path(SAGRIN_TEST_FIXTURES) / relative;
}

inline std::string fixture(const std::string& relative) { return read_file(fixture_path(relative)); }

}  // namespace sagrin::testing
