/*
 * Checks the cron parsers against fixture files and inline text: user crontabs, single system cron
 * lines, whole system crontab files and systemctl timer listings. Each job is a JSON object with
 * schedule and command, a user for system lines, and schedule_readable only when the schedule has
 * a readable form; jobs from a system crontab file also carry that file. Results are compared as
 * whole JSON or as dumped text, so the order of keys counts.
 */
#include "collectors/cron/cron.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using sagrin::json;
namespace cron = sagrin::collectors::cron;
using sagrin::testing::fixture;

// A user crontab has no user column, so a leading word such as root stays in the command. Text
// after # and inner blanks also stay in the command, and the 1-5 range job gets no
// schedule_readable. @every is taken as the whole schedule, with its argument pushed into the
// command.
TEST(ParseUserCrontab, KeepsJobLinesAndDropsEverythingElse) {
    json expected = json::parse(R"([
      {"schedule": "*/5 * * * *", "command": "/usr/local/bin/heartbeat --quiet",
       "schedule_readable": "every 5 minutes"},
      {"schedule": "17 * * * *", "command": "/usr/bin/find /var/tmp -mtime +7 -delete   # tidy",
       "schedule_readable": "every hour, at minute 17"},
      {"schedule": "30 2 * * 0", "command": "/opt/backup/run.sh  >> /var/log/backup.log 2>&1",
       "schedule_readable": "once a week on Sunday, at 02:30"},
      {"schedule": "0 9 * * 1-5", "command": "/usr/local/bin/standup-reminder"},
      {"schedule": "@reboot", "command": "/usr/local/bin/warm-cache", "schedule_readable": "at every boot"},
      {"schedule": "@every", "command": "5m /usr/local/bin/not-a-shorthand"},
      {"schedule": "0 * * * *", "command": "root /usr/bin/true", "schedule_readable": "every hour, at minute 0"}
    ])");
    // Ordered trees compare key order too.
    EXPECT_EQ(cron::parse_user_crontab(fixture("crontab/user_crontab.txt")), expected);
}

TEST(ParseUserCrontab, SplitsAtEveryKindOfLineBreak) {
    // The literal is split after the last escape because a hex escape takes every hex digit that
    // follows it, and the 5 would otherwise join it. The five jobs come from CRLF, CR, form feed
    // and the three-byte escape.
    json jobs = cron::parse_user_crontab("1 * * * * a\r\n2 * * * * b\r3 * * * * c\f4 * * * * d\xe2\x80\xa8" "5 * * * * e");
    ASSERT_EQ(jobs.size(), 5u);
    EXPECT_EQ(jobs[2]["command"], "c");
    EXPECT_EQ(jobs[4]["command"], "e");
    // Empty input gives an empty array, not null.
    EXPECT_EQ(cron::parse_user_crontab(""), json::array());
}

struct SystemLineCase {
    std::string line;
    std::string expected;  // JSON text; "null" when the line holds no job
};

