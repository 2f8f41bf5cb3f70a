#include "collectors/cron/cron.hpp"

#include "common/unicode.hpp"

#include <vector>

namespace sagrin::collectors::cron {

namespace {

// Python-style line splitting of command output: every line-break character ends a line.
bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

std::vector<std::string> split_at_line_breaks(std::string_view text) {
    std::vector<std::string> lines;
    std::u32string current;
    std::u32string chars = utf8_to_u32(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!is_line_break(chars[i])) { current.push_back(chars[i]); continue; }
        if (chars[i] == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
        lines.push_back(u32_to_utf8(current));
        current.clear();
    }
    if (!current.empty()) lines.push_back(u32_to_utf8(current));
    return lines;
}

// How a text file read line by line ends its lines: at LF, CR or CR LF.
std::vector<std::string> split_file_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

std::string join_schedule(const std::vector<std::string>& fields) {
    std::string schedule = fields[0];
    for (std::size_t i = 1; i < 5; ++i) schedule += " " + fields[i];
    return schedule;
}

// Appends the readable form only when the decoder has one; the key is never null.
void add_readable(json& entry) {
    json readable = decode_cron_schedule(entry["schedule"].get<std::string>());
    if (readable.is_string()) entry["schedule_readable"] = readable;
}

bool is_comment_or_blank(const std::string& line) { return line.empty() || line.starts_with('#'); }

// One crontab line of either format; `user_column` says whether an account name follows
// the schedule.
json parse_job_line(std::string_view raw, bool user_column) {
    std::string line = strip_white_space(raw);
    if (is_comment_or_blank(line)) return nullptr;

    int extra = user_column ? 1 : 0;
    json entry = json::object();
    std::vector<std::string> fields;
    std::size_t rest;
    if (line.starts_with('@')) {
        fields = split_white_space(line, 1 + extra);
        if (fields.size() < static_cast<std::size_t>(2 + extra)) return nullptr;
        entry["schedule"] = fields[0];
        rest = 1;
    } else {
        fields = split_white_space(line, 5 + extra);
        if (fields.size() < static_cast<std::size_t>(6 + extra)) return nullptr;
        if (!looks_like_cron_schedule({fields.begin(), fields.begin() + 5})) return nullptr;
        entry["schedule"] = join_schedule(fields);
        rest = 5;
    }
    if (user_column) entry["user"] = fields[rest];
    entry["command"] = fields[rest + extra];
    add_readable(entry);
    return entry;
}

}  // namespace

json parse_user_crontab(std::string_view output) {
    json jobs = json::array();
    for (const std::string& line : split_at_line_breaks(output)) {
        json entry = parse_job_line(line, false);
        if (!entry.is_null()) jobs.push_back(std::move(entry));
    }
    return jobs;
}

json parse_system_cron_line(std::string_view line) { return parse_job_line(line, true); }

json parse_system_crontab(std::string_view text, const std::string& path) {
    json jobs = json::array();
    for (const std::string& line : split_file_lines(text)) {
        json entry = parse_system_cron_line(line);
        if (entry.is_null()) continue;
        entry["file"] = path;
        jobs.push_back(std::move(entry));
    }
    return jobs;
}

json parse_timer_listing(std::string_view output) {
    json timers = json::array();
    std::string text = strip_white_space(output);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> fields = split_white_space(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (fields.size() < 2) continue;
        std::string schedule_info;
        for (std::size_t i = 0; i + 2 < fields.size(); ++i) schedule_info += (i ? " " : "") + fields[i];
        timers.push_back({
            {"unit", fields[fields.size() - 2]},
            {"activates", fields.back()},
            {"schedule_info", schedule_info},
        });
    }
    return timers;
}

}  // namespace sagrin::collectors::cron
