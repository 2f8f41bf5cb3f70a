#include "common/command.hpp"
#include "common/interrupt.hpp"
#include "common/sudo_identity.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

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

// A child forked while the thread uses the rights of the user who ran sudo would keep their
// groups; under root's rights taken back inside theirs, commands run again.
TEST_F(CommandTest, NoCommandStartsWithTheRightsOfTheUserWhoRanSudo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play the user who ran sudo";
    detail::set_sudo_for_testing(unprivileged::STRANGER, 4242);
    // The user could find and run the command: only the refusal keeps it from starting.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    const std::filesystem::path marks = dir.path() / "marks";
    dir.write_script("mark", "#!/bin/sh\necho \"$1\" >> '" + marks.string() + "'\nid -u\n");
    std::string refusal;
    {
        const ActingAs as_user(Actor::SudoUser);
        try {
            run_command({"mark", "as_user"}, 5);
        } catch (const CommandError& e) {
            refusal = e.what();
        }
        const ActingAs as_root(Actor::Running);
        EXPECT_EQ(run_command({"mark", "root_inside_user"}, 5).out, "0\n");
    }
    EXPECT_EQ(run_command({"mark", "after"}, 5).out, "0\n");
    detail::set_sudo_for_testing(std::nullopt, std::nullopt);
    EXPECT_EQ(refusal, "refusing to start mark with the rights of the user who ran sudo");
    EXPECT_EQ(sagrin::testing::read_file(marks), "root_inside_user\nafter\n");
}

// Gone, or a zombie left to whoever adopted it: either way no longer running.
bool is_running(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto state_at = line.rfind(')') + 2;
    return state_at < line.size() && line[state_at] != 'Z' && line[state_at] != 'X';
}

