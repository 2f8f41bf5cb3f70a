#include "collectors/cron/schedule.hpp"

#include "common/unicode.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace sagrin::collectors::cron {

namespace {

// Matched exactly after stripping, so "@DAILY" or "@daily " with inner text finds no entry and
// then fails the five-field split.
const std::array<std::pair<std::string_view, std::string_view>, 8> CRON_SHORTHAND{{
    {"@reboot", "at every boot"},
    {"@yearly", "once a year, midnight on January 1st"},
    {"@annually", "once a year, midnight on January 1st"},
    {"@monthly", "once a month, midnight on the 1st"},
    {"@weekly", "once a week, midnight on Sunday"},
    {"@daily", "once a day, at midnight"},
    {"@midnight", "once a day, at midnight"},
    {"@hourly", "once an hour, at minute 0"},
}};

// Keyed by the field's text, so "07" or "8" name no day.
const std::array<std::pair<std::string_view, std::string_view>, 8> WEEKDAY_NAMES{{
    {"0", "Sunday"},
    {"1", "Monday"},
    {"2", "Tuesday"},
    {"3", "Wednesday"},
    {"4", "Thursday"},
    {"5", "Friday"},
    {"6", "Saturday"},
    {"7", "Sunday"},
}};

// A linear scan that returns the first entry whose key equals the text, or nullopt.
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                                       std::string_view key) {
    for (const auto& [k, v] : table) {
        if (k == key) return v;
    }
    return std::nullopt;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// No letters are allowed, so month or day names such as "jan" or "mon" make a line fail
// looks_like_cron_schedule.
bool is_field_char(char c) { return is_ascii_digit(c) || c == '*' || c == '/' || c == ',' || c == '-'; }

enum class Kind { star, number, step, other };

// An empty field and anything with a sign or a dot are not numbers: "5" is, "-1" and "" are not.
bool is_number(std::string_view field) {
    return !field.empty() && std::all_of(field.begin(), field.end(), is_ascii_digit);
}

Kind kind_of(std::string_view field) {
    if (field == "*") return Kind::star;
    if (is_number(field)) return Kind::number;
    if (field.starts_with("*/") && is_number(field.substr(2))) return Kind::step;
    return Kind::other;
}

std::string step_value(std::string_view field) { return std::string(field.substr(2)); }

// "*/1" (or "*/01") matches every value, as "*" does.
bool is_step_of_one(std::string_view field) {
    std::string_view value = field.substr(2);
    std::size_t first = value.find_first_not_of('0');
    return first != std::string_view::npos && value.substr(first) == "1";
}

// Worked on the text so that no value is too large to print.
std::string two_digit(std::string_view number) {
    // Leading zeros are dropped and one is put back only for a single digit: "7" gives "07", "007"
    // gives "07", "00" gives "00" and "123" stays "123".
    std::size_t first = number.find_first_not_of('0');
    std::string digits = first == std::string_view::npos ? "0" : std::string(number.substr(first));
    return digits.size() == 1 ? "0" + digits : digits;
}

std::string clock_time(std::string_view hour, std::string_view minute) {
    return two_digit(hour) + ":" + two_digit(minute);
}

}  // namespace

json decode_cron_schedule(std::string_view schedule) {
    // Surrounding blanks are stripped first, so " @hourly " still matches the shorthand table.
    std::string text = strip_white_space(schedule);
    if (auto description = lookup(CRON_SHORTHAND, text)) return std::string(*description);

    std::vector<std::string> fields = split_white_space(text);
    // An unknown "@" word splits into one field and ends here as null, as do schedules with more
    // or fewer than five fields.
    if (fields.size() != 5) return nullptr;
    const std::string& minute = fields[0];
    const std::string& hour = fields[1];
    const std::string& dom = fields[2];
    const std::string& month = fields[3];
    const std::string& dow = fields[4];

    Kind m = kind_of(minute), h = kind_of(hour), d = kind_of(dom), mo = kind_of(month), w = kind_of(dow);
    if (m == Kind::other || h == Kind::other || d == Kind::other || mo == Kind::other || w == Kind::other) {
        return nullptr;
    }
    // Set only when day of month, month and weekday are all "*"; every phrase but the weekly and
    // monthly ones needs it.
    bool days_any = d == Kind::star && mo == Kind::star && w == Kind::star;

    if (m == Kind::star && h == Kind::star && days_any) return "every minute";
    if (m == Kind::step && h == Kind::star && days_any) return "every " + step_value(minute) + " minutes";
    if (h == Kind::step && days_any) {
        // A minute step above 1 inside an hour step runs many times per matching hour; no
        // short phrase says that without misleading, so it stays undescribed.
        if (m == Kind::step && !is_step_of_one(minute)) return nullptr;
        std::string minute_desc = m == Kind::number ? "minute " + minute : "every minute";
        return "every " + step_value(hour) + " hours, at " + minute_desc;
    }
    // "15 * * * *" gives "every hour, at minute 15".
    if (m == Kind::number && h == Kind::star && days_any) return "every hour, at minute " + minute;
    if (m == Kind::number && h == Kind::number) {
        // "30 7 * * *" gives "once a day, at 07:30".
        if (days_any) return "once a day, at " + clock_time(hour, minute);
        if (d == Kind::star && mo == Kind::star && w == Kind::number) {
            auto name = lookup(WEEKDAY_NAMES, dow);
            // The lookup is by text, so "0 9 * * 1" gives "Monday", while "0 9 * * 8" or "01"
            // falls back to "weekday 8" or "weekday 01".
            std::string day_name = name ? std::string(*name) : "weekday " + dow;
            return "once a week on " + day_name + ", at " + clock_time(hour, minute);
        }
        if (d == Kind::number && mo == Kind::star && w == Kind::star) {
            // "0 0 15 * *" gives "once a month on day 15, at 00:00". A month number, or day of
            // month and weekday both set, falls through to null.
            return "once a month on day " + dom + ", at " + clock_time(hour, minute);
        }
    }
    return nullptr;
}

bool looks_like_cron_schedule(const std::vector<std::string>& fields) {
    // The "@" forms do not pass this test; parse_job_line handles them before calling it.
    if (fields.size() != 5) return false;
    return std::all_of(fields.begin(), fields.end(), [](const std::string& field) {
        return !field.empty() && std::all_of(field.begin(), field.end(), is_field_char);
    });
}

}  // namespace sagrin::collectors::cron
