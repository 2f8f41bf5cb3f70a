#include "common/command.hpp"
#include "common/interrupt.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace sagrin;
using sagrin::testing::ScopedPathPrefix;
using sagrin::testing::TempDir;

class CommandTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedPathPrefix path{dir.path()};
};

TEST_F(CommandTest, CapturesBothStreamsAndTheExitStatus) {
    dir.write_script("both", "#!/bin/sh\necho \"out $1\"\necho err >&2\nexit 3\n");
    CommandResult r = run_command({"both", "a b*"}, 5);
    EXPECT_EQ(r.out, "out a b*\n");  // no shell: the argument is passed as it is
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.returncode, 3);
}

TEST_F(CommandTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
    dir.write_script("big", "#!/bin/sh\nhead -c 3000000 /dev/zero | tr '\\0' a\nhead -c 3000000 /dev/zero | tr '\\0' b >&2\n");
    CommandResult r = run_command({"big"}, 10);
    EXPECT_EQ(r.out.size(), 3000000u);
    EXPECT_EQ(r.err.size(), 3000000u);
}

TEST_F(CommandTest, FailuresAreCommandErrors) {
    dir.write("not-executable", "#!/bin/sh\n");
    dir.write_script("latin1", "#!/bin/sh\nprintf 'caf\\351'\n");
    struct Case { std::vector<std::string> argv; std::string message; };
    for (const Case& c : std::vector<Case>{
             {{"no-such-command-here"}, "no-such-command-here: command not found"},
             {{"not-executable"}, "not-executable: command not found"},
             {{"latin1"}, "latin1: output is not valid UTF-8"},
         }) {
        try {
            run_command(c.argv, 5);
            ADD_FAILURE() << c.argv.front() << " did not fail";
        } catch (const CommandError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Gone, or a zombie left to whoever adopted it: either way no longer running.
bool is_running(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto state_at = line.rfind(')') + 2;
    return state_at < line.size() && line[state_at] != 'Z' && line[state_at] != 'X';
}

TEST_F(CommandTest, TimeoutKillsTheChildAndWhatItStarted) {
    const std::string pid_file = (dir / "grandchild.pid").string();
    dir.write_script("slow", "#!/bin/sh\necho started\nsleep 30 &\necho $! > '" + pid_file + "'\nwait\necho never\n");
    auto start = std::chrono::steady_clock::now();
    try {
        run_command({"slow", "x"}, 0.5);
        ADD_FAILURE() << "no timeout";
    } catch (const CommandTimeout& e) {
        EXPECT_EQ(std::string(e.what()), "slow x: timed out after 0.5 seconds");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::string grandchild = sagrin::testing::read_file(pid_file);
    grandchild.erase(grandchild.find_last_not_of('\n') + 1);
    ASSERT_FALSE(grandchild.empty());
    for (int i = 0; i < 50 && is_running(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(is_running(grandchild)) << grandchild;
}

TEST_F(CommandTest, ReportsASignalAsANegativeStatus) {
    dir.write_script("killed", "#!/bin/sh\nkill -TERM $$\n");
    EXPECT_EQ(run_command({"killed"}, 5).returncode, -SIGTERM);
}

TEST_F(CommandTest, InterruptEndsTheChildAndThrowsInterrupted) {
    install_interrupt_handler();
    dir.write_script("slow", "#!/bin/sh\nsleep 30\n");
    std::thread ctrl_c([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(getpid(), SIGINT);
    });
    auto start = std::chrono::steady_clock::now();
    bool interrupted = false;
    try {
        run_command({"slow"}, 20);
    } catch (const Interrupted&) {
        interrupted = true;
    }
    ctrl_c.join();
    EXPECT_TRUE(interrupted);
    EXPECT_FALSE(interrupt_requested());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Sleep, InterruptEndsASleep) {
    install_interrupt_handler();
    std::thread ctrl_c([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGINT);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(sleep_interruptibly(10), Interrupted);
    ctrl_c.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(CommandTest, FindExecutableSearchesPathOnly) {
    auto found = find_executable("fake-tool");
    EXPECT_FALSE(found);
    dir.write_script("fake-tool", "#!/bin/sh\n");
    found = find_executable("fake-tool");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (dir.path() / "fake-tool").string());
}
