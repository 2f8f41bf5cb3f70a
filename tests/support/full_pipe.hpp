#pragma once
// A pipe whose buffer is full and whose reader does not read: a blocking write to it waits
// for ever, as output to `| stuck-reader` does.

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace sagrin::testing {

class FullPipe {
public:
    FullPipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const int flags = ::fcntl(fds_[1], F_GETFL);
        ::fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, 'f');
        while (::write(fds_[1], block.data(), block.size()) > 0) {}
        // Down to the last byte: a write of any size must wait.
        while (::write(fds_[1], "f", 1) > 0) {}
        ::fcntl(fds_[1], F_SETFL, flags);
    }
    ~FullPipe() {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    FullPipe(const FullPipe&) = delete;
    FullPipe& operator=(const FullPipe&) = delete;

    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read_end() {
        ::close(fds_[0]);
        fds_[0] = -1;
    }
    void close_write_end() {
        ::close(fds_[1]);
        fds_[1] = -1;
    }
    // Whatever is queued, up to the end once every writer is gone.
    std::string drain() {
        std::string text;
        char buffer[65536];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace sagrin::testing
