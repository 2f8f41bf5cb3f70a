#include "collectors/logs/logs.hpp"

#include "common/command.hpp"
#include "support/fake_commands.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace sagrin::collectors::logs {
namespace {

std::string fixture_path(const std::string& name) {
    return (testing::source_dir() / "tests/unit/logs/fixtures/journalctl" / name).string();
}

std::string print_fixture(const std::string& name, int status = 0) {
    return "cat '" + fixture_path(name) + "'; exit " + std::to_string(status);
}

std::vector<std::string> keys(const json& object) {
    std::vector<std::string> names;
    for (const auto& item : object.items()) names.push_back(item.key());
    return names;
}

class LogsCollect : public ::testing::Test {
protected:
    // A fake journalctl first on PATH; it records each argument list in `calls`.
    void fake_journalctl(const std::string& recent, const std::string& boots) {
        dir.write_script("bin/journalctl", "#!/bin/sh\n"
                                           "echo \"$*\" >> '" + (dir / "calls").string() + "'\n"
                                           "case \"$1\" in\n"
                                           "  -p) " + recent + ";;\n"
                                           "  --list-boots) " + boots + ";;\n"
                                           "esac\n");
    }
    std::string calls() const {
        return std::filesystem::exists(dir / "calls") ? testing::read_file(dir / "calls") : "";
    }

    testing::TempDir dir;
    testing::ScopedPathPrefix path{dir / "bin"};
    testing::ScopedEnv tz{"TZ", "UTC"};
};

TEST_F(LogsCollect, RunByItselfPrintsTheEnvelopeWithNonAsciiAsEscapes) {
    fake_journalctl(print_fixture("warnings.json"), print_fixture("list-boots.txt"));
    auto run = testing::run_program({(testing::build_dir() / "bin/sagrin-logs").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The em dash of the boot list is written as a \u escape.
    EXPECT_NE(run.out.find("UTC\\u2014Mon"), std::string::npos) << run.out;
    EXPECT_EQ(run.out, to_json_text(collect()) + "\n");
}

TEST_F(LogsCollect, BothSectionsSucceed) {
    fake_journalctl(print_fixture("warnings.json"), print_fixture("list-boots-titled.txt"));
    const json envelope = collect();
    EXPECT_EQ(calls(), "-p warning -n 50 -o json --no-pager\n--list-boots --no-pager\n");
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    EXPECT_EQ(envelope["collector"], "logs");
    EXPECT_TRUE(envelope["error"].is_null());
    const json& data = envelope["data"];
    EXPECT_EQ(keys(data), (std::vector<std::string>{"summary", "entries", "boot_history"}));
    EXPECT_EQ(data["summary"], (json{{"returned", 7}, {"errors_or_worse", 4}, {"warnings", 1}}));
    EXPECT_EQ(data["entries"][0]["unit"], "nginx.service");
    EXPECT_EQ(data["boot_history"].size(), 3u);
}

TEST_F(LogsCollect, NoteOnlyWhenNothingCameBackWithANonZeroExit) {
    struct Case {
        std::string recent;
        bool note;
    };
    const std::vector<Case> cases = {
        {"cat '" + fixture_path("no-journal.stderr.txt") + "' >&2; exit 1", true},
        {"exit 0", false},
        {"echo '{\"PRIORITY\":\"4\",\"MESSAGE\":\"low disk\"}'; exit 1", false},
    };
    for (const Case& c : cases) {
        fake_journalctl(c.recent, print_fixture("list-boots.txt"));
        const json envelope = collect();
        ASSERT_EQ(envelope["ok"], true) << c.recent;
        if (c.note) {
            EXPECT_EQ(keys(envelope["data"]), (std::vector<std::string>{"summary", "entries", "note", "boot_history"}));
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
    EXPECT_EQ(keys(data), (std::vector<std::string>{"summary", "entries", "partial_errors"}));
    EXPECT_EQ(keys(data["partial_errors"]), (std::vector<std::string>{"boot_history"}));
    EXPECT_FALSE(data["partial_errors"]["boot_history"].get<std::string>().empty());
}

TEST_F(LogsCollect, FailedRecentIssuesKeepTheBootHistory) {
    fake_journalctl("echo '[\"not\", \"an object\"]'", print_fixture("list-boots.txt"));
    const json envelope = collect();
    ASSERT_EQ(envelope["ok"], true);
    const json& data = envelope["data"];
    EXPECT_EQ(keys(data), (std::vector<std::string>{"boot_history", "partial_errors"}));
    EXPECT_EQ(data["partial_errors"], (json{{"recent_issues", "journal line is not a JSON object"}}));
}

TEST_F(LogsCollect, MissingJournalctlFailsBothSections) {
    testing::ScopedEnv only_fakes("PATH", (dir / "bin").string());
    std::string message;
    try {
        run_command({"journalctl"}, 1);
    } catch (const CommandError& failure) {
        message = failure.what();
    }
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(to_json_text(collect()), to_json_text(json{{"collector", "logs"},
                                                         {"ok", false},
                                                         {"data", nullptr},
                                                         {"error", message + "; " + message}}));
}

TEST_F(LogsCollect, QueryThatOutlivesItsTimeoutFails) {
    fake_journalctl("exec sleep 60", "exec sleep 60");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(get_recent_issues(MAX_ENTRIES, 0.2), CommandError);
    EXPECT_THROW(get_boot_history(0.2), CommandError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(LogsCollect, EntryCountIsPassedOn) {
    fake_journalctl("exit 0", "exit 0");
    get_recent_issues(7, 5);
    EXPECT_EQ(calls(), "-p warning -n 7 -o json --no-pager\n");
}

}  // namespace
}  // namespace sagrin::collectors::logs
