#include "cli/modes/modes.hpp"
#include "cli/output.hpp"
#include "cli/parts.hpp"
#include "opsledger/opsledger.hpp"
#include "ui/box.hpp"
#include "ui/styles.hpp"

namespace sagrin::cli {

int run_check() {
    const vitalscan::VitalscanApi& sweep = load_vitalscan();
    ui::status("running health checks...");
    opsledger::info("[check] running health sweep");
    vitalscan::CheckOutcome outcome = sweep.run_checks();
    if (outcome.ok) {
        print(ui::box("Health check", {"- All checks passed."}));
        opsledger::info("[check] all checks passed");
        return 0;
    }
    std::vector<std::string> lines;
    std::vector<std::string> findings;
    for (const auto& issue : outcome.issues) findings.push_back(issue);
    for (const auto& error : outcome.collector_errors) findings.push_back(error);
    for (const auto& finding : findings) lines.push_back("- " + finding);
    print(ui::box("Health check - issues found", lines));
    opsledger::warning("[check] issues found: %s", {findings});
    return 1;
}

}  // namespace sagrin::cli
