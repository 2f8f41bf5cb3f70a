#include "orchestrator/reports.hpp"

#include "common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace sagrin::orchestrator {

namespace {

std::string path_of(const std::string& filename) { return std::string(REPORTS_DIR) + "/" + filename; }

}  // namespace

std::string save_report(const json& report, const std::string& filename) {
    const std::string text = to_json_text(report);
    const std::string path = path_of(filename);
    FileDescriptor folder = open_own_folder(REPORTS_DIR, Missing::Create);
    replace_file_at(folder.get(), filename, text, path);
    return path;
}

std::string save_diff_baseline(const json& report) { return save_report(report, DIFF_BASELINE_FILE); }

json load_diff_baseline() {
    const std::string path = path_of(DIFF_BASELINE_FILE);
    FileDescriptor folder = open_own_folder(REPORTS_DIR, Missing::Absent);
    if (!folder) return nullptr;
    std::optional<std::string> text;
    try {
        text = read_text_file_if_present(folder.get(), DIFF_BASELINE_FILE, path);
    } catch (const FileError&) {
        // Links are followed; whatever cannot be reached (a link loop, a link into a folder
        // that may not be searched) counts as no baseline.
        struct stat info {};
        if (::fstatat(folder.get(), DIFF_BASELINE_FILE, &info, 0) != 0) return nullptr;
        throw;
    }
    if (!text) return nullptr;
    return parse_json_text(*text);
}

}  // namespace sagrin::orchestrator
