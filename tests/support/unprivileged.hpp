#pragma once
// Permission-denied paths cannot be shown to root, and the tests usually run as root: such a
// check runs in a forked child that has become the "nobody" account.

#include <cstdio>
#include <exception>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace unprivileged {

constexpr uid_t NOBODY = 65534;

// What `work` returns, computed in a forked child so that what it changes in the process
// (rights, signal state, namespaces) stays there; "failed: ..." when it threw.
inline std::string in_child(const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return "failed: pipe";
    pid_t pid = ::fork();
    if (pid < 0) return "failed: fork";
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        try {
            result = work();
        } catch (const std::exception& failure) {
            result = std::string("failed: ") + failure.what();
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

// What `work` returns, computed without root's rights; "failed: ..." when it threw or the
// child could not drop its rights.
inline std::string run(const std::function<std::string()>& work) {
    if (::geteuid() != 0) return work();
    return in_child([&work]() -> std::string {
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
            return "failed: cannot become nobody";
        return work();
    });
}

}  // namespace unprivileged
