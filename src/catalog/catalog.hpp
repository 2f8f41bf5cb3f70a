#pragma once
// The collectors in the collector order: each one's name, routing keywords and the
// description the model sees when it classifies a question; every other list derives from here.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sagrin::catalog {

struct CatalogEntry {
    // Also names the folder src/collectors/<name>, its library sagrin_<name> and the
    // library's exported table sagrin_<name>_api.
    std::string_view name;
    // Lower-case words separated by single blanks; each is found where a word of the
    // question begins.
    std::string_view keywords;
    std::string_view description;
};

// The build reads the collector names from this table (lines opening with `CatalogEntry{"`):
// keep each entry on one line.
inline constexpr std::array CATALOG{
    // clang-format off
    CatalogEntry{"processes", "cpu process memory ram top uptime boot", "running processes - CPU %, memory %, which processes are resource-heavy"},
    CatalogEntry{"disk", "disk space inode storage partition", "disk space and inode usage across mounted partitions"},
    CatalogEntry{"services", "service systemd failed enabled", "systemd service status - which are running, failed, enabled, or disabled"},
    CatalogEntry{"logs", "log error warning crash boot reboot", "recent system log errors and warnings, and boot history (when the system has booted, journalctl)"},
    CatalogEntry{"network", "network port interface dns route firewall listening", "network interfaces, routes, DNS, listening ports, firewall rules, and NAT/port-forwarding rules (e.g. Docker's own iptables rules)"},
    CatalogEntry{"cron", "cron schedule timer job", "scheduled jobs - cron jobs and systemd timers"},
    CatalogEntry{"permissions", "permission owner access chmod", "ownership and permission checks on key system files/directories"},
    CatalogEntry{"auth", "login logged logon session ssh authentication", "who's logged in now, recent login history, recent failed login attempts"},
    CatalogEntry{"docker", "docker container", "running/stopped Docker containers and their live CPU/memory usage"},
    // clang-format on
};

// The names alone, in the collector order.
inline constexpr auto CATALOG_NAMES = [] {
    std::array<const char*, CATALOG.size()> names{};
    for (std::size_t i = 0; i < CATALOG.size(); ++i) names[i] = CATALOG[i].name.data();
    return names;
}();

// The keywords of one entry, in their order.
inline std::vector<std::string> keywords_of(const CatalogEntry& entry) {
    std::vector<std::string> words;
    std::string_view rest = entry.keywords;
    while (!rest.empty()) {
        const std::size_t blank = rest.find(' ');
        words.emplace_back(rest.substr(0, blank));
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    return words;
}

}  // namespace sagrin::catalog
