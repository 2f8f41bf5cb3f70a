// The four host-wide readings on the live /proc files; parsing is left to parse.cpp.

#include "collectors/processes/processes.hpp"
#include "common/files.hpp"
#include "common/interrupt.hpp"

#include <string>

namespace sagrin::collectors::processes {

namespace {

// Only the first line of /proc/stat, the total over all processors, is wanted.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

double get_cpu_percent(double sample_interval) {
    CpuTimes first = parse_cpu_times(first_line(read_text_file("/proc/stat")));
    sleep_interruptibly(sample_interval);
    CpuTimes second = parse_cpu_times(first_line(read_text_file("/proc/stat")));
    return cpu_percent_between(first, second);
}

json get_uptime() { return parse_uptime(read_text_file("/proc/uptime")); }

json get_load_average() { return parse_load_average(read_text_file("/proc/loadavg")); }

json get_memory() { return parse_memory(read_text_file("/proc/meminfo")); }

}  // namespace sagrin::collectors::processes
