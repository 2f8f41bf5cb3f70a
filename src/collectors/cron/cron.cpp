/*
 * Gathers scheduled work: the user's crontab through crontab -l, the system crontab and cron.d
 * files, the periodic script folders, and systemd timers, each as a section under Sections. Paths
 * come from CronPaths, so collect_from can be pointed at other folders, while collect uses the
 * defaults. Files and folders that are missing or unreadable for this account count as empty;
 * other file errors fail their section.
 */
#include "collectors/cron/cron.hpp"

#include "collectors/contract/api.hpp"
#include "collectors/contract/contract.hpp"
#include "common/command.hpp"
#include "common/files.hpp"
#include "common/unicode.hpp"
#include "hostfacts/hostfacts.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace sagrin::collectors::cron {

namespace {

// Suffixes joined to periodic_prefix, one bucket key each, as in prefix + "daily".
const char* const PERIODS[] = {"hourly", "daily", "weekly", "monthly"};

// Names go into JSON text, which must be UTF-8; a stray byte becomes U+FFFD.
std::string printable(std::string_view name) { return u32_to_utf8(utf8_to_u32(name)); }

// These three errors mean there is nothing this account can read there; any other error, an I/O
// error say, is a real failure.
bool missing_or_denied(std::error_code ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::permission_denied ||
           ec == std::errc::operation_not_permitted;
}

// Entry names of a folder in listing order, hidden ones left out; `ec` tells why the listing
// failed, if it did.
std::vector<std::string> visible_entries(const std::string& directory, std::error_code& ec) {
    // A failed open leaves the loop unentered, and a failed step ends it with ec set; the names
    // gathered before the failure are still returned.
    std::vector<std::string> names;
    for (fs::directory_iterator it(directory, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // The name is raw bytes and may not be UTF-8; callers pass it through printable before it
        // goes into JSON.
        std::string name = it->path().filename().native();
        if (!name.starts_with('.')) names.push_back(std::move(name));
    }
    return names;
}

// A system crontab file that is missing or unreadable for this account is passed over.
std::optional<std::string> read_system_crontab(const std::string& path) {
    try {
        return read_text_file(path);
    } catch (const FileError& failure) {
        // The FileError's number is put in the generic category so it compares with std::errc; any
        // other error is rethrown and fails the section.
        if (missing_or_denied(std::error_code(failure.error_number(), std::generic_category()))) return std::nullopt;
        throw;
    }
}

}  // namespace

json get_user_crontab(double timeout) {
    CommandResult result = run_command({"crontab", "-l"}, timeout);
    // Any nonzero exit status, not only the absence of a crontab, gives this note with no jobs.
    if (result.returncode != 0) {
        return {{"jobs", json::array()}, {"note", "no personal crontab for this user"}};
    }
    return {{"jobs", parse_user_crontab(result.out)}, {"note", nullptr}};
}

json get_system_cron_jobs(const CronPaths& paths) {
    // The system crontab comes first, then the cron.d files in listing order, which is left
    // unsorted.
    std::vector<std::string> files{paths.system_crontab};
    // Like a shell glob, a folder that cannot be listed simply matches nothing.
    std::error_code ignored;
    for (const std::string& name : visible_entries(paths.cron_d, ignored)) files.push_back(paths.cron_d + "/" + name);
    json jobs = json::array();
    for (const std::string& path : files) {
        // A file that has vanished or cannot be read is skipped, and the remaining files are still
        // parsed.
        std::optional<std::string> text = read_system_crontab(path);
        if (!text) continue;
        // Each job is tagged with its file's path, made printable.
        for (json& entry : parse_system_crontab(*text, printable(path))) jobs.push_back(std::move(entry));
    }
    return jobs;
}

json get_periodic_scripts(const CronPaths& paths) {
    json buckets = json::object();
    for (const char* period : PERIODS) {
        std::string directory = paths.periodic_prefix + period;
        std::error_code ec;
        std::vector<std::string> entries = visible_entries(directory, ec);
        // Only a missing or denied folder is treated as empty; any other error fails the whole
        // section, with the folder named in the message.
        if (ec && !missing_or_denied(ec)) throw std::runtime_error(directory + ": " + ec.message());
        if (ec) entries.clear();
        // Sorted on the raw names before printable is applied, so the order follows the bytes.
        std::sort(entries.begin(), entries.end());
        json names = json::array();
        for (const std::string& name : entries) names.push_back(printable(name));
        // All four period keys are always present, each with a possibly empty list.
        buckets[period] = std::move(names);
    }
    return buckets;
}

json get_systemd_timers(double timeout) {
    // Throwing here puts the Linux-only sentence into partial_errors for this section, and
    // systemctl never runs.
    if (!hostfacts::facts().IS_LINUX) throw std::runtime_error(linux_only_message("systemd timers require Linux"));
    CommandResult result = run_command({"systemctl", "list-timers", "--all", "--no-legend", "--plain"}, timeout);
    // The exit status is not checked; whatever standard output holds is parsed.
    return parse_timer_listing(result.out);
}

json collect_from(const CronPaths& paths) {
    Sections sections("cron");
    // user_crontab and systemd_timers do not depend on paths; only the two file sections read
    // them.
    sections.run("user_crontab", [] { return get_user_crontab(); });
    sections.run("system_cron_jobs", [&] { return get_system_cron_jobs(paths); });
    sections.run("periodic_scripts", [&] { return get_periodic_scripts(paths); });
    sections.run("systemd_timers", [] { return get_systemd_timers(); });
    return sections.finish();
}

json collect() { return collect_from(CronPaths{}); }

}  // namespace sagrin::collectors::cron

// Exports sagrin_cron_api, whose table pairs the name "cron" with collect.
SAGRIN_EXPORT_COLLECTOR(cron, sagrin::collectors::cron::collect)
