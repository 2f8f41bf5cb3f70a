#pragma once
// Recent warnings and errors of the systemd journal, and the boots it still has records of.

#include "common/json_text.hpp"

#include <cstddef>
#include <string_view>

namespace sagrin::collectors::logs {

inline constexpr int MAX_ENTRIES = 50;
inline constexpr std::size_t MAX_BOOTS = 20;
inline constexpr double QUERY_TIMEOUT_SECONDS = 10;

inline constexpr const char* NO_ENTRIES_NOTE =
    "no entries returned - likely insufficient permission (try running with sudo), or no warning/error logs exist";

json collect();

struct RecentIssues {
    json entries;  // array of log entries
    json note;     // text or null
};

// The two queries; each throws when journalctl cannot run or times out.
RecentIssues get_recent_issues(int n = MAX_ENTRIES, double timeout_seconds = QUERY_TIMEOUT_SECONDS);
json get_boot_history(double timeout_seconds = QUERY_TIMEOUT_SECONDS);

// Microseconds since the epoch (integer or its decimal text) as local "YYYY-MM-DDTHH:MM:SS";
// null when it is no integer or lies outside the years 1 to 9999.
json format_timestamp(const json& realtime_us);

// A field the journal could not print as text comes as an array of bytes.
json clean_message(const json& message);

// Log entries from `journalctl -o json` output, one object a line; lines that are not JSON
// are skipped, a JSON line that is not an object throws.
json parse_journal_entries(std::string_view out);

// The note for a query that built no entry and exited non-zero; null otherwise.
json recent_issues_note(const json& entries, int returncode);

// {returned, errors_or_worse, warnings}.
json summarize_entries(const json& entries);

// The last MAX_BOOTS boot records of `journalctl --list-boots` output.
json parse_boot_list(std::string_view out);

}  // namespace sagrin::collectors::logs
