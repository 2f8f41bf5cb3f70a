#pragma once
// The cron collector: the running account's crontab, the system crontab files, the periodic
// cron directories and the systemd timers.

#include "collectors/cron/schedule.hpp"
#include "common/json_text.hpp"

#include <string>
#include <string_view>

namespace sagrin::collectors::cron {

json collect();

// Where the system's cron configuration lives; tests point it at a temporary tree.
struct CronPaths {
    std::string system_crontab = "/etc/crontab";
    std::string cron_d = "/etc/cron.d";
    std::string periodic_prefix = "/etc/cron.";  // followed by "hourly", "daily", ...
};

json collect_from(const CronPaths& paths);

// The four sections.
json get_user_crontab(double timeout = 5);
json get_system_cron_jobs(const CronPaths& paths = {});
json get_periodic_scripts(const CronPaths& paths = {});
json get_systemd_timers(double timeout = 10);

// Pure parsers of the text the sections read.
json parse_user_crontab(std::string_view output);
json parse_system_cron_line(std::string_view line);
json parse_system_crontab(std::string_view text, const std::string& path);
json parse_timer_listing(std::string_view output);

}  // namespace sagrin::collectors::cron
