/*
 * Builds the result of the processes collector. After the Linux gate it records the online
 * processor count, then runs the CPU, load, uptime and memory readings as named sections. It then
 * runs ps once and reduces that table to a process count, a zombie count and the five top records
 * by CPU and by memory. When ps throws, its failure is recorded under "processes", those four keys
 * are left out, and the other readings stay.
 */
#include "collectors/processes/processes.hpp"
#include "collectors/contract/api.hpp"
#include "collectors/contract/contract.hpp"
#include "common/command.hpp"

#include <exception>
#include <unistd.h>

namespace sagrin::collectors::processes {

namespace {

constexpr const char* NAME = "processes";

json cpu_count() {
    // sysconf gives -1 when the count is unavailable, so any value below 1 becomes null rather
    // than a misleading number.
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (count < 1) return nullptr;
    return count;
}

json records_to_json(const std::vector<ProcessRecord>& records) {
    json list = json::array();
    for (const auto& record : records) list.push_back(to_json(record));
    return list;
}

}  // namespace

std::vector<ProcessRecord> get_all_processes() {
    // -ww: unlimited width, so COLUMNS in the environment cannot cut the command lines.
    CommandResult result = run_command({"ps", "-ww", "-eo", "pid,comm,%cpu,%mem,rss,time,stat,args"}, 5);
    // The own pid goes in as text so that parse_ps_listing can drop this program's own ps line by
    // comparing strings.
    return parse_ps_listing(result.out, std::to_string(::getpid()));
}

json collect() {
    // When the gate yields a result, that result is returned in place of every reading.
    if (auto refused = linux_gate(NAME, "reads /proc")) return *refused;

    Sections sections(NAME);
    sections.data()["cpu_count"] = cpu_count();
    sections.run("cpu_percent", [] { return json(get_cpu_percent()); });
    sections.run("load_average", [] { return get_load_average(); });
    sections.run("uptime", [] { return get_uptime(); });
    sections.run("memory", [] { return get_memory(); });

    // The optional tells a failed ps apart from an empty table; an empty table still counts as
    // success and reports a process_count of 0.
    std::optional<std::vector<ProcessRecord>> table;
    try {
        table = get_all_processes();
    } catch (const std::exception& failure) {
        sections.failed("processes", failure.what());
    }
    if (table) {
        sections.succeeded();
        auto [by_cpu, by_memory] = get_top_processes(*table, 5);
        json& data = sections.data();
        data["process_count"] = table->size();
        data["zombie_count"] = get_zombie_count(*table);
        data["top_processes_by_cpu"] = records_to_json(by_cpu);
        data["top_processes_by_memory"] = records_to_json(by_memory);
    }
    return sections.finish();
}

}  // namespace sagrin::collectors::processes

SAGRIN_EXPORT_COLLECTOR(processes, sagrin::collectors::processes::collect)
