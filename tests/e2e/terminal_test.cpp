// On a terminal: the colour gate, Ctrl-C ending a run with "cancelled" and status 130, the
// termination signals ending it by the signal itself, and a signal the caller ignored ending
// nothing.

#include "e2e/sandbox.hpp"
#include "support/fake_responses_server.hpp"
#include "support/pty_program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace sagrin::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string ESC = "\x1b";

// A terminal turns each line feed into a carriage return and a line feed.
std::string on_terminal(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

struct GateCase {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;
    bool colour;
};
// A case prints as its name rather than a dump of its bytes.
void PrintTo(const GateCase& c, std::ostream* out) { *out << c.name; }

class ColourGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(ColourGate, DecidesEveryStyleAndStatusLine) {
    const GateCase& c = GetParam();
    Sandbox box;
    for (const auto& [name, value] : c.env) box.set(name, value);

    PtyProgram list(box.argv({"--list"}), box.options());
    EXPECT_EQ(list.wait_exit(), 0);
    PtyProgram ask(box.argv({"--ask", " "}), box.options());
    EXPECT_EQ(ask.wait_exit(), 1);

    if (c.colour) {
        EXPECT_EQ(list.output(), on_terminal("\x1b[1mAvailable collectors:\x1b[0m\n  - processes\n  - disk\n"
                                             "  - services\n  - logs\n  - network\n  - cron\n  - permissions\n"
                                             "  - auth\n  - docker\n"));
        EXPECT_EQ(ask.output(), on_terminal("\x1b[2m" + banner_line() + "\x1b[0m\n" +
                                            "\x1b[33mEmpty question - nothing to ask.\x1b[0m\n"));
    } else {
        EXPECT_THAT(list.output(), Not(HasSubstr(ESC)));
        EXPECT_EQ(ask.output(), on_terminal(banner_line() + "\nEmpty question - nothing to ask.\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    E2e, ColourGate,
    ::testing::Values(GateCase{"plain_terminal", {}, true},
                      GateCase{"no_color_empty", {{"NO_COLOR", ""}}, true},
                      GateCase{"no_color_1", {{"NO_COLOR", "1"}}, false},
                      GateCase{"no_color_0", {{"NO_COLOR", "0"}}, false},
                      GateCase{"term_dumb", {{"TERM", "dumb"}}, false},
                      GateCase{"term_upper_dumb", {{"TERM", "DUMB"}}, true},
                      GateCase{"term_empty", {{"TERM", ""}}, true},
                      GateCase{"term_unset", {{"TERM", std::nullopt}}, true}),
    [](const auto& info) { return info.param.name; });


const std::string CANCELLED = on_terminal("\x1b[33m\ncancelled\x1b[0m\n");

// Ctrl-C while a collector waits for a hanging command: the command is ended with the run.
TEST(Interrupt, WhileACommandRunsCancelsTheRunWith130) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--collect", "processes"}, {"--check"}, {"--ask", "cpu load?"},
                                               {"--report"}}) {
        FakeResponsesServer model;
        Sandbox box;
        box.use_model(model.base_url());
        box.set("FAKE_SLOW_SECONDS", "30");
        box.set("FAKE_PIDFILE", (box / "ps.pid").string());
        PtyProgram program(box.argv(args), box.options());
        ASSERT_TRUE(wait_for_file(box / "ps.pid")) << args.front();
        program.interrupt();
        EXPECT_EQ(program.wait_exit(10), 130) << args.front();
        EXPECT_EQ(program.ending_signal(), 0) << args.front() << ": Ctrl-C is an exit with 130";
        EXPECT_THAT(program.output(), EndsWith(CANCELLED)) << args.front();
        pid_t ps = std::stoi(box.read("ps.pid"));
        EXPECT_TRUE(process_ended(ps)) << args.front() << ": the fake ps outlived the program";
        EXPECT_EQ(model.request_count(), 0u);
        EXPECT_FALSE(std::filesystem::exists(box / "reports/sagrin_report.md"));
    }
}

// A termination signal to the program's process group (a `timeout`, a closed terminal, any
// signal a user sends through sudo, `ulimit -t`) while a command runs in its own group: the
// command ends with the run, no temporary file stays, and the run ends by that signal (a
// parent's wait sees it; a shell shows 128 + its number), in chat as anywhere else.
struct TerminationCase {
    std::string name;
    std::vector<std::string> args;
    std::string typed;  // a chat question
    int signal_number;
};
void PrintTo(const TerminationCase& c, std::ostream* out) { *out << c.name; }

class Termination : public ::testing::TestWithParam<TerminationCase> {};

TEST_P(Termination, EndsTheRunningCommandAndTheRun) {
    const TerminationCase& c = GetParam();
    Sandbox box;
    box.set("FAKE_SLOW_SECONDS", "30");
    box.set("FAKE_PIDFILE", (box / "ps.pid").string());
    PtyProgram program(box.argv(c.args), box.options());
    if (!c.typed.empty()) {
        ASSERT_TRUE(program.wait_for("sagrin> "));
        program.type(c.typed);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(box / "ps.pid"); ++i) program.wait_for("\x01", 0.02);
    ASSERT_TRUE(wait_for_file(box / "ps.pid")) << program.output();
    program.signal_group(c.signal_number);
    EXPECT_EQ(program.wait_exit(10), 128 + c.signal_number);
    EXPECT_EQ(program.ending_signal(), c.signal_number);
    EXPECT_THAT(program.output(), EndsWith(CANCELLED));
    pid_t ps = std::stoi(box.read("ps.pid"));
    EXPECT_TRUE(process_ended(ps)) << "the fake ps outlived the program";
    for (const std::filesystem::path& folder : {box.work(), box.home()})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    E2e, Termination,
    ::testing::Values(TerminationCase{"check_term", {"--check"}, "", SIGTERM},
                      TerminationCase{"check_hup", {"--check"}, "", SIGHUP},
                      TerminationCase{"check_quit", {"--check"}, "", SIGQUIT},
                      TerminationCase{"check_usr1", {"--check"}, "", SIGUSR1},
                      TerminationCase{"check_usr2", {"--check"}, "", SIGUSR2},
                      TerminationCase{"check_alrm", {"--check"}, "", SIGALRM},
                      TerminationCase{"check_xcpu", {"--check"}, "", SIGXCPU},
                      TerminationCase{"check_vtalrm", {"--check"}, "", SIGVTALRM},
                      TerminationCase{"check_prof", {"--check"}, "", SIGPROF},
                      TerminationCase{"report_usr1", {"--report"}, "", SIGUSR1},
                      TerminationCase{"collect_term", {"--collect", "processes"}, "", SIGTERM},
                      TerminationCase{"chat_turn_term", {"--chat"}, "cpu load?\n", SIGTERM},
                      TerminationCase{"chat_turn_hup", {"--chat"}, "cpu load?\n", SIGHUP}),
    [](const auto& info) { return info.param.name; });

// Whether process `pid` ignores `signal_number`, by the SigIgn mask of its status.
bool ignores(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigIgn:\t", 0) == 0) return (std::stoull(line.substr(8), nullptr, 16) >> (signal_number - 1)) & 1u;
    return false;
}

// A signal the caller ignores (nohup, `trap '' USR1`), sent to the run while a command runs,
// ends nothing: the command was started with it ignored too, and the check runs to its end
// with its usual status.
struct IgnoredCase {
    std::string name;
    int signal_number;
};
void PrintTo(const IgnoredCase& c, std::ostream* out) { *out << c.name; }

class IgnoredByTheCaller : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredByTheCaller, LeavesTheCheckToRunToItsEnd) {
    const IgnoredCase& c = GetParam();
    Sandbox box;
    box.set("OPENAI_API_KEY", std::nullopt);
    box.set("FAKE_SCENARIO", "clean");
    box.set("FAKE_GATE", (box / "gate").string());
    box.set("FAKE_PIDFILE", (box / "ps.pid").string());
    ProgramOptions options = box.options();
    options.ignored_signals = {c.signal_number};
    PtyProgram program(box.argv({"--check"}), options);
    for (int i = 0; i < 500 && !std::filesystem::exists(box / "ps.pid"); ++i) program.wait_for("\x01", 0.02);
    ASSERT_TRUE(wait_for_file(box / "ps.pid")) << program.output();
    pid_t ps = std::stoi(box.read("ps.pid"));
    EXPECT_TRUE(ignores(ps, c.signal_number)) << "the fake ps was started with the signal at its default";
    program.signal_group(c.signal_number);
    ::kill(ps, c.signal_number);
    std::ofstream(box / "gate").close();
    EXPECT_EQ(program.wait_exit(30), 0) << program.output();
    EXPECT_EQ(program.ending_signal(), 0);
    EXPECT_THAT(program.output(), HasSubstr("All checks passed."));
    EXPECT_THAT(program.output(), Not(HasSubstr("cancelled")));
}

