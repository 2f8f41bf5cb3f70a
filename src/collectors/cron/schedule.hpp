#pragma once
// Readable descriptions of the simple, common crontab schedules, and the test that tells a
// job line's five time fields from any other words.

#include "common/json_text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sagrin::collectors::cron {

// The description of a whole "@" shorthand or of five time fields, or null when the
// schedule is not one of the forms that can be described without risk of misreading.
json decode_cron_schedule(std::string_view schedule);

// Exactly five fields, each made only of digits, "*", "/", "," and "-".
bool looks_like_cron_schedule(const std::vector<std::string>& fields);

}  // namespace sagrin::collectors::cron
