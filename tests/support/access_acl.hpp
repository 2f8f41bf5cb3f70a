#pragma once
// POSIX access ACLs written straight into their extended attribute, as setfacl would write them.

#include <cstdint>
#include <filesystem>

#include <sys/types.h>
#include <sys/xattr.h>

namespace access_acl {

// Gives `path` an access ACL with a named entry granting `uid` the permissions `perms` (rwx as
// 7, rw as 6), the owner's, group's and others' entries `owner`, `group` and `others`, and a mask
// that lets the named entry through. False where the file system keeps no ACLs.
inline bool grant(const std::filesystem::path& path, uid_t uid, std::uint16_t perms, std::uint16_t owner = 7,
                  std::uint16_t group = 5, std::uint16_t others = 5) {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    constexpr std::uint32_t NONE = 0xffffffffu;
    constexpr std::uint16_t USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, MASK = 0x10, OTHER = 0x20;
    struct {
        std::uint32_t version;
        Entry entries[5];
    } acl{2, {{USER_OBJ, owner, NONE}, {USER, perms, uid}, {GROUP_OBJ, group, NONE},
              {MASK, static_cast<std::uint16_t>(perms | group), NONE}, {OTHER, others, NONE}}};
    return ::setxattr(path.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

}  // namespace access_acl
