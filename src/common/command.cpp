#include "common/command.hpp"
#include "common/interrupt.hpp"
#include "common/unicode.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sagrin {

namespace {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string search_path() {
    if (const char* path = std::getenv("PATH")) return path;
    std::size_t length = confstr(_CS_PATH, nullptr, 0);
    std::string fallback(length, '\0');
    confstr(_CS_PATH, fallback.data(), length);
    if (!fallback.empty() && fallback.back() == '\0') fallback.pop_back();
    return fallback;
}

std::string display_name(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) {
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

std::string format_seconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", seconds);
    return buffer;
}

// The child and everything it started share one process group, so a timeout or an
// interrupt can end them all; then the child is reaped.
void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

struct Pipes {
    int fds[2] = {-1, -1};
    ~Pipes() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void close_end(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
};

}  // namespace

std::optional<std::string> find_executable(std::string_view name) {
    std::string wanted(name);
    if (wanted.empty()) return std::nullopt;
    if (wanted.find('/') != std::string::npos)
        return is_executable_file(wanted) ? std::optional<std::string>(wanted) : std::nullopt;
    std::string path = search_path();
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + wanted;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

CommandResult run_command(const std::vector<std::string>& argv, double timeout_seconds, InvalidUtf8 invalid_utf8) {
    if (argv.empty()) throw CommandError("empty command");
    throw_if_interrupted();
    const std::string& name = argv.front();
    std::optional<std::string> program = find_executable(name);
    if (!program) throw CommandError(name + ": command not found");

    Pipes out, err, exec_error;
    if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0 ||
        ::pipe2(exec_error.fds, O_CLOEXEC) != 0)
        throw CommandError(name + ": cannot create pipes: " + std::strerror(errno));

    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw CommandError(name + ": cannot start: " + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        ::signal(SIGINT, SIG_DFL);
        ::dup2(out.fds[1], STDOUT_FILENO);
        ::dup2(err.fds[1], STDERR_FILENO);
        ::execv(program->c_str(), args.data());
        int code = errno;
        ssize_t ignored = ::write(exec_error.fds[1], &code, sizeof code);
        (void)ignored;
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from here, so the group exists before any kill
    out.close_end(1);
    err.close_end(1);
    exec_error.close_end(1);

    int exec_errno = 0;
    ssize_t got;
    while ((got = ::read(exec_error.fds[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {}
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        throw CommandError(name + ": cannot start: " + std::strerror(exec_errno));
    }

    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout_seconds));
    CommandResult result;
    int status = 0;
    bool reaped = false;
    for (;;) {
        if (interrupt_requested()) {
            kill_and_reap(pid);
            throw_if_interrupted();
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            kill_and_reap(pid);
            throw CommandTimeout(display_name(argv) + ": timed out after " + format_seconds(timeout_seconds) + " seconds");
        }
        int wait_ms = static_cast<int>(std::min<long long>(left, 100));
        if (out.fds[0] < 0 && err.fds[0] < 0) {
            // Both streams are closed; wait for the child itself to end.
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) { reaped = true; break; }
            ::poll(nullptr, 0, std::min(wait_ms, 10));
            continue;
        }
        pollfd fds[2];
        int count = 0;
        if (out.fds[0] >= 0) fds[count++] = {out.fds[0], POLLIN, 0};
        if (err.fds[0] >= 0) fds[count++] = {err.fds[0], POLLIN, 0};
        int ready = ::poll(fds, count, wait_ms);
        if (ready < 0) continue;  // EINTR: the loop looks at the interrupt flag
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            bool is_out = fds[i].fd == out.fds[0];
            char buffer[65536];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) (is_out ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) (is_out ? out : err).close_end(0);
        }
    }
    if (reaped) {
        if (WIFEXITED(status)) result.returncode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) result.returncode = -WTERMSIG(status);
    }
    if (invalid_utf8 == InvalidUtf8::replace) {
        for (std::string* text : {&result.out, &result.err})
            if (!is_valid_utf8(*text)) *text = u32_to_utf8(utf8_to_u32(*text));
    }
    if (!is_valid_utf8(result.out) || !is_valid_utf8(result.err))
        throw CommandError(display_name(argv) + ": output is not valid UTF-8");
    return result;
}

}  // namespace sagrin
