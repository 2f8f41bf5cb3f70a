#pragma once
// The eight tunable settings, read once from the environment.

#include <optional>
#include <string>
#include <string_view>

namespace sagrin::config {

struct Settings {
    std::string MODEL;                  // SAGRIN_MODEL, "gpt-5.4-nano"
    std::string LOG_LEVEL;              // SAGRIN_LOG_LEVEL, "INFO"
    long long MAX_QUESTION_LENGTH;      // SAGRIN_MAX_QUESTION_LENGTH, 2000
    long long MAX_HISTORY;              // SAGRIN_MAX_HISTORY, 5
    long long MAX_LLM_CALLS_PER_RUN;    // SAGRIN_MAX_LLM_CALLS, 40
    long long CHECK_DISK_PERCENT;       // SAGRIN_CHECK_DISK_PERCENT, 90
    double CHECK_LOAD_MULTIPLIER;       // SAGRIN_CHECK_LOAD_MULTIPLIER, 2.0
    long long CHECK_ERROR_THRESHOLD;    // SAGRIN_CHECK_ERROR_THRESHOLD, 1
};

// The process-wide settings: read from the environment on the first call, fixed afterwards.
const Settings& settings();

// Reads the settings from the environment as it is now (settings() calls this once).
Settings read_settings();

namespace detail {
// The integer and decimal readers: the variable's value when it parses, else the default.
long long read_int(const char* name, long long default_value);
double read_float(const char* name, double default_value);
}  // namespace detail

// The conversions behind them; nullopt when the text is not one number of that kind.
std::optional<long long> parse_int_text(std::string_view text);
std::optional<double> parse_float_text(std::string_view text);

}  // namespace sagrin::config
