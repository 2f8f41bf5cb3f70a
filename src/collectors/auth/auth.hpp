#pragma once
// Login activity: who is logged in now (`who`), recent logins (`last`) and failed login
// attempts (`lastb`), each line a {user, terminal, detail} record.

#include "common/json_text.hpp"

#include <string_view>

namespace sagrin::collectors::auth {

json collect();

// Section readers; they throw when their command cannot run or times out.
json get_current_sessions(int timeout = 5);
json get_recent_logins(int n = 20, int timeout = 5);
// {entries, note}: a refused or unavailable failed-login history is a note, not a failure.
json get_failed_logins(int n = 20, int timeout = 5);

// Pure parsers of captured output.
json parse_who(std::string_view output);
// `last` and `lastb` output, without their closing "wtmp begins ..." line.
json parse_last_style(std::string_view output);

}  // namespace sagrin::collectors::auth
