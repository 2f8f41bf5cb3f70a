#pragma once
// Internal to ui: the terminal width boxes are drawn for.

#include <cstddef>

namespace sagrin::ui {

// COLUMNS when it holds a positive whole number, else the width of the terminal standard
// output is open on, else 80. Read afresh on every call.
std::size_t terminal_columns();

}  // namespace sagrin::ui
