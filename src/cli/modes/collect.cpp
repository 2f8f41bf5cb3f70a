#include "cli/frontend.hpp"
#include "cli/modes/modes.hpp"
#include "cli/output.hpp"
#include "collectors/contract/api.hpp"
#include "ui/styles.hpp"

namespace sagrin::cli {

int run_list() {
    print(ui::bold("Available collectors:"));
    for (const char* name : AVAILABLE_COLLECTORS) print(std::string("  - ") + name);
    return 0;
}

// Prints the envelope exactly as the collector returned it: no redaction, since the
// operator asked for this one collector's raw result.
int run_collect(const std::string& name) {
    const collectors::CollectorApi& collector = collectors::load_collector(name);
    print(to_json_text(collector.collect()));
    return 0;
}

}  // namespace sagrin::cli
