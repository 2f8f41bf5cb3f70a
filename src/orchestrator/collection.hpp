#pragma once
// The collection run: collectors run one after another, each timed and its outcome logged,
// the results redacted once and wrapped in the report envelope.

#include "common/json_text.hpp"
#include "orchestrator/routing.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sagrin::orchestrator {

// The collector names in the collector order.
extern const std::vector<std::string> COLLECTOR_NAMES;

using CollectFunction = json (*)();

// Collector name to its collect(), in the collector order.
using Registry = std::vector<std::pair<std::string, CollectFunction>>;

// The collectors linked into the orchestration, in the collector order.
const Registry& collector_registry();

using Router = std::function<RoutingDecision(const std::string& question)>;

// ISO-8601 UTC text, microseconds only when not zero, offset +00:00.
std::string format_collected_at(std::chrono::system_clock::time_point when);

// Runs one collector and logs its outcome; the envelope comes back as the collector made it.
// A name the registry does not hold throws std::invalid_argument.
json run_collector(const std::string& name, const Registry& registry);

// Name to redacted envelope; a repeated name runs again and keeps its first position.
json collect(const std::vector<std::string>& names, const Registry& registry);

json build_report(const std::string& question, const Router& route, const Registry& registry);
// Every collector of the registry, in its order, without routing.
json collect_all(const Registry& registry);

// The same with the real routing and collectors.
json build_report(const std::string& question);
json collect_all();

}  // namespace sagrin::orchestrator
