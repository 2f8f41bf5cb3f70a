// Standard streams in odd states: output or error on a pipe nobody reads when a signal
// arrives, and descriptors 0-2 closed at start.

#include "e2e/sandbox.hpp"
#include "support/case_names.hpp"
#include "support/fake_responses_server.hpp"
#include "support/full_pipe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <ostream>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sagrin::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// The program with standard output on a pipe that the test reads only when it chooses to,
// standard error on /dev/null or on a full pipe nobody reads, standard input on /dev/null
// or, given `options.input`, on a pipe holding it that stays open (typed lines, no end).
class PipedProgram {
public:
    PipedProgram(const std::vector<std::string>& argv, const ProgramOptions& options, bool error_pipe_full = false) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(in_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        out_ = fds[0];
        if (write(in_[1], options.input.data(), options.input.size()) != static_cast<ssize_t>(options.input.size()))
            throw std::runtime_error("input failed");
        if (error_pipe_full) error_pipe_.emplace();
        CStringList env(child_environment(options));
        CStringList args(argv);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            if (null < 0) _exit(126);
            dup2(options.input.empty() ? null : in_[0], STDIN_FILENO);
            dup2(fds[1], STDOUT_FILENO);
            dup2(error_pipe_ ? error_pipe_->write_end() : null, STDERR_FILENO);
            exec_program(options, env, args);
        }
        close(fds[1]);
    }
    ~PipedProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, in_[0], in_[1]}) close(fd);
    }
    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;

    // Whether the pipe fills up (the program then waits in a write), within ten seconds. A
    // pipe holds whole pages: one that took a short line first may stay part-empty.
    bool wait_until_output_blocks() const {
        int capacity = fcntl(out_, F_GETPIPE_SZ);
        for (int i = 0; i < 500; ++i) {
            int queued = 0;
            if (ioctl(out_, FIONREAD, &queued) == 0 && queued > capacity - 4096) return true;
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
    // What reached standard error beyond what filled it, once the program has ended.
    std::string error_output() {
        if (!error_pipe_) return "";
        error_pipe_->close_write_end();
        std::string text = error_pipe_->drain();
        return text.substr(std::min(text.size(), text.find_first_not_of('f')));
    }
    // How the program ended; nullopt when it was still running after `hang_guard_seconds`
    // (it is then killed).
    std::optional<Ending> wait_exit(double hang_guard_seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(hang_guard_seconds);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return ending_of(status);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_[2] = {-1, -1};
    std::optional<FullPipe> error_pipe_;
};

std::string long_answer() {
    std::string answer;
    for (int i = 0; i < 4000; ++i) answer += "line " + std::to_string(i) + " of a long answer\n";
    return answer + "END OF ANSWER";
}

// A signal while nobody reads what the program writes (`sagrin ... | stuck-reader`, a
// standard error whose pipe is full): the run ends at once with the signal's status, and
// "cancelled" or a diagnostic goes only if it can go without waiting.
struct UnreadCase {
    std::string what;
    bool error_pipe_full;  // otherwise standard output is the pipe nobody reads
    int signal_number;
};
void PrintTo(const UnreadCase& c, std::ostream* out) { *out << c.what; }

class NobodyReads : public ::testing::TestWithParam<UnreadCase> {};

TEST_P(NobodyReads, ASignalEndsTheRunAtOnce) {
    const UnreadCase& c = GetParam();
    FakeResponsesServer model({FakeReply::text(long_answer())});
    Sandbox box;
    box.use_model(model.base_url());
    PipedProgram program(box.argv({"--ask", "how much disk space?"}), box.options(), c.error_pipe_full);
    if (c.error_pipe_full) {
        // The banner is logged just before it is shown on standard error, where it waits.
        bool logged = false;
        for (int i = 0; i < 500 && !logged; ++i) {
            logged = !lines_with(box.log(), "environment: ").empty();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(logged);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } else {
        ASSERT_TRUE(program.wait_until_output_blocks());
    }
    program.signal(c.signal_number);
    std::optional<Ending> ending = program.wait_exit();
    ASSERT_TRUE(ending) << "the run waited for a reader after the signal";
    EXPECT_EQ(ending->signal, c.signal_number == SIGINT ? 0 : c.signal_number);
    EXPECT_EQ(ending->status, 128 + c.signal_number);
    EXPECT_THAT(program.read_all(), Not(HasSubstr("END OF ANSWER")));
    EXPECT_THAT(program.error_output(), Not(HasSubstr("cannot write")));
}

INSTANTIATE_TEST_SUITE_P(
    E2e, NobodyReads,
    ::testing::Values(UnreadCase{"output_ctrl_c", false, SIGINT}, UnreadCase{"output_term", false, SIGTERM},
                      UnreadCase{"output_hup", false, SIGHUP}, UnreadCase{"full_error_ctrl_c", true, SIGINT},
                      UnreadCase{"full_error_term", true, SIGTERM}),
    NameFromWhat());

// In chat, Ctrl-C during an answer nobody reads cancels the turn and Ctrl-C at the prompt
// ends the session (status 0), neither waiting to say so: the signal is sent until the
// session is over.
TEST(NobodyReadsTheChat, CtrlCCancelsTheTurnThenEndsTheSession) {
    FakeResponsesServer model({FakeReply::text(long_answer())});
    Sandbox box;
    box.use_model(model.base_url());
    ProgramOptions options = box.options();
    options.input = "how much disk space?\n";
    PipedProgram chat(box.argv({"--chat"}), options);
    ASSERT_TRUE(chat.wait_until_output_blocks());
    std::optional<Ending> ending;
    for (int i = 0; i < 40 && !ending; ++i) {
        chat.signal(SIGINT);
        ending = chat.wait_exit(0.5);
    }
    ASSERT_TRUE(ending) << "the session waited for a reader after Ctrl-C";
    EXPECT_EQ(ending->signal, 0);
    EXPECT_EQ(ending->status, 0);
    EXPECT_THAT(box.log(), ::testing::IsSupersetOf({"WARNING [chat] turn cancelled mid-run",
                                                    "INFO chat session ended (eof/interrupt at prompt)"}));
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
