/*
 * Publishes the orchestration through one C-linkage entry point that returns a table of function
 * pointers. The three wrappers forward to the overloads that use the real router and collectors.
 */
#include "orchestrator/api.hpp"

#include "orchestrator/collection.hpp"
#include "orchestrator/reports.hpp"

namespace {

sagrin::json build_report(const std::string& question) { return sagrin::orchestrator::build_report(question); }
sagrin::json collect_all() { return sagrin::orchestrator::collect_all(); }
std::string save_report(const sagrin::json& report, const std::string& filename) {
    return sagrin::orchestrator::save_report(report, filename);
}

}  // namespace

extern "C" const sagrin::orchestrator::OrchestratorApi* sagrin_orchestrator_api() {
    // This is a function-local static, so it is built on the first call and every caller gets the
    // same address. Its slots follow the field order of OrchestratorApi.
    static const sagrin::orchestrator::OrchestratorApi api{
        &build_report,
        &collect_all,
        &save_report,
        &sagrin::orchestrator::save_diff_baseline,
        &sagrin::orchestrator::load_diff_baseline,
        &sagrin::orchestrator::check_report_place,
    };
    return &api;
}