INSTANTIATE_TEST_SUITE_P(E2e, IgnoredByTheCaller,
                         ::testing::Values(IgnoredCase{"usr1", SIGUSR1}, IgnoredCase{"hup", SIGHUP},
                                           IgnoredCase{"alrm", SIGALRM}, IgnoredCase{"quit", SIGQUIT},
                                           IgnoredCase{"ctrl_c", SIGINT}),
                         [](const auto& info) { return info.param.name; });

// A termination signal at the chat prompt ends the session and the program, unlike Ctrl-C.
TEST(Terminated, AtTheChatPromptEndsTheProgram) {
    Sandbox box;
    PtyProgram chat(box.argv({"--chat"}), box.options());
    ASSERT_TRUE(chat.wait_for("sagrin> "));
    chat.signal_group(SIGTERM);
    EXPECT_EQ(chat.wait_exit(10), 128 + SIGTERM);
    EXPECT_EQ(chat.ending_signal(), SIGTERM);
    EXPECT_THAT(chat.output(), EndsWith(CANCELLED));
}

// The same for a collector run by itself.
TEST(Terminated, ARunByItselfCollectorEndsItsCommand) {
    Sandbox box;
    box.set("FAKE_SLOW_SECONDS", "30");
    box.set("FAKE_PIDFILE", (box / "ps.pid").string());
    PtyProgram program({(build_dir() / "bin" / "sagrin-processes").string()}, box.options());
    ASSERT_TRUE(wait_for_file(box / "ps.pid")) << program.output();
    program.signal_group(SIGTERM);
    EXPECT_EQ(program.wait_exit(10), 128 + SIGTERM);
    EXPECT_EQ(program.ending_signal(), SIGTERM);
    EXPECT_TRUE(process_ended(std::stoi(box.read("ps.pid")))) << "the fake ps outlived the program";
}

