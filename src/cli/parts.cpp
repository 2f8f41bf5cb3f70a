/*
 * Opens the model, orchestrator and vitalscan libraries through load_api, and bundles the first
 * two for the sweep modes. load_sweep_parts turns a LoadError into a printed missing-dependency
 * error and an empty result, so callers only test for presence.
 */
#include "cli/parts.hpp"
#include "cli/output.hpp"
#include "common/loader.hpp"
#include "common/standard_descriptors.hpp"
#include "ui/styles.hpp"

#include <unistd.h>

namespace sagrin::cli {

const llm::LlmApi& load_llm() {
    const auto& model = load_api<llm::LlmApi>("sagrin_llm", "sagrin_llm_api");
    // The static flag makes the .env notice appear at most once per process, however many times
    // load_llm is called.
    static bool told = false;
    if (!told) {
        told = true;
        if (const std::string why = model.dotenv_notice(); !why.empty())
            write_standard(STDERR_FILENO, ui::warn("sagrin: .env not loaded: " + shown(why)) + "\n");
    }
    return model;
}

const orchestrator::OrchestratorApi& load_orchestrator() {
    return load_api<orchestrator::OrchestratorApi>("sagrin_orchestrator", "sagrin_orchestrator_api");
}

const vitalscan::VitalscanApi& load_vitalscan() {
    return load_api<vitalscan::VitalscanApi>("sagrin_vitalscan", "sagrin_vitalscan_api");
}

std::string missing_dependency_text(const std::string& message) {
    return "(missing dependency: " + message +
           " - reinstall sagrin's requirements and libraries with `bash scripts/setup.sh` from the source folder)";
}

std::optional<SweepParts> load_sweep_parts() {
    try {
        const llm::LlmApi& model = load_llm();
        // The model is loaded first, so its .env notice is already on standard error if the
        // orchestrator then fails to load.
        return SweepParts{model, load_orchestrator()};
    } catch (const LoadError& failure) {
        print(ui::err(missing_dependency_text(failure.what())));
        return std::nullopt;
    }
}

}  // namespace sagrin::cli
