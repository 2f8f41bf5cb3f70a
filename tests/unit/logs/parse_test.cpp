/*
 * Tests the pure parsing helpers of the logs collector on fixed text and JSON, with no commands
 * run. format_timestamp turns journal microsecond timestamps into local-time text or null, and
 * clean_message replaces array messages. parse_journal_entries builds entry objects from
 * journalctl's one-object-per-line output, and summarize_entries counts them by priority name.
 * recent_issues_note decides the empty-result note, and parse_boot_list reads the boot table into
 * index, id and range, keeping at most MAX_BOOTS.
 */
#include "collectors/logs/logs.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sagrin::collectors::logs {
namespace {

using testing::fixture;

// Builds an expected entry with keys in the order the parser emits them; the comparisons below go
// through to_json_text, where key order shows.
json entry(json timestamp, json priority, json unit, json message) {
    return json{{"timestamp", std::move(timestamp)},
                {"priority", std::move(priority)},
                {"unit", std::move(unit)},
                {"message", std::move(message)}};
}

// Pins TZ to UTC for tests whose timestamps pass through the local zone.
class LogsLocalTime : public ::testing::Test {
protected:
    testing::ScopedEnv tz{"TZ", "UTC"};
};

TEST_F(LogsLocalTime, FormatTimestamp) {
    struct Case {
        json realtime_us;
        json expected;
    };
    // Digit strings and integers are accepted, with surrounding spaces and one leading plus
    // allowed. The "-1" case maps to one second before the epoch rather than to the epoch, so
    // negative microseconds round down to whole seconds. Values past year 9999 or too large to
    // hold give null. So do empty or non-digit text, float text, doubles even when whole, booleans
    // and arrays.
    const std::vector<Case> cases = {
        {"1700000000123456", "2023-11-14T22:13:20"},
        {"1700000000999999", "2023-11-14T22:13:20"},  // the fraction is dropped, not rounded
        {1700000000000000, "2023-11-14T22:13:20"},
        {" +1700000000000000 ", "2023-11-14T22:13:20"},
        {"0", "1970-01-01T00:00:00"},
        {"-1", "1969-12-31T23:59:59"},
        {"253402300799000000", "9999-12-31T23:59:59"},
        {"253402300800000000", nullptr},  // year 10000
        {"99999999999999999999999", nullptr},
        {nullptr, nullptr},
        {"", nullptr},
        {"12abc", nullptr},
        {"+-5", nullptr},
        {"1.7e15", nullptr},
        {1.7e15, nullptr},
        {true, nullptr},
        {json::array({1}), nullptr},
    };
    // The dumped input in the failure message identifies which case broke.
    for (const Case& c : cases) EXPECT_EQ(format_timestamp(c.realtime_us), c.expected) << c.realtime_us.dump();
}

TEST_F(LogsLocalTime, FormatTimestampUsesTheLocalZone) {
    // "CET-1" is a POSIX TZ string one hour east of UTC, so the same instant prints one hour later
    // than in UTC.
    testing::ScopedEnv cet("TZ", "CET-1");
    EXPECT_EQ(format_timestamp("1700000000123456"), "2023-11-14T23:13:20");
}

TEST(LogsCleanMessage, OnlyArraysAreReplaced) {
    // Any array, even an empty one, becomes the placeholder; every other JSON type, objects and
    // null included, passes through unchanged.
    EXPECT_EQ(clean_message(json::array({104, 105})), "<binary/non-utf8 message>");
    EXPECT_EQ(clean_message(json::array()), "<binary/non-utf8 message>");
    for (const json& kept : {json("text"), json(nullptr), json(42), json::object()}) {
        EXPECT_EQ(clean_message(kept), kept);
    }
}

TEST_F(LogsLocalTime, ParsesJournalLinesSkippingThoseThatAreNotJson) {
    const json entries = parse_journal_entries(fixture("journalctl/warnings.json"));
    // Missing timestamps and messages become null and a missing unit becomes "unknown". Priorities
    // the parser knows turn into names, while "6" stays raw.
    const json expected = {
        entry("2023-11-14T22:13:20", "err", "nginx.service", "bind() to 0.0.0.0:80 failed (98: Address already in use)"),
        entry("2023-11-14T22:14:20", "warning", "kernel", "ACPI: \\_SB_.PCI0: _OSC failed (AE_NOT_FOUND)"),
        entry("2023-11-14T22:15:20", "crit", "sshd.service", "<binary/non-utf8 message>"),
        entry(nullptr, "6", "cron", "pam_unix(cron:session): session opened"),
        entry(nullptr, "err", "unknown", "kernel: Out of memory: Killed process 4242 (java)"),
        entry("2023-11-14T22:16:20", nullptr, "unknown", "no priority, no unit"),
        entry("2023-11-14T22:17:20", "emerg", "systemd", nullptr),
    };
    EXPECT_EQ(to_json_text(entries), to_json_text(expected));
    // errors_or_worse counts err, crit, err and emerg, which makes 4; warnings counts the one
    // warning. The raw "6" and the null priority fall into neither bucket.
    EXPECT_EQ(to_json_text(summarize_entries(entries)),
              to_json_text(json{{"returned", 7}, {"errors_or_worse", 4}, {"warnings", 1}}));
}

TEST(LogsJournalEntries, RawPrioritiesStayUnchanged) {
    struct Case {
        std::string line;
        json priority;
    };
    const std::vector<Case> cases = {
        {R"({"PRIORITY":"1"})", "alert"}, {R"({"PRIORITY":4})", "warning"}, {R"({"PRIORITY":"7"})", "7"},
        {R"({"PRIORITY":3.0})", 3.0},     {R"({"PRIORITY":" 3"})", " 3"},   {R"({"PRIORITY":null})", nullptr},
    };
    for (const Case& c : cases) {
        const json entries = parse_journal_entries(c.line);
        ASSERT_EQ(entries.size(), 1u) << c.line;
        EXPECT_EQ(to_json_text(entries[0]["priority"]), to_json_text(c.priority)) << c.line;
    }
    // An unnamed raw priority still counts toward returned but toward neither severity bucket.
    EXPECT_EQ(summarize_entries(parse_journal_entries(R"({"PRIORITY":"7"})")),
              (json{{"returned", 1}, {"errors_or_worse", 0}, {"warnings", 0}}));
}

TEST(LogsJournalEntries, BlankOutputGivesNoEntries) {
    EXPECT_EQ(parse_journal_entries(""), json::array());
    EXPECT_EQ(parse_journal_entries(" \n\n\t\n"), json::array());
}

TEST(LogsJournalEntries, JsonThatIsNotAnObjectFailsTheQuery) {
    // A line that parses as JSON but is not an object throws, even after a valid line. Text that
    // is not JSON is skipped instead.
    EXPECT_THROW(parse_journal_entries("{\"MESSAGE\":\"fine\"}\n[1, 2]\n"), std::runtime_error);
    EXPECT_THROW(parse_journal_entries("\"text\""), std::runtime_error);
}

TEST(LogsNote, OnlyForNoEntriesAndANonZeroExit) {
    const json some = json::array({entry(nullptr, "err", "unknown", "x")});
    // The note text comes back only for an empty entry list with a non-zero exit; otherwise the
    // result is null.
    EXPECT_EQ(recent_issues_note(json::array(), 1), NO_ENTRIES_NOTE);
    EXPECT_EQ(recent_issues_note(json::array(), 0), nullptr);
    EXPECT_EQ(recent_issues_note(some, 1), nullptr);
    EXPECT_EQ(std::string(NO_ENTRIES_NOTE),
              "no entries returned - likely insufficient permission (try running with sudo), or no warning/error logs "
              "exist");
}

// Index is kept as text, so a sign such as "-2" or "+1" survives unchanged.
json boot(const std::string& index, const std::string& boot_id, const std::string& time_range) {
    return json{{"index", index}, {"boot_id", boot_id}, {"time_range", time_range}};
}

TEST(LogsBootList, ReadsIndexIdAndRawRange) {
    const json expected = {
        boot("-2", "0a9f4c1d7e8b4c2f9d3e6a1b5c7d8e9f",
             "Mon 2023-11-13 08:01:12 UTC\xe2\x80\x94Mon 2023-11-13 19:44:03 UTC"),
        boot("-1", "5b2e8d3c1a9f4e7b8c6d2a1f3e5b7c9d",
             "Tue 2023-11-14 07:58:40 UTC\xe2\x80\x94Tue 2023-11-14 22:10:55 UTC"),
        boot("0", "3c6b1e0d9f8a4b7c8d2e5f6a1b2c3d4e",
             "Tue 2023-11-14 22:12:30 UTC\xe2\x80\x94Wed 2023-11-15 09:30:01 UTC"),
    };
    // The range is the rest of the line after the id, copied as raw text, including its non-ASCII
    // separator.
    EXPECT_EQ(to_json_text(parse_boot_list(fixture("journalctl/list-boots.txt"))), to_json_text(expected));
}

TEST(LogsBootList, ColumnTitleLineIsNoBoot) {
    const json boots = parse_boot_list(fixture("journalctl/list-boots-titled.txt"));
    ASSERT_EQ(boots.size(), 3u);
    // The title line is dropped; in this fixture the two ends of the range are separated by a
    // plain space.
    EXPECT_EQ(boots[0], boot("-2", "0a9f4c1d7e8b4c2f9d3e6a1b5c7d8e9f",
                             "Mon 2023-11-13 08:01:12 UTC Mon 2023-11-13 19:44:03 UTC"));
    EXPECT_EQ(boots[2]["index"], "0");
}

TEST(LogsBootList, SkipsShortLinesAndKeepsInnerSpacing) {
    // "  0" has one field and " -1 abc" has two, so both are skipped, as is the blank line; at
    // least three fields are needed. In the "-3" line, leading and trailing spaces are trimmed
    // from the range but inner runs of spaces are kept.
    const json boots = parse_boot_list("  0\n -1 abc\n\n   -3   abc   first    and   last   \n+1 def x\n");
    EXPECT_EQ(boots, (json{boot("-3", "abc", "first    and   last"), boot("+1", "def", "x")}));
    EXPECT_EQ(parse_boot_list(" \n \n"), json::array());
}

TEST(LogsBootList, KeepsTheLastTwentyBoots) {
    std::string listing;
    // Builds 25 boots, with indexes from -24 up to 0.
    for (int index = -24; index <= 0; ++index) listing += std::to_string(index) + " id" + std::to_string(-index) + " range\n";
    const json boots = parse_boot_list(listing);
    ASSERT_EQ(boots.size(), MAX_BOOTS);
    // Only the newest MAX_BOOTS lines are kept: -19 through 0 is twenty boots, so -24 through -20
    // are dropped.
    EXPECT_EQ(boots.front()["index"], "-19");
    EXPECT_EQ(boots.back()["index"], "0");
}

}  // namespace
}  // namespace sagrin::collectors::logs