// SIGTERM while the model service takes its time: the run ends at once, by SIGTERM.
TEST(Terminated, WhileTheModelIsAskedEndsTheRun) {
    FakeResponsesServer model({FakeReply::text("too late").after(60)});
    Sandbox box;
    box.use_model(model.base_url());
    PtyProgram program(box.argv({"--ask", "how much disk space?"}), box.options());
    ASSERT_TRUE(program.wait_for("collected: disk")) << program.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    program.signal_group(SIGTERM);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(program.wait_exit(30), 128 + SIGTERM);
    EXPECT_EQ(program.ending_signal(), SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "waited for the reply";
    EXPECT_THAT(program.output(), EndsWith(CANCELLED));
}

// Ctrl-C while the model service takes its time.
TEST(Interrupt, WhileTheModelIsAskedCancelsTheRunWith130) {
    struct Case {
        std::vector<std::string> args;
        std::string last_log_line;  // written just before the model is asked
    };
    for (const Case& c : std::vector<Case>{{{"--ask", "how much disk space?"}, "disk collector ok"},
                                           {{"--report", "out.md"}, "docker collector ok"}}) {
        // The fake server holds its lock while it delays, so the test must not ask it
        // anything until the reply is out.
        FakeResponsesServer model({FakeReply::text("too late").after(60)});
        Sandbox box;
        box.use_model(model.base_url());
        PtyProgram program(box.argv(c.args), box.options());
        bool collected = false;
        for (int i = 0; i < 500 && !collected; ++i) {
            program.wait_for("\x01", 0.02);  // keeps reading the terminal
            for (const auto& line : box.log()) collected = collected || line.find(c.last_log_line) != std::string::npos;
        }
        ASSERT_TRUE(collected) << program.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        program.interrupt();
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(program.wait_exit(30), 130) << c.args.front();
        EXPECT_EQ(program.ending_signal(), 0) << c.args.front();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "waited for the reply";
        EXPECT_THAT(program.output(), EndsWith(CANCELLED)) << c.args.front();
        EXPECT_FALSE(std::filesystem::exists(box / "out.md"));
    }
}

}  // namespace
}  // namespace sagrin::testing
