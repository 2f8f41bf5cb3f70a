/*
 * Tables of cron schedules paired with the readable text decode_cron_schedule gives for each, or
 * null where it gives none, plus the field-shape check looks_like_cron_schedule. Parameterized
 * cases are named from the schedule text, with punctuation spelled out as words. This keeps
 * gtest's case names distinct and made only of letters, digits and underscores.
 */
#include "collectors/cron/schedule.hpp"

#include "support/case_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using sagrin::json;
using sagrin::collectors::cron::decode_cron_schedule;
using sagrin::collectors::cron::looks_like_cron_schedule;

struct DecodeCase {
    std::string schedule;
    std::optional<std::string> description;  // nullopt: no readable form
};

// Lets gtest print a case in failure output as its quoted schedule rather than as raw object
// bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.schedule); }

// A schedule's test name spells its punctuation, its tabs and leading blanks, so cases that
// differ only in those keep apart: "*/15 * * * *" is star_slash_15_star_star_star_star.
std::string schedule_name(const ::testing::TestParamInfo<DecodeCase>& info) {
    const std::string& schedule = info.param.schedule;
    std::string words = schedule.starts_with(' ') ? "blank " : "";
    for (char c : schedule) {
        switch (c) {
        case '*': words += " star "; break;
        case '/': words += " slash "; break;
        case ',': words += " comma "; break;
        case '-': words += " dash "; break;
        case '@': words += " at "; break;
        case '\t': words += " tab "; break;
        // Digits, letters and blanks pass through unchanged. The blanks around each spelled word
        // keep it apart from its neighbours, as with 15 after slash.
        default: words += c;
        }
    }
    return sagrin::testing::case_name(words);
}

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, DescribesOnlyTheSimpleForms) {
    const DecodeCase& c = GetParam();
    // An absent description means decode must return JSON null, not an empty string.
    json expected = c.description ? json(*c.description) : json(nullptr);
    EXPECT_EQ(decode_cron_schedule(c.schedule), expected) << "schedule: \"" << c.schedule << "\"";
}

// Shorthands match only in lower case and only alone. Blanks and tabs around them are trimmed, but
// another word after them, or an unknown name such as @every, gives null. @annually and @midnight
// share the texts of @yearly and @daily.
INSTANTIATE_TEST_SUITE_P(Shorthands, DecodeTable, ::testing::Values(
    DecodeCase{"@reboot", "at every boot"},
    DecodeCase{"@yearly", "once a year, midnight on January 1st"},
    DecodeCase{"@annually", "once a year, midnight on January 1st"},
    DecodeCase{"@monthly", "once a month, midnight on the 1st"},
    DecodeCase{"@weekly", "once a week, midnight on Sunday"},
    DecodeCase{"@daily", "once a day, at midnight"},
    DecodeCase{"@midnight", "once a day, at midnight"},
    DecodeCase{"@hourly", "once an hour, at minute 0"},
    DecodeCase{"  @daily \t", "once a day, at midnight"},
    DecodeCase{"@DAILY", std::nullopt},
    DecodeCase{"@daily extra", std::nullopt},
    DecodeCase{"@every", std::nullopt}),
    schedule_name);

