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
    without_model(box);
    box.set("FAKE_SCENARIO", "clean");
    TempDir bin;
    bin.write_script("df", "#!/bin/sh\necho 'Filesystem Type 1B-blocks Used Avail Use% Mounted on'\n"
                           "echo '/dev/vdb1 ext4 1073741824 1063741824 10000000 - /data'\n");
    box.set("PATH", bin.path().string() + ":" + fake_bin().string());
    ProgramRun run = box.run({"--check"});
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

}  // namespace
}  // namespace sagrin::testing
