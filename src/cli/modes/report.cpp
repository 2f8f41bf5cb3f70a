#include "cli/frontend.hpp"
#include "cli/modes/modes.hpp"
#include "cli/output.hpp"
#include "cli/parts.hpp"
#include "common/files.hpp"
#include "common/sudo_identity.hpp"
#include "hostfacts/hostfacts.hpp"
#include "opsledger/opsledger.hpp"
#include "ui/safe_text.hpp"
#include "ui/styles.hpp"

#include <string>

namespace sagrin::cli {

namespace {

// Everything before the last "/", trailing slashes removed unless nothing else is left.
std::string directory_part(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    std::string dir = path.substr(0, slash + 1);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string folder_of(const std::string& path) {
    const std::string directory = directory_part(path);
    return directory.empty() ? "." : directory;
}

std::string file_name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The path is taken as typed: its missing folders are made, and a symbolic link on the way or
// at the file that root or the running user owns is followed (the link's target replaced whole,
// the link kept). Anyone else's link is refused at a folder and replaced at the file.
void write_report_file(const std::string& path, const std::string& content) {
    Folder folder = open_folder(folder_of(path), Missing::Create);
    replace_file_at(folder, file_name_of(path), content, path);
}

}  // namespace

std::string detail::report_title(std::string_view host_name, std::string_view collected_at) {
    return "# sagrin report - " + ui::one_line(host_name) + " - " + std::string(collected_at);
}

int run_report(const std::string& requested_path) {
    const std::string path = requested_path.empty() ? std::string(DEFAULT_REPORT_PATH) : requested_path;
    std::optional<SweepParts> parts = load_sweep_parts();
    if (!parts) return 1;
    const orchestrator::OrchestratorApi* orchestration = &parts->orchestration;
    const llm::LlmApi* model = &parts->model;
    // Under sudo a third account's file at the path must stop the run before anything runs.
    if (sudo_user()) check_place_to_save(folder_of(path), file_name_of(path), path);
    ui::status("collecting full system state...");
    opsledger::info("[report] running full sweep for saved report: %s", {path});
    json report = orchestration->collect_all();
    std::string body = model->generate_report(report);
    if (llm::is_failure_text(body)) {
        opsledger::warning("[report] generation failed");
        print(ui::err(shown(body)));
        return 1;
    }
    std::string collected_at = report.value("collected_at", std::string());
    write_report_file(path, detail::report_title(hostfacts::facts().HOSTNAME, collected_at) + "\n\n" + body + "\n");
    opsledger::info("[report] saved to %s", {path});
    print(ui::ok("Report saved to " + path));
    return 0;
}

}  // namespace sagrin::cli