// The process whose id the command wrote to `pid_file` is gone within half a second.
void expect_ended(const std::string& pid_file) {
    std::string pid = sagrin::testing::read_file(pid_file);
    pid.erase(pid.find_last_not_of('\n') + 1);
    ASSERT_FALSE(pid.empty());
    for (int i = 0; i < 50 && is_running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(is_running(pid)) << pid;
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
    // Far above the half second, far below the 30 seconds of waiting for what it started.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    expect_ended(pid_file);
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Sleep, InterruptEndsASleep) {
    install_interrupt_handler();
    std::thread ctrl_c([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGINT);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(sleep_interruptibly(60), Interrupted);
    ctrl_c.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The command's own end ends the call, even while something it started holds its pipes.
TEST_F(CommandTest, BackgroundDescendantHoldingThePipesDoesNotDelayTheResult) {
    const std::string pid_file = (dir / "background.pid").string();
    dir.write_script("leaves-one-behind",
                     "#!/bin/sh\necho before\nsleep 30 &\necho $! > '" + pid_file + "'\necho after >&2\nexit 4\n");
    auto start = std::chrono::steady_clock::now();
    CommandResult r = run_command({"leaves-one-behind"}, 60);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.returncode, 4);
    EXPECT_EQ(r.out, "before\n");
    EXPECT_EQ(r.err, "after\n");
    expect_ended(pid_file);
}

// Both streams together may hold 64 MiB; one byte more, or a command that never stops
// writing, fails the call at once.
TEST_F(CommandTest, OutputBeyondTheCapFailsTheCall) {
    const std::string cap = std::to_string(detail::MAX_COMMAND_OUTPUT);
    dir.write_script("exactly-cap", "#!/bin/sh\nhead -c " + cap + " /dev/zero | tr '\\0' a\n");
    dir.write_script("one-more", "#!/bin/sh\nhead -c " + cap + " /dev/zero | tr '\\0' a\necho >&2\n");
    dir.write_script("endless", "#!/bin/sh\nexec yes\n");
    EXPECT_EQ(run_command({"exactly-cap"}, 60).out.size(), detail::MAX_COMMAND_OUTPUT);
    // The timeout is far above the work: the cap, not the timeout, must end an endless writer.
    for (const std::string name : {"one-more", "endless"}) {
        try {
            run_command({name, "x"}, 600);
            ADD_FAILURE() << name << " did not fail";
        } catch (const CommandTimeout&) {
            ADD_FAILURE() << name << " ran into its timeout";
        } catch (const CommandError& e) {
            EXPECT_EQ(std::string(e.what()), name + " x: output exceeds 64 MiB");
        }
    }
}

TEST_F(CommandTest, FindExecutableSearchesPathOnly) {
    auto found = find_executable("fake-tool");
    EXPECT_FALSE(found);
    dir.write_script("fake-tool", "#!/bin/sh\n");
    found = find_executable("fake-tool");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (dir.path() / "fake-tool").string());
}

// An empty PATH entry names no folder, so a program in the working folder is never found
// through it.
TEST(FindExecutable, EmptyPathEntriesAreSkipped) {
    TempDir work;
    TempDir tools;
    work.write_script("planted", "#!/bin/sh\n");
    struct Case {
        const char* name;
        std::string path;
    };
    const std::string other = tools.path().string();
    std::error_code ignored;
    auto saved_cwd = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    for (const Case& c : std::vector<Case>{{"empty", ""},
                                           {"colon", ":"},
                                           {"trailing", other + ":"},
                                           {"leading", ":" + other},
                                           {"middle", other + "::" + other}}) {
        sagrin::testing::ScopedEnv path("PATH", c.path);
        EXPECT_FALSE(find_executable("planted")) << c.name;
        EXPECT_THROW(run_command({"planted"}, 5), CommandError) << c.name;
    }
    std::filesystem::current_path(saved_cwd, ignored);
}

// Every termination signal stops a wait like Ctrl-C, carries its number, and stays pending
// so that nothing more starts; a Ctrl-C that comes later does not replace it. Each case
// runs in a child, since a termination signal stays with the process for good.
TEST(TerminationSignal, StaysPendingAndCarriesItsNumber) {
    for (int signal_number : TERMINATION_SIGNALS) {
        std::string seen = unprivileged::in_child([signal_number]() -> std::string {
            install_interrupt_handler();
            ::raise(signal_number);
            ::raise(SIGINT);
            std::string result;
            for (int round = 0; round < 2; ++round) {
                try {
                    sleep_interruptibly(5);
                    result += "slept;";
                } catch (const Interrupted& interrupted) {
                    result += std::to_string(interrupted.exit_status()) + (interrupted.ends_the_run() ? " ends;" : ";");
                }
                clear_interrupt();
            }
            return result;
        });
        std::string status = std::to_string(128 + signal_number);
        EXPECT_EQ(seen, status + " ends;" + status + " ends;") << signal_number;
    }
}

// A command gets what a shell would give it: a signal the caller ignored stays ignored, every
// other one handled here has its default action (SIGPIPE and SIGXFSZ, which sagrin survives
// itself, even when the caller ignored them), and nothing is blocked.
TEST(TerminationSignal, CommandsKeepTheCallersIgnoredSignalsAndDefaultsElse) {
    struct Disposition {
        int signal_number;
        bool ignored_by_caller;
        bool ignored_by_command;
    };
    const std::vector<Disposition> table = {
        {SIGINT, true, true},     {SIGHUP, true, true},     {SIGUSR1, true, true},   {SIGALRM, true, true},
        {SIGTERM, false, false},  {SIGQUIT, false, false},  {SIGUSR2, false, false}, {SIGXCPU, false, false},
        {SIGVTALRM, false, false}, {SIGPROF, false, false}, {SIGPIPE, true, false},  {SIGXFSZ, true, false}};
    std::string seen = unprivileged::in_child([&table]() -> std::string {
        for (const Disposition& d : table)
            if (d.ignored_by_caller) ::signal(d.signal_number, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        survive_signal(SIGPIPE);
        survive_signal(SIGXFSZ);
        install_interrupt_handler();
        return run_command({"/bin/grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}, 5).out;
    });
    // Each signal the command blocks or ignores is a set bit of these masks.
    ASSERT_EQ(seen.rfind("SigBlk:\t", 0), 0u) << seen;
    const std::size_t ign = seen.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos) << seen;
    EXPECT_EQ(std::stoull(seen.substr(8), nullptr, 16), 0u) << seen;
    unsigned long long ignored = std::stoull(seen.substr(ign + 8), nullptr, 16);
    for (const Disposition& d : table)
        EXPECT_EQ(((ignored >> (d.signal_number - 1)) & 1u) == 1u, d.ignored_by_command) << d.signal_number;
}
