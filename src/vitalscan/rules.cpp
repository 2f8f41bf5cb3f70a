#include "vitalscan/rules.hpp"

#include "common/json_objects.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace sagrin::vitalscan {

namespace {

using Rule = std::vector<std::string> (*)(const json&, const config::Settings&);

struct CollectorRule {
    std::string collector;
    Rule rule;
    // The collector's sections (as partial_errors names them) whose data the rule reads: the
    // failed units come from the loaded-unit listing alone, the error count from the recent
    // journal entries.
    std::vector<std::string> sections;
};

const std::vector<CollectorRule> RULES = {
    {"disk", &check_disk, {}},
    {"services", &check_services, {"active_states"}},
    {"processes", &check_load, {"load_average"}},
    {"logs", &check_logs, {"recent_issues"}},
};

std::runtime_error sweep_error(const std::string& what) { return std::runtime_error("health sweep: " + what); }

const json& required(const json& object, const char* key, const std::string& where) {
    if (!object.is_object()) throw sweep_error(where + " is not an object");
    auto found = object.find(key);
    if (found == object.end()) throw sweep_error(where + " has no '" + key + "'");
    return *found;
}

// The member of what must be an object, or null when it is absent.
json object_member_or_null(const json& object, const char* key, const std::string& where) {
    if (!object.is_object()) throw sweep_error(where + " is not an object");
    return member_or_null(object, key);
}

// Null, or an object, list or text without content.
bool is_null_or_empty(const json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

// An object member where a missing, null or empty one stands for an empty object.
json object_or_empty(const json& data, const char* key, const std::string& where) {
    json value = object_member_or_null(data, key, where);
    if (is_null_or_empty(value)) return json::object();
    if (!value.is_object()) throw sweep_error(where + " '" + key + "' is not an object");
    return value;
}

// A list member where a missing or null one stands for an empty list.
json list_or_empty(const json& data, const char* key, const std::string& where) {
    json value = object_member_or_null(data, key, where);
    if (value.is_null()) return json::array();
    if (!value.is_array()) throw sweep_error(where + " '" + key + "' is not a list");
    return value;
}

double number(const json& value, const std::string& what) {
    if (!value.is_number()) throw sweep_error(what + " is not a number: " + to_json_text(value));
    return value.get<double>();
}

std::string format_decimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return to_json_text(json(value));
}

// A value as the issue texts show it: a text as it is, a decimal in its shortest form that
// reads back the same, null as the text None.
std::string format_value(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "None";
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_float()) return format_decimal(value.get<double>());
    return to_json_text(value);
}

const json& data_of(const json& result, const std::string& name) {
    return required(result, "data", "envelope of " + name);
}

// One line for each of `sections` that the collector lists as failed, in the order given.
std::vector<std::string> failed_rule_sections(const json& result, const std::string& name,
                                              const std::vector<std::string>& sections) {
    std::vector<std::string> failures;
    // A collector none of whose sections a rule reads (disk) is judged without its partial_errors.
    if (sections.empty()) return failures;
    const json partial_errors = object_or_empty(data_of(result, name), "partial_errors", name + " data");
    for (const std::string& section : sections) {
        auto failed = partial_errors.find(section);
        if (failed == partial_errors.end()) continue;
        failures.push_back(name + " collector section " + section + " failed: " + format_value(*failed));
    }
    return failures;
}

}  // namespace

std::vector<std::string> check_disk(const json& result, const config::Settings& settings) {
    std::vector<std::string> issues;
    const json& data = data_of(result, "disk");
    for (const json& entry : list_or_empty(data, "filesystems", "disk data")) {
        json percent = object_member_or_null(entry, "percent_used", "filesystem entry");
        if (percent.is_null()) continue;
        if (number(percent, "percent_used") >= static_cast<double>(settings.CHECK_DISK_PERCENT)) {
            const json mount = object_member_or_null(entry, "mount", "filesystem entry");
            issues.push_back("disk " + format_value(mount) + " at " + format_value(percent) + "% used (threshold " +
                             std::to_string(settings.CHECK_DISK_PERCENT) + "%)");
        }
    }
    return issues;
}

std::vector<std::string> check_services(const json& result, const config::Settings&) {
    std::vector<std::string> issues;
    const json& data = data_of(result, "services");
    for (const json& entry : list_or_empty(data, "failed_services", "services data")) {
        issues.push_back("service " + format_value(required(entry, "name", "failed service entry")) + " is failed");
    }
    return issues;
}

std::vector<std::string> check_load(const json& result, const config::Settings& settings) {
    const json& data = data_of(result, "processes");
    const json load = member_or_null(object_or_empty(data, "load_average", "processes data"), "1min");
    const json cpu_count = object_member_or_null(data, "cpu_count", "processes data");
    if (load.is_null() || cpu_count.is_null()) return {};
    const double processors = number(cpu_count, "cpu_count");
    if (processors == 0) return {};

    const double multiplier = settings.CHECK_LOAD_MULTIPLIER;
    const double threshold = processors * multiplier;
    if (!(number(load, "1min load average") >= threshold)) return {};
    char threshold_text[64];
    std::snprintf(threshold_text, sizeof threshold_text, "%.1f", threshold);
    return {"1min load average " + format_value(load) + " exceeds " + threshold_text + " (" +
            format_decimal(multiplier) + "x " + format_value(cpu_count) + " cores)"};
}

std::vector<std::string> check_logs(const json& result, const config::Settings& settings) {
    const json& data = data_of(result, "logs");
    const json count = object_or_empty(data, "summary", "logs data").value("errors_or_worse", json(0));
    if (number(count, "errors_or_worse") < static_cast<double>(settings.CHECK_ERROR_THRESHOLD)) return {};
    return {format_value(count) + " error-or-worse log entries in the recent sample (threshold " +
            std::to_string(settings.CHECK_ERROR_THRESHOLD) + ")"};
}

CheckOutcome evaluate_sweep(const json& sweep, const config::Settings& settings) {
    CheckOutcome outcome;
    const json& results = required(sweep, "results", "the sweep");
    if (!results.is_object()) throw sweep_error("the sweep's results are not an object");
    for (const auto& [name, envelope] : results.items()) {
        if (required(envelope, "ok", "envelope of " + name) != true) {
            const json error = object_member_or_null(envelope, "error", "envelope of " + name);
            outcome.collector_errors.push_back(name + " collector failed: " + format_value(error));
            continue;
        }
        for (const CollectorRule& entry : RULES) {
            if (entry.collector != name) continue;
            std::vector<std::string> failures = failed_rule_sections(envelope, name, entry.sections);
            // As for a failed collector, the rule is not run: it would read the missing data as nothing wrong.
            if (!failures.empty()) {
                for (std::string& failure : failures) outcome.collector_errors.push_back(std::move(failure));
                continue;
            }
            for (std::string& issue : entry.rule(envelope, settings)) outcome.issues.push_back(std::move(issue));
        }
    }
    outcome.ok = outcome.issues.empty() && outcome.collector_errors.empty();
    return outcome;
}

}  // namespace sagrin::vitalscan
