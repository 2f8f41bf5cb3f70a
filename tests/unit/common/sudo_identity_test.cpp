// Under sudo, the invoking user's file-system identity: taken by one thread only and given back,
// root's taken back inside it, and the kernel's judgement of which folders that user may write.

#include "common/sudo_identity.hpp"

#include "support/access_acl.hpp"
#include "support/case_names.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin {
namespace {

constexpr uid_t USER = unprivileged::STRANGER;
constexpr gid_t SUDO_GROUP = 4242;

class SudoIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to play the user who ran sudo";
        detail::set_sudo_for_testing(USER, SUDO_GROUP);
        fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    }
    void TearDown() override { detail::set_sudo_for_testing(std::nullopt, std::nullopt); }

    uid_t owner_of_new(const std::string& name) const {
        const fs::path file = dir / name;
        std::ofstream(file) << name;
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_uid : uid_t(-1);
    }

    testing::TempDir dir;
};

// The calling thread's supplementary groups.
std::vector<gid_t> groups_now() {
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    return groups;
}

// A thread's file-system identity, as the kernel reports it to that thread.
struct ThreadIds {
    uid_t fsuid;
    gid_t fsgid;
    std::vector<gid_t> groups;
    bool operator==(const ThreadIds&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ThreadIds& ids) {
    out << "fsuid " << ids.fsuid << ", fsgid " << ids.fsgid << ", groups";
    for (const gid_t group : ids.groups) out << ' ' << group;
    return out;
}

ThreadIds ids_now() {
    return {static_cast<uid_t>(::setfsuid(uid_t(-1))), static_cast<gid_t>(::setfsgid(gid_t(-1))), groups_now()};
}

const ThreadIds USERS{USER, SUDO_GROUP, {SUDO_GROUP}};

TEST_F(SudoIdentity, IsTheCallingThreadsAloneAndIsGivenBack) {
    uid_t in_other_thread = uid_t(-1);
    std::vector<gid_t> groups_while_acting;
    // A thread started before keeps root's identity while this one acts as the user.
    std::promise<void> acting;
    std::thread other([&, started = acting.get_future()]() mutable {
        started.wait();
        in_other_thread = owner_of_new("roots");
    });
    {
        const ActingAs as_user(Actor::SudoUser);
        EXPECT_EQ(owner_of_new("theirs"), USER);
        acting.set_value();
        other.join();
        groups_while_acting = groups_now();
        {
            const ActingAs nested(Actor::SudoUser);
            EXPECT_EQ(owner_of_new("nested"), USER);
        }
        EXPECT_EQ(owner_of_new("after_nested"), USER) << "a nested step keeps the identity it found";
    }
    EXPECT_EQ(in_other_thread, 0u);
    EXPECT_EQ(groups_while_acting, std::vector<gid_t>{SUDO_GROUP});
    EXPECT_EQ(owner_of_new("after"), 0u);
    const std::vector<gid_t> groups = groups_now();
    EXPECT_EQ(std::find(groups.begin(), groups.end(), SUDO_GROUP), groups.end());
    {
        const ActingAs as_root(Actor::Running);
        EXPECT_EQ(owner_of_new("running"), 0u);
    }
    detail::set_sudo_for_testing(std::nullopt, std::nullopt);
    const ActingAs without_sudo(Actor::SudoUser);
    EXPECT_EQ(owner_of_new("no_sudo"), 0u);
}

// Groups set with the C library's setgroups would reach every thread of the process.
TEST_F(SudoIdentity, AnotherThreadKeepsItsGroupsAndIds) {
    std::promise<ThreadIds> before, during;
    std::promise<void> acting;
    std::thread other([&, started = acting.get_future()]() mutable {
        before.set_value(ids_now());
        started.wait();
        during.set_value(ids_now());
    });
    const ThreadIds others_before = before.get_future().get();
    ThreadIds acting_thread{}, others_during{};
    {
        const ActingAs as_user(Actor::SudoUser);
        acting_thread = ids_now();
        acting.set_value();
        others_during = during.get_future().get();
    }
    other.join();
    EXPECT_EQ(acting_thread, USERS);
    EXPECT_EQ(others_before.fsuid, 0u);
    EXPECT_EQ(others_during, others_before);
    EXPECT_EQ(ids_now(), others_before);
}

// Root's identity taken inside the user's is root's whole (account, group and groups), and each
// scope gives back the identity it found; only the user's bars commands.
TEST_F(SudoIdentity, RootsInsideTheUsersIsRootsAndEachScopeGivesBackWhatItFound) {
    const ThreadIds roots = ids_now();
    ASSERT_EQ(roots.fsuid, 0u);
    struct Seen {
        std::string at;
        ThreadIds ids;
        bool as_user;
    };
    std::vector<Seen> seen;
    auto note = [&](const std::string& at) { seen.push_back({at, ids_now(), acting_as_sudo_user()}); };
    {
        const ActingAs as_user(Actor::SudoUser);
        note("user");
        {
            const ActingAs as_root(Actor::Running);
            note("root");
            EXPECT_EQ(owner_of_new("root_inside_user"), 0u);
            {
                const ActingAs as_user_again(Actor::SudoUser);
                note("user_in_root");
            }
            note("root_again");
        }
        note("user_back");
    }
    note("after");
    const std::vector<Seen> expected{{"user", USERS, true},          {"root", roots, false},
                                     {"user_in_root", USERS, true},  {"root_again", roots, false},
                                     {"user_back", USERS, true},     {"after", roots, false}};
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].ids, expected[i].ids) << expected[i].at;
        EXPECT_EQ(seen[i].as_user, expected[i].as_user) << expected[i].at;
    }
}

