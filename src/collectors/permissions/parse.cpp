/*
 * Pure pieces of the permissions check: choosing the home folder, building the ordered path list,
 * turning a mode into a metadata record, and judging that record. evaluate_warnings reads the
 * boolean keys that metadata_record writes, so the two must agree on key names; a missing key
 * counts as false.
 */
#include "collectors/permissions/permissions.hpp"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace sagrin::collectors::permissions {

namespace {

const char* const FIXED_PATHS[] = {
    "/etc/passwd", "/etc/shadow", "/etc/sudoers", "/etc/ssh/sshd_config", "/etc/crontab",
    "/root",       "/tmp",        "/var/log",     "/home",
};

std::string join_path(const std::string& base, const std::string& name) {
    // Avoids a double slash when home is "/": "/" plus ".ssh" gives "/.ssh".
    return base.ends_with('/') ? base + name : base + "/" + name;
}

bool flag(const json& info, const char* key) { return info.value(key, false); }

}  // namespace

std::string expand_home(const std::optional<std::string>& home_variable,
                        const std::optional<std::string>& account_home) {
    // HOME wins even when it is empty; "" trims to nothing and becomes "/".
    std::optional<std::string> home = home_variable ? home_variable : account_home;
    if (!home) return "~";
    std::string trimmed = *home;
    while (trimmed.ends_with('/')) trimmed.pop_back();
    return trimmed.empty() ? "/" : trimmed;
}

std::vector<std::string> key_paths_for_home(const std::string& home) {
    std::vector<std::string> paths;
    auto add = [&](const std::string& path) {
        // A duplicate keeps its first place; for example, a home of "/root" appears only in its
        // fixed slot.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    };
    for (const char* path : FIXED_PATHS) add(path);
    add(home);
    add(join_path(home, ".ssh"));
    return paths;
}

std::string permissions_octal(mode_t mode) {
    char digits[8];
    // Only the permission and special bits are kept: 04755 prints as "4755" and 0644 as "644".
    std::snprintf(digits, sizeof digits, "%03o", static_cast<unsigned>(mode & 07777));
    return digits;
}

json metadata_record(const std::string& path, mode_t mode, const std::string& owner, const std::string& group) {
    return {
        {"path", path},
        {"exists", true},
        {"is_symlink", S_ISLNK(mode)},
        {"owner", owner},
        {"group", group},
        {"permissions_octal", permissions_octal(mode)},
        {"group_readable", (mode & S_IRGRP) != 0},
        {"group_writable", (mode & S_IWGRP) != 0},
        {"world_readable", (mode & S_IROTH) != 0},
        {"world_writable", (mode & S_IWOTH) != 0},
        {"sticky_bit", (mode & S_ISVTX) != 0},
    };
}

json evaluate_warnings(const std::string& path, const json& info) {
    json warnings = json::array();
    // A link's own mode is always 777 on Linux and grants nothing; its target is what
    // matters, and judging the link would flag every linked path.
    if (flag(info, "is_symlink")) return warnings;

    bool group_readable = flag(info, "group_readable"), group_writable = flag(info, "group_writable");
    bool world_readable = flag(info, "world_readable"), world_writable = flag(info, "world_writable");

    if (path == "/etc/shadow" && world_readable) {
        warnings.push_back("world-readable - password hashes exposed to any local user");
    } else if (path.ends_with("/.ssh") && (group_readable || world_readable || group_writable || world_writable)) {
        warnings.push_back("should be private (700) - group or other has some access");
    }
    // /tmp warns only when it lacks the sticky bit; every other path, /etc/shadow included, warns
    // on any world-write bit.
    if (path == "/tmp") {
        if (world_writable && !flag(info, "sticky_bit")) {
            warnings.push_back("world-writable without sticky bit - any user could delete/replace others' files");
        }
    } else if (world_writable) {
        warnings.push_back("world-writable - any local user can modify this");
    }
    return warnings;
}

}  // namespace sagrin::collectors::permissions
