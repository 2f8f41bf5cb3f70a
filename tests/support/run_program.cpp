/*
 * Starts a program as a child with its standard streams on pipes and collects what it writes until
 * both output pipes close or the deadline passes. child_environment merges the test's environment
 * with the requested changes before the fork, and exec_program applies the folder, limits, ignored
 * signals and before_exec hook in the child before exec. run_program feeds input while it reads,
 * kills the child's whole process group on timeout, and turns the wait status into an Ending.
 */
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sagrin::testing {

// std::map keeps the names unique and sorted: an entry in options.env overrides the inherited one,
// nullopt removes it, and inherited entries without '=' are dropped.
std::vector<std::string> child_environment(const ProgramOptions& options) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string item = *entry;
        auto eq = item.find('=');
        if (eq != std::string::npos) merged[item.substr(0, eq)] = item.substr(eq + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value) merged[name] = *value;
        else merged.erase(name);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
    return result;
}

Ending ending_of(int wait_status) {
    // For example, death by signal 9 gives {137, 9}, exit 3 gives {3, 0}, and a status that is
    // neither gives {-1, 0}.
    if (WIFSIGNALED(wait_status)) return {128 + WTERMSIG(wait_status), WTERMSIG(wait_status)};
    return {WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, 0};
}

void exec_program(const ProgramOptions& options, CStringList& env, CStringList& args) {
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.max_file_bytes) {
        const rlimit limit{*options.max_file_bytes, *options.max_file_bytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    for (int signal_number : options.ignored_signals)
        if (signal(signal_number, SIG_IGN) == SIG_ERR) _exit(126);
    if (options.before_exec && !options.before_exec()) _exit(126);
    // execvp looks up args[0] on the PATH of this new environment, so a PATH change in options.env
    // decides which command runs.
    environ = env.data();
    execvp(args.data()[0], args.data());
    _exit(127);
}

ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the exec'd program; the dup2 copies on 0, 1
    // and 2 do not carry the flag, so only those stay open.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    CStringList env(child_environment(options));
    CStringList args(argv);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // A process group of its own lets a timeout kill the program and everything it started
        // with one kill(-pid).
        setpgid(0, 0);
        exec_program(options, env, args);
    }
    // The parent must drop its copies of the child's ends, or read would never see end of file on
    // the output pipes.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProgramRun run;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With no input, standard input is closed at once so the program reads end of file; otherwise
    // it is non-blocking so a large input cannot stall the loop while the output pipes fill.
    if (options.input.empty()) { close(in_fd); in_fd = -1; }
    else fcntl(in_fd, F_SETFL, O_NONBLOCK);
    // This applies to the whole test process: a program that exits before reading all its input
    // makes write fail with EPIPE instead of killing the test.
    signal(SIGPIPE, SIG_IGN);

    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(options.timeout_seconds * 1000));
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    bool timed_out = false;
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        // The time left is recomputed on each pass; the default 60 seconds starts at 60000 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) { timed_out = true; break; }
        int ready = poll(fds, n, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // Closing once everything is written gives the program end of file; a failed write
                // also closes and drops the rest.
                if (w < 0 || written == options.input.size()) { close(in_fd); in_fd = -1; }
                continue;
            }
            char buffer[65536];
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            std::string& target = fds[i].fd == out_fd ? run.out : run.err;
            if (r > 0) target.append(buffer, static_cast<std::size_t>(r));
            else {
                close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (timed_out) {
        // The whole group is killed so that descendants holding the pipes cannot keep the test
        // waiting.
        kill(-pid, SIGKILL);
        if (out_fd >= 0) close(out_fd);
        if (err_fd >= 0) close(err_fd);
    }
    int wstatus = 0;
    // The child is reaped even on timeout, retrying on EINTR, before the exception is thrown.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    if (timed_out) throw std::runtime_error("program timed out: " + argv.front());
    // Only the Ending base is assigned, so out and err keep what was read.
    static_cast<Ending&>(run) = ending_of(wstatus);
    return run;
}

std::filesystem::path sagrin_program() { return build_dir() / "bin" / "sagrin"; }

}  // namespace sagrin::testing
