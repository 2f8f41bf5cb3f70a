#include "cli/prompt.hpp"
#include "common/interrupt.hpp"

#include <cerrno>
#include <stdexcept>
#include <cstring>
#include <unistd.h>

namespace sagrin::cli {

std::optional<std::string> LineReader::read_line() {
    for (;;) {
        auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        if (at_end_) {
            if (buffer_.empty()) return std::nullopt;
            std::string line = std::move(buffer_);
            buffer_.clear();
            return line;
        }
        throw_if_interrupted();
        char chunk[4096];
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0) at_end_ = true;
        else if (errno != EINTR) throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
    }
}

}  // namespace sagrin::cli
