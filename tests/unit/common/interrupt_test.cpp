// How a signal ends the run, and writes to standard output and error that never wait on a
// reader past a signal. Each case runs in a child: the signal state stays there.

#include "common/interrupt.hpp"
#include "common/standard_descriptors.hpp"
#include "support/case_names.hpp"
#include "support/child_check.hpp"
#include "support/full_pipe.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using namespace sagrin;
using sagrin::testing::Ending;
using sagrin::testing::FullPipe;
using sagrin::testing::ending_of;

namespace {

// A child that blocks for good is ended by the alarm, and its answer is then empty.
constexpr unsigned HANG_GUARD_SECONDS = 20;

struct EndCase {
    std::string what;
    int pending;  // a signal that arrived before the end, or 0
    int carried;  // the signal the Interrupted carries
    int status;   // as a shell shows it
    int signal;   // the signal the process dies of, or 0
};

class EndBySignal : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndBySignal, EndsAsTheSignalAsks) {
    const EndCase& c = GetParam();
    Ending ending = ending_of(child_check::wait_status_of([&c] {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        install_interrupt_handler();
        if (c.pending != 0) ::raise(c.pending);
        return end_by_signal(Interrupted(c.carried));
    }));
    EXPECT_EQ(ending.status, c.status);
    EXPECT_EQ(ending.signal, c.signal);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndBySignal,
    ::testing::Values(EndCase{"term", 0, SIGTERM, 128 + SIGTERM, SIGTERM},
                      EndCase{"hup", 0, SIGHUP, 128 + SIGHUP, SIGHUP},
                      EndCase{"quit", 0, SIGQUIT, 128 + SIGQUIT, SIGQUIT},
                      EndCase{"ctrl_c", 0, SIGINT, 130, 0},
                      EndCase{"term_after_ctrl_c", SIGTERM, SIGINT, 128 + SIGTERM, SIGTERM}),
    sagrin::testing::NameFromWhat());

// A signal the caller ignored (nohup, `trap ''`) stays ignored: the handler leaves it alone,
// and raised it neither ends the process nor cancels anything; one that came in at its default
// is still caught.
struct IgnoredCase {
    std::string what;
    int ignored;  // SIG_IGN before the handler is installed
    int other;    // left at its default
};

class IgnoredByTheCaller : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredByTheCaller, StaysIgnoredWhileTheOthersAreCaught) {
    const IgnoredCase& c = GetParam();
    std::string seen = child_check::run([] { return std::string(); }, [&c] {
        ::signal(c.ignored, SIG_IGN);
        install_interrupt_handler();
        struct sigaction now {};
        ::sigaction(c.ignored, nullptr, &now);
        std::string result = now.sa_handler == SIG_IGN ? "ignored;" : "handled;";
        ::raise(c.ignored);
        result += interrupt_requested() ? "pending;" : "lives;";
        ::raise(c.other);
        return result + (interrupt_requested() ? "other caught" : "other missed");
    });
    EXPECT_EQ(seen, "ignored;lives;other caught");
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredByTheCaller,
                         ::testing::Values(IgnoredCase{"ctrl_c", SIGINT, SIGTERM}, IgnoredCase{"term", SIGTERM, SIGINT},
                                           IgnoredCase{"hup", SIGHUP, SIGTERM}, IgnoredCase{"quit", SIGQUIT, SIGINT},
                                           IgnoredCase{"usr1", SIGUSR1, SIGUSR2}, IgnoredCase{"usr2", SIGUSR2, SIGUSR1},
                                           IgnoredCase{"alrm", SIGALRM, SIGTERM}, IgnoredCase{"xcpu", SIGXCPU, SIGTERM},
                                           IgnoredCase{"vtalrm", SIGVTALRM, SIGTERM},
                                           IgnoredCase{"prof", SIGPROF, SIGTERM}),
                         sagrin::testing::NameFromWhat());

// What write_standard does on a full pipe, as text: "written", "interrupted <status>",
// "pending" when the signal stayed, or the failure.
std::string write_standard_outcome(int fd) {
    try {
        write_standard(fd, "text");
        return "written";
    } catch (const Interrupted& interrupted) {
        return "interrupted " + std::to_string(interrupted.exit_status()) + (interrupt_requested() ? " pending" : "");
    } catch (const std::system_error& failure) {
        return failure.what();
    }
}

// A signal that arrived before the wait began, as one that comes during it, ends the wait.
TEST(WriteStandard, ASignalBeforeTheWaitEndsIt) {
    std::string seen = child_check::run([] { return std::string(); }, [] {
        ::alarm(HANG_GUARD_SECONDS);
        FullPipe pipe;
        install_interrupt_handler();
        ::raise(SIGINT);
        return write_standard_outcome(pipe.write_end());
    });
    EXPECT_EQ(seen, "interrupted 130");
}

TEST(WriteStandard, ASignalDuringTheWaitEndsIt) {
    std::string seen = child_check::run([] { return std::string(); }, [] {
        ::alarm(HANG_GUARD_SECONDS);
        FullPipe pipe;
        install_interrupt_handler();
        std::thread sender([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::kill(::getpid(), SIGTERM);
        });
        std::string outcome = write_standard_outcome(pipe.write_end());
        sender.join();
        return outcome;
    });
    EXPECT_EQ(seen, "interrupted 143 pending");  // a termination stays pending
}

TEST(WriteStandard, AReaderGoneIsAWriteFailure) {
    std::string seen = child_check::run([] { return std::string(); }, [] {
        FullPipe pipe;
        survive_signal(SIGPIPE);
        pipe.close_read_end();
        return write_standard_outcome(pipe.write_end());
    });
    EXPECT_EQ(seen, "cannot write to standard output: Broken pipe");
}

// write_at_once never waits: on a full pipe nothing goes, on one with room all of it, and
// the descriptor keeps its blocking mode either way.
TEST(WriteAtOnce, WritesWhatGoesAndNeverWaits) {
    std::string seen = child_check::run([] { return std::string(); }, [] {
        ::alarm(HANG_GUARD_SECONDS);
        std::string result;
        FullPipe full;
        write_at_once(full.write_end(), "dropped");
        result += (::fcntl(full.write_end(), F_GETFL) & O_NONBLOCK) ? "non-blocking;" : "blocking;";
        int fds[2];
        if (::pipe(fds) != 0) return std::string("pipe failed");
        write_at_once(fds[1], "\ncancelled\n");
        ::close(fds[1]);
        char buffer[64];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        result += std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        return result;
    });
    EXPECT_EQ(seen, "blocking;\ncancelled\n");
}

// A diagnostic after a signal on a full standard error is dropped, and the signal is still
// there to end the run.
TEST(WriteDiagnostic, AfterASignalDoesNotWaitAndKeepsTheSignal) {
    std::string seen = child_check::run([] { return std::string(); }, [] {
        ::alarm(HANG_GUARD_SECONDS);
        FullPipe pipe;
        ::dup2(pipe.write_end(), STDERR_FILENO);
        install_interrupt_handler();
        ::raise(SIGINT);
        write_diagnostic("sagrin: error: lost\n");
        return std::string(interrupt_requested() ? "pending" : "cleared");
    });
    EXPECT_EQ(seen, "pending");
}

}  // namespace
