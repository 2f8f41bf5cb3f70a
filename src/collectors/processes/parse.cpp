// Pure functions: the parsers of the /proc files and of the ps listing, and the values
// derived from the process table.

#include "collectors/processes/processes.hpp"
#include "common/numbers.hpp"
#include "common/text_forms.hpp"
#include "common/text_lines.hpp"
#include "common/unicode.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

namespace sagrin::collectors::processes {

namespace {

std::int64_t integer_field(std::string_view text, std::string_view what) {
    if (auto value = parse_integer(text)) return *value;
    throw std::runtime_error(std::string(what) + " is not an integer: " + quoted_form(text));
}

double decimal_field(std::string_view text, std::string_view what) {
    if (auto value = parse_decimal(text)) return *value;
    throw std::runtime_error(std::string(what) + " is not a number: " + quoted_form(text));
}

double megabytes(std::int64_t kilobytes) { return round_half_even(static_cast<double>(kilobytes) / 1024.0, 1); }

double percent_of(std::int64_t part, std::int64_t whole) {
    if (whole == 0) return 0.0;
    return round_half_even(static_cast<double>(part) / static_cast<double>(whole) * 100.0, 1);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The columns of one ps line, pointing into it.
struct PsColumns {
    std::string_view pid, comm, cpu, mem, rss, time, stat, args;
};

// The kernel keeps at most 15 bytes of a command name, so at most 8 words.
constexpr int MAX_COMM_WORDS = 8;

// The columns with the comm column taken as `comm_words` of the line's `words`, which hold at
// least the first MAX_COMM_WORDS + 6 words whole; nullopt when too few are left for the rest.
std::optional<PsColumns> ps_columns(std::string_view line, const std::vector<std::string_view>& words, int comm_words) {
    const auto w = static_cast<std::size_t>(comm_words);
    if (words.size() < w + 7) return std::nullopt;
    // Cut from the line itself so the blanks inside a comm stay as ps printed them.
    const char* comm_start = words[1].data();
    const std::string_view comm(comm_start, static_cast<std::size_t>(words[w].data() + words[w].size() - comm_start));
    const std::string_view args = line.substr(static_cast<std::size_t>(words[w + 6].data() - line.data()));
    return PsColumns{words[0], comm, words[w + 1], words[w + 2], words[w + 3], words[w + 4], words[w + 5], args};
}

// ps prints cputime as [DD-]HH:MM:SS.
bool looks_like_cpu_time(std::string_view text) {
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        if (!parse_integer(text.substr(0, dash))) return false;
        text.remove_prefix(dash + 1);
    }
    int groups = 0;
    for (;;) {
        std::size_t colon = text.find(':');
        std::string_view group = text.substr(0, colon);
        if (group.empty() || !std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        ++groups;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    return groups >= 2 && groups <= 3;
}

bool is_well_formed(const PsColumns& columns) {
    return parse_decimal(columns.cpu) && parse_decimal(columns.mem) && parse_integer(columns.rss) &&
           looks_like_cpu_time(columns.time);
}

ProcessRecord to_record(const PsColumns& columns) {
    const std::string owner = "ps line of process " + std::string(columns.pid) + ": ";
    ProcessRecord record;
    record.pid = columns.pid;
    record.command = columns.comm;
    record.command_line = columns.args;
    record.cpu_percent = decimal_field(columns.cpu, owner + "%cpu");
    record.mem_percent = decimal_field(columns.mem, owner + "%mem");
    record.mem_mb = megabytes(integer_field(columns.rss, owner + "rss"));
    record.cpu_time = columns.time;
    record.state = columns.stat;
    return record;
}

// Lines long enough to hold a process ("1 a 0 0 0 0 S x" is the shortest), so the table can
// be sized once and never moved while it grows, yet blank lines reserve nothing.
std::size_t possible_records(std::string_view text) {
    constexpr std::size_t SHORTEST_PS_LINE = 15;
    std::size_t count = 0;
    while (!text.empty()) {
        const std::size_t feed = std::min(text.find('\n'), text.size());
        if (feed >= SHORTEST_PS_LINE) ++count;
        text.remove_prefix(std::min(feed + 1, text.size()));
    }
    return count;
}

}  // namespace

CpuTimes parse_cpu_times(std::string_view first_line) {
    auto fields = split_white_space(first_line);
    if (!fields.empty()) fields.erase(fields.begin());
    std::vector<std::int64_t> numbers;
    for (const auto& field : fields) numbers.push_back(integer_field(field, "/proc/stat: CPU tick count"));
    if (numbers.size() < 5)
        throw std::runtime_error("/proc/stat: the first line holds " + std::to_string(numbers.size()) +
                                 " tick counts, fewer than five");
    CpuTimes times;
    times.idle = numbers[3] + numbers[4];
    for (std::int64_t n : numbers) times.total += n;
    return times;
}

double cpu_percent_between(const CpuTimes& first, const CpuTimes& second) {
    std::int64_t idle_delta = second.idle - first.idle;
    std::int64_t total_delta = second.total - first.total;
    if (total_delta == 0) return 0.0;
    return round_half_even((1.0 - static_cast<double>(idle_delta) / static_cast<double>(total_delta)) * 100.0, 1);
}

std::string format_duration(double seconds) {
    auto s = static_cast<std::int64_t>(std::trunc(seconds));
    std::int64_t days = floor_div(s, 86400);
    std::int64_t rest = s - days * 86400;
    std::int64_t hours = rest / 3600;
    rest %= 3600;
    std::int64_t minutes = rest / 60;
    std::vector<std::string> parts;
    if (days != 0) parts.push_back(std::to_string(days) + "d");
    if (hours != 0) parts.push_back(std::to_string(hours) + "h");
    if (minutes != 0 || parts.empty()) parts.push_back(std::to_string(minutes) + "m");
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " ") + part;
    return text;
}

json parse_uptime(std::string_view proc_uptime) {
    auto fields = split_white_space(proc_uptime);
    if (fields.empty()) throw std::runtime_error("/proc/uptime is empty");
    double seconds = decimal_field(fields[0], "/proc/uptime: seconds since boot");
    // Converting a double outside the range of int64 is undefined behaviour.
    if (!(std::fabs(std::trunc(seconds)) < 0x1p63))
        throw std::runtime_error("/proc/uptime: seconds since boot out of range: " + quoted_form(fields[0]));
    json record = json::object();
    record["uptime_seconds"] = static_cast<std::int64_t>(std::trunc(seconds));
    record["uptime_human"] = format_duration(seconds);
    return record;
}

json parse_load_average(std::string_view proc_loadavg) {
    auto fields = split_white_space(proc_loadavg);
    if (fields.size() < 3)
        throw std::runtime_error("/proc/loadavg holds " + std::to_string(fields.size()) + " fields, fewer than three");
    json record = json::object();
    record["1min"] = decimal_field(fields[0], "/proc/loadavg: 1-minute load");
    record["5min"] = decimal_field(fields[1], "/proc/loadavg: 5-minute load");
    record["15min"] = decimal_field(fields[2], "/proc/loadavg: 15-minute load");
    return record;
}

json parse_memory(std::string_view proc_meminfo) {
    std::map<std::string, std::int64_t, std::less<>> values;
    for (std::string_view line : file_lines(proc_meminfo)) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            throw std::runtime_error("/proc/meminfo: line without a colon: " + quoted_form(line));
        std::string key = strip_white_space(line.substr(0, colon));
        auto value_fields = split_white_space(line.substr(colon + 1));
        if (value_fields.empty()) throw std::runtime_error("/proc/meminfo: no value for " + quoted_form(key));
        values[key] = integer_field(value_fields[0], "/proc/meminfo: value of " + quoted_form(key));
    }
    auto kilobytes = [&values](std::string_view key) -> std::int64_t {
        auto found = values.find(key);
        return found == values.end() ? 0 : found->second;
    };
    std::int64_t total = kilobytes("MemTotal");
    std::int64_t available = kilobytes("MemAvailable");
    std::int64_t used = total - available;
    std::int64_t swap_total = kilobytes("SwapTotal");
    std::int64_t swap_used = swap_total - kilobytes("SwapFree");

