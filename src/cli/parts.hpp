#pragma once
// The parts a mode opens the first time it needs them. A part that cannot be opened is a
// sagrin::LoadError carrying the dynamic loader's message.

#include "collectors/contract/api.hpp"
#include "llm/api.hpp"
#include "orchestrator/api.hpp"
#include "vitalscan/api.hpp"

#include <string>

namespace sagrin::cli {

const llm::LlmApi& load_llm();
const orchestrator::OrchestratorApi& load_orchestrator();
const vitalscan::VitalscanApi& load_vitalscan();
const collectors::CollectorApi& load_collector(const std::string& name);

// "(missing dependency: <message> - ...install instruction...)"
std::string missing_dependency_text(const std::string& message);

}  // namespace sagrin::cli