// The word after the schedule is taken as the user. These lines give null: a schedule and user
// with no command, named days, variable settings, and comments, even indented ones.
TEST(ParseSystemCronLine, ReadsScheduleUserAndCommand) {
    const std::vector<SystemLineCase> cases{
        {"17 *\t* * *\troot\tcd / && run-parts --report /etc/cron.hourly",
         R"({"schedule":"17 * * * *","user":"root","command":"cd / && run-parts --report /etc/cron.hourly","schedule_readable":"every hour, at minute 17"})"},
        {"  @reboot   root   /usr/bin/x   --a  ",
         R"({"schedule":"@reboot","user":"root","command":"/usr/bin/x   --a","schedule_readable":"at every boot"})"},
        {"@weird root cmd", R"({"schedule":"@weird","user":"root","command":"cmd"})"},
        {"0 0 * * 1-5 root /x", R"({"schedule":"0 0 * * 1-5","user":"root","command":"/x"})"},
        {"0 0 * * * root echo a # b",
         R"({"schedule":"0 0 * * *","user":"root","command":"echo a # b","schedule_readable":"once a day, at 00:00"})"},
        // no user column: the command's first word is taken for the user
        {"0 0 * * * /usr/bin/backup --now",
         R"({"schedule":"0 0 * * *","user":"/usr/bin/backup","command":"--now","schedule_readable":"once a day, at 00:00"})"},
        {"@reboot root", "null"},
        {"@reboot", "null"},
        {"0 0 * * * root", "null"},
        {"0 0 * * MON root x", "null"},
        {"SHELL=/bin/sh", "null"},
        {"PATH=/usr/local/sbin:/usr/local/bin /x y z w v u", "null"},
        {"# 0 0 * * * root x", "null"},
        {"   # 0 0 * * * root x", "null"},
        {"", "null"},
        {" \t ", "null"},
    };
    for (const SystemLineCase& c : cases) {
        // Comparing dumps makes key order count, and the failing line is printed with the message.
        EXPECT_EQ(cron::parse_system_cron_line(c.line).dump(), json::parse(c.expected).dump()) << c.line;
    }
}

TEST(ParseSystemCrontab, AddsTheFileAndHonoursEveryLineEnding) {
    // A lone CR splits lines just as CRLF and LF do, the comment line is dropped, and file is
    // added as the last key.
    json jobs = cron::parse_system_crontab("1 * * * * root a\r\n2 * * * * root b\r3 * * * * root c\n# x\n",
                                           "/etc/cron.d/job");
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[1].dump(),
              R"({"schedule":"2 * * * *","user":"root","command":"b","schedule_readable":"every hour, at minute 2","file":"/etc/cron.d/job"})");
    EXPECT_EQ(jobs[2]["command"], "c");
}

TEST(ParseSystemCrontab, ReadsTheStockSystemCrontab) {
    // Four jobs remain, and the last command keeps its shell operators and braces whole.
    json jobs = cron::parse_system_crontab(fixture("etc/crontab"), "/etc/crontab");
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0]["command"], "cd / && run-parts --report /etc/cron.hourly");
    EXPECT_EQ(jobs[1]["schedule_readable"], "once a day, at 06:25");
    EXPECT_EQ(jobs[2]["schedule_readable"], "once a week on Sunday, at 06:47");
    EXPECT_EQ(jobs[3]["schedule_readable"], "once a month on day 1, at 06:52");
    EXPECT_EQ(jobs[3]["command"], "test -x /usr/sbin/anacron || { cd / && run-parts --report /etc/cron.monthly; }");
}

TEST(ParseTimerListing, TakesUnitAndActivatedUnitFromTheEnd) {
    // unit and activates are the last two words of each line, and the words before them form
    // schedule_info. A line with only dashes in that place keeps them as they are.
    json timers = cron::parse_timer_listing(fixture("systemctl/list_timers.txt"));
    ASSERT_EQ(timers.size(), 4u);
    EXPECT_EQ(timers[0].dump(),
              R"({"unit":"dpkg-db-backup.timer","activates":"dpkg-db-backup.service","schedule_info":"Thu 2026-12-17 00:00:00 UTC 50min left Wed 2026-12-16 00:00:04 UTC 23h ago"})");
    EXPECT_EQ(timers[3].dump(), R"({"unit":"fstrim.timer","activates":"fstrim.service","schedule_info":"- - - -"})");
}

TEST(ParseTimerListing, EdgeLines) {
    // Blank and whitespace-only lines are skipped and a one-word line is dropped. A two-word line
    // gets an empty schedule_info.
    json timers = cron::parse_timer_listing("\n\n  a.timer   a.service  \n\nlonely\n   \n");
    EXPECT_EQ(timers.dump(), R"([{"unit":"a.timer","activates":"a.service","schedule_info":""}])");
    EXPECT_EQ(cron::parse_timer_listing(""), json::array());
    EXPECT_EQ(cron::parse_timer_listing("  \n \n"), json::array());
}

}  // namespace
