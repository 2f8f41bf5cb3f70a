/*
 * Turns the JSON-lines output of `docker ps` and `docker stats` into records. json_lines turns
 * each output line into a JSON object and throws on any other JSON value. parse_containers keeps
 * five fields of each container, and parse_stats keeps three usage fields under the container's
 * name. build_docker_data then joins each container to its sample by name and counts the running
 * ones.
 */
#include "collectors/docker/docker.hpp"
#include "common/json_objects.hpp"

#include <stdexcept>
#include <vector>

namespace sagrin::collectors::docker {
namespace {

// With --format '{{json .}}' Docker prints one object per line; lines that are not JSON
// (warnings, blank lines) are passed over.
std::vector<json> json_lines(std::string_view output) {
    std::vector<json> objects;
    for (JsonLine& line : read_json_lines(output)) {
        // An array, number or string on a line throws with its type name and the line text,
        // instead of being passed over like non-JSON text.
        if (!line.value.is_object()) {
            throw std::runtime_error(std::string("docker printed a JSON ") + line.value.type_name() +
                                     " where a JSON object was expected: " + std::string(line.text));
        }
        objects.push_back(std::move(line.value));
    }
    return objects;
}

}  // namespace

json parse_containers(std::string_view ps_output) {
    json records = json::array();
    for (const json& line : json_lines(ps_output)) {
        // Each of the five keys is always present, filled by member_or_null whatever the line
        // holds.
        records.push_back({{"name", member_or_null(line, "Names")},
                           {"image", member_or_null(line, "Image")},
                           {"status", member_or_null(line, "Status")},
                           {"state", member_or_null(line, "State")},
                           {"ports", member_or_null(line, "Ports")}});
    }
    return records;
}

// Docker names containers with texts; an entry under an empty name could never be matched.
json parse_stats(std::string_view stats_output) {
    ObjectBuilder stats;
    for (const json& line : json_lines(stats_output)) {
        json name = member_or_null(line, "Name");
        // A name that is missing, not a string or empty is skipped, so such a sample is never
        // joined to any container.
        if (!name.is_string() || name.get_ref<const std::string&>().empty()) continue;
        stats.set(name.get<std::string>(), {{"cpu_percent", member_or_null(line, "CPUPerc")},
                                            {"mem_usage", member_or_null(line, "MemUsage")},
                                            {"mem_percent", member_or_null(line, "MemPerc")}});
    }
    return stats.take();
}

json build_docker_data(json containers, const json& stats) {
    const ObjectIndex stats_by_name(stats);
    int running = 0;
    for (json& container : containers) {
        const json& name = container["name"];
        // A container whose name is not a string gets a null stats value, as does one with no
        // sample under its name.
        const json* sample = name.is_string() ? stats_by_name.find(name.get_ref<const std::string&>()) : nullptr;
        container["stats"] = sample ? *sample : json(nullptr);
        // Only an exact "running" state counts; a null or other value does not.
        if (container["state"] == "running") ++running;
    }
    // total counts every container record, running and stopped alike.
    json summary = {{"total", containers.size()}, {"running", running}};
    return {{"summary", summary}, {"containers", containers}};
}

}  // namespace sagrin::collectors::docker
