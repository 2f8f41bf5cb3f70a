/*
 * Sets up the program's operational log once per test process, at DEBUG level, in a temporary
 * folder. Each LogCapture records the log's size when it is built and later returns only the lines
 * appended after that, cut down to level and message. ScopedWorkingDirectory changes the working
 * directory for a scope and restores the previous one.
 */
#include "log_capture.hpp"

#include "opsledger/opsledger.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace fs = std::filesystem;

namespace sagrin::testing {

namespace {

fs::path log_path() {
    // A function-local static, so setup runs once on first use. The folder is static so the log
    // file lives for the whole process. The level is set before setup, and setup runs inside the
    // folder so the log lands in its logs directory.
    static const fs::path path = [] {
        static TempDir folder;
        setenv("SAGRIN_LOG_LEVEL", "DEBUG", 1);
        ScopedWorkingDirectory inside(folder.path());
        opsledger::setup();
        return folder.path() / "logs" / "sagrin.log";
    }();
    return path;
}

}  // namespace

// start_ is the byte size at construction, and lines() skips that many bytes.
LogCapture::LogCapture() : start_(fs::file_size(log_path())) {}

std::vector<std::string> LogCapture::lines() const {
    std::string text = read_file(log_path()).substr(start_);
    std::vector<std::string> out;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        // "YYYY-MM-DD HH:MM:SS,mmm LEVEL sagrin: message"
        std::size_t level_start = line.find(' ', line.find(' ') + 1) + 1;
        std::size_t level_end = line.find(' ', level_start);
        std::size_t message_start = line.find("sagrin: ", level_end);
        // Lines without the logger marker, such as continuations of a multi-line message, are kept
        // whole.
        if (message_start == std::string::npos) {
            out.push_back(line);
            continue;
        }
        // 8 is the length of "sagrin: ", so the message starts right after the marker.
        out.push_back(line.substr(level_start, level_end - level_start) + " " + line.substr(message_start + 8));
    }
    return out;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const fs::path& path) : previous_(fs::current_path()) {
    fs::current_path(path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() { fs::current_path(previous_); }

}  // namespace sagrin::testing
