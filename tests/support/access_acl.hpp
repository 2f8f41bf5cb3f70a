#pragma once
// POSIX access ACLs written straight into their extended attribute, as setfacl would write them.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

namespace access_acl {

// Gives the account `uid` the rights `bits` (of rwx as 4, 2, 1) to `path` through an access ACL
// entry, as `setfacl -m u:<uid>:<bits>` would: the owner's, group's and others' entries stay as
// the mode has them, and the mask, so the group bits, widens to let the entry through. "" or
// why it could not (a file system that keeps no ACLs refuses).
inline std::string grant(const std::filesystem::path& path, uid_t uid, unsigned bits) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return path.string() + ": " + std::strerror(errno);
    // The kernel's form: a version, then (tag, rights, id) entries ordered by tag.
    struct Entry {
        std::uint16_t tag, rights;
        std::uint32_t id;
    };
    constexpr std::uint32_t NO_ID = 0xffffffffu;
    constexpr std::uint16_t USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, MASK = 0x10, OTHER = 0x20;
    const auto rights = [&](int shift) { return static_cast<std::uint16_t>((info.st_mode >> shift) & 7); };
    const struct {
        std::uint32_t version;
        Entry entries[5];
    } acl{2, {{USER_OBJ, rights(6), NO_ID}, {USER, static_cast<std::uint16_t>(bits), uid}, {GROUP_OBJ, rights(3), NO_ID},
              {MASK, static_cast<std::uint16_t>(rights(3) | bits), NO_ID}, {OTHER, rights(0), NO_ID}}};
    if (::setxattr(path.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) != 0)
        return "cannot give " + path.string() + " an ACL: " + std::strerror(errno);
    return "";
}

}  // namespace access_acl
