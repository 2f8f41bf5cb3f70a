// `sudo sagrin` where the user who ran sudo may write: with one of the program's file-system calls
// held open, what the user (or a third account) puts in the window never makes root's entries the
// user's, nor a third account's file root's report; and a folder the user may write only through
// an ACL counts as theirs.

#include "e2e/sandbox.hpp"
#include "support/access_acl.hpp"
#include "support/account_files.hpp"
#include "support/case_names.hpp"
#include "support/fake_responses_server.hpp"
#include "support/held_call.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr Account RACE_USER{unprivileged::NOBODY, unprivileged::NOBODY};
// A third account, neither root nor the user who ran sudo.
constexpr uid_t THIRD_ACCOUNT = unprivileged::STRANGER;

// An account of the test's own, with a private primary group, that is a member of the team.
constexpr Account RACE_TEAM_USER{43001, 43001};
constexpr gid_t RACE_TEAM_GROUP = 43100;

// Owner, group, mode and content (a folder's: "(folder)") of every entry under `folder`: whatever
// a run made, changed or handed over shows.
std::map<std::string, std::string> owned_entries(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::ostringstream line;
        line << owned(entry.path()) << ": " << (entry.is_directory() ? "(folder)" : read_file(entry.path()));
        found[fs::relative(entry.path(), folder).string()] = line.str();
    }
    return found;
}

// `content` at `path`, given to `uid` (and its like-numbered group) with `mode`.
void place_file(const fs::path& path, const std::string& content, uid_t uid, mode_t mode) {
    std::ofstream(path) << content;
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

class SudoRace : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as sudo does and to play its accounts";
        box.without_commands();
    }

    // The working folder is root's, with `mode` and `group`.
    void work_in_root_folder(mode_t mode, gid_t group) {
        ASSERT_EQ(::chown(box.work().c_str(), 0, group), 0);
        ASSERT_EQ(::chmod(box.work().c_str(), mode), 0);
    }

    // Later runs are `sudo sagrin` by `user`, with SUDO_GID their primary group as sudo sets it.
    void sudo_by(Account user) {
        box.set("SUDO_UID", std::to_string(user.uid));
        box.set("SUDO_GID", std::to_string(user.gid));
    }

    // A run with `call` held while `meanwhile` changes the file system; what was held.
    std::optional<HeldCall> run_holding(const std::vector<std::string>& args, const CallToHold& call,
                                        const std::function<void(const HeldCall&)>& meanwhile) {
        CallHolder holder(SAGRIN_HELD_CALL_LIBRARY, call);
        for (const auto& [name, value] : holder.environment()) box.set(name, value);
        return holder.around([&] { last = run(args); }, meanwhile);
    }

    // A run that sees the test's own accounts when `accounts` is given.
    ProgramRun run(const std::vector<std::string>& args) const {
        if (!accounts) return box.run(args);
        ProgramOptions options = box.options();
        options.before_exec = [files = accounts] { return files->enter(); };
        return run_program(box.argv(args), options);
    }

    // The team's own folder: root's, setgid, the team may write. The user who runs sudo is in the
    // team only through the group file, as on a server where teams are groups. False, the test
    // skipped, where the test's accounts cannot be mounted.
    bool work_in_team_folder() {
        team_accounts.emplace(std::vector<account_files::User>{{"sagrin-racer", RACE_TEAM_USER.uid, RACE_TEAM_USER.gid}},
                              std::vector<account_files::Group>{{"sagrin-racer", RACE_TEAM_USER.gid, {}},
                                                                    {"sagrin-team", RACE_TEAM_GROUP, {"sagrin-racer"}}});
        if (const std::string why = team_accounts->unavailable(); !why.empty()) {
            [&] { GTEST_SKIP() << why; }();
            return false;
        }
        accounts = &*team_accounts;
        work_in_root_folder(02775, RACE_TEAM_GROUP);
        sudo_by(RACE_TEAM_USER);
        return true;
    }

    // A folder of root's made outside the working folder (so it takes no group from it), with `mode`.
    fs::path roots_folder(const std::string& name, mode_t mode) {
        const fs::path folder = elsewhere / name;
        fs::create_directory(folder);
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        return folder;
    }

    Sandbox box;
    TempDir elsewhere;
    std::optional<account_files::AccountFiles> team_accounts;
    const account_files::AccountFiles* accounts = nullptr;
    ProgramRun last;
};

template <class Case>
class SudoRaceTable : public SudoRace, public ::testing::WithParamInterface<Case> {};

