#pragma once
// A check run in a forked child, for what a test must not do to its own process (drop its
// rights, limit its file sizes); the child's answer comes back as text.

#include <cerrno>
#include <exception>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace child_check {

// What `work` returns in a forked child after `prepare` returned the empty text; otherwise
// "failed: " and what `prepare` returned. "failed: ..." also when `work` threw a
// std::exception, "thrown" when it threw anything else.
inline std::string run(const std::function<std::string()>& prepare, const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return "failed: pipe";
    pid_t pid = ::fork();
    if (pid < 0) return "failed: fork";
    if (pid == 0) {
        ::close(fds[0]);
        std::string result = prepare();
        if (!result.empty()) {
            result = "failed: " + result;
        } else {
            try {
                result = work();
            } catch (const std::exception& failure) {
                result = std::string("failed: ") + failure.what();
            } catch (...) {
                result = "thrown";
            }
        }
        for (std::size_t done = 0; done < result.size();) {
            ssize_t n = ::write(fds[1], result.data() + done, result.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return output;
}

// The wait status of a forked child that runs `work` and exits with what it returns: for
// work that may end the process itself (a signal raised again).
inline int wait_status_of(const std::function<int()>& work) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) ::_exit(work());
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

}  // namespace child_check
