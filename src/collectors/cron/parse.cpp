/*
 * Turns crontab text and a timer listing into JSON arrays of records. Both crontab parsers cut the
 * text into lines and pass each to parse_job_line, which drops blanks and comments, takes the
 * schedule as either one "@" word or five time fields, then an optional account name and the
 * command, and adds a readable schedule from decode_cron_schedule. Any line it cannot read comes
 * back null and is left out, and system crontab records also get the file they came from.
 * parse_timer_listing works apart from these and reads each line by the positions of its words.
 */
#include "collectors/cron/cron.hpp"

#include "common/text_lines.hpp"
#include "common/unicode.hpp"

#include <vector>

namespace sagrin::collectors::cron {

namespace {

// Rejoins the first five fields with single blanks, so tabs or runs of blanks in the file are not
// kept; callers must pass at least five fields.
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
        // One split plus the account column, so "@daily root cmd" must give three fields with the
        // column and "@daily cmd" two without.
        fields = split_white_space(line, 1 + extra);
        if (fields.size() < static_cast<std::size_t>(2 + extra)) return nullptr;
        entry["schedule"] = fields[0];
        rest = 1;
    } else {
        fields = split_white_space(line, 5 + extra);
        if (fields.size() < static_cast<std::size_t>(6 + extra)) return nullptr;
        // Only the character test is made here, so "1-5" or "1,15" pass and the line is kept even
        // though decode_cron_schedule finds no readable form for it.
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
    for (std::string_view line : file_lines(output, LineEnds::any_break)) {
        json entry = parse_job_line(line, false);
        if (!entry.is_null()) jobs.push_back(std::move(entry));
    }
    return jobs;
}

json parse_system_cron_line(std::string_view line) { return parse_job_line(line, true); }

json parse_system_crontab(std::string_view text, const std::string& path) {
    json jobs = json::array();
    // Every kept record is stamped with the same path, so records from several files can be told
    // apart once merged.
    for (std::string_view line : file_lines(text, LineEnds::newline)) {
        json entry = parse_system_cron_line(line);
        if (entry.is_null()) continue;
        entry["file"] = path;
        jobs.push_back(std::move(entry));
    }
    return jobs;
}

json parse_timer_listing(std::string_view output) {
    json timers = json::array();
    for (std::string_view line : output_line_views(output)) {
        std::vector<std::string> fields = split_white_space(line);
        if (fields.size() < 2) continue;
        std::string schedule_info;
        // All words but the last two are joined with single blanks; a line of exactly two words
        // gets an empty schedule_info. For example, "A B C x.timer x.service" gives unit
        // "x.timer", activates "x.service" and schedule_info "A B C".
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
