#include "cli/frontend.hpp"
#include "cli/modes/modes.hpp"
#include "cli/output.hpp"
#include "cli/parts.hpp"
#include "opsledger/opsledger.hpp"
#include "ui/sections.hpp"
#include "ui/styles.hpp"

namespace sagrin::cli {

int run_diff() {
    std::optional<SweepParts> parts = load_sweep_parts();
    if (!parts) return 1;
    const orchestrator::OrchestratorApi* orchestration = &parts->orchestration;
    const llm::LlmApi* model = &parts->model;
    ui::status("collecting current system state...");
    json previous = orchestration->load_diff_baseline();
    json current = orchestration->collect_all();
    orchestration->save_diff_baseline(current);
    if (previous.is_null()) {
        print(ui::warn("No previous snapshot to compare against - this is the first --diff run. Baseline saved; "
                       "run --diff again later to see what changed."));
        opsledger::info("[diff] first run, baseline saved");
        return 0;
    }
    ui::status("comparing against last --diff snapshot...");
    std::string narration = model->answer_diff(previous, current);
    if (llm::is_failure_text(narration)) {
        opsledger::warning("[diff] LLM call failed");
        print(ui::err(shown(narration)));
        return 1;
    }
    opsledger::info("[diff] compared against previous baseline");
    print(ui::render_markdown(narration));
    return 0;
}

}  // namespace sagrin::cli
