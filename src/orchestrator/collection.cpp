/*
 * Runs named collectors one after another through a name-to-function registry, times each one and
 * logs its outcome with the logged values redacted. It then redacts the whole name-to-envelope map
 * once and wraps it with the question, a UTC timestamp, the names run and the out-of-scope flag.
 * build_report lets a router choose the names and collects nothing when the question is out of
 * scope. collect_all takes every registry entry without routing.
 */
#include "orchestrator/collection.hpp"

#include "catalog/catalog.hpp"
#include "opsledger/opsledger.hpp"
#include "redact/redact.hpp"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace sagrin::orchestrator {

// A copy of the catalog names, in catalog order.
const std::vector<std::string> COLLECTOR_NAMES(catalog::CATALOG_NAMES.begin(), catalog::CATALOG_NAMES.end());

namespace {

// What a "%s" placeholder shows for a value of an envelope: a text as it is, null as the text None.
opsledger::LogArg log_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return nullptr;
    // Numbers, booleans, objects and arrays are shown as their JSON text.
    return to_json_text(value);
}

// Each member becomes a key/text pair so that %s prints it in mapping form; strings lose their
// quotes and other values appear as JSON text.
opsledger::LogArg log_mapping(const json& mapping) {
    opsledger::LogArg::Mapping entries;
    for (const auto& [key, value] : mapping.items()) {
        entries.emplace_back(key, value.is_string() ? value.get<std::string>() : to_json_text(value));
    }
    return entries;
}

bool envelope_ok(const json& envelope) {
    auto ok = envelope.find("ok");
    // A missing "ok", false, or any non-boolean value such as 1 or "true" counts as failure.
    return ok != envelope.end() && *ok == true;
}

const json* partial_errors_of(const json& envelope) {
    auto data = envelope.find("data");
    if (data == envelope.end() || !data->is_object()) return nullptr;
    auto errors = data->find("partial_errors");
    // Returns null when "data" or "partial_errors" is missing or not an object, or when
    // partial_errors is empty, so an empty map is logged as a plain success.
    if (errors == data->end() || !errors->is_object() || errors->empty()) return nullptr;
    return &*errors;
}

// A linear search in which the first entry with the name wins.
CollectFunction registry_entry(const std::string& name, const Registry& registry) {
    for (const auto& [registered, collect_function] : registry) {
        if (registered == name) return collect_function;
    }
    throw std::invalid_argument("no collector named " + name);
}

json report_envelope(json question, const std::string& collected_at, const std::vector<std::string>& names,
                     bool out_of_scope, json results) {
    json report = json::object();
    report["question"] = std::move(question);
    report["collected_at"] = collected_at;
    report["collectors_run"] = names;
    report["out_of_scope"] = out_of_scope;
    report["results"] = std::move(results);
    return report;
}

}  // namespace

std::string format_collected_at(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor rounds down rather than toward zero, so the microsecond remainder is never negative,
    // even before the epoch.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto micros = duration_cast<microseconds>(when - seconds).count();
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    // strftime writes 19 characters for this format, which leaves room in 64 for ".uuuuuu" and
    // "+00:00". A time 0.25 s past a second gets ".250000" appended; an exact second gets nothing.
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    if (micros != 0) {
        length += std::snprintf(text + length, sizeof text - length, ".%06lld", static_cast<long long>(micros));
    }
    std::snprintf(text + length, sizeof text - length, "+00:00");
    return text;
}

json run_collector(const std::string& name, const Registry& registry) {
    // The lookup comes before the timer, so an unknown name throws before anything runs or is
    // logged.
    CollectFunction collect_function = registry_entry(name, registry);
    const auto started = std::chrono::steady_clock::now();
    json result = collect_function();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (!envelope_ok(result)) {
        // A non-object result has no error member, and null is logged as None.
        json error = result.is_object() ? result.value("error", json(nullptr)) : json(nullptr);
        // Only the logged copy is redacted here; the returned envelope is redacted later by
        // collect.
        opsledger::error("%s collector failed (%.2fs): %s", {name, elapsed, log_text(redact::redact_value(error))});
    } else if (const json* partial_errors = partial_errors_of(result)) {
        opsledger::warning("%s collector partial failure (%.2fs): %s",
                           {name, elapsed, log_mapping(redact::redact_value(*partial_errors))});
    } else {
        opsledger::info("%s collector ok (%.2fs)", {name, elapsed});
    }
    return result;
}

json collect(const std::vector<std::string>& names, const Registry& registry) {
    json results = json::object();
    for (const std::string& name : names) results[name] = run_collector(name, registry);
    // One redaction pass over the whole map covers every collector's envelope.
    return redact::redact_value(std::move(results));
}

json build_report(const std::string& question, const Router& route, const Registry& registry) {
    RoutingDecision decision = route(question);
    // An out-of-scope decision keeps its names in collectors_run but runs nothing.
    json results = decision.out_of_scope ? json::object() : collect(decision.names, registry);
    // The timestamp is taken after collecting here, whereas collect_all takes it before the sweep.
    const std::string collected_at = format_collected_at(std::chrono::system_clock::now());
    return report_envelope(question, collected_at, decision.names, decision.out_of_scope, std::move(results));
}

json collect_all(const Registry& registry) {
    const std::string collected_at = format_collected_at(std::chrono::system_clock::now());
    std::vector<std::string> names;
    for (const auto& entry : registry) names.push_back(entry.first);
    json results = collect(names, registry);
    // A null question marks a full sweep.
    return report_envelope(nullptr, collected_at, names, false, std::move(results));
}

}  // namespace sagrin::orchestrator
