// The command line as a whole: help, usage errors, which mode wins, one mode a run under sudo,
// --list, start-up failures and a closed standard output.

#include "e2e/sandbox.hpp"
#include "support/case_names.hpp"
#include "support/fake_responses_server.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sagrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Full help text expected verbatim on stdout: USAGE followed by the option list.
const std::string HELP = USAGE +
    "\n"
    "Ask plain questions about this server using its real system data.\n"
    "\n"
    "options:\n"
    "  -h, --help       show this help message and exit\n"
    "  --ask QUESTION   Ask a question about this server\n"
    "  --collect NAME   Run a single collector directly, for testing. One of: processes, disk, services, logs, "
    "network, cron, permissions, auth, docker\n"
    "  --list           List available collectors\n"
    "  --chat           Continuous chat mode - ask questions one after another\n"
    "  --check          Non-interactive health sweep (no LLM call) - exit 0 if clean, 1 if something's flagged\n"
    "  --diff           Compare current state against the last --diff snapshot and describe what changed\n"
    "  --report [PATH]  Generate a full health-check report and save it as Markdown (default: "
    "reports/sagrin_report.md)\n";

// Collector names in the order "--list" prints them.
const std::string LIST =
    "Available collectors:\n"
    "  - processes\n  - disk\n  - services\n  - logs\n  - network\n  - cron\n  - permissions\n  - auth\n"
    "  - docker\n";

TEST(Entry, HelpOptionPrintsHelpWithoutBannerOrLogLine) {
    // "--he" is accepted as a unique prefix of "--help"; help wins over the "--list" given after
    // it.
    for (const std::string option : {"-h", "--help", "--he"}) {
        Sandbox box;
        ProgramRun run = box.run({option, "--list"});
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_EQ(run.out, HELP) << option;
        EXPECT_EQ(run.err, "") << option;
        // The log was set up before the command line was read, and nothing was written to it.
        EXPECT_TRUE(std::filesystem::is_directory(box / "logs")) << option;
        // The log file stays empty when help is shown.
        EXPECT_THAT(box.log(), IsEmpty()) << option;
    }
}

// With no mode, the banner goes to stderr and one banner line to the log before the help; explicit
// help skips both.
TEST(Entry, NoModeShowsBannerThenHelp) {
    Sandbox box;
    ProgramRun run = box.run({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, HELP);
    EXPECT_EQ(run.err, banner_line() + "\n");
    EXPECT_THAT(box.log(), ElementsAre(banner_log_line()));
}

TEST(Entry, ListPrintsTheCollectorsWithoutBannerOrLogLine) {
    // "--list" wins wherever it stands among other modes, and the prefix "--li" works too; nothing
    // is logged and no reports folder is made.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--list"}, {"--li"}, {"--list", "--ask", "how much disk space?"}, {"--ask", "how much disk space?", "--list"},
             {"--collect", "disk", "--list"}}) {
        Sandbox box;
        ProgramRun run = box.run(args);
        EXPECT_EQ(run.status, 0) << args.front();
        EXPECT_EQ(run.out, LIST);
        EXPECT_EQ(run.err, "");
        EXPECT_THAT(box.log(), IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(box / "reports"));
    }
}

TEST(Entry, UsageErrorsNameTheArgumentAndEndWithStatus2) {
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    // Each case names the token the error message must contain after the usage line.
    const std::vector<Case> cases = {
        {{"--c"}, "--c"},                         // --collect, --chat, --check
        {{"--collect", "nosuch"}, "nosuch"},      // not a collector
        {{"--collect"}, "--collect"},             // no value
        {{"--ask"}, "--ask"},                     // no value
        {{"--ask", "-x"}, "--ask"},               // a hyphen starts an option, not a value
        {{"--bogus"}, "--bogus"},
        {{"stray"}, "stray"},                     // no positional arguments
        {{"--list", "stray"}, "stray"},
        {{"--list=yes"}, "--list"},               // a flag takes no value
        {{"-l"}, "-l"},                           // no short forms
        {{"-list"}, "-list"},                     // named whole, not by its first letter
        {{"-ask", "x"}, "-ask"},
        {{"--help=x"}, "--help=x"},               // help takes no value
        {{"--check", "--collect", "Disk"}, "Disk"},
    };
    for (const Case& c : cases) {
        Sandbox box;
        ProgramRun run = box.run(c.args);
        EXPECT_EQ(run.status, 2) << c.args.front();
        EXPECT_EQ(run.out, "") << c.args.front();
        EXPECT_THAT(run.err, StartsWith(USAGE)) << c.args.front();
        // Only the text after USAGE is searched, so the usage line itself cannot satisfy the
        // match; std::min keeps substr in range when stderr is shorter than USAGE.
        EXPECT_THAT(run.err.substr(std::min(run.err.size(), USAGE.size())), HasSubstr(c.named)) << c.args.front();
        EXPECT_THAT(run.err, ::testing::Not(HasSubstr("detected: "))) << c.args.front();
        // A usage error leaves the log empty.
        EXPECT_THAT(box.log(), IsEmpty()) << c.args.front();
    }
}

