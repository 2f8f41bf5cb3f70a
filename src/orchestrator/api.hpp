#pragma once
// The orchestration as the program sees it: exported by libsagrin_orchestrator.so as
// extern "C" const sagrin::orchestrator::OrchestratorApi* sagrin_orchestrator_api().

#include "common/json_text.hpp"

#include <string>

namespace sagrin::orchestrator {

struct OrchestratorApi {
    json (*build_report)(const std::string& question);   // routed, collected, redacted
    json (*collect_all)();                                // full sweep, question null
    std::string (*save_report)(const json& report, const std::string& filename);  // returns the path
    std::string (*save_diff_baseline)(const json& report);
    json (*load_diff_baseline)();                         // null when there is none
    void (*check_report_place)(const std::string& filename);  // throws what saving it would refuse
};

}  // namespace sagrin::orchestrator
