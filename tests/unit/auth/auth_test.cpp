/*
 * Tests the auth collector in two parts: its parsers of who and last-style output, on captured
 * fixtures and on single-line cases, and collect() run against fake who, last and lastb commands
 * under a chosen host system name. The AuthCollect fixture owns the FakeCommands, whose calls()
 * records each command line run, so tests check both the JSON envelope and which commands were
 * invoked with which arguments. The cases cover exit statuses, a missing command, bad UTF-8, a
 * non-Linux host and a command that runs too long.
 */
#include "collectors/auth/auth.hpp"
#include "common/command.hpp"
#include "support/fake_commands.hpp"
#include "support/fixtures.hpp"
#include "support/json_keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace sagrin;
using namespace sagrin::collectors::auth;
using namespace sagrin::testing;
using ::testing::HasSubstr;

namespace {

// The shape of each parsed line: the first two fields as user and terminal, the rest as detail.
json login(const std::string& user, const std::string& terminal, const std::string& detail) {
    return {{"user", user}, {"terminal", terminal}, {"detail", detail}};
}

// Expected whenever lastb exits non-zero, whatever it printed.
const char* const PERMISSION_NOTE = "insufficient permission to read failed-login history (try running with sudo)";

}  // namespace

TEST(AuthParse, CapturedWho) {
    EXPECT_EQ(parse_who(fixture("who.txt")), json::array({
                                                 login("alice", "pts/0", "2026-12-16 21:04 (203.0.113.7)"),
                                                 login("bob", "tty1", "2026-12-16 08:12"),
                                                 login("root", "pts/1", "2026-12-16 22:40 (tmux(4312).%0)"),
                                             }));
}

TEST(AuthParse, CapturedLastAndLastb) {
    json recent = parse_last_style(fixture("last.txt"));
    ASSERT_EQ(recent.size(), 4u);
    EXPECT_EQ(recent[0], login("alice", "pts/0", "203.0.113.7      Wed Dec 16 21:04   still logged in"));
    // The reboot line is split like any other, so "reboot" and "system" become user and terminal.
    EXPECT_EQ(recent[2], login("reboot", "system", "boot  6.1.0-28-amd64   Wed Dec 16 08:10   still running"));
    EXPECT_EQ(recent[3]["detail"], "203.0.113.7      Tue Dec 15 09:00 - 17:31  (08:31)");
    json failed = parse_last_style(fixture("lastb.txt"));
    EXPECT_EQ(failed, json::array({login("admin", "ssh:notty", "198.51.100.23    Wed Dec 16 20:55 - 20:55  (00:00)"),
                                   login("ubuntu", "ssh:notty", "198.51.100.23    Wed Dec 16 20:54 - 20:54  (00:00)")}));
}

// The cases show blank and single-word lines giving nothing, surrounding whitespace trimmed with
// the detail's inner spaces kept, and lines containing "begins" after the first word dropped by
// parse_last_style only.
TEST(AuthParse, LineRules) {
    struct Case {
        const char* output;
        json who;
        json last;
    };
    for (const Case& c : std::vector<Case>{
             {"", json::array(), json::array()},
             {"\n   \n\t\n", json::array(), json::array()},
             {"loner\n", json::array(), json::array()},
             {"  carol   pts/3  \n", json::array({login("carol", "pts/3", "")}),
              json::array({login("carol", "pts/3", "")})},
             {"dave pts/4   a  b   c ", json::array({login("dave", "pts/4", "a  b   c")}),
              json::array({login("dave", "pts/4", "a  b   c")})},
             // The history trailers are dropped from `last`-style output only.
             {"erin pts/5 session begins", json::array({login("erin", "pts/5", "session begins")}), json::array()},
             {"wtmp begins Mon Dec  1 00:00:01 2026",
              json::array({login("wtmp", "begins", "Mon Dec  1 00:00:01 2026")}), json::array()},
             {"x btmp begins soon (really)", json::array({login("x", "btmp", "begins soon (really)")}),
              json::array()},
         }) {
        // Names the failing input in the test output, since every case runs in one test.
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parse_who(c.output), c.who);
        EXPECT_EQ(parse_last_style(c.output), c.last);
    }
}

class AuthCollect : public ::testing::Test {
protected:
    FakeCommands fakes;

    // The fake prints the fixture and then exits with `status`, so output and exit status can be
    // varied apart.
    void fake_printing(const std::string& name, const std::string& fixture_name, int status = 0) {
        fakes.add(name, sh_print(fixture(fixture_name)) + "\nexit " + std::to_string(status));
    }
};

