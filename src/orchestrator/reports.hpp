#pragma once
// The saved report envelopes under reports/: the latest question's and the diff baseline.

#include "common/json_text.hpp"

#include <cstddef>
#include <string>

namespace sagrin::orchestrator {

inline constexpr const char* REPORTS_DIR = "reports";
inline constexpr const char* SYSTEM_REPORT_FILE = "system_report.json";
inline constexpr const char* DIFF_BASELINE_FILE = "diff_baseline.json";

// The largest baseline saved and read back: far above the sweep of any real host, which may
// well pass the 16 MiB allowed to files from outside.
inline constexpr std::size_t MAX_BASELINE_BYTES = std::size_t{256} << 20;

// Writes `report` in the JSON text form to reports/<filename> and returns that relative
// path. The file is replaced whole (see replace_file_at): it holds either its old text or
// the whole new one; a new file is owner-only (0600). A symbolic link at reports/ or at the
// file is followed when root or the running user owns it and it has one name; any other is
// refused at reports/ and replaced at the file. Under sudo, from the first folder the invoking
// user may write, the save uses their own rights, so what it makes there is theirs and what they
// may not replace stays; another account's folder is refused (see open_folder). A baseline
// larger than MAX_BASELINE_BYTES is not saved, so the earlier one stays. Throws FileError.
std::string save_report(const json& report, const std::string& filename = SYSTEM_REPORT_FILE);

std::string save_diff_baseline(const json& report);

// Throws, before any work, what saving reports/<filename> would refuse (check_place_to_save):
// another account's link at reports/, and under sudo another account's folder or entry there, or
// what the rights that will save may not do ("cannot write reports/<filename>: ...").
void check_report_place(const std::string& filename);

// The saved baseline; null when nothing exists at its path (a dangling link, a path that
// cannot be searched) or the file holds only null. It is read only through links root or the
// running user owns, and only when root, the running user or the user who ran sudo owns the
// file and others may not write it (Trust::Data): any other baseline decides nothing, is
// logged as a warning and counts as none, and the next save replaces it. A file that cannot be
// read, is not a regular file, is larger than MAX_BASELINE_BYTES or is not exactly one JSON
// value throws FileError naming reports/diff_baseline.json; and what the save would refuse as
// well throws before the sweep is taken: another account's link at reports/, and under sudo
// reports/, or the folder it would be made in, when neither root nor the sudo user owns it.
json load_diff_baseline();

namespace detail {

// save_report with the size the saved text may have.
std::string save_report_within(const json& report, const std::string& filename, std::size_t max_bytes);

}  // namespace detail

}  // namespace sagrin::orchestrator