// Numbers in step and hourly forms are echoed as written, so 05 stays 05. Daily times are read as
// integers and padded to two digits: 007 7 gives 07:07, and a long run of zeros before 1 gives 01.
// Values are not range-checked, so 99 99 and hour 123 still read. Weekdays 0 and 7 are Sunday,
// while 8 and 07 are shown as weekday numbers. A minute step above 1 inside an hour step gives
// null.
INSTANTIATE_TEST_SUITE_P(Rules, DecodeTable, ::testing::Values(
    // every minute
    DecodeCase{"* * * * *", "every minute"},
    // minute step
    DecodeCase{"*/15 * * * *", "every 15 minutes"},
    DecodeCase{"*/1 * * * *", "every 1 minutes"},
    DecodeCase{"*/05 * * * *", "every 05 minutes"},
    // hour step
    DecodeCase{"7 */2 * * *", "every 2 hours, at minute 7"},
    DecodeCase{"* */2 * * *", "every 2 hours, at every minute"},
    DecodeCase{"07 */1 * * *", "every 1 hours, at minute 07"},
    // a minute step inside an hour step runs many times an hour: no readable form
    DecodeCase{"*/15 */2 * * *", std::nullopt},
    DecodeCase{"*/2 */3 * * *", std::nullopt},
    DecodeCase{"*/0 */3 * * *", std::nullopt},
    // ... unless the minute step is 1, which is every minute
    DecodeCase{"*/1 */2 * * *", "every 2 hours, at every minute"},
    DecodeCase{"*/01 */3 * * *", "every 3 hours, at every minute"},
    // hourly at a minute
    DecodeCase{"17 * * * *", "every hour, at minute 17"},
    DecodeCase{"05 * * * *", "every hour, at minute 05"},
    // daily
    DecodeCase{"5 4 * * *", "once a day, at 04:05"},
    DecodeCase{"007 7 * * *", "once a day, at 07:07"},
    DecodeCase{"99 99 * * *", "once a day, at 99:99"},
    DecodeCase{"0 0 * * *", "once a day, at 00:00"},
    DecodeCase{"5 123 * * *", "once a day, at 123:05"},
    DecodeCase{"00000000000000000000001 0 * * *", "once a day, at 00:01"},
    // weekly
    DecodeCase{"30 2 * * 0", "once a week on Sunday, at 02:30"},
    DecodeCase{"30 2 * * 7", "once a week on Sunday, at 02:30"},
    DecodeCase{"0 9 * * 3", "once a week on Wednesday, at 09:00"},
    DecodeCase{"0 9 * * 6", "once a week on Saturday, at 09:00"},
    DecodeCase{"0 9 * * 8", "once a week on weekday 8, at 09:00"},
    DecodeCase{"0 9 * * 07", "once a week on weekday 07, at 09:00"},
    // monthly
    DecodeCase{"0 12 15 * *", "once a month on day 15, at 12:00"},
    DecodeCase{"00 00 01 * *", "once a month on day 01, at 00:00"},
    // white space between fields
    DecodeCase{"\t5  4\t* *   *  ", "once a day, at 04:05"}),
    schedule_name);

// Null comes from fixed months, ranges, lists and names, and from steps not right after a star. So
// does a star minute with a fixed hour, a weekday beside a minute or hour step, a step in either
// day field, or both day fields set. A bare step, any field count other than five, and empty or
// blank text also give null.
INSTANTIATE_TEST_SUITE_P(Undescribed, DecodeTable, ::testing::Values(
    DecodeCase{"0 0 1 1 *", std::nullopt},      // fixed month
    DecodeCase{"0 0 * * 1-5", std::nullopt},    // range
    DecodeCase{"0 0 1,15 * *", std::nullopt},   // list
    DecodeCase{"0 0 * * MON", std::nullopt},    // name
    DecodeCase{"1-30/5 * * * *", std::nullopt}, // step over a range
    DecodeCase{"5/10 * * * *", std::nullopt},   // slash after a number
    DecodeCase{"* 5 * * *", std::nullopt},      // star minute with a fixed hour
    DecodeCase{"*/10 * * * 1", std::nullopt},
    DecodeCase{"0 */6 * * 1", std::nullopt},
    DecodeCase{"0 0 */2 * *", std::nullopt},    // step in the day of month
    DecodeCase{"0 0 * * */2", std::nullopt},    // step in the day of week
    DecodeCase{"0 0 1 * 1", std::nullopt},      // both day fields set
    DecodeCase{"*/ * * * *", std::nullopt},
    DecodeCase{"* * * *", std::nullopt},
    DecodeCase{"* * * * * *", std::nullopt},
    DecodeCase{"", std::nullopt},
    DecodeCase{"   ", std::nullopt}),
    schedule_name);

struct ShapeCase {
    std::vector<std::string> fields;
    bool expected;
};

TEST(LooksLikeCronSchedule, AcceptsFiveFieldsOfDigitsAndCronPunctuation) {
    // Exactly five fields are needed, each non-empty and holding only digits and * / , -. Month
    // and day names, an empty field and an empty list all fail.
    const std::vector<ShapeCase> cases{
        {{"*", "*", "*", "*", "*"}, true},
        {{"1-30/5", "1,15", "*/2", "01", "0-6"}, true},
        {{"*", "*", "*", "*"}, false},
        {{"*", "*", "*", "*", "*", "*"}, false},
        {{"0", "0", "*", "*", "MON"}, false},
        {{"0", "0", "*", "JAN", "*"}, false},
        {{"0", "", "*", "*", "*"}, false},
        {{"MAILTO=root", "x", "y", "z", "w"}, false},
        {{}, false},
    };
    for (const ShapeCase& c : cases) {
        std::string shown;
        // Brackets make an empty field visible in the failure message.
        for (const auto& f : c.fields) shown += "[" + f + "]";
        EXPECT_EQ(looks_like_cron_schedule(c.fields), c.expected) << shown;
    }
}

}  // namespace
