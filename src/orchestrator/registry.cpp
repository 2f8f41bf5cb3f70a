/*
 * Binds the orchestration's no-argument entry points to the real router and collectors. The
 * registry is built once from the catalog, with one loaded collector per catalog entry, in catalog
 * order.
 */
#include "orchestrator/collection.hpp"

#include "catalog/catalog.hpp"
#include "collectors/contract/api.hpp"

namespace sagrin::orchestrator {

const Registry& collector_registry() {
    // The orchestration links every collector library, so opening one only finds it.
    static const Registry COLLECTORS = [] {
        Registry registry;
        for (const catalog::CatalogEntry& entry : catalog::CATALOG) {
            const std::string name(entry.name);
            registry.emplace_back(name, collectors::load_collector(name).collect);
        }
        return registry;
    }();
    return COLLECTORS;
}

json build_report(const std::string& question) {
    return build_report(question, [](const std::string& q) { return route_question(q); }, collector_registry());
}

json collect_all() { return collect_all(collector_registry()); }

}  // namespace sagrin::orchestrator
