// --check: the rule-based sweep, its box and its exit status, with no model anywhere.

#include "e2e/sandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sagrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A check needs no model service: no key, no .env, no server.
void without_model(Sandbox& box) { box.set("OPENAI_API_KEY", std::nullopt); }

// A check of the clean fake host on which the command `name` is the sh `script`.
ProgramRun check_with_fake(Sandbox& box, const std::string& name, const std::string& script) {
    without_model(box);
    box.set("FAKE_SCENARIO", "clean");
    TempDir bin;
    bin.write_script(name, script);
    box.set("PATH", bin.path().string() + ":" + fake_bin().string());
    return box.run({"--check"});
}

TEST(Check, CleanSweepPrintsThePassedBoxAndEndsWith0) {
    Sandbox box;
    without_model(box);
    box.set("FAKE_SCENARIO", "clean");
    ProgramRun run = box.run({"--check"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "┌─ Health check ───────┐\n"
              "│ • All checks passed. │\n"
              "└──────────────────────┘\n");
    EXPECT_EQ(run.err, banner_line() + "\nrunning health checks...\n");
    EXPECT_THAT(lines_with(box.log(), "[check]"),
                ElementsAre("INFO [check] running health sweep", "INFO [check] all checks passed"));
    // Nothing is saved by a check, and no escape sequence reaches a pipe.
    EXPECT_FALSE(std::filesystem::exists(box / "reports"));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("\x1b")));
}

TEST(Check, IssuesAreBoxedLoggedAndEndWith1) {
    Sandbox box;
    without_model(box);
    ProgramRun run = box.run({"--check"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "┌─ Health check - issues found ─────────────────────────────────────┐\n"
              "│ • service nginx.service is failed                                 │\n"
              "│ • 4 error-or-worse log entries in the recent sample (threshold 1) │\n"
              "└───────────────────────────────────────────────────────────────────┘\n");
    EXPECT_EQ(run.err, banner_line() + "\nrunning health checks...\n");
    EXPECT_THAT(lines_with(box.log(), "[check]"),
                ElementsAre("INFO [check] running health sweep",
                            "WARNING [check] issues found: ['service nginx.service is failed', "
                            "'4 error-or-worse log entries in the recent sample (threshold 1)']"));
}

// Issues come first, then the collectors that failed, in the box and the log line alike.
TEST(Check, CollectorFailuresFollowTheIssues) {
    Sandbox box;
    without_model(box);
    TempDir bin;
    for (const char* name : {"ps", "df", "du", "systemctl", "journalctl", "ip", "ss", "crontab", "who", "last", "lastb"})
        bin.write_script(name, "#!/bin/sh\nexec '" + (fake_bin() / name).string() + "' \"$@\"\n");
    box.set("PATH", bin.path().string());  // no docker
    box.set("SAGRIN_CHECK_DISK_PERCENT", "15");
    ProgramRun run = box.run({"--check"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "┌─ Health check - issues found ─────────────────────────────────────┐\n"
              "│ • disk / at 17% used (threshold 15%)                              │\n"
              "│ • service nginx.service is failed                                 │\n"
              "│ • 4 error-or-worse log entries in the recent sample (threshold 1) │\n"
              "│ • docker collector failed: docker not installed on this host      │\n"
              "└───────────────────────────────────────────────────────────────────┘\n");
    EXPECT_THAT(lines_with(box.log(), "[check]"),
                ElementsAre("INFO [check] running health sweep",
                            "WARNING [check] issues found: ['disk / at 17% used (threshold 15%)', "
                            "'service nginx.service is failed', "
                            "'4 error-or-worse log entries in the recent sample (threshold 1)', "
                            "'docker collector failed: docker not installed on this host']"));
}

// A df line that cannot be read is no clean disk: the collector fails whole and says why.
TEST(Check, AnUnreadableDfLineFailsTheDiskCollector) {
    Sandbox box;
    ProgramRun run = check_with_fake(box, "df", "#!/bin/sh\necho 'Filesystem Type 1B-blocks Used Avail Use% Mounted on'\n"
                                                "echo '/dev/vdb1 ext4 1073741824 1063741824 10000000 - /data'\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "┌─ Health check - issues found ──────────────────────────────────────────────┐\n"
              "│ • disk collector failed: df listing of '/data': use% is not an integer:    │\n"
              "│   '-'                                                                      │\n"
              "└────────────────────────────────────────────────────────────────────────────┘\n");
    EXPECT_THAT(lines_with(box.log(), "[check]"),
                ElementsAre("INFO [check] running health sweep",
                            "WARNING [check] issues found: [\"disk collector failed: df listing of '/data': use% is not "
                            "an integer: '-'\"]"));
}

// A section that a rule reads fails while the rest of its collector works (on a host without
// systemd the unit listing; a journal query over the output limit): its data was never read,
// so the check names collector, section and reason and is not clean.
struct FailedSectionCase {
    std::string what;
    std::string command;
    std::string fails_when;  // a sh test on the arguments; the shared fake answers otherwise
    std::string failure;     // sh code that fails the call
    std::string out;
    std::string logged;
};
void PrintTo(const FailedSectionCase& c, std::ostream* out) { *out << c.what; }

class CheckFailedSection : public ::testing::TestWithParam<FailedSectionCase> {};

TEST_P(CheckFailedSection, IsNamedAndEndsWith1) {
    const FailedSectionCase& c = GetParam();
    Sandbox box;
    ProgramRun run = check_with_fake(box, c.command,
                                     "#!/bin/sh\nif " + c.fails_when + "; then\n" + c.failure + "\nfi\n"
                                     "exec '" + (fake_bin() / c.command).string() + "' \"$@\"\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_THAT(lines_with(box.log(), "[check]"),
                ElementsAre("INFO [check] running health sweep", "WARNING [check] issues found: " + c.logged));
}

INSTANTIATE_TEST_SUITE_P(
    E2e, CheckFailedSection,
    ::testing::Values(
        FailedSectionCase{"unit_listing", "systemctl", "[ \"$1\" = list-units ]",
                          "echo 'System has not been booted with systemd.' >&2; exit 1",
                          "┌─ Health check - issues found ──────────────────────────────────────────────┐\n"
                          "│ • services collector section active_states failed: systemctl list-units    │\n"
                          "│   --type=service --all --no-legend --plain: exited with status 1: System   │\n"
                          "│   has not been booted with systemd.                                        │\n"
                          "└────────────────────────────────────────────────────────────────────────────┘\n",
                          "['services collector section active_states failed: systemctl list-units --type=service "
                          "--all --no-legend --plain: exited with status 1: System has not been booted with systemd.']"},
        FailedSectionCase{"recent_journal_entries", "journalctl", "[ \"$5\" = -o ]",
                          "exec /usr/bin/head -c 67108865 /dev/zero",
                          "┌─ Health check - issues found ──────────────────────────────────────────────┐\n"
                          "│ • logs collector section recent_issues failed: journalctl -p warning -n 50 │\n"
                          "│   -o json --no-pager: output exceeds 64 MiB                                │\n"
                          "└────────────────────────────────────────────────────────────────────────────┘\n",
                          "['logs collector section recent_issues failed: journalctl -p warning -n 50 -o json "
                          "--no-pager: output exceeds 64 MiB']"}),
    [](const auto& info) { return info.param.what; });

}  // namespace
}  // namespace sagrin::testing