// The library holds what it is asked to, in the program's own libraries too: without it every
// race below would pass unheld.
struct HoldCase {
    const char* what;
    CallToHold call;
    bool logs_at_pause;  // logs/ stands while the call is held
};

using HeldCallLibrary = SudoRaceTable<HoldCase>;

TEST_P(HeldCallLibrary, HoldsTheNamedCall) {
    const HoldCase& c = GetParam();
    std::optional<bool> logs_seen;
    bool log_seen = false;
    const std::optional<HeldCall> held = run_holding({"--check"}, c.call, [&](const HeldCall&) {
        logs_seen = fs::is_directory(box / "logs");
        log_seen = fs::exists(box / "logs/sagrin.log");
    });

    EXPECT_EQ(last.status, 1) << last.err;
    EXPECT_THAT(last.out, HasSubstr("collector failed"));
    if (c.call.names.empty()) {
        EXPECT_FALSE(held.has_value());
        return;
    }
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->name, "logs");
    EXPECT_THAT(held->function, ::testing::StartsWith("mkdir"));
    EXPECT_EQ(logs_seen, c.logs_at_pause);
    EXPECT_FALSE(log_seen) << "held after the log was made";
}

INSTANTIATE_TEST_SUITE_P(Root, HeldCallLibrary, ::testing::Values(
    HoldCase{"before", {"logs", "mkdir", false}, false},
    HoldCase{"after", {"logs", "mkdir", true}, true},
    HoldCase{"unset", {"", "", false}, false}),
    NameFromWhat{});