// The first mode set wins, in the order chat, list, check, diff, report, collect, ask.
TEST(Entry, OneModeRunsWhateverElseIsGiven) {
    struct Case {
        std::vector<std::string> args;
        std::string out_begins;
        std::string tag_seen;  // the winner's log tag, or "" when it logs none
    };
    // Read in order: chat beats check, check beats diff, report and collect, diff beats report,
    // report beats collect, and collect beats ask. With no key, the report's model call fails and
    // prints "(LLM call failed".
    const std::vector<Case> cases = {
        {{"--ask", "disk?", "--check", "--chat"}, "sagrin chat - ", "chat session started"},
        {{"--ask", "disk?", "--collect", "docker", "--report", "--diff", "--check"}, "┌─ Health check - issues", "[check]"},
        {{"--ask", "disk?", "--collect", "docker", "--report", "r.md", "--diff"}, "No previous snapshot", "[diff]"},
        {{"--ask", "disk?", "--collect", "docker", "--report", "r.md"}, "(LLM call failed", "[report]"},
        {{"--ask", "disk?", "--collect", "docker"}, "{\n  \"collector\": \"docker\"", ""},
    };
    for (const Case& c : cases) {
        Sandbox box;
        // No key and no commands, so every losing or winning mode ends quickly.
        box.set("OPENAI_API_KEY", std::nullopt);
        box.without_commands();
        ProgramRun run = box.run(c.args);
        EXPECT_THAT(run.out, StartsWith(c.out_begins)) << c.args.back();
        std::vector<std::string> log = box.log();
        std::string joined;
        for (const auto& line : log) joined += line + "\n";
        // "--ask" is present in every case and always loses, so its tag must never appear.
        EXPECT_THAT(joined, ::testing::Not(HasSubstr("[ask]"))) << c.args.back();
        if (!c.tag_seen.empty()) {
            EXPECT_THAT(joined, HasSubstr(c.tag_seen)) << c.args.back();
        }
        // The banner comes once, from main or from the chat loop.
        EXPECT_EQ(run.err.find(banner_line()), run.err.rfind(banner_line())) << c.args.back();
    }
}

// A sudoers grant of `sagrin --ask *` lets the user add any option after the question: under sudo a
// second mode option, or one given twice, ends the run before anything is set up, and so does every
// other usage error.
struct UnderSudoCase {
    // Case name, used by NameFromWhat for the test name.
    const char* what;
    std::vector<std::string> args;  // "<root file>" stands for a file of root's outside the working folder
    // Expected message after "sagrin: error: ".
    std::string error;
};

class RefusedUnderSudo : public ::testing::TestWithParam<UnderSudoCase> {
protected:
    // Skipped unless running as root; SUDO_UID is set to another user's id so the run counts as
    // one under sudo.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "sudo counts only when the program runs as root";
        box.use_model(model.base_url());
        box.without_commands();
        box.set("SUDO_UID", std::to_string(unprivileged::STRANGER));
        // A file of root's outside the working folder, which the "--report" cases name as their
        // path.
        std::ofstream(root_file) << "root's own\n";
        ASSERT_EQ(::chmod(root_file.c_str(), 0600), 0);
        // Well in the past, so a rewrite within the same second still shows.
        std::filesystem::last_write_time(root_file, std::filesystem::last_write_time(root_file) - std::chrono::hours(24));
        root_file_written = std::filesystem::last_write_time(root_file);
    }

    // Replies are ready for an ask and a report, so a call that slipped through would be served
    // and counted.
    FakeResponsesServer model{{FakeReply::text("the answer"), FakeReply::text("a report")}};
    Sandbox box;
    TempDir roots;
    const std::filesystem::path root_file = roots / "kept.conf";
    std::filesystem::file_time_type root_file_written;
};

