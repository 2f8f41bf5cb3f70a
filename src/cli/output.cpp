#include "cli/output.hpp"
#include "ui/safe_text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace sagrin::cli {

void print_raw(std::string_view text) {
    std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
    if (written != text.size() || std::fflush(stdout) != 0) {
        int code = errno;
        std::clearerr(stdout);
        throw OutputError(std::string("cannot write to standard output: ") + std::strerror(code));
    }
}

std::string shown(std::string_view text) { return ui::drop_control_characters(text); }

void print(std::string_view text) {
    std::string line(text);
    line += '\n';
    print_raw(line);
}

}  // namespace sagrin::cli