// What the program makes in the team's folder is the user's, with the team's group.
TEST_F(SudoRace, TeamFolderFresh) {
    if (!work_in_team_folder()) return;
    const ProgramRun run = this->run({"--check"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr("collector failed"));
    for (const char* made : {"logs", "logs/sagrin.log"}) {
        EXPECT_EQ(owned(box / made).uid, RACE_TEAM_USER.uid) << made;
        EXPECT_EQ(owned(box / made).gid, RACE_TEAM_GROUP) << made;
    }
}

// While the run makes logs/ (under whatever name it makes it first), root's empty folder is put
// at that name: it stays root's and empty, whatever the run does then.
TEST_F(SudoRace, TeamFolderSwap) {
    if (!work_in_team_folder()) return;
    const fs::path roots = roots_folder("empty", 0755);
    const int roots_fd = ::open(roots.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(roots_fd, 0);

    const std::optional<HeldCall> held = run_holding({"--check"}, {"logs/.logs.*", "mkdir", true}, [&](const HeldCall& call) {
        // Over the empty folder just made, as the user may in the team's folder.
        if (::rename(roots.c_str(), (box / call.name).c_str()) != 0) throw std::runtime_error("cannot swap " + call.name);
    });

    ASSERT_TRUE(held.has_value()) << "the run never made logs/";
    struct stat after {};
    ASSERT_EQ(::fstat(roots_fd, &after), 0);
    EXPECT_EQ((Owned{after.st_uid, after.st_gid, after.st_mode & 07777}), (Owned{0, 0, 0755}));
    EXPECT_EQ(after.st_nlink, 2u) << "it holds no folder";
    EXPECT_EQ(owned_entries("/proc/self/fd/" + std::to_string(roots_fd)), (std::map<std::string, std::string>{}));
    ::close(roots_fd);
}

// Root's folder of other files that the user renamed to reports/ in the team's folder: nothing in
// it changes, the file the run would write least of all.
struct RenamedReportsCase {
    const char* what;
    const char* mode;
    const char* file;     // the mode's file in reports/
    const char* content;  // root's, valid as a baseline
};

using RenamedReportsFolder = SudoRaceTable<RenamedReportsCase>;

TEST_P(RenamedReportsFolder, RootsFilesUnchanged) {
    const RenamedReportsCase& c = GetParam();
    FakeResponsesServer model({FakeReply::text("the user's report")});
    box.use_model(model.base_url());
    if (!work_in_team_folder()) return;
    const fs::path roots = roots_folder("kept", 0755);
    place_file(roots / c.file, c.content, 0, 0644);
    place_file(roots / "notes.txt", "root's notes\n", 0, 0644);
    fs::rename(roots, box / "reports");
    const std::map<std::string, std::string> before = owned_entries(box / "reports");

    const ProgramRun run = this->run({c.mode});
    EXPECT_EQ(owned_entries(box / "reports"), before) << run.err;
    EXPECT_EQ(owned(box / "reports"), (Owned{0, 0, 0755}));
}

INSTANTIATE_TEST_SUITE_P(Team, RenamedReportsFolder, ::testing::Values(
    RenamedReportsCase{"report", "--report", "sagrin_report.md", "root's report\n"},
    RenamedReportsCase{"diff", "--diff", "diff_baseline.json", "{\"collected_at\": \"root's\"}"}),
    NameFromWhat{});

// A third account's file that appears at the report's name in root's sticky folder while the run
// is about to move its report there is left as it is, and the run fails naming the report.
struct ThirdAccountCase {
    const char* what;
    bool earlier_report;  // the user's own report from an earlier run stands at the name
};

using StickyThirdAccountFile = SudoRaceTable<ThirdAccountCase>;

TEST_P(StickyThirdAccountFile, IsLeftAlone) {
    const ThirdAccountCase& c = GetParam();
    FakeResponsesServer model({FakeReply::text("the user's report")});
    box.use_model(model.base_url());
    work_in_root_folder(01777, 0);
    sudo_by(RACE_USER);
    const fs::path report = box / "r.md";
    if (c.earlier_report) place_file(report, "earlier\n", RACE_USER.uid, 0600);

    const std::optional<HeldCall> held = run_holding({"--report", "r.md"}, {"r.md", "rename,link", false}, [&](const HeldCall&) {
        // The user takes their file away; the third account's appears at once.
        fs::remove(report);
        place_file(report, "theirs\n", THIRD_ACCOUNT, 0644);
    });

    ASSERT_TRUE(held.has_value()) << "the run never moved a report to r.md: " << last.err;
    EXPECT_EQ(read_file(report), "theirs\n");
    EXPECT_EQ(owned(report), (Owned{THIRD_ACCOUNT, THIRD_ACCOUNT, 0644}));
    EXPECT_EQ(last.status, 1);
    EXPECT_THAT(last.err, HasSubstr("r.md"));
}

INSTANTIATE_TEST_SUITE_P(Sticky, StickyThirdAccountFile, ::testing::Values(
    ThirdAccountCase{"new", false},
    ThirdAccountCase{"over earlier", true}),
    NameFromWhat{});

// Root's report in root's sticky folder never passes through the user's hands: it is left as it
// was (the user may not replace it), or replaced by a file that was never the user's.
TEST_F(SudoRace, StickyRootReport) {
    FakeResponsesServer model({FakeReply::text("the new report")});
    box.use_model(model.base_url());
    work_in_root_folder(01777, 0);
    sudo_by(RACE_USER);
    const fs::path report = box / "r.md";
    place_file(report, "old\n", 0, 0644);

    // The first change of owner of a file beside it, whose new owner shows after the change.
    std::optional<Owned> given;
    run_holding({"--report", "r.md"}, {".r.md*", "chown", true},
                [&](const HeldCall& call) { given = owned(box / call.name); });

    EXPECT_EQ(owned(report).uid, 0u);
    if (read_file(report) == "old\n") {
        EXPECT_EQ(owned(report), (Owned{0, 0, 0644}));
        EXPECT_EQ(last.status, 1);
        EXPECT_THAT(last.err, HasSubstr("r.md"));
        return;
    }
    EXPECT_THAT(read_file(report), HasSubstr("the new report")) << last.err;
    if (given) {
        EXPECT_NE(given->uid, RACE_USER.uid) << "the report was the user's before it was root's";
    }
}

// A new report in root's sticky folder is the user's alone.
TEST_F(SudoRace, NewReportInSticky) {
    FakeResponsesServer model({FakeReply::text("the new report")});
    box.use_model(model.base_url());
    work_in_root_folder(01777, 0);
    sudo_by(RACE_USER);

    const ProgramRun run = this->run({"--report", "r.md"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(owned(box / "r.md").uid, RACE_USER.uid);
    EXPECT_EQ(owned(box / "r.md").mode, 0600u);
}

// Root's folder that the user may write only through an ACL: what the run makes there is the
// user's, so that their own next run starts.
TEST_F(SudoRace, AclFolder) {
    box.hand_to(RACE_USER);
    work_in_root_folder(0755, 0);
    if (const std::string why = access_acl::grant(box.work(), RACE_USER.uid, 7); !why.empty()) GTEST_SKIP() << why;
    sudo_by(RACE_USER);

    ProgramRun run = this->run({"--check"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr("collector failed"));
    EXPECT_EQ(owned(box / "logs").uid, RACE_USER.uid);
    EXPECT_EQ(owned(box / "logs/sagrin.log").uid, RACE_USER.uid);

    run = box.run_as(RACE_USER, {"--check"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr("collector failed"));
    EXPECT_THAT(run.err, Not(HasSubstr("start-up failed")));
}

}  // namespace
}  // namespace sagrin::testing
