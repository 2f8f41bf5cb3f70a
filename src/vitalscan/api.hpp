#pragma once
// The health sweep as the program sees it: exported by libsagrin_vitalscan.so as
// extern "C" const sagrin::vitalscan::VitalscanApi* sagrin_vitalscan_api().

#include <string>
#include <vector>

namespace sagrin::vitalscan {

struct CheckOutcome {
    bool ok = true;
    std::vector<std::string> issues;
    std::vector<std::string> collector_errors;
};

struct VitalscanApi {
    CheckOutcome (*run_checks)();
};

}  // namespace sagrin::vitalscan
