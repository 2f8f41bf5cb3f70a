/*
 * Table-driven tests of the pure functions behind the permissions collector, with no filesystem
 * access. metadata_record builds a record from a path, a full st_mode and owner and group names.
 * permissions_octal formats the mode bits, and evaluate_warnings applies the path-specific rules
 * to such a record. expand_home picks and normalizes the home directory, and key_paths_for_home
 * lists the fixed paths followed by the home entries.
 */
#include "collectors/permissions/permissions.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using sagrin::json;
namespace perms = sagrin::collectors::permissions;

// These are the exact texts evaluate_warnings emits, compared whole.
const char* const SHADOW_EXPOSED = "world-readable - password hashes exposed to any local user";
const char* const SSH_NOT_PRIVATE = "should be private (700) - group or other has some access";
const char* const TMP_NO_STICKY = "world-writable without sticky bit - any user could delete/replace others' files";
const char* const WORLD_WRITABLE = "world-writable - any local user can modify this";

// One row: a path, a full st_mode including the file-type bits, and the warnings expected, in
// order.
struct WarningCase {
    std::string path;
    mode_t mode;
    std::vector<std::string> expected;
};

// Path rules match exact strings, so "/etc/shadowx" and "/tmp/" escape them. For .ssh, execute
// bits for group or other pass (0711, 0701) and only read or write bits warn. A world-writable
// /tmp without the sticky bit gets its own warning in place of the generic one, and /var/log is
// warned even when sticky. A path-specific warning always precedes the world-writable one, e.g.
// 0702 on .ssh.
TEST(EvaluateWarnings, AppliesTheRulesInOrder) {
    const std::vector<WarningCase> cases{
        {"/etc/shadow", S_IFREG | 0640, {}},
        {"/etc/shadow", S_IFREG | 0644, {SHADOW_EXPOSED}},
        {"/etc/shadow", S_IFREG | 0646, {SHADOW_EXPOSED, WORLD_WRITABLE}},
        {"/etc/shadowx", S_IFREG | 0644, {}},
        {"/home/a/.ssh", S_IFDIR | 0700, {}},
        {"/home/a/.ssh", S_IFDIR | 0711, {}},
        {"/home/a/.ssh", S_IFDIR | 0701, {}},
        {"/home/a/.ssh", S_IFDIR | 0740, {SSH_NOT_PRIVATE}},
        {"/home/a/.ssh", S_IFDIR | 0720, {SSH_NOT_PRIVATE}},
        {"/home/a/.ssh", S_IFDIR | 0704, {SSH_NOT_PRIVATE}},
        {"/home/a/.ssh", S_IFDIR | 0702, {SSH_NOT_PRIVATE, WORLD_WRITABLE}},
        {"/home/a/.sshx", S_IFDIR | 0777, {WORLD_WRITABLE}},
        {"/tmp", S_IFDIR | 01777, {}},
        {"/tmp", S_IFDIR | 0777, {TMP_NO_STICKY}},
        {"/tmp", S_IFDIR | 0775, {}},
        {"/tmp/", S_IFDIR | 0777, {WORLD_WRITABLE}},
        {"/var/log", S_IFDIR | 0757, {WORLD_WRITABLE}},
        {"/var/log", S_IFDIR | 01777, {WORLD_WRITABLE}},
        {"/var/log", S_IFDIR | 0755, {}},
        {"/etc/passwd", S_IFREG | 0644, {}},
        // A link's own bits are always 777 and grant nothing.
        {"/home/a/.ssh", S_IFLNK | 0777, {}},
        {"/tmp", S_IFLNK | 0777, {}},
        {"/etc/shadow", S_IFLNK | 0777, {}},
        {"/var/log", S_IFLNK | 0777, {}},
    };
    for (const WarningCase& c : cases) {
        // Owner and group names do not affect any rule, so every case uses root.
        json info = perms::metadata_record(c.path, c.mode, "root", "root");
        EXPECT_EQ(perms::evaluate_warnings(c.path, info), json(c.expected)) << c.path << " " << std::oct << c.mode;
    }
}

// Only the low twelve bits are kept, with the file type dropped, and at least three octal digits
// are printed: 07 gives "007" and 04755 gives "4755".
TEST(PermissionsOctal, LowTwelveBitsAtLeastThreeDigits) {
    const std::vector<std::pair<mode_t, std::string>> cases{
        {0, "000"},          {S_IFREG | 0, "000"},   {0644, "644"},    {S_IFDIR | 0755, "755"},
        {S_IFDIR | 01777, "1777"}, {04755, "4755"}, {02750, "2750"}, {07777, "7777"}, {07, "007"},
        {S_IFLNK | 0777, "777"},
    };
    for (const auto& [mode, expected] : cases) EXPECT_EQ(perms::permissions_octal(mode), expected) << std::oct << mode;
}

TEST(MetadataRecord, KeysInOrder) {
    // Comparing dumps fixes the key order; 01777 sets every group and world flag as well as
    // sticky_bit.
    EXPECT_EQ(perms::metadata_record("/tmp", S_IFDIR | 01777, "root", "wheel").dump(),
              R"({"path":"/tmp","exists":true,"is_symlink":false,"owner":"root","group":"wheel",)"
              R"("permissions_octal":"1777","group_readable":true,"group_writable":true,)"
              R"("world_readable":true,"world_writable":true,"sticky_bit":true})");
    // A link record still reports its bits as world-writable; only evaluate_warnings disregards
    // them.
    json link = perms::metadata_record("/x", S_IFLNK | 0777, "1000", "1000");
    EXPECT_EQ(link["is_symlink"], true);
    EXPECT_EQ(link["world_writable"], true);
}

TEST(ExpandHome, FollowsTildeExpansion) {
    using std::nullopt;
    // When the first argument is present it wins, even when empty, which gives "/"; trailing
    // slashes are stripped except from a lone "/"; the second argument is used only when the first
    // is absent, and with neither the literal "~" is returned.
    EXPECT_EQ(perms::expand_home("/home/alice", "/ignored"), "/home/alice");
    EXPECT_EQ(perms::expand_home("/home/alice//", nullopt), "/home/alice");
    EXPECT_EQ(perms::expand_home("/", nullopt), "/");
    EXPECT_EQ(perms::expand_home("", "/ignored"), "/");
    EXPECT_EQ(perms::expand_home(nullopt, "/var/lib/svc/"), "/var/lib/svc");
    EXPECT_EQ(perms::expand_home(nullopt, nullopt), "~");
}

TEST(KeyPaths, FixedPathsThenHomeAndItsSsh) {
    const std::vector<std::string> fixed{"/etc/passwd", "/etc/shadow", "/etc/sudoers", "/etc/ssh/sshd_config",
                                         "/etc/crontab", "/root", "/tmp", "/var/log", "/home"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> all = fixed;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    // Home and its .ssh are appended after the nine fixed paths.
    EXPECT_EQ(perms::key_paths_for_home("/home/alice"), with({"/home/alice", "/home/alice/.ssh"}));
    // Run as root: "/root" stays sixth, only its .ssh is added.
    EXPECT_EQ(perms::key_paths_for_home("/root"), with({"/root/.ssh"}));
    EXPECT_EQ(perms::key_paths_for_home("/root").size(), 10u);
    // Joining onto "/" gives "/.ssh", with no doubled slash.
    EXPECT_EQ(perms::key_paths_for_home("/"), with({"/", "/.ssh"}));
    // An unexpanded "~" is joined as it stands.
    EXPECT_EQ(perms::key_paths_for_home("~"), with({"~", "~/.ssh"}));
}

}  // namespace
