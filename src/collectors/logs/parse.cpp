/*
 * Turns journalctl output into plain records. Each JSON line of the entry query becomes
 * {timestamp, priority, unit, message}, with a numeric priority mapped to its name and a
 * byte-array message replaced by a marker. The --list-boots text becomes {index, boot_id,
 * time_range} objects. summarize_entries counts priority names, so it relies on log_entry having
 * mapped the numbers to labels first. Timestamps are converted in the local time zone, which is
 * read again on each call.
 */
#include "collectors/logs/logs.hpp"

#include "common/json_objects.hpp"
#include "common/numbers.hpp"
#include "common/text_lines.hpp"
#include "common/unicode.hpp"

#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <time.h>
#include <vector>

namespace sagrin::collectors::logs {

namespace {

// Priorities 5 to 7 have no label, so notice, info and debug entries keep their raw value and
// count as neither errors nor warnings in the summary.
const json PRIORITY_LABELS = {{"0", "emerg"}, {"1", "alert"}, {"2", "crit"}, {"3", "err"}, {"4", "warning"}};

// A signed run of ASCII digits, as the whole text.
std::optional<long long> integer_text(std::string_view text) {
    // A single leading plus is stripped here; a minus right after it is refused, so "+-5" cannot
    // pass as a negative number.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    return parse_integer(text);
}

std::optional<long long> microseconds(const json& realtime_us) {
    // Signed JSON integers pass through as they are. Unsigned ones above LLONG_MAX give nullopt
    // rather than wrap. Strings are trimmed and then read as integers. Floats and every other type
    // give nullopt.
    if (realtime_us.is_number_integer() && !realtime_us.is_number_unsigned()) return realtime_us.get<long long>();
    if (realtime_us.is_number_unsigned()) {
        const auto value = realtime_us.get<unsigned long long>();
        if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(value);
    }
    if (realtime_us.is_string()) return integer_text(strip_white_space(realtime_us.get_ref<const std::string&>()));
    return std::nullopt;
}

json priority_of(const json& entry) {
    const json priority = member_or_null(entry, "PRIORITY");
    std::string key;
    // A numeric priority such as 3 is dumped to "3", so it finds the same label as the string
    // form; values of any other type are returned unchanged.
    if (priority.is_string()) key = priority.get<std::string>();
    else if (priority.is_number_integer()) key = priority.dump();
    else return priority;
    const auto label = PRIORITY_LABELS.find(key);
    return label == PRIORITY_LABELS.end() ? priority : *label;
}

bool is_blank_field(const json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
           (value.is_array() && value.empty());
}

json unit_of(const json& entry) {
    // The unit falls back from _SYSTEMD_UNIT to SYSLOG_IDENTIFIER. A null, an empty string or an
    // empty byte array counts as absent, and "unknown" is used when both are absent.
    for (const char* name : {"_SYSTEMD_UNIT", "SYSLOG_IDENTIFIER"}) {
        json value = member_or_null(entry, name);
        if (!is_blank_field(value)) return value;
    }
    return "unknown";
}

json log_entry(const json& entry) {
    // This throw escapes parse_journal_entries, so a single non-object line fails the whole
    // recent-issues query.
    if (!entry.is_object()) throw std::runtime_error("journal line is not a JSON object");
    json record = json::object();
    record["timestamp"] = format_timestamp(member_or_null(entry, "__REALTIME_TIMESTAMP"));
    record["priority"] = priority_of(entry);
    record["unit"] = unit_of(entry);
    record["message"] = clean_message(member_or_null(entry, "MESSAGE"));
    return record;
}

bool is_error_or_worse(const json& priority) {
    return priority == "err" || priority == "crit" || priority == "alert" || priority == "emerg";
}

}  // namespace

json format_timestamp(const json& realtime_us) {
    const std::optional<long long> us = microseconds(realtime_us);
    if (!us) return nullptr;
    // Floor, so the dropped fraction of a time before 1970 does not move it a second later.
    long long seconds = *us / 1000000;
    // Example: -1500000 us divides to -1 with remainder -500000, so seconds becomes -2, the floor
    // of -1.5.
    if (*us % 1000000 < 0) --seconds;
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    // tzset runs first because localtime_r is not required to notice a changed TZ by itself.
    tzset();
    if (localtime_r(&when, &local) == nullptr) return nullptr;
    const long long year = local.tm_year + 1900LL;
    // Years outside 1..9999 do not fit the four-digit form, so they give null, just as an
    // unreadable value does.
    if (year < 1 || year > 9999) return nullptr;
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d", year, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

json clean_message(const json& message) {
    if (message.is_array()) return "<binary/non-utf8 message>";
    return message;
}

json parse_journal_entries(std::string_view out) {
    json entries = json::array();
    // When log_entry throws, no partial array is returned.
    for (const JsonLine& line : read_json_lines(out)) entries.push_back(log_entry(line.value));
    return entries;
}

json recent_issues_note(const json& entries, int returncode) {
    // Entries from a zero exit, and any non-empty list from a failing exit, get no note.
    if (entries.empty() && returncode != 0) return NO_ENTRIES_NOTE;
    return nullptr;
}

json summarize_entries(const json& entries) {
    int errors_or_worse = 0;
    int warnings = 0;
    for (const json& entry : entries) {
        // Each entry is a log_entry record, whose priority is a label, the raw value or null.
        const json& priority = entry["priority"];
        if (is_error_or_worse(priority)) ++errors_or_worse;
        else if (priority == "warning") ++warnings;
    }
    return json{{"returned", static_cast<int>(entries.size())}, {"errors_or_worse", errors_or_worse}, {"warnings", warnings}};
}

json parse_boot_list(std::string_view out) {
    json boots = json::array();
    for (std::string_view raw : output_line_views(out)) {
        const std::vector<std::string_view> fields = split_white_space_views(strip_white_space_view(raw), 2);
        // Splitting at most twice keeps the whole time range, blanks included, in the third field;
        // lines with fewer than three fields are skipped.
        if (fields.size() < 3) continue;
        // Newer journalctl heads the list with "IDX BOOT ID FIRST ENTRY LAST ENTRY"; every
        // boot line starts with its offset from the current boot.
        if (!integer_text(fields[0])) continue;
        boots.push_back(json{{"index", fields[0]}, {"boot_id", fields[1]}, {"time_range", fields[2]}});
    }
    // The erase drops from the front and keeps the last MAX_BOOTS; for example, 25 boot lines lose
    // their first 5.
    if (boots.size() > MAX_BOOTS) boots.erase(boots.begin(), boots.end() - static_cast<std::ptrdiff_t>(MAX_BOOTS));
    return boots;
}

}  // namespace sagrin::collectors::logs
