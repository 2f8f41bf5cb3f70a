#pragma once
// POSIX access ACLs written straight into their extended attribute, as setfacl would write them.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

namespace access_acl {

// A named entry: the account or group `id` given the rights `bits` (of rwx as 4, 2, 1).
struct Named {
    bool group = false;
    std::uint32_t id = 0;
    unsigned bits = 0;
};
inline Named user(uid_t uid, unsigned bits) { return {false, uid, bits}; }
inline Named group(gid_t gid, unsigned bits) { return {true, gid, bits}; }

// Gives `path` an access ACL with the `named` entries, as `setfacl -m u:<uid>:<bits>,g:<gid>:<bits>`
// would: the owner's, group's and others' entries stay as the mode has them, and the mask, so
// the group bits, widens to let every entry through. "" or why it could not (a file system that
// keeps no ACLs refuses).
inline std::string grant(const std::filesystem::path& path, const std::vector<Named>& named) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return path.string() + ": " + std::strerror(errno);
    // The kernel's form: a version, then (tag, rights, id) entries ordered by tag, then id.
    struct Entry {
        std::uint16_t tag, rights;
        std::uint32_t id;
    };
    constexpr std::uint32_t NO_ID = 0xffffffffu;
    constexpr std::uint16_t USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, GROUP = 0x08, MASK = 0x10, OTHER = 0x20;
    const auto rights = [&](int shift) { return static_cast<std::uint16_t>((info.st_mode >> shift) & 7); };
    std::uint16_t mask = rights(3);
    std::vector<Entry> entries{{USER_OBJ, rights(6), NO_ID}, {GROUP_OBJ, rights(3), NO_ID}, {OTHER, rights(0), NO_ID}};
    for (const Named& entry : named) {
        entries.push_back({entry.group ? GROUP : USER, static_cast<std::uint16_t>(entry.bits), entry.id});
        mask = static_cast<std::uint16_t>(mask | entry.bits);
    }
    entries.push_back({MASK, mask, NO_ID});
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return std::tie(a.tag, a.id) < std::tie(b.tag, b.id); });
    std::vector<char> value(sizeof(std::uint32_t) + entries.size() * sizeof(Entry));
    const std::uint32_t version = 2;
    std::memcpy(value.data(), &version, sizeof version);
    std::memcpy(value.data() + sizeof version, entries.data(), entries.size() * sizeof(Entry));
    if (::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) != 0)
        return "cannot give " + path.string() + " an ACL: " + std::strerror(errno);
    return "";
}

// The same for one account's entry, as `setfacl -m u:<uid>:<bits>` would.
inline std::string grant(const std::filesystem::path& path, uid_t uid, unsigned bits) {
    return grant(path, {user(uid, bits)});
}

}  // namespace access_acl
