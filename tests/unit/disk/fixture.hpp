/*
 * Builds paths into the disk tests' captured files under tests/unit/disk/fixtures in the source
 * tree and reads them whole.
 */
#pragma once

#include "support/temp_dir.hpp"

#include <string>

namespace sagrin::collectors::disk {

inline std::filesystem::path fixture_path(const std::string& relative) {
    return sagrin::testing::source_dir() / "tests/unit/disk/fixtures" / relative;
}

inline std::string fixture(const std::string& relative) { return sagrin::testing::read_file(fixture_path(relative)); }

}  // namespace sagrin::collectors::disk
