#include "orchestrator/reports.hpp"

#include "common/files.hpp"
#include "opsledger/opsledger.hpp"

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

namespace sagrin::orchestrator {

namespace {

std::string path_of(const std::string& filename) { return std::string(REPORTS_DIR) + "/" + filename; }

}  // namespace

std::string save_report(const json& report, const std::string& filename) {
    // Only the baseline is read back.
    const std::size_t max_bytes =
        filename == DIFF_BASELINE_FILE ? MAX_BASELINE_BYTES : std::numeric_limits<std::size_t>::max();
    return detail::save_report_within(report, filename, max_bytes);
}

std::string save_diff_baseline(const json& report) { return save_report(report, DIFF_BASELINE_FILE); }

void check_report_place(const std::string& filename) { check_place_to_save(REPORTS_DIR, filename, path_of(filename)); }

json load_diff_baseline() {
    const std::string path = path_of(DIFF_BASELINE_FILE);
    // What the save would refuse (another account's link at reports/, under sudo another
    // account's folder or baseline) ends the run before the sweep.
    Folder folder = check_place_to_save(REPORTS_DIR, DIFF_BASELINE_FILE, path);
    if (!folder) return nullptr;
    std::optional<std::string> text;
    try {
        text = read_trusted_file_if_present(folder, DIFF_BASELINE_FILE, path, Trust::Data, MAX_BASELINE_BYTES);
    } catch (const FileError& failure) {
        if (failure.is_refusal()) {
            // It would decide what --diff reports, or hand the model a file it leads to; the
            // save replaces it.
            const std::string why = failure.what();
            opsledger::warning("[diff] baseline not read: %s", {why.starts_with(path) ? why : path + ": " + why});
            return nullptr;
        }
        // Links are followed; whatever cannot be reached (a link loop, a link into a folder
        // that may not be searched) counts as no baseline.
        struct stat info {};
        if (::fstatat(folder.get(), DIFF_BASELINE_FILE, &info, 0) != 0) return nullptr;
        // Another account's baseline the acting rights may not read (root's, under sudo) says whose it is.
        if (failure.error_number() == EACCES) {
            const Refused why = denial_of_entry(EACCES, folder.get(), folder.actor(), DIFF_BASELINE_FILE, path);
            throw FileError(path + ": " + why.text(path), EACCES, why);
        }
        throw;
    }
    if (!text) return nullptr;
    try {
        return parse_json_text(*text);
    } catch (const JsonTextError& failure) {
        throw FileError(path + ": " + failure.what());
    }
}

namespace detail {

std::string save_report_within(const json& report, const std::string& filename, std::size_t max_bytes) {
    const std::string text = to_json_text(report);
    const std::string path = path_of(filename);
    // The next --diff must read back what this one saves: rather keep the earlier baseline.
    if (text.size() > max_bytes)
        throw FileError("cannot write " + path + ": the sweep is larger than " + size_text(max_bytes) +
                        ", more than --diff reads back; any earlier baseline is kept");
    Folder folder = open_folder(REPORTS_DIR, Missing::Create);
    replace_file_at(folder, filename, text, path);
    return path;
}

}  // namespace detail

}  // namespace sagrin::orchestrator
