#pragma once
// Service units of systemd: enablement from the unit-file list, load/active/sub state and
// description from the loaded-unit list.

#include "common/json_text.hpp"
#include "common/text_lines.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sagrin::collectors::services {

json collect();

inline constexpr double QUERY_TIMEOUT_SECONDS = 10;

// The two queries; each throws on a systemctl that cannot run, times out, or exits non-zero
// without listing a unit.
json get_enabled_states(double timeout_seconds = QUERY_TIMEOUT_SECONDS);
json get_active_states(double timeout_seconds = QUERY_TIMEOUT_SECONDS);

// unit name -> enablement state, from `systemctl list-unit-files` lines.
json parse_enabled_states(const std::vector<std::string>& lines);

// unit name -> {load, active, sub, description}, from `systemctl list-units` lines.
json parse_active_states(const std::vector<std::string>& lines);

// Why the query `argv` failed when it listed no unit and exited non-zero (as systemctl does on a
// host where systemd is not running); none otherwise.
std::optional<std::string> failed_query_message(const std::vector<std::string>& argv, int returncode,
                                                std::string_view err, const json& table);

// {summary, failed_services, services} from the two tables.
json build_service_data(const json& enabled_states, const json& active_states);

}  // namespace sagrin::collectors::services
