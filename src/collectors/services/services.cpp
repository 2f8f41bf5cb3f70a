/*
 * Runs the two systemctl queries of the services collector and merges their tables. query runs a
 * command with a timeout, parses its output lines with the given parser, and throws when
 * failed_query_message reports a failure. table_or_error turns that throw into an empty table plus
 * an error recorded in Sections. collect fails only when both tables are empty; otherwise it
 * builds the data inside guarded_block.
 */
#include "collectors/services/services.hpp"

#include "collectors/contract/api.hpp"
#include "collectors/contract/contract.hpp"
#include "common/command.hpp"

#include <stdexcept>

namespace sagrin::collectors::services {

namespace {

constexpr const char* NAME = "services";

json query(const std::vector<std::string>& argv, double timeout_seconds,
           json (*parse)(const std::vector<std::string>&)) {
    const CommandResult result = run_command(argv, timeout_seconds);
    json table = parse(output_lines(result.out));
    // It throws only on a non-zero exit with an empty table, so a partly failing systemctl that
    // still lists units is kept.
    if (auto message = failed_query_message(argv, result.returncode, result.err, table)) throw std::runtime_error(*message);
    return table;
}

// The query's table, or an empty one with the failure's message recorded under `key`.
json table_or_error(Sections& queries, const char* key, json (*get)(double)) {
    try {
        // Every call uses QUERY_TIMEOUT_SECONDS, 10 seconds.
        return get(QUERY_TIMEOUT_SECONDS);
    } catch (const std::exception& failure) {
        queries.failed(key, failure.what());
        return json::object();
    }
}

}  // namespace

json get_enabled_states(double timeout_seconds) {
    return query({"systemctl", "list-unit-files", "--type=service", "--no-legend", "--plain"}, timeout_seconds,
                 &parse_enabled_states);
}

json get_active_states(double timeout_seconds) {
    return query({"systemctl", "list-units", "--type=service", "--all", "--no-legend", "--plain"}, timeout_seconds,
                 &parse_active_states);
}

json collect() {
    if (auto refused = linux_gate(NAME, "uses systemd/systemctl")) return *refused;

    // No query is counted as a success: the collector stands on whether either table lists a unit.
    Sections queries(NAME);
    const json enabled_states = table_or_error(queries, "enabled_states", &get_enabled_states);
    const json active_states = table_or_error(queries, "active_states", &get_active_states);

    if (enabled_states.empty() && active_states.empty()) {
        json failed = queries.finish();
        // When the finished envelope carries an empty error, a fixed message replaces it.
        if (failed["error"] == "") return failed_envelope(NAME, "no service data available");
        return failed;
    }
    return guarded_block(NAME, [&] {
        json data = build_service_data(enabled_states, active_states);
        // This is set only when one query failed while the other still yielded a table.
        if (!queries.errors().empty()) data["partial_errors"] = queries.errors();
        return data;
    });
}

}  // namespace sagrin::collectors::services

SAGRIN_EXPORT_COLLECTOR(services, sagrin::collectors::services::collect)