TEST_P(RefusedUnderSudo, EndsWithStatus2BeforeAnythingIsSetUp) {
    std::vector<std::string> args = GetParam().args;
    // Swap the placeholder for the real path of root's file.
    for (std::string& arg : args)
        if (arg == "<root file>") arg = root_file.string();

    ProgramRun run = box.run(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, USAGE + "sagrin: error: " + GetParam().error + "\n");
    EXPECT_EQ(model.request_count(), 0u);
    // Root's file keeps both its content and its write time.
    EXPECT_EQ(read_file(root_file), "root's own\n");
    EXPECT_EQ(std::filesystem::last_write_time(root_file), root_file_written);
    // No logs folder and an empty working folder show that the run ended before any setup.
    EXPECT_FALSE(std::filesystem::exists(box / "logs"));
    EXPECT_TRUE(std::filesystem::is_empty(box.work()));
}

// "--rep" is reported under its full name, and a repeated "--ask" counts as a second mode; an
// unknown option gets the ordinary usage error.
INSTANTIATE_TEST_SUITE_P(Sudo, RefusedUnderSudo, ::testing::Values(
    UnderSudoCase{"ask report", {"--ask", "Q", "--report", "<root file>"}, "under sudo, one mode a run: given --ask, --report"},
    UnderSudoCase{"ask rep", {"--ask", "Q", "--rep", "<root file>"}, "under sudo, one mode a run: given --ask, --report"},
    UnderSudoCase{"ask collect", {"--ask", "Q", "--collect", "auth"}, "under sudo, one mode a run: given --ask, --collect"},
    UnderSudoCase{"ask list", {"--ask", "Q", "--list"}, "under sudo, one mode a run: given --ask, --list"},
    UnderSudoCase{"ask chat", {"--ask", "Q", "--chat"}, "under sudo, one mode a run: given --ask, --chat"},
    UnderSudoCase{"check diff", {"--check", "--diff"}, "under sudo, one mode a run: given --check, --diff"},
    UnderSudoCase{"ask twice", {"--ask", "Q", "--ask", "R"}, "under sudo, one mode a run: given --ask, --ask"},
    UnderSudoCase{"unknown option", {"--ask", "Q", "--bogus"}, "unrecognized arguments: --bogus"}),
    NameFromWhat{});

