/*
 * Keeps the colour decision in one file-level flag that every style operation reads at the time it
 * is called, so text styled before the gate is decided comes out plain. visible_len measures
 * styled text by removing the escape sequences wrap adds.
 */
#include "ui/styles.hpp"

#include "common/regex.hpp"
#include "common/standard_descriptors.hpp"
#include "common/unicode.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace sagrin::ui {

namespace {

bool enabled = false;

std::string wrap(std::string_view text, const char* code) {
    if (!enabled) return std::string(text);
    std::string out = "\x1b[";
    out += code;
    out += 'm';
    out += text;
    out += "\x1b[0m";
    return out;
}

const Regex& sgr_pattern() {
    static const Regex pattern("\x1b\\[[0-9;]*m", Regex::NO_MATCH_ON_LIMIT);
    return pattern;
}

}  // namespace

bool colour_gate_open(bool stdout_is_terminal, const char* no_color, const char* term) {
    if (!stdout_is_terminal) return false;
    if (no_color != nullptr && no_color[0] != '\0') return false;
    // TERM unset keeps colour on; only the exact value "dumb" closes the gate, so "dumb-256" would
    // not.
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

bool decide_colour_gate() {
    enabled = colour_gate_open(isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"),
                               std::getenv("TERM"));
    return enabled;
}

void set_colour_enabled(bool on) { enabled = on; }
bool colour_enabled() { return enabled; }

std::string bold(std::string_view text) { return wrap(text, "1"); }
std::string dim(std::string_view text) { return wrap(text, "2"); }
std::string err(std::string_view text) { return wrap(text, "31"); }
std::string ok(std::string_view text) { return wrap(text, "32"); }
std::string warn(std::string_view text) { return wrap(text, "33"); }
std::string info(std::string_view text) { return wrap(text, "36"); }

void status(std::string_view message) {
    // The gate follows standard output, yet this line goes to standard error.
    std::string line = dim(message);
    line += '\n';
    write_standard(STDERR_FILENO, line);
}

std::size_t visible_len(std::string_view text) {
    // Text with no ESC byte cannot hold an SGR sequence, so the pattern is only run when one is
    // present.
    if (text.find('\x1b') == std::string_view::npos) return code_point_count(text);
    return code_point_count(sgr_pattern().replace_all(text, [](const RegexMatch&) { return std::string(); }));
}

}  // namespace sagrin::ui
