#pragma once
// The parts a mode opens the first time it needs them. A part that cannot be opened is a
// sagrin::LoadError carrying the dynamic loader's message.

#include "llm/api.hpp"
#include "orchestrator/api.hpp"
#include "vitalscan/api.hpp"

#include <optional>
#include <string>

namespace sagrin::cli {

// The model client; the first load also says on standard error why .env was not loaded, if it was not.
const llm::LlmApi& load_llm();
const orchestrator::OrchestratorApi& load_orchestrator();
const vitalscan::VitalscanApi& load_vitalscan();

// "(missing dependency: <message> - ...install instruction...)"
std::string missing_dependency_text(const std::string& message);

// The model client and the orchestration, as the sweep modes open them: when either cannot
// be opened, the missing-dependency text is printed as an error and nothing is returned.
struct SweepParts {
    const llm::LlmApi& model;
    const orchestrator::OrchestratorApi& orchestration;
};
std::optional<SweepParts> load_sweep_parts();

}  // namespace sagrin::cli
