#pragma once
// The processes collector: processor count, CPU, load, uptime and memory readings from /proc,
// and the process table of ps reduced to counts and the top consumers.

#include "common/json_text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sagrin::collectors::processes {

json collect();

// --- readings of /proc (the text of each file is a parameter, so fixtures can feed it) ---

struct CpuTimes {
    std::int64_t idle = 0;   // idle + iowait ticks
    std::int64_t total = 0;  // all ticks
};

// The first line of /proc/stat.
CpuTimes parse_cpu_times(std::string_view first_line);
// Share of non-idle time between two samples, in percent, 1 decimal; 0.0 when no tick passed.
double cpu_percent_between(const CpuTimes& first, const CpuTimes& second);

// "1d 1h 1m"; leftover seconds are dropped, "0m" when nothing else shows.
std::string format_duration(double seconds);

json parse_uptime(std::string_view proc_uptime);
json parse_load_average(std::string_view proc_loadavg);
json parse_memory(std::string_view proc_meminfo);

// The readings themselves, on the live /proc files.
double get_cpu_percent(double sample_interval = 0.5);
json get_uptime();
json get_load_average();
json get_memory();

// --- the process table ---

struct ProcessRecord {
    std::string pid;
    std::string command;
    std::string command_line;
    double cpu_percent = 0.0;
    double mem_percent = 0.0;
    double mem_mb = 0.0;
    std::string cpu_time;
    std::string state;
};

json to_json(const ProcessRecord& record);

// One line of `ps -eo pid,comm,%cpu,%mem,rss,time,stat,args`; nullopt when it holds fewer
// than 8 fields. Throws std::runtime_error when %cpu, %mem or rss do not convert.
std::optional<ProcessRecord> parse_ps_line(std::string_view line);

// The whole output of ps: header dropped, unusable lines skipped, this program's own
// process (`own_pid`) and every "ps" left out, in ps order.
std::vector<ProcessRecord> parse_ps_listing(std::string_view output, std::string_view own_pid);

// Runs ps (5 s) and parses its standard output.
std::vector<ProcessRecord> get_all_processes();

int get_zombie_count(const std::vector<ProcessRecord>& processes);

// (top by %cpu, top by %mem), each stable, highest first, at most n records.
std::pair<std::vector<ProcessRecord>, std::vector<ProcessRecord>> get_top_processes(
    const std::vector<ProcessRecord>& processes, std::size_t n = 5);

}  // namespace sagrin::collectors::processes
