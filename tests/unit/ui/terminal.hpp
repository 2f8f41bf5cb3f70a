#pragma once
// Test helpers for what the renderer reads from the process: the colour gate, and where
// standard output goes (a pseudo-terminal of a chosen width, or a file).

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sagrin::testing {

// Sets the colour gate for one scope and restores the previous decision.
class ScopedColour {
public:
    explicit ScopedColour(bool enabled);
    ~ScopedColour();
    ScopedColour(const ScopedColour&) = delete;
    ScopedColour& operator=(const ScopedColour&) = delete;

private:
    bool previous_;
};

// Standard output put on a new pseudo-terminal `columns` wide (or on /dev/null with
// columns < 0) for one scope.
class ScopedStdout {
public:
    explicit ScopedStdout(int columns);
    ~ScopedStdout();
    ScopedStdout(const ScopedStdout&) = delete;
    ScopedStdout& operator=(const ScopedStdout&) = delete;

private:
    int saved_ = -1;
    int master_ = -1;
    int slave_ = -1;
};

// Colour off and 80 columns: drawings hold no escape sequences and have a known width.
class PlainTerminalTest : public ::testing::Test {
protected:
    ScopedColour colour{false};
    ScopedEnv columns{"COLUMNS", "80"};
};

// The SGR form the styles write, for expected values: sgr("36", "x") is ESC[36m x ESC[0m.
std::string sgr(const std::string& code, const std::string& text);

}  // namespace sagrin::testing
