#include "llm/dotenv.hpp"

#include "common/files.hpp"
#include "support/account_files.hpp"
#include "support/case_names.hpp"
#include "support/deadline.hpp"
#include "support/growth.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace sagrin::llm {
namespace {

namespace fs = std::filesystem;
using sagrin::testing::ScopedEnv;
using sagrin::testing::TempDir;
using Assignments = std::vector<std::pair<std::string, std::string>>;

TEST(ParseDotenv, ReadsAssignmentsAndSkipsTheRest) {
    struct Case {
        const char* text;
        Assignments expected;
    };
    const Case cases[] = {
        {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        {"# comment\n\n   \nA=1\n  # indented comment\n", {{"A", "1"}}},
        {"export A=1\nexport\tB=2\nexported=3\n", {{"A", "1"}, {"B", "2"}, {"exported", "3"}}},
        {"A = spaced \n", {{"A", "spaced"}}},
        {"A='single # not a comment'\nB=\"double \\\"q\\\" \\n end\"\n",
         {{"A", "single # not a comment"}, {"B", "double \"q\" \n end"}}},
        {"A='lit\\n'\n", {{"A", "lit\\n"}}},
        {"A=value # comment\nB=val#ue\nC=\"x\" # comment\n", {{"A", "value"}, {"B", "val#ue"}, {"C", "x"}}},
        {"A=\nB=''\n", {{"A", ""}, {"B", ""}}},
        {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"\xEF\xBB\xBF" "A=1", {{"A", "1"}}},
        {"A=a=b\n", {{"A", "a=b"}}},
        // Malformed lines: skipped, the rest still read.
        {"no equals sign\n1BAD=x\nBAD-NAME=x\n=x\nA='open\nB=\"open\nC=\"x\" trailing\nD=ok\n", {{"D", "ok"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_dotenv(c.text), c.expected) << c.text;
}

TEST(LoadDotenv, FillsOnlyVariablesNotAlreadySet) {
    TempDir folder;
    auto path = folder.write(".env",
                             "SAGRIN_DOTENV_KEEP=from-file\n"
                             "SAGRIN_DOTENV_EMPTY_KEEP=from-file\n"
                             "SAGRIN_DOTENV_NEW=first\n"
                             "SAGRIN_DOTENV_NEW=last\n");
    ScopedEnv keep("SAGRIN_DOTENV_KEEP", "from-environment");
    ScopedEnv empty_keep("SAGRIN_DOTENV_EMPTY_KEEP", "");
    ScopedEnv fresh("SAGRIN_DOTENV_NEW", std::nullopt);

    load_dotenv(path.string());
    EXPECT_STREQ(std::getenv("SAGRIN_DOTENV_KEEP"), "from-environment");
    EXPECT_STREQ(std::getenv("SAGRIN_DOTENV_EMPTY_KEEP"), "");
    EXPECT_STREQ(std::getenv("SAGRIN_DOTENV_NEW"), "last");
}

// The environment stays the process's own: variables set, changed and removed afterwards
// behave as usual, the loaded ones included.
TEST(LoadDotenv, TheEnvironmentStaysUsableAfterwards) {
    TempDir folder;
    ScopedEnv loaded("SAGRIN_DOTENV_LOADED", std::nullopt);
    ScopedEnv other("SAGRIN_DOTENV_OTHER", std::nullopt);
    load_dotenv(folder.write(".env", "SAGRIN_DOTENV_LOADED=from-file\n").string());
    EXPECT_STREQ(std::getenv("SAGRIN_DOTENV_LOADED"), "from-file");
    ASSERT_EQ(::setenv("SAGRIN_DOTENV_OTHER", "set-later", 1), 0);
    ASSERT_EQ(::setenv("SAGRIN_DOTENV_LOADED", "changed", 1), 0);
    EXPECT_STREQ(std::getenv("SAGRIN_DOTENV_OTHER"), "set-later");
    EXPECT_STREQ(std::getenv("SAGRIN_DOTENV_LOADED"), "changed");
    ASSERT_EQ(::unsetenv("SAGRIN_DOTENV_LOADED"), 0);
    EXPECT_EQ(std::getenv("SAGRIN_DOTENV_LOADED"), nullptr);
}

// Many variables are loaded in time proportional to their number: a file read many times
// over, each time into the environment as it was, kept small enough to stay in the caches.
TEST(LoadDotenv, ManyVariablesLoadInLinearTime) {
    TempDir folder;
    const std::size_t n = 2000, times = 10;
    auto file_of = [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += "SAGRIN_DOTENV_MANY_" + std::to_string(i) + "=value\n";
        return folder.write(".env" + std::to_string(count), text).string();
    };
    const std::string small = file_of(n), large = file_of(4 * n);
    // Each load starts from the environment as it was. The copy is never freed: the test
    // leaves the environment pointing at it.
    std::size_t size = 0;
    while (environ[size]) ++size;
    static auto* const original = new std::vector<char*>(environ, environ + size + 1);
    sagrin::testing::expect_near_linear([&](std::size_t count) {
        for (std::size_t i = 0; i < times; ++i) {
            load_dotenv(count == n ? small : large);
            EXPECT_STREQ(std::getenv(("SAGRIN_DOTENV_MANY_" + std::to_string(count - 1)).c_str()), "value");
            environ = original->data();
        }
    }, n, "variables");
}

TEST(LoadDotenv, MissingFileIsNoErrorAndUnreadableOneIs) {
    TempDir folder;
    EXPECT_NO_THROW(load_dotenv((folder / ".env").string()));
    auto path = folder.write(".env", "A=\xff\xfe\n");
    EXPECT_THROW(load_dotenv(path.string()), FileError);
}

TEST(LoadDotenv, SomethingOtherThanAFileIsRefusedWithoutBlocking) {
    TempDir folder;
    const std::string path = (folder / ".env").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    sagrin::testing::Deadline deadline;
    try {
        load_dotenv(path);
        ADD_FAILURE() << "a FIFO was read as .env";
    } catch (const FileError& e) {
        EXPECT_EQ(e.what(), path + " is not a regular file");
    }
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    EXPECT_THROW(load_dotenv(path), FileError);
}

// What the test's variable is after loading `path`: "loaded" or "not set".
std::string loaded_from(const std::string& path) {
    load_dotenv(path);
    const char* value = std::getenv("SAGRIN_DOTENV_TRUST");
    return std::string(value ? value : "not set");
}

// What a child loading `path` answers for a case's `result`: "loaded", or the refusal that follows
// the path, <folder> standing for `holder`.
std::string expected_result(std::string result, const std::string& path, const fs::path& holder) {
    if (const auto at = result.find("<folder>"); at != std::string::npos) result.replace(at, 8, holder.string());
    return result == "loaded" ? result : "failed: " + path + result;
}

// The refusals of a .env its group may write, after the path: the file, the folder it is read
// from, the folder holding a link to it (<folder> stands for the folder).
const std::string GROUP_MAY_WRITE_FILE = " is writable by its group";
const std::string GROUP_MAY_WRITE_FOLDER = " is in <folder>, a folder its group may write";
const std::string GROUP_MAY_WRITE_LINK_FOLDER = " is a symbolic link in <folder>, a folder its group may write";

// The test's own accounts: alice, whose group is hers alone, and a team of alice and bob.
constexpr uid_t ALICE = 42001, BOB = 42002;
constexpr gid_t ALICES = 42001, BOBS = 42002, TEAM = 42200;
const account_files::Accounts ACCOUNTS{
    {{"alice", ALICE, ALICES}, {"bob", BOB, BOBS}},
    {{"alice", ALICES, {}}, {"bob", BOBS, {}}, {"team", TEAM, {"alice", "bob"}}},
    {}};

// What alice, with the groups ACCOUNTS gives her, gets from loading `path` in a child that sees
// those accounts, once `give` (run there as root) has given her the files; "" from it is success.
account_files::Outcome loaded_by_alice(const std::string& path, const std::function<std::string()>& give) {
    return account_files::run(ACCOUNTS, [&]() -> std::string {
        if (std::string refused = give(); !refused.empty()) return refused;
        if (!account_files::become(ALICE, ALICES, account_files::groups_of(ACCOUNTS, "alice", ALICES)))
            return "cannot become alice";
        return loaded_from(path);
    });
}

// Who loads the .env of a case: for most, any account gets the same; group write counts for
// root never, and for alice (a test's account) when the group is her own.
enum class Runner { Any, Root, Alice };

// Who decides what a .env file sets: the file and any link on the way to it must be a trusted
// account's, no one else may write the file, it has one name, and it stands in a folder that a
// trusted account owns and no one else may write. Another account here is unprivileged::STRANGER.
struct TrustCase {
    const char* what;
    bool strangers_link;    // .env is a link to the file, owned by another account
    bool strangers_file;    // the file belongs to another account
    bool strangers_folder;  // the folder holding the file belongs to another account
    mode_t mode;
    mode_t folder_mode;   // of the folder holding the file
    bool elsewhere;       // the file is in a folder of its own, `shared`, rather than beside .env
    bool second_name;     // the file has a second name
    std::string result;   // "loaded", or the refusal after the path; <folder> stands for the file's folder
    Runner runner = Runner::Any;  // the files are the runner's
    friend void PrintTo(const TrustCase& c, std::ostream* out) { *out << c.what; }
};

class LoadDotenvTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(LoadDotenvTrust, LoadsOnlyWhatATrustedAccountControls) {
    const TrustCase& c = GetParam();
    TempDir folder;
    const fs::path holder = c.elsewhere ? folder / "shared" : folder.path();
    const auto file = folder.write(c.elsewhere ? "shared/settings" : "settings", "SAGRIN_DOTENV_TRUST=loaded\n");
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const bool root = ::geteuid() == 0;
    if ((c.strangers_file || c.strangers_link || c.strangers_folder) && !root)
        GTEST_SKIP() << "needs root to give a file away";
    if (c.runner == Runner::Root && !root) GTEST_SKIP() << "needs root to load root's own files";
    if (c.strangers_file) {
        ASSERT_EQ(::chown(file.c_str(), unprivileged::STRANGER, unprivileged::STRANGER), 0);
    }
    if (c.strangers_folder) {
        ASSERT_EQ(::chown(holder.c_str(), unprivileged::STRANGER, unprivileged::STRANGER), 0);
    }
    ASSERT_EQ(::chmod(holder.c_str(), c.folder_mode), 0);
    if (c.second_name) {
        ASSERT_EQ(::link(file.c_str(), (folder / "second").c_str()), 0);
    }
    ASSERT_EQ(::symlink(c.elsewhere ? "shared/settings" : "settings", (folder / ".env").c_str()), 0);
    if (c.strangers_link) {
        ASSERT_EQ(::lchown((folder / ".env").c_str(), unprivileged::STRANGER, unprivileged::STRANGER), 0);
    }
    const std::string path = (folder / ".env").string();
    if (c.runner != Runner::Alice) {
        EXPECT_EQ(unprivileged::in_child([&] { return loaded_from(path); }), expected_result(c.result, path, holder));
        return;
    }
    const account_files::Outcome outcome = loaded_by_alice(path, [&]() -> std::string {
        for (const fs::path& entry : {holder, file, fs::path(path)})
            if (::lchown(entry.c_str(), ALICE, ALICES) != 0) return "cannot give " + entry.string() + " to alice";
        return "";
    });
    if (!outcome.skipped.empty()) GTEST_SKIP() << outcome.skipped;
    EXPECT_EQ(outcome.answer, expected_result(c.result, path, holder));
}

INSTANTIATE_TEST_SUITE_P(
    , LoadDotenvTrust,
    ::testing::Values(TrustCase{"own", false, false, false, 0644, 0700, false, false, "loaded"},
                      // Root's settings are not its group's to write; an ordinary account's umask 002 is.
                      TrustCase{"roots_writable_by_group", false, false, false, 0664, 0700, false, false,
                                GROUP_MAY_WRITE_FILE, Runner::Root},
                      TrustCase{"own_writable_by_group", false, false, false, 0664, 0700, false, false, "loaded",
                                Runner::Alice},
                      TrustCase{"own_writable_by_others", false, false, false, 0666, 0700, false, false,
                                " is writable by others"},
                      TrustCase{"strangers_file", false, true, false, 0600, 0700, false, false,
                                " is owned by uid 54321"},
                      TrustCase{"strangers_link", true, false, false, 0600, 0700, false, false,
                                " is a symbolic link owned by uid 54321"},
                      // Whoever may write the folder may move any file there, root's own included.
                      // The link .env stands in that folder too: whoever may write it chose the link.
                      TrustCase{"in_strangers_folder", false, false, true, 0600, 0755, false, false,
                                " is a symbolic link in <folder>, a folder owned by uid 54321"},
                      TrustCase{"in_folder_others_may_write", false, false, false, 0600, 01777, false, false,
                                " is a symbolic link in <folder>, a folder others may write"},
                      TrustCase{"in_roots_folder_its_group_may_write", false, false, false, 0600, 0770, false, false,
                                GROUP_MAY_WRITE_LINK_FOLDER, Runner::Root},
                      TrustCase{"in_folder_its_group_may_write", false, false, false, 0600, 0770, false, false, "loaded",
                                Runner::Alice},
                      // The folder that counts is the one the file is read from, where the link leads.
                      TrustCase{"link_into_folder_others_may_write", false, false, false, 0600, 0777, true, false,
                                " is in <folder>, a folder others may write"},
                      TrustCase{"link_into_own_folder", false, false, false, 0600, 0755, true, false, "loaded"},
                      TrustCase{"with_a_second_name", false, false, false, 0600, 0700, false, true,
                                " has more than one name"}),
    sagrin::testing::NameFromWhat{});

// Root's own file in root's own folder counts as trusted for every account.
TEST(LoadDotenv, RootsFileIsLoadedForAnyAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the file";
    TempDir folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const auto file = folder.write(".env", "SAGRIN_DOTENV_TRUST=loaded\n");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(unprivileged::run([&] { return loaded_from(file.string()); }), "loaded");
}

// An ordinary account's umask 002 makes its .env and its folders group-writable: they are still
// its own when the group is the account's alone, and a team's .env when the group has others.
struct GroupCase {
    const char* what;
    bool team;            // the group is the team's, not alice's own
    mode_t file_mode;
    mode_t folder_mode;   // of the folder .env stands in
    bool link;            // .env is a link there to a file in a folder of the account's own
    std::string result;   // "loaded", or what follows the path in the refusal
    friend void PrintTo(const GroupCase& c, std::ostream* out) { *out << c.what; }
};

class LoadDotenvGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(LoadDotenvGroup, GroupWriteCountsOnlyFromTheAccountsOwnGroup) {
    const GroupCase& c = GetParam();
    const gid_t group = c.team ? TEAM : ALICES;
    TempDir base;
    fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path holder = base / "work", files = base / "files";
    for (const fs::path& folder : {holder, files}) {
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    const fs::path file = base.write(c.link ? "files/settings" : "work/.env", "SAGRIN_DOTENV_TRUST=loaded\n");
    if (c.link) fs::create_symlink(file, holder / ".env");
    const std::string path = (holder / ".env").string();
    const account_files::Outcome outcome = loaded_by_alice(path, [&]() -> std::string {
        if (::chown(files.c_str(), ALICE, ALICES) != 0 || ::chown(holder.c_str(), ALICE, group) != 0 ||
            ::chown(file.c_str(), ALICE, group) != 0 ||
            (c.link && ::lchown(path.c_str(), ALICE, ALICES) != 0))
            return "cannot give the files to alice";
        if (::chmod(holder.c_str(), c.folder_mode) != 0 || ::chmod(file.c_str(), c.file_mode) != 0)
            return "cannot set the modes";
        return "";
    });
    if (!outcome.skipped.empty()) GTEST_SKIP() << outcome.skipped;
    EXPECT_EQ(outcome.answer, expected_result(c.result, path, holder));
}

INSTANTIATE_TEST_SUITE_P(
    , LoadDotenvGroup,
    ::testing::Values(GroupCase{"own_group_file", false, 0664, 0755, false, "loaded"},
                      GroupCase{"own_group_folder", false, 0644, 0775, false, "loaded"},
                      GroupCase{"link_in_own_group_folder", false, 0644, 0775, true, "loaded"},
                      GroupCase{"shared_group_file", true, 0664, 0755, false, GROUP_MAY_WRITE_FILE},
                      GroupCase{"shared_group_folder", true, 0644, 0775, false, GROUP_MAY_WRITE_FOLDER},
                      GroupCase{"link_in_shared_group_folder", true, 0644, 0775, true, GROUP_MAY_WRITE_LINK_FOLDER}),
    sagrin::testing::NameFromWhat{});

}  // namespace
}  // namespace sagrin::llm
