#pragma once
// The front end's constants, fixed once at start-up.

#include "catalog/catalog.hpp"

#include <string>

namespace sagrin::cli {

inline constexpr auto AVAILABLE_COLLECTORS = catalog::CATALOG_NAMES;

inline constexpr const char* DEFAULT_REPORT_PATH = "reports/sagrin_report.md";

inline constexpr const char* OUT_OF_SCOPE_MESSAGE =
    "That's outside what sagrin can check. This tool only answers questions about this server's own "
    "processes, disk, services, logs, network, cron jobs, file permissions, login/auth activity, and "
    "Docker containers.";

struct FrontEnd {
    long long MAX_HISTORY = 5;
    long long MAX_QUESTION_LENGTH = 2000;
};

// Copies the settings the front end keeps; called once during start-up.
void fix_front_end_constants();
const FrontEnd& front_end();

bool starts_with(const std::string& text, const char* prefix);

}  // namespace sagrin::cli
