/*
 * Tests the logs collector end to end against a fake journalctl whose shell snippet answers the
 * warning query and the boot listing in separate branches. Each test installs the fake through the
 * fixture, then calls collect() or one section getter. It checks the JSON envelope, the exact
 * command lines the fake recorded, and how a failure in one section is reported next to the other.
 * The fixture holds TZ at UTC so that timestamps do not depend on the host's zone.
 */
#include "collectors/logs/logs.hpp"

#include "common/command.hpp"
#include "support/fake_commands.hpp"
#include "support/fixtures.hpp"
#include "support/json_keys.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace sagrin::collectors::logs {
namespace {

using testing::darwin_refusal;
using testing::fixture_path;
using testing::sh_print_file;
using testing::keys_of;

// How the fake journalctl answers one query: a shell snippet run for it.
std::string print_fixture(const std::string& name, int status = 0) {
    // The snippet prints the captured journalctl file and then exits with the given status, so a
    // test can pair real output with a failing exit.
    return sh_print_file(fixture_path("journalctl/" + name), status);
}

class LogsCollect : public ::testing::Test {
protected:
    // A fake journalctl that answers each query by running its snippet.
    void fake_journalctl(const std::string& recent, const std::string& boots) {
        // The fake branches on its first argument: "-p" is the recent-issues query and
        // "--list-boots" the boot history. Any other first argument matches no branch, so the
        // snippet prints nothing and exits 0.
        fakes.add("journalctl", "case \"$1\" in\n"
                                "  -p) " + recent + ";;\n"
                                "  --list-boots) " + boots + ";;\n"
                                "esac");
    }
    std::string calls() const { return fakes.calls(); }

    // Snippets may call the host's own commands by name (sleep).
    testing::FakeCommands fakes{testing::HostCommands::after_the_fakes};
    testing::ScopedEnv tz{"TZ", "UTC"};
};

TEST_F(LogsCollect, RunByItselfPrintsTheEnvelopeWithNonAsciiAsEscapes) {
    fake_journalctl(print_fixture("warnings.json"), print_fixture("list-boots.txt"));
    // Runs the built binary as its own process, so the check covers what it writes to stdout and
    // stderr and not only the value collect() returns.
    auto run = testing::run_program({(testing::build_dir() / "bin/sagrin-logs").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The em dash of the boot list is written as a \u escape.
    EXPECT_NE(run.out.find("UTC\\u2014Mon"), std::string::npos) << run.out;
    // The whole of stdout must equal the in-process envelope rendered by to_json_text plus one
    // newline, so both paths produce identical text.
    EXPECT_EQ(run.out, to_json_text(collect()) + "\n");
}

TEST_F(LogsCollect, BothSectionsSucceed) {
    fake_journalctl(print_fixture("warnings.json"), print_fixture("list-boots-titled.txt"));
    const json envelope = collect();
    // The warning query runs first and the boot listing second, each exactly once; calls() gives
    // one line per invocation.
    EXPECT_EQ(calls(), "journalctl -p warning -n 50 -o json --no-pager\njournalctl --list-boots --no-pager\n");
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    EXPECT_EQ(envelope["collector"], "logs");
    EXPECT_TRUE(envelope["error"].is_null());
    const json& data = envelope["data"];
    // The expected order is insertion order, not alphabetical, so the envelope keeps keys in the
    // order the collector adds them.
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"summary", "entries", "boot_history"}));
    EXPECT_EQ(data["summary"], (json{{"returned", 7}, {"errors_or_worse", 4}, {"warnings", 1}}));
    EXPECT_EQ(data["entries"][0]["unit"], "nginx.service");
    // The titled fixture also holds a column title line; it is not counted as a boot, which leaves
    // three.
    EXPECT_EQ(data["boot_history"].size(), 3u);
}

