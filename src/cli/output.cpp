/*
 * Writes the front end's standard output: print and print_raw go through write_standard,
 * print_at_once goes through write_at_once, and shown strips control characters.
 */
#include "cli/output.hpp"
#include "common/standard_descriptors.hpp"
#include "ui/safe_text.hpp"

#include <string>
#include <unistd.h>

namespace sagrin::cli {

void print_raw(std::string_view text) { write_standard(STDOUT_FILENO, text); }

std::string shown(std::string_view text) { return ui::drop_control_characters(text); }

void print(std::string_view text) {
    // The line break is appended first so text and break go out in a single write.
    std::string line(text);
    line += '\n';
    print_raw(line);
}

void print_at_once(std::string_view text) {
    std::string line(text);
    line += '\n';
    write_at_once(STDOUT_FILENO, line);
}

}  // namespace sagrin::cli
