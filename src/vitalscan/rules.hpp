#pragma once
// The health sweep's fixed rules, applied to a full sweep's report envelope.

#include "common/json_text.hpp"
#include "config/config.hpp"
#include "vitalscan/api.hpp"

#include <string>
#include <vector>

namespace sagrin::vitalscan {

// Each rule takes an ok collector envelope and returns its issue texts. A value the rule
// must compare that is not a number, or a required member that is missing, throws
// std::runtime_error.
std::vector<std::string> check_disk(const json& result, const config::Settings& settings);
std::vector<std::string> check_services(const json& result, const config::Settings& settings);
std::vector<std::string> check_load(const json& result, const config::Settings& settings);
std::vector<std::string> check_logs(const json& result, const config::Settings& settings);

// The outcome of `sweep` (a report envelope): one collector error for each envelope that
// is not ok and for each failed section (in partial_errors) that a rule reads, in the order
// of its results, and the issues of the rules whose collector and sections all worked.
CheckOutcome evaluate_sweep(const json& sweep, const config::Settings& settings);

}  // namespace sagrin::vitalscan
