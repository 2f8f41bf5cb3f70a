#include "common/accounts.hpp"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace sagrin {

namespace {

// Past this a database that keeps asking for more room is taken as failing.
constexpr std::size_t LARGEST_BUFFER = std::size_t{1} << 24;

// The codes getpwuid_r and getgrgid_r may give for an id the database does not know.
bool is_not_found(int code) { return code == 0 || code == ENOENT || code == ESRCH || code == EBADF || code == EPERM; }

// Runs a getpwuid_r/getgrgid_r style lookup with a buffer that grows until the entry fits;
// false when the database has no entry.
template <typename Entry, typename Id>
bool lookup(int (*reentrant)(Id, Entry*, char*, std::size_t, Entry**), int size_hint, Id id, Entry& entry,
            std::vector<char>& buffer, const char* database) {
    const long suggested = ::sysconf(size_hint);
    buffer.resize(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
    for (;;) {
        Entry* found = nullptr;
        int code = reentrant(id, &entry, buffer.data(), buffer.size(), &found);
        if (code == ERANGE && buffer.size() < LARGEST_BUFFER) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (found) return true;
        if (is_not_found(code)) return false;
        throw std::system_error(code, std::generic_category(),
                                std::string(database) + " lookup of id " + std::to_string(id));
    }
}

}  // namespace

std::optional<UserEntry> find_user(uid_t uid) {
    passwd entry{};
    std::vector<char> buffer;
    if (!lookup(&::getpwuid_r, _SC_GETPW_R_SIZE_MAX, uid, entry, buffer, "user")) return std::nullopt;
    return UserEntry{entry.pw_name, entry.pw_dir, entry.pw_gid};
}

std::optional<std::string> find_group_name(gid_t gid) {
    group entry{};
    std::vector<char> buffer;
    if (!lookup(&::getgrgid_r, _SC_GETGR_R_SIZE_MAX, gid, entry, buffer, "group")) return std::nullopt;
    return std::string(entry.gr_name);
}

}  // namespace sagrin
