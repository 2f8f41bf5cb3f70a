#include "common/command.hpp"
#include "common/interrupt.hpp"
#include "common/sudo_identity.hpp"
#include "common/unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Ends whatever is left of the command's process group (everything it started), then
// reaps the command. The command is reaped last so that its process group id cannot pass
// to another process meanwhile.
int end_group_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // before the child's setpgid the group does not exist yet
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Whether the command itself has ended, leaving it unreaped.
bool has_ended(pid_t pid) {
    siginfo_t info {};
    return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// A descriptor that becomes readable when the process ends; -1 on kernels without one.
int process_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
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

// One captured stream of the command: the read end of its pipe and the text so far.
struct Capture {
    Pipes& pipe;
    std::string& text;

    int fd() const { return pipe.fds[0]; }

    // One read; the pipe is closed at its end. False when nothing more can come now:
    // the end, an error, or (without waiting) an empty pipe.
    bool read_once() {
        char buffer[65536];
        ssize_t n = ::read(fd(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
        pipe.close_end(0);
        return false;
    }

    // What the pipe holds now, without waiting for more, as long as `fits` allows.
    template <typename Fits>
    void drain(Fits fits) {
        if (fd() < 0) return;
        ::fcntl(fd(), F_SETFL, ::fcntl(fd(), F_GETFL) | O_NONBLOCK);
        while (fd() >= 0 && read_once() && fits()) {}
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
        // An empty entry names no folder; taking it as "." would run whatever lies in the
        // working folder under a trusted command's name.
        if (!dir.empty()) {
            std::string candidate = dir + "/" + wanted;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

CommandResult run_command(const std::vector<std::string>& argv, double timeout_seconds, InvalidUtf8 invalid_utf8) {
    if (argv.empty()) throw CommandError("empty command");
    throw_if_interrupted();
    const std::string& name = argv.front();
    // The child would start with that user's groups and, until it runs the program, their rights.
    if (acting_as_sudo_user()) throw CommandError("refusing to start " + name + " with the rights of the user who ran sudo");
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
        restore_default_signals();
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

    Pipes process;
    process.fds[0] = process_descriptor(pid);
    CommandResult result;
    Capture streams[2] = {{out, result.out}, {err, result.err}};
    auto fits = [&] { return result.out.size() + result.err.size() <= detail::MAX_COMMAND_OUTPUT; };
    auto fail_too_large = [&] {
        end_group_and_reap(pid);
        throw CommandError(display_name(argv) + ": output exceeds 64 MiB");
    };

    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout_seconds));
    for (;;) {
        if (interrupt_requested()) {
            end_group_and_reap(pid);
            throw_if_interrupted();
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            end_group_and_reap(pid);
            throw CommandTimeout(display_name(argv) + ": timed out after " + format_seconds(timeout_seconds) + " seconds");
        }
        // The command's own end decides, not its pipes: something it started in the
        // background may hold them open for much longer.
        if (has_ended(pid)) break;
        pollfd fds[3];
        int count = 0;
        for (const Capture& stream : streams)
            if (stream.fd() >= 0) fds[count++] = {stream.fd(), POLLIN, 0};
        if (process.fds[0] >= 0) fds[count++] = {process.fds[0], POLLIN, 0};
        // Without a process descriptor nothing wakes the poll when the command ends.
        int wait_ms = static_cast<int>(std::min<long long>(left, process.fds[0] >= 0 ? 100 : 10));
        if (::poll(fds, count, wait_ms) <= 0) continue;  // EINTR: the loop looks at the interrupt flag
        for (int i = 0; i < count; ++i)
            for (Capture& stream : streams)
                if (fds[i].revents != 0 && fds[i].fd == stream.fd()) stream.read_once();
        if (!fits()) fail_too_large();
    }

    // Anything the command left running goes with it; what it wrote is taken as it stands.
    ::kill(-pid, SIGKILL);
    for (Capture& stream : streams) stream.drain(fits);
    if (!fits()) fail_too_large();
    int status = end_group_and_reap(pid);
    if (WIFEXITED(status)) result.returncode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.returncode = -WTERMSIG(status);
    if (invalid_utf8 == InvalidUtf8::replace) {
        for (std::string* text : {&result.out, &result.err})
            if (!is_valid_utf8(*text)) *text = u32_to_utf8(utf8_to_u32(*text));
    }
    if (!is_valid_utf8(result.out) || !is_valid_utf8(result.err))
        throw CommandError(display_name(argv) + ": output is not valid UTF-8");
    return result;
}

}  // namespace sagrin