TEST_F(LogsCollect, NoteOnlyWhenNothingCameBackWithANonZeroExit) {
    struct Case {
        std::string recent;
        bool note;
    };
    // The first case prints only to stderr and exits 1, the second prints nothing and exits 0, and
    // the third prints one entry and exits 1. Only the first has both an empty result and a
    // non-zero exit, so only it gets the note.
    const std::vector<Case> cases = {
        {"/bin/cat '" + fixture_path("journalctl/no-journal.stderr.txt").string() + "' >&2; exit 1", true},
        {"exit 0", false},
        {"echo '{\"PRIORITY\":\"4\",\"MESSAGE\":\"low disk\"}'; exit 1", false},
    };
    for (const Case& c : cases) {
        fake_journalctl(c.recent, print_fixture("list-boots.txt"));
        const json envelope = collect();
        ASSERT_EQ(envelope["ok"], true) << c.recent;
        if (c.note) {
            // The note sits between entries and boot_history and comes with an all-zero summary.
            EXPECT_EQ(keys_of(envelope["data"]), (std::vector<std::string>{"summary", "entries", "note", "boot_history"}));
            EXPECT_EQ(envelope["data"]["note"], NO_ENTRIES_NOTE);
            EXPECT_EQ(envelope["data"]["summary"], (json{{"returned", 0}, {"errors_or_worse", 0}, {"warnings", 0}}));
        } else {
            EXPECT_FALSE(envelope["data"].contains("note")) << c.recent;
        }
    }
}

TEST_F(LogsCollect, FailedBootListKeepsTheRecentIssues) {
    // Output that is not UTF-8 fails the section like a command that cannot run.
    fake_journalctl(print_fixture("warnings.json"), "printf ' 0 \\377\\376 range\\n'");
    const json envelope = collect();
    ASSERT_EQ(envelope["ok"], true);
    const json& data = envelope["data"];
    // The collector stays ok and the recent-issues keys stay in place; partial_errors names only
    // the section that failed.
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"summary", "entries", "partial_errors"}));
    EXPECT_EQ(keys_of(data["partial_errors"]), (std::vector<std::string>{"boot_history"}));
    EXPECT_FALSE(data["partial_errors"]["boot_history"].get<std::string>().empty());
}

TEST_F(LogsCollect, FailedRecentIssuesKeepTheBootHistory) {
    // The output is valid JSON but an array, so the recent-issues section fails. Its message goes
    // to partial_errors.recent_issues, and summary and entries are left out entirely.
    fake_journalctl("echo '[\"not\", \"an object\"]'", print_fixture("list-boots.txt"));
    const json envelope = collect();
    ASSERT_EQ(envelope["ok"], true);
    const json& data = envelope["data"];
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"boot_history", "partial_errors"}));
    EXPECT_EQ(data["partial_errors"], (json{{"recent_issues", "journal line is not a JSON object"}}));
}

TEST_F(LogsCollect, MissingJournalctlFailsBothSections) {
    // PATH now holds only the fakes directory, where no journalctl was added, so every journalctl
    // run fails to start.
    testing::ScopedEnv only_fakes("PATH", fakes.path().string());
    std::string message;
    try {
        // Running the command directly captures the exact CommandError text the collector will
        // meet, so the expected error is not hard-coded.
        run_command({"journalctl"}, 1);
    } catch (const CommandError& failure) {
        message = failure.what();
    }
    ASSERT_FALSE(message.empty());
    // With both sections failed, ok is false and data is null, and error joins the two section
    // messages with "; ".
    EXPECT_EQ(to_json_text(collect()), to_json_text(json{{"collector", "logs"},
                                                         {"ok", false},
                                                         {"data", nullptr},
                                                         {"error", message + "; " + message}}));
}

TEST_F(LogsCollect, OffLinuxRefusesBeforeRunningJournalctl) {
    fake_journalctl(print_fixture("warnings.json"), print_fixture("list-boots.txt"));
    // With the host reported as Darwin, collect() returns the refusal and the fake records no
    // call, so the platform check comes before any command runs.
    testing::ScopedHostSystem on_darwin("Darwin");
    EXPECT_EQ(to_json_text(collect()), darwin_refusal("logs", "uses systemd/journalctl"));
    EXPECT_EQ(calls(), "");
}

TEST_F(LogsCollect, QueryThatOutlivesItsTimeoutFails) {
    // Both branches exec sleep, so the fake process itself stays alive until the 0.2-second
    // timeout stops it.
    fake_journalctl("exec sleep 60", "exec sleep 60");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(get_recent_issues(MAX_ENTRIES, 0.2), CommandError);
    EXPECT_THROW(get_boot_history(0.2), CommandError);
    // The ten-second bound shows that the timeouts ended both queries long before sleep 60 would
    // have finished.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(LogsCollect, EntryCountIsPassedOn) {
    fake_journalctl("exit 0", "exit 0");
    // The first argument is the entry count and becomes "-n 7"; the second is the timeout.
    get_recent_issues(7, 5);
    EXPECT_EQ(calls(), "journalctl -p warning -n 7 -o json --no-pager\n");
}

}  // namespace
}  // namespace sagrin::collectors::logs