    json record = json::object();
    record["total_mb"] = megabytes(total);
    record["used_mb"] = megabytes(used);
    record["available_mb"] = megabytes(available);
    record["percent_used"] = percent_of(used, total);
    record["swap_total_mb"] = megabytes(swap_total);
    record["swap_used_mb"] = megabytes(swap_used);
    record["swap_percent_used"] = percent_of(swap_used, swap_total);
    return record;
}

json to_json(const ProcessRecord& record) {
    json object = json::object();
    object["pid"] = record.pid;
    object["command"] = record.command;
    object["command_line"] = record.command_line;
    object["cpu_percent"] = record.cpu_percent;
    object["mem_percent"] = record.mem_percent;
    object["mem_mb"] = record.mem_mb;
    object["cpu_time"] = record.cpu_time;
    object["state"] = record.state;
    return object;
}

// A command name may hold blanks ("tmux: server"), which shifts every later column. When the
// line does not read as one-word comm followed by numbers and a cputime, the comm is widened
// word by word until it does; a line that reads no way is judged as a one-word comm.
std::optional<ProcessRecord> parse_ps_line(std::string_view line) {
    const std::vector<std::string_view> words = split_white_space_views(line, MAX_COMM_WORDS + 6);
    auto plain = ps_columns(line, words, 1);
    if (!plain) return std::nullopt;
    if (is_well_formed(*plain)) return to_record(*plain);
    for (int comm_words = 2; comm_words <= MAX_COMM_WORDS; ++comm_words) {
        auto wider = ps_columns(line, words, comm_words);
        if (!wider) break;
        if (is_well_formed(*wider)) return to_record(*wider);
    }
    return to_record(*plain);
}

// One pass over the captured text: each line is read where it lies and only the kept
// records copy their columns.
std::vector<ProcessRecord> parse_ps_listing(std::string_view output, std::string_view own_pid) {
    std::vector<ProcessRecord> records;
    std::string_view text = strip_white_space_view(output);
    const std::size_t header_end = text.find('\n');
    text.remove_prefix(header_end == std::string_view::npos ? text.size() : header_end + 1);
    records.reserve(possible_records(text));
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        const std::string_view line = text.substr(0, feed);
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        auto record = parse_ps_line(line);
        if (record && record->pid != own_pid && record->command != "ps") records.push_back(std::move(*record));
    }
    return records;
}

int get_zombie_count(const std::vector<ProcessRecord>& processes) {
    return static_cast<int>(std::count_if(processes.begin(), processes.end(),
                                          [](const ProcessRecord& p) { return p.state.starts_with("Z"); }));
}

std::pair<std::vector<ProcessRecord>, std::vector<ProcessRecord>> get_top_processes(
    const std::vector<ProcessRecord>& processes, std::size_t n) {
    // Only the first n places are sorted, and only they are copied; ties keep ps order.
    auto top_by = [&](double ProcessRecord::*value) {
        std::vector<std::size_t> order(processes.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        const std::size_t kept = std::min(n, order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                          [&](std::size_t a, std::size_t b) {
                              const double x = processes[a].*value, y = processes[b].*value;
                              return x != y ? x > y : a < b;
                          });
        std::vector<ProcessRecord> top;
        for (std::size_t i = 0; i < kept; ++i) top.push_back(processes[order[i]]);
        return top;
    };
    return {top_by(&ProcessRecord::cpu_percent), top_by(&ProcessRecord::mem_percent)};
}

}  // namespace sagrin::collectors::processes
