#pragma once

#include <stdexcept>
#include <string>

namespace sagrin {

struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whole content of a text file; throws FileError ("<path>: <reason>") when it cannot be
// read or is not valid UTF-8.
std::string read_text_file(const std::string& path);

}  // namespace sagrin
