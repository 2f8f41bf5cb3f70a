#include "collectors/permissions/permissions.hpp"

#include "collectors/contract/api.hpp"
#include "collectors/contract/contract.hpp"

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sagrin::collectors::permissions {

namespace {

const char* const METADATA_REFUSED = "permission denied reading metadata (a parent directory likely blocks it)";

bool is_not_found(int code) {
    return code == 0 || code == ENOENT || code == ESRCH || code == EBADF || code == EPERM;
}

// Runs a getpwuid_r/getgrgid_r style lookup with a buffer that grows until the entry fits.
// Returns false when the database has no entry; any other failure throws.
template <typename Entry, typename Id>
bool lookup(int (*reentrant)(Id, Entry*, char*, std::size_t, Entry**), Id id, Entry& entry,
            std::vector<char>& buffer, const char* database) {
    buffer.resize(1024);
    for (;;) {
        Entry* found = nullptr;
        int code = reentrant(id, &entry, buffer.data(), buffer.size(), &found);
        if (code == ERANGE) { buffer.resize(buffer.size() * 2); continue; }
        if (found) return true;
        if (is_not_found(code)) return false;
        throw std::system_error(code, std::generic_category(),
                                std::string(database) + " lookup of id " + std::to_string(id));
    }
}

std::optional<std::string> account_home() {
    passwd entry{};
    std::vector<char> buffer;
    if (!lookup(&::getpwuid_r, ::getuid(), entry, buffer, "user")) return std::nullopt;
    return std::string(entry.pw_dir);
}

}  // namespace

std::string resolve_owner(uid_t uid) {
    passwd entry{};
    std::vector<char> buffer;
    return lookup(&::getpwuid_r, uid, entry, buffer, "user") ? std::string(entry.pw_name) : std::to_string(uid);
}

std::string resolve_group(gid_t gid) {
    group entry{};
    std::vector<char> buffer;
    return lookup(&::getgrgid_r, gid, entry, buffer, "group") ? std::string(entry.gr_name) : std::to_string(gid);
}

std::vector<std::string> build_key_paths() {
    std::optional<std::string> home_variable;
    if (const char* value = std::getenv("HOME")) home_variable = value;
    std::string home = expand_home(home_variable, home_variable ? std::nullopt : account_home());
    return key_paths_for_home(home);
}

json check_path(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        int code = errno;
        // ENOTDIR: a component on the way is a plain file (HOME pointing at a file, say),
        // so the path cannot exist either.
        if (code == ENOENT || code == ENOTDIR) return {{"path", path}, {"exists", false}};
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
