#include "cli/prompt.hpp"
#include "common/interrupt.hpp"

#include <cerrno>
#include <stdexcept>
#include <cstring>
#include <unistd.h>

namespace sagrin::cli {

std::optional<std::string> LineReader::read_line() {
    for (;;) {
        auto newline = buffer_.find('\n', searched_);
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(start_, newline - start_);
            start_ = searched_ = newline + 1;
            return line;
        }
        // The next search starts where this one stopped, so a long line is read in linear time.
        searched_ = buffer_.size();
        if (at_end_) {
            if (start_ == buffer_.size()) return std::nullopt;
            std::string line = buffer_.substr(start_);
            start_ = buffer_.size();
            return line;
        }
        // The lines handed out go once per read, not once per line.
        buffer_.erase(0, start_);
        searched_ -= start_;
        start_ = 0;
        throw_if_interrupted();
        char chunk[65536];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0) at_end_ = true;
        else if (errno != EINTR) throw std::runtime_error(std::string("cannot read standard input: ") + std::strerror(errno));
    }
}

}  // namespace sagrin::cli
