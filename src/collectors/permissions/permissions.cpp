/*
 * Reads each key path's own metadata with lstat and resolves owner and group names through the
 * account database. It returns the records together with a count of those that carry warnings.
 * build_key_paths takes the home folder from HOME and asks the account database only when HOME is
 * unset. collect runs the whole check inside guarded_block.
 */
#include "collectors/permissions/permissions.hpp"

#include "collectors/contract/api.hpp"
#include "collectors/contract/contract.hpp"
#include "common/accounts.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sagrin::collectors::permissions {

namespace {

const char* const METADATA_REFUSED = "permission denied reading metadata (a parent directory likely blocks it)";

std::optional<std::string> account_home() {
    std::optional<UserEntry> user = find_user(::getuid());
    if (!user) return std::nullopt;
    return user->home;
}

}  // namespace

std::string resolve_owner(uid_t uid) {
    std::optional<UserEntry> user = find_user(uid);
    return user ? user->name : std::to_string(uid);
}

std::string resolve_group(gid_t gid) { return find_group_name(gid).value_or(std::to_string(gid)); }

std::vector<std::string> build_key_paths() {
    std::optional<std::string> home_variable;
    if (const char* value = std::getenv("HOME")) home_variable = value;
    // The account's home is looked up only when HOME is unset, since expand_home would ignore it
    // otherwise.
    std::string home = expand_home(home_variable, home_variable ? std::nullopt : account_home());
    return key_paths_for_home(home);
}

json check_path(const std::string& path) {
    struct stat info {};
    // lstat, not stat, so a symlink is described as itself and evaluate_warnings can skip it.
    if (::lstat(path.c_str(), &info) != 0) {
        int code = errno;
        // ENOTDIR: a component on the way is a plain file (HOME pointing at a file, say),
        // so the path cannot exist either.
        if (code == ENOENT || code == ENOTDIR) return {{"path", path}, {"exists", false}};
        // A refused lookup keeps the path in the list with exists set to null. Any other error
        // throws and stops check_paths for every remaining path.
        if (code == EACCES || code == EPERM) return {{"path", path}, {"exists", nullptr}, {"error", METADATA_REFUSED}};
        throw std::system_error(code, std::generic_category(), path);
    }
    json record = metadata_record(path, info.st_mode, resolve_owner(info.st_uid), resolve_group(info.st_gid));
    json warnings = evaluate_warnings(path, record);
    if (!warnings.empty()) record["warnings"] = std::move(warnings);
    return record;
}

json check_paths(const std::vector<std::string>& paths) {
    json records = json::array();
    int flagged = 0;
    for (const std::string& path : paths) {
        json record = check_path(path);
        // This counts paths, not warnings: a path with two warnings adds one.
        if (record.contains("warnings")) ++flagged;
        records.push_back(std::move(record));
    }
    return {{"checked_paths", std::move(records)}, {"flagged_count", flagged}};
}

json collect() {
    return guarded_block("permissions", [] { return check_paths(build_key_paths()); });
}

}  // namespace sagrin::collectors::permissions

SAGRIN_EXPORT_COLLECTOR(permissions, sagrin::collectors::permissions::collect)
