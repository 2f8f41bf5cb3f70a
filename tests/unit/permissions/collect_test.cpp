/*
 * Tests the permissions collector against real temporary trees. check_path describes one entry
 * without following links, returns a two-key record for missing paths and an error record when a
 * parent blocks access, and throws on any other metadata failure. collect runs check_path over the
 * fixed key paths plus HOME and HOME/.ssh, then wraps the records and a flagged count in the
 * collector envelope. HOME is changed per test through ScopedEnv, and one test needs root while
 * another drops privileges.
 */
#include "collectors/permissions/permissions.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using sagrin::json;
namespace perms = sagrin::collectors::permissions;
namespace fs = std::filesystem;
using sagrin::testing::ScopedEnv;
using sagrin::testing::TempDir;

// ASSERT_EQ here returns only from this helper, so the calling test keeps running after a failed
// chmod; the message shows the path.
void set_mode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// Returns the path fields in record order, for comparison with key_paths_for_home.
std::vector<std::string> record_paths(const json& records) {
    std::vector<std::string> paths;
    for (const json& record : records) paths.push_back(record["path"]);
    return paths;
}

TEST(CheckPath, DescribesTheEntryItselfWithoutFollowingLinks) {
    TempDir tree;
    fs::path file = tree.write("locked", "secret");
    // Mode 0 denies even the owner, yet metadata can still be read because only the entry itself
    // is examined, not its contents.
    set_mode(file, 0);
    fs::create_directories(tree / "shared");
    // A sticky, world-writable directory outside /tmp gets only the generic world-writable
    // warning.
    set_mode(tree / "shared", 01777);
    // The link points at a name that never exists, so it dangles.
    fs::create_symlink(tree / "gone", tree / "dangling");

    json locked = perms::check_path(file.string());
    EXPECT_EQ(locked["exists"], true);
    EXPECT_EQ(locked["is_symlink"], false);
    EXPECT_EQ(locked["owner"], perms::resolve_owner(::geteuid()));
    EXPECT_EQ(locked["group"], perms::resolve_group(::getegid()));
    EXPECT_EQ(locked["permissions_octal"], "000");
    EXPECT_FALSE(locked.contains("warnings"));

    json shared = perms::check_path((tree / "shared").string());
    EXPECT_EQ(shared["permissions_octal"], "1777");
    EXPECT_EQ(shared["sticky_bit"], true);
    EXPECT_EQ(shared["warnings"], json({"world-writable - any local user can modify this"}));

    json dangling = perms::check_path((tree / "dangling").string());
    // The dangling link counts as existing because the link itself is examined; its own 777 bits
    // raise no warning.
    EXPECT_EQ(dangling["exists"], true);
    EXPECT_EQ(dangling["is_symlink"], true);
    EXPECT_EQ(dangling["permissions_octal"], "777");
    EXPECT_FALSE(dangling.contains("warnings"));
}

TEST(CheckPath, MissingPathsAndPathsUnderAFile) {
    TempDir tree;
    fs::path file = tree.write("plain", "");
    // A name that does not exist and a name beneath a regular file must both give exactly path and
    // exists false; comparing dumps also pins the key order and rules out extra keys.
    for (const fs::path& path : {tree / "absent", file / ".ssh"}) {
        EXPECT_EQ(perms::check_path(path.string()).dump(), json({{"path", path.string()}, {"exists", false}}).dump());
    }
}

TEST(CheckPath, OtherMetadataFailuresThrow) {
    // A 5000-character path exceeds the path length limit, a failure that is neither missing nor
    // denied, so check_path throws.
    std::string too_long = "/" + std::string(5000, 'a');
    EXPECT_THROW(perms::check_path(too_long), std::system_error);
}

TEST(CheckPath, UnknownOwnerAndGroupShowAsIds) {
    // Giving a file to other ids needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    TempDir tree;
    fs::path file = tree.write("orphan", "");
    // The test expects these ids to resolve to no name, so owner and group come out as decimal
    // strings.
    ASSERT_EQ(::lchown(file.c_str(), 54321, 54322), 0);
    json record = perms::check_path(file.string());
    EXPECT_EQ(record["owner"], "54321");
    EXPECT_EQ(record["group"], "54322");
}

TEST(CheckPath, RefusedMetadataIsItsOwnRecord) {
    TempDir tree;
    tree.write("closed/inner", "");
    // The tree root is opened to 0755 so that the unprivileged process can reach "closed", whose
    // mode 0 then blocks the lookup of inner.
    set_mode(tree.path(), 0755);
    set_mode(tree / "closed", 0);
    std::string path = (tree / "closed/inner").string();
    // A blocked parent yields exists null, meaning unknown rather than absent, plus an error text
    // instead of a throw.
    EXPECT_EQ(unprivileged::run([&] { return perms::check_path(path).dump(); }),
              json({{"path", path},
                    {"exists", nullptr},
                    {"error", "permission denied reading metadata (a parent directory likely blocks it)"}})
                  .dump());
}

