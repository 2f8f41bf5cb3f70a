// Standard streams in odd states: output blocked on a full pipe when Ctrl-C arrives, and
// descriptors 0-2 closed at start.

#include "e2e/sandbox.hpp"
#include "support/fake_responses_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sagrin::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// The program with standard output on a pipe that the test reads only when it chooses to;
// standard input and error on /dev/null.
class PipedProgram {
public:
    PipedProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        CStringList env(child_environment(options));
        CStringList args(argv);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            if (chdir(options.cwd.c_str()) != 0 || null < 0) _exit(126);
            dup2(null, STDIN_FILENO);
            dup2(fds[1], STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            environ = env.data();
            execv(args.data()[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~PipedProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }
    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;

    // Whether the pipe fills up (the program then waits in a write), within ten seconds.
    bool wait_until_output_blocks() const {
        int capacity = fcntl(out_, F_GETPIPE_SZ);
        for (int i = 0; i < 500; ++i) {
            int queued = 0;
            if (ioctl(out_, FIONREAD, &queued) == 0 && queued >= capacity) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void signal(int signal_number) const { kill(pid_, signal_number); }
    // Everything up to the end of output.
    std::string read_all() const {
        std::string text;
        char buffer[65536];
        for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    int wait_exit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Ctrl-C while the answer waits for a reader: the run ends there with "cancelled" and 130
// rather than writing the rest once the reader comes back.
TEST(FullPipe, CtrlCDuringABlockedWriteCancelsTheRun) {
    std::string answer;
    for (int i = 0; i < 4000; ++i) answer += "line " + std::to_string(i) + " of a long answer\n";
    answer += "END OF ANSWER";
    FakeResponsesServer model({FakeReply::text(answer)});
    Sandbox box;
    box.use_model(model.base_url());
    PipedProgram program(box.argv({"--ask", "how much disk space?"}), box.options());
    ASSERT_TRUE(program.wait_until_output_blocks());
    program.signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string out = program.read_all();
    EXPECT_EQ(program.wait_exit(), 130);
    EXPECT_THAT(out, EndsWith("\ncancelled\n"));
    EXPECT_THAT(out, Not(HasSubstr("END OF ANSWER")));
}

// The program run through sh with some standard descriptors closed.
ProgramRun run_with_closed(const Sandbox& box, const std::string& redirections, const std::vector<std::string>& args) {
    std::vector<std::string> argv = box.argv(args);
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirections});
    return run_program(argv, box.options());
}

// A closed descriptor is not taken by the log: the sweep runs and the log holds log lines only.
TEST(ClosedDescriptors, ChangeNothingForTheCheck) {
    for (const std::string redirections : {"2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
        Sandbox box;
        box.without_commands();
        ProgramRun run = run_with_closed(box, redirections, {"--check"});
        EXPECT_EQ(run.status, 1) << redirections;  // collectors without their commands fail
        if (redirections == "2>&-") {
            EXPECT_THAT(run.out, HasSubstr("Health check - issues found"));
        }
        std::string log = box.read("logs/sagrin.log");
        EXPECT_THAT(log, HasSubstr("[check] running health sweep")) << redirections;
        EXPECT_THAT(log, Not(HasSubstr("running health checks..."))) << redirections;
        EXPECT_THAT(log, Not(HasSubstr("Health check"))) << redirections;
    }
}

TEST(ClosedDescriptors, ChatWithoutStandardInputEndsAsAtEndOfInput) {
    Sandbox box;
    ProgramRun run = run_with_closed(box, "<&-", {"--chat"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, EndsWith("sagrin> \nbye\n"));
    EXPECT_EQ(box.log().back(), "INFO chat session ended (eof/interrupt at prompt)");
}

}  // namespace
}  // namespace sagrin::testing
