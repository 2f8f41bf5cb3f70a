// The four host-wide readings on the live /proc files; parsing is left to parse.cpp.

#include "collectors/processes/processes.hpp"
#include "common/files.hpp"
#include "common/interrupt.hpp"
#include "common/unicode.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace sagrin::collectors::processes {

namespace {

// /proc/stat grows with the number of processors; only its first line is wanted.
std::string read_first_line(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw FileError(path + ": " + std::strerror(errno));
    std::string line;
    std::getline(file, line);
    if (file.bad()) throw FileError(path + ": " + std::strerror(errno));
    if (!is_valid_utf8(line)) throw FileError(path + ": content is not valid UTF-8");
    return line;
}

}  // namespace

double get_cpu_percent(double sample_interval) {
    CpuTimes first = parse_cpu_times(read_first_line("/proc/stat"));
    sleep_interruptibly(sample_interval);
    CpuTimes second = parse_cpu_times(read_first_line("/proc/stat"));
    return cpu_percent_between(first, second);
}

json get_uptime() { return parse_uptime(read_text_file("/proc/uptime")); }

json get_load_average() { return parse_load_average(read_text_file("/proc/loadavg")); }

json get_memory() { return parse_memory(read_text_file("/proc/meminfo")); }

}  // namespace sagrin::collectors::processes