// One mode under sudo runs as it always did.
TEST(Entry, OneModeUnderSudoRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "sudo counts only when the program runs as root";
    FakeResponsesServer model({FakeReply::text("the answer")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    // Only one mode is given, so the sudo rule lets the ask run.
    box.set("SUDO_UID", std::to_string(unprivileged::STRANGER));
    ProgramRun run = box.run({"--ask", "disk space?"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("the answer"));
    EXPECT_EQ(model.request_count(), 1u);
    EXPECT_THAT(box.log(), ::testing::Contains("INFO [ask] question received: 'disk space?'"));
}

TEST(Entry, HyphenQuestionGivenAfterEqualsIsAsked) {
    Sandbox box;
    box.set("OPENAI_API_KEY", std::nullopt);  // the answer fails; the question was taken
    // A value joined by "=" is taken even when it starts with a hyphen, unlike the separate "-x"
    // value above; status 1 comes from the missing key.
    ProgramRun run = box.run({"--ask=-how much disk space?"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(box.log(), ::testing::Contains("INFO [ask] question received: '-how much disk space?'"));
}

TEST(Entry, AskGivenTwiceAsksTheSecondQuestion) {
    Sandbox box;
    // The second value replaces the first; whitespace only is stripped to an empty question, which
    // is logged as '' and rejected with status 1.
    ProgramRun run = box.run({"--ask", "first", "--ask", "   "});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Empty question - nothing to ask.\n");
    EXPECT_THAT(box.log(), ElementsAre(banner_log_line(),
                                       "INFO [ask] question received: ''", "INFO [ask] empty question, rejected"));
}

TEST(Entry, StartUpFailureEndsEveryCommandLineWithStatus1) {
    struct Case {
        std::string level;  // not an upper-case level name
        std::vector<std::string> args;
    };
    // Bad levels end the run with status 1 even for help and for "--c", so the level is checked
    // before the command line and no usage text appears.
    const std::vector<Case> cases = {
        {"bogus", {"-h"}}, {"info", {}}, {"", {"--list"}}, {"bogus", {"--c"}},
        {"info", {"--collect", "disk"}}, {"Debug", {"--ask", "disk?"}},
    };
    for (const Case& c : cases) {
        Sandbox box;
        box.set("SAGRIN_LOG_LEVEL", c.level);
        ProgramRun run = box.run(c.args);
        EXPECT_EQ(run.status, 1) << c.level;
        EXPECT_EQ(run.out, "") << c.level;
        EXPECT_THAT(run.err, StartsWith("sagrin: ")) << c.level;
        EXPECT_THAT(run.err, HasSubstr(c.level)) << c.level;
        EXPECT_THAT(run.err, ::testing::Not(HasSubstr(USAGE))) << c.level;
        EXPECT_THAT(run.err, ::testing::Not(HasSubstr("detected: "))) << c.level;
    }
}

TEST(Entry, LogsFolderThatCannotBeMadeIsAStartUpFailure) {
    Sandbox box;
    box.set("SAGRIN_LOG_LEVEL", "DEBUG");
    // A plain file named "logs" blocks the folder from being made.
    std::ofstream(box / "logs") << "a file in the way\n";
    ProgramRun run = box.run({"--list"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith("sagrin: "));
}

TEST(Entry, ValidLevelNamesStartNormally) {
    // Upper-case names start normally.
    for (const std::string level : {"DEBUG", "WARNING", "ERROR", "CRITICAL"}) {
        Sandbox box;
        box.set("SAGRIN_LOG_LEVEL", level);
        ProgramRun run = box.run({"--list"});
        EXPECT_EQ(run.status, 0) << level;
        EXPECT_EQ(run.out, LIST) << level;
    }
}

// `sagrin --list | head -0`: the reader is gone before the program writes.
TEST(Entry, ClosedStandardOutputIsAFailureWithADiagnostic) {
    Sandbox box;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int err_file = open((box / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(err_file, 0);
    // The read end is closed before the program starts, so its first write to stdout finds no
    // reader.
    close(fds[0]);
    ProgramOptions options = box.options();
    std::vector<std::string> env;
    // Inherit the parent's environment except the names the sandbox overrides.
    for (char** entry = environ; *entry; ++entry) {
        std::string item = *entry;
        std::string name = item.substr(0, item.find('='));
        if (!options.env.count(name)) env.push_back(item);
    }
    // Only names with a value are added back; those set to no value stay removed.
    for (const auto& [name, value] : options.env)
        if (value) env.push_back(name + "=" + *value);
    std::vector<char*> env_ptrs;
    for (auto& e : env) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);
    std::string program = sagrin_program().string();
    std::string list = "--list";
    char* args[] = {program.data(), list.data(), nullptr};

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // In the child: stdout goes to the dead pipe and stderr to the file; 126 means chdir failed
    // and 127 means exec failed.
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(err_file, 2);
        // The child starts with the default disposition, as under a shell pipeline.
        signal(SIGPIPE, SIG_DFL);
        if (chdir(options.cwd.c_str()) != 0) _exit(126);
        execve(program.c_str(), args, env_ptrs.data());
        _exit(127);
    }
    // The parent drops its copy of the write end, so the child holds the only one.
    close(fds[1]);
    close(err_file);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The program must exit with status 1 rather than be killed by SIGPIPE, and stderr must carry
    // the "Broken pipe" diagnostic.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_THAT(box.read("stderr.txt"), HasSubstr("Broken pipe"));
}

}  // namespace
}  // namespace sagrin::testing