TEST_F(SudoIdentity, WhichFoldersTheUserMayWriteIsTheKernelsJudgement) {
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool may_write;
    };
    for (const Case& c : std::vector<Case>{{"theirs", USER, USER, 0755, true},
                                           {"theirs_closed_to_them", USER, USER, 0555, false},
                                           {"sticky_for_all", 0, 0, 01777, true},
                                           {"their_group", 0, SUDO_GROUP, 0775, true},
                                           {"another_group", 0, 4343, 0775, false},
                                           {"roots_alone", 0, 0, 0755, false},
                                           {"others_without_search", 0, 0, 0772, false}}) {
        const fs::path folder = dir / c.what;
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(sudo_user_may_write(fd), c.may_write) << c.what;
        ::close(fd);
    }
    const fs::path granted = dir / "acl";
    fs::create_directory(granted);
    ASSERT_EQ(::chmod(granted.c_str(), 0755), 0);
    if (const std::string why = access_acl::grant(granted, USER, 7); !why.empty()) GTEST_SKIP() << why;
    const int fd = ::open(granted.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(sudo_user_may_write(fd));
    ::close(fd);
}


// Sudo started the run when SUDO_UID names an account other than the running one, whatever account
// sudo runs as; the user's own rights act only when it runs as root.
constexpr uid_t RUNNING = uid_t(-2);  // stands for the running account's own uid

struct CallerCase {
    const char* what;
    bool as_root;                   // otherwise in a child without root's rights
    std::optional<uid_t> sudo_uid;  // SUDO_UID as the program started
    std::string expected;           // "caller <uid or none>, user <uid or none>"
};

class SudoCaller : public ::testing::TestWithParam<CallerCase> {};

TEST_P(SudoCaller, IsAnotherAccountThanTheRunningOneWhateverItRunsAs) {
    const CallerCase& c = GetParam();
    if (c.as_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to run as root";
    const auto check = [&c] {
        detail::set_sudo_for_testing(c.sudo_uid == RUNNING ? std::optional<uid_t>(::geteuid()) : c.sudo_uid, std::nullopt);
        const auto shown = [](std::optional<uid_t> uid) { return uid ? std::to_string(*uid) : std::string("none"); };
        const std::string found = "caller " + shown(sudo_caller()) + ", user " + shown(sudo_user());
        detail::set_sudo_for_testing(std::nullopt, std::nullopt);
        return found;
    };
    EXPECT_EQ(c.as_root ? check() : unprivileged::run(check), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SudoCaller, ::testing::Values(
    CallerCase{"root by another", true, USER, "caller 54321, user 54321"},
    CallerCase{"root by root", true, RUNNING, "caller none, user 0"},
    CallerCase{"root without sudo", true, std::nullopt, "caller none, user none"},
    CallerCase{"unprivileged by another", false, USER, "caller 54321, user none"},
    CallerCase{"unprivileged by itself", false, RUNNING, "caller none, user none"},
    CallerCase{"unprivileged without sudo", false, std::nullopt, "caller none, user none"}),
    testing::NameFromWhat{});

// On 32-bit targets SYS_setgroups takes 16-bit group ids, which would cut a larger group down.
TEST(ThreadGroups, AreSetWithFullWidthIds) {
#ifdef SYS_setgroups32
    EXPECT_EQ(detail::THREAD_SETGROUPS_CALL, SYS_setgroups32);
#else
    EXPECT_EQ(detail::THREAD_SETGROUPS_CALL, SYS_setgroups);
#endif
}

}  // namespace
}  // namespace sagrin
