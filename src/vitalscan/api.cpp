#include "vitalscan/api.hpp"

#include "orchestrator/collection.hpp"
#include "vitalscan/rules.hpp"

namespace {

// Every call takes a fresh full sweep and reads the thresholds anew.
sagrin::vitalscan::CheckOutcome run_checks() {
    return sagrin::vitalscan::evaluate_sweep(sagrin::orchestrator::collect_all(), sagrin::config::settings());
}

}  // namespace

extern "C" const sagrin::vitalscan::VitalscanApi* sagrin_vitalscan_api() {
    static const sagrin::vitalscan::VitalscanApi api{&run_checks};
    return &api;
}
