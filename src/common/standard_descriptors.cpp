#include "common/standard_descriptors.hpp"

#include "common/interrupt.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace sagrin {

namespace {

constexpr int CUT_BY_SIGNAL = -1;

// 0 once all of `text` is written, CUT_BY_SIGNAL when a signal is pending (the rest of
// `text` left in it), otherwise the errno of the write that failed.
int write_until_signal(int fd, std::string_view& text) {
    while (!text.empty()) {
        pollfd ready{fd, POLLOUT, 0};
        // In slices: a signal taken by another thread would not cut the wait short.
        if (!poll_unless_interrupted(ready, 200)) {
            if (interrupt_requested()) return CUT_BY_SIGNAL;
            continue;
        }
        // Once a pipe has room it takes PIPE_BUF bytes without waiting, so the write itself
        // does not block where a signal could no longer reach it.
        ssize_t n = ::write(fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so the lowest free one is `fd` itself.
        int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void write_standard(int fd, std::string_view text) {
    for (;;) {
        int outcome = write_until_signal(fd, text);
        if (outcome == 0) return;
        if (outcome != CUT_BY_SIGNAL)
            throw std::system_error(outcome, std::generic_category(),
                                    fd == STDERR_FILENO ? "cannot write to standard error" : "cannot write to standard output");
        throw_if_interrupted();
    }
}

void write_at_once(int fd, std::string_view text) {
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return;
    // Non-blocking for this write alone: the description may be shared with the shell.
    if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) break;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags);
}

void write_diagnostic(std::string_view text) {
    if (write_until_signal(STDERR_FILENO, text) == CUT_BY_SIGNAL) write_at_once(STDERR_FILENO, text);
}

}  // namespace sagrin