TEST_F(AuthCollect, AllThreeSectionsInOrder) {
    ScopedHostSystem on_linux("Linux");
    fake_printing("who", "who.txt");
    fake_printing("last", "last.txt");
    fake_printing("lastb", "lastb.txt");
    json envelope = collect();
    EXPECT_EQ(envelope["collector"], "auth");
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    EXPECT_EQ(envelope["error"], nullptr);
    // keys_of checks order as well as presence, and calls() shows last and lastb asked for 20
    // entries each.
    EXPECT_EQ(keys_of(envelope["data"]), (std::vector<std::string>{"current_sessions", "recent_logins", "failed_logins"}));
    EXPECT_EQ(envelope["data"]["current_sessions"].size(), 3u);
    EXPECT_EQ(envelope["data"]["recent_logins"].size(), 4u);
    EXPECT_EQ(envelope["data"]["failed_logins"]["entries"].size(), 2u);
    EXPECT_EQ(envelope["data"]["failed_logins"]["note"], nullptr);
    EXPECT_EQ(fakes.calls(), "who\nlast -n 20\nlastb -n 20\n");
}

// who and last exiting 1 still have their output parsed (last printed nothing, hence an empty
// list), while lastb exiting 1 gets empty entries and the permission note.
TEST_F(AuthCollect, ExitStatusesOfWhoAndLastAreIgnoredButLastbsIsARefusal) {
    ScopedHostSystem on_linux("Linux");
    fake_printing("who", "who.txt", 1);
    fakes.add("last", "exit 1\n");
    fake_printing("lastb", "lastb.txt", 1);
    json envelope = collect();
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    EXPECT_EQ(envelope["data"]["current_sessions"].size(), 3u);
    EXPECT_EQ(envelope["data"]["recent_logins"], json::array());
    EXPECT_EQ(envelope["data"]["failed_logins"], json({{"entries", json::array()}, {"note", PERMISSION_NOTE}}));
    EXPECT_FALSE(envelope["data"].contains("partial_errors"));
}

TEST_F(AuthCollect, AFailedSectionIsIsolated) {
    ScopedHostSystem on_linux("Linux");
    // who is not faked and so is not found; last prints a byte that is not valid UTF-8 and its
    // section fails; lastb printing nothing gives no entries and a null note.
    fakes.add("last", "printf 'bob tty1 caf\\351\\n'\n");
    fakes.add("lastb", "");
    json envelope = collect();
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    const json& data = envelope["data"];
    // Failed sections are missing from data and appear instead under partial_errors, keyed by
    // section.
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"failed_logins", "partial_errors"}));
    EXPECT_EQ(data["partial_errors"]["current_sessions"], "who: command not found");
    EXPECT_THAT(data["partial_errors"]["recent_logins"].get<std::string>(), HasSubstr("UTF-8"));
    EXPECT_EQ(data["failed_logins"], json({{"entries", json::array()}, {"note", nullptr}}));
}

TEST_F(AuthCollect, WithNoCommandTheEnvelopeFailsWithEveryMessage) {
    ScopedHostSystem on_linux("Linux");
    // With all three missing, the messages are joined with "; " in the order the commands run.
    EXPECT_EQ(collect(), json::parse(R"({"collector": "auth", "ok": false, "data": null,
        "error": "who: command not found; last: command not found; lastb: command not found"})"));
}

TEST_F(AuthCollect, OffLinuxTheFailedLoginsCarryANoteAndLastbIsNotRun) {
    ScopedHostSystem on_darwin("Darwin");
    fake_printing("who", "who.txt");
    fake_printing("last", "last.txt");
    fake_printing("lastb", "lastb.txt");
    json envelope = collect();
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    EXPECT_EQ(envelope["data"]["failed_logins"],
              json({{"entries", json::array()},
                    {"note", "lastb requires Linux - not available on Darwin. Support planned for a future iteration."}}));
    // On Darwin lastb is never run, and the failed logins get a fixed note instead.
    EXPECT_EQ(fakes.calls(), "who\nlast -n 20\n");
}

TEST_F(AuthCollect, ACommandThatCannotFinishFailsItsReader) {
    // The fake sleeps 5 seconds against the 1 passed to the reader, so the reader must give up
    // with a CommandError.
    fakes.add("who", "exec /bin/sleep 5\n");
    try {
        get_current_sessions(1);
        FAIL() << "no time-out";
    } catch (const CommandError& error) {
        EXPECT_THAT(error.what(), HasSubstr("timed out"));
    }
}
