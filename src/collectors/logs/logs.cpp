/*
 * Runs journalctl twice, once for the newest warning-or-worse entries and once for the boot list,
 * and files both under the logs collector's sections. The recent-issues query is caught as a
 * whole. A failure to run journalctl, or a line that is not an object, is recorded under
 * "recent_issues" and does not stop the collector. The boot list is still attempted afterwards
 * through the sections runner.
 */
#include "collectors/logs/logs.hpp"

#include "collectors/contract/api.hpp"
#include "collectors/contract/contract.hpp"
#include "common/command.hpp"

#include <exception>
#include <string>

namespace sagrin::collectors::logs {

namespace {
constexpr const char* NAME = "logs";
}

RecentIssues get_recent_issues(int n, double timeout_seconds) {
    const CommandResult result =
        run_command({"journalctl", "-p", "warning", "-n", std::to_string(n), "-o", "json", "--no-pager"}, timeout_seconds);
    json entries = parse_journal_entries(result.out);
    json note = recent_issues_note(entries, result.returncode);
    return {std::move(entries), std::move(note)};
}

json get_boot_history(double timeout_seconds) {
    return parse_boot_list(run_command({"journalctl", "--list-boots", "--no-pager"}, timeout_seconds).out);
}

json collect() {
    // When the gate yields a result, that result is returned as it is and no command runs.
    if (auto refused = linux_gate(NAME, "uses systemd/journalctl")) return *refused;

    Sections sections(NAME);
    try {
        RecentIssues issues = get_recent_issues();
        json summary = summarize_entries(issues.entries);
        json& data = sections.data();
        data["summary"] = std::move(summary);
        data["entries"] = std::move(issues.entries);
        // A note exists only when the query built no entry and journalctl exited non-zero.
        if (!issues.note.is_null()) data["note"] = std::move(issues.note);
        sections.succeeded();
    } catch (const std::exception& failure) {
        sections.failed("recent_issues", failure.what());
    }
    sections.run("boot_history", [] { return get_boot_history(); });
    return sections.finish();
}

}  // namespace sagrin::collectors::logs

SAGRIN_EXPORT_COLLECTOR(logs, sagrin::collectors::logs::collect)
