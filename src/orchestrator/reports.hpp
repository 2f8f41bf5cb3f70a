#pragma once
// The saved report envelopes under reports/: the latest question's and the diff baseline.

#include "common/json_text.hpp"

#include <string>

namespace sagrin::orchestrator {

inline constexpr const char* REPORTS_DIR = "reports";
inline constexpr const char* SYSTEM_REPORT_FILE = "system_report.json";
inline constexpr const char* DIFF_BASELINE_FILE = "diff_baseline.json";

// Writes `report` in the JSON text form to reports/<filename> and returns that relative
// path. The file is replaced whole (see replace_file_at): it holds either its old text or
// the whole new one, and a link standing there is replaced rather than written through.
// A link standing at reports/ itself is refused. Throws FileError.
std::string save_report(const json& report, const std::string& filename = SYSTEM_REPORT_FILE);

std::string save_diff_baseline(const json& report);

// The saved baseline; null when nothing exists at its path or the file holds only null.
// A file that cannot be read, is not a regular file or is not exactly one JSON value
// throws, and so does a link at reports/.
json load_diff_baseline();

}  // namespace sagrin::orchestrator
