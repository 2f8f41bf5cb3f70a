#pragma once
// Terminal styles: the colour gate, the six style operations and status lines.

#include <cstddef>
#include <string>
#include <string_view>

namespace sagrin::ui {

// Whether styling is used: standard output is a terminal, NO_COLOR is unset or empty, and
// TERM is not exactly "dumb" (null pointers stand for unset variables).
bool colour_gate_open(bool stdout_is_terminal, const char* no_color, const char* term);

// Decides the gate from the process as it is now (standard output, NO_COLOR, TERM) and
// keeps the decision. Called once at start-up, before anything is written; returns it.
bool decide_colour_gate();

// Keeps a decision made elsewhere. The gate is closed until one of these two is called.
void set_colour_enabled(bool enabled);
bool colour_enabled();

// The text wrapped in its SGR sequence and a full reset while the gate is open, the text
// itself while it is closed. They write nothing.
std::string bold(std::string_view text);
std::string dim(std::string_view text);
std::string ok(std::string_view text);    // green
std::string warn(std::string_view text);  // yellow
std::string err(std::string_view text);   // red
std::string info(std::string_view text);  // cyan

// Writes dim(message) and a line feed to standard error; throws std::system_error when
// standard error cannot be written, and Interrupted when a signal cuts the wait for it.
void status(std::string_view message);

// Code points left once every SGR sequence (ESC [ digits-and-semicolons m) is removed.
std::size_t visible_len(std::string_view text);

}  // namespace sagrin::ui