TEST(PermissionsCollect, ChecksTheHomeTreeAfterTheFixedPaths) {
    TempDir tree;
    fs::create_directories(tree / "home/.ssh");
    // Mode 0702 gives other write access, which triggers both the .ssh privacy warning and the
    // world-writable warning.
    set_mode(tree / "home/.ssh", 0702);
    ScopedEnv home("HOME", (tree / "home").string());

    json envelope = perms::collect();

    ASSERT_EQ(envelope["ok"], true) << envelope.dump(2);
    EXPECT_EQ(envelope["collector"], "permissions");
    EXPECT_EQ(envelope["error"], nullptr);
    const json& data = envelope["data"];
    // checked_paths must be the first key in data.
    EXPECT_EQ(data.begin().key(), "checked_paths");
    const json& records = data["checked_paths"];
    EXPECT_EQ(record_paths(records), perms::key_paths_for_home((tree / "home").string()));
    // Nine fixed paths, then HOME, then HOME/.ssh: 9 + 2 = 11, so the .ssh record sits at index
    // 10.
    ASSERT_EQ(records.size(), 11u);
    EXPECT_EQ(records[10]["warnings"], json({"should be private (700) - group or other has some access",
                                             "world-writable - any local user can modify this"}));
    int flagged = 0;
    for (const json& record : records) flagged += record.contains("warnings") ? 1 : 0;
    EXPECT_EQ(data["flagged_count"], flagged);
    // At least the .ssh record above is flagged.
    EXPECT_GE(flagged, 1);
}

TEST(PermissionsCollect, HomeWithoutSshAndHomeAsAFile) {
    TempDir tree;
    fs::create_directories(tree / "home");
    fs::path file = tree.write("not-a-folder", "");
    // When HOME is a regular file, HOME/.ssh fails just as a missing path does, so both homes end
    // with the same two-key record.
    for (const fs::path& home : {tree / "home", file}) {
        ScopedEnv variable("HOME", home.string());
        json envelope = perms::collect();
        ASSERT_EQ(envelope["ok"], true) << envelope["error"];
        const json& records = envelope["data"]["checked_paths"];
        EXPECT_EQ(records.back().dump(), json({{"path", (home / ".ssh").string()}, {"exists", false}}).dump());
    }
}

TEST(PermissionsCollect, RootHomeIsCheckedOnce) {
    // The trailing slash is stripped, so "/root" matches the fixed entry at index 5 and is not
    // added again: 9 fixed paths + /root/.ssh = 10.
    ScopedEnv home("HOME", "/root/");
    json records = perms::collect()["data"]["checked_paths"];
    ASSERT_EQ(records.size(), 10u);
    EXPECT_EQ(records[5]["path"], "/root");
    EXPECT_EQ(records[9]["path"], "/root/.ssh");
}

// With HOME a symlink, record 9 describes the link itself, and a link's 777 bits raise no warning.
TEST(PermissionsCollect, LinkedHomeIsNotFlagged) {
    TempDir tree;
    fs::create_directories(tree / "real");
    fs::create_symlink(tree / "real", tree / "link");
    ScopedEnv home("HOME", (tree / "link").string());
    json records = perms::collect()["data"]["checked_paths"];
    const json& linked = records[9];
    EXPECT_EQ(linked["path"], (tree / "link").string());
    EXPECT_EQ(linked["is_symlink"], true);
    EXPECT_FALSE(linked.contains("warnings"));
}

TEST(PermissionsCollect, AnyOtherFailureFailsTheWholeCollector) {
    // This HOME makes check_path throw, and collect turns that into ok false, null data and the
    // error text.
    ScopedEnv home("HOME", "/" + std::string(5000, 'a'));
    json envelope = perms::collect();
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["data"], nullptr);
    ASSERT_TRUE(envelope["error"].is_string());
    EXPECT_NE(envelope["error"].get<std::string>().find("too long"), std::string::npos) << envelope["error"];
}

TEST(PermissionsProgram, RunByItselfSucceedsOnThisHost) {
    // Runs the built collector program on the host's real paths; it must exit 0 and print a
    // successful envelope.
    auto run = sagrin::testing::run_program({(sagrin::testing::build_dir() / "bin/sagrin-permissions").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const json envelope = json::parse(run.out);
    EXPECT_EQ(envelope["collector"], "permissions");
    EXPECT_EQ(envelope["ok"], true) << envelope["error"];
}

}  // namespace
