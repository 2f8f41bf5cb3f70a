// `sudo sagrin` in a user's folder: what the run makes there is the user's, made with their own
// rights, so their own later runs work, and a folder of any other account is never written.

#include "e2e/sandbox.hpp"
#include "support/case_names.hpp"
#include "support/fake_responses_server.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Has a passwd entry, whose primary group is 65534.
constexpr Account NOBODY_ACCOUNT{unprivileged::NOBODY, unprivileged::NOBODY};
// Has no passwd entry.
constexpr Account STRANGER_ACCOUNT{unprivileged::STRANGER, unprivileged::STRANGER};
// The group of the user's working folder, unlike any account's primary group.
constexpr gid_t FOLDER_GROUP = 4242;

void give(const fs::path& path, Account account) {
    if (::chown(path.c_str(), account.uid, account.gid) != 0) throw std::runtime_error("cannot give " + path.string() + " away");
}

// Written, then given to `account` with mode 0600.
void write_owned(const fs::path& path, const std::string& content, Account account) {
    std::ofstream(path) << content;
    give(path, account);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// `path` is `owner`'s (uid and group), and a file there is owner-only.
void expect_owned_by(const fs::path& path, Account owner) {
    ASSERT_TRUE(fs::exists(path)) << path;
    const Owned found = owned(path);
    EXPECT_EQ(found.uid, owner.uid) << path;
    EXPECT_EQ(found.gid, owner.gid) << path;
    if (!fs::is_directory(path)) {
        EXPECT_EQ(found.mode, 0600u) << path;
    }
}

// Every entry under `folder`, with a file's content: what a run added or changed shows.
std::map<std::string, std::string> entries_under(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found[fs::relative(entry.path(), folder).string()] = entry.is_directory() ? "(folder)" : read_file(entry.path());
    return found;
}

// The user's own --check in the folder starts, sweeps (every collector that needs a command
// fails) and logs.
void expect_own_check_runs(const Sandbox& box, Account user) {
    const std::size_t sweeps = lines_with(box.log(), "[check] running health sweep").size();
    ProgramRun run = box.run_as(user, {"--check"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr("collector failed"));
    EXPECT_THAT(run.err, Not(HasSubstr("start-up failed")));
    EXPECT_EQ(lines_with(box.log(), "[check] running health sweep").size(), sweeps + 1);
}

const std::string RUN_ELSEWHERE = "; run sagrin from another folder";
const std::string SAVE_ELSEWHERE = "; save it in another folder";

// The refusal of another account's folder, and the way out the user can take.
std::string refusal_of(const fs::path& folder, uid_t owner, const std::string& way = RUN_ELSEWHERE) {
    return "refusing to write in the folder " + fs::canonical(folder).string() + ": it is owned by uid " +
           std::to_string(owner) + ", neither root nor the user who ran sudo" + way;
}

class UnderSudo : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as sudo does and to play its user";
    }

    // `sudo sagrin` as `user` runs it, in a working folder and home of `owner`'s, no command on PATH.
    void sudo_by(Account user, Account owner) {
        box.without_commands();
        box.hand_to(owner);
        box.set("SUDO_UID", std::to_string(user.uid));
    }

    Sandbox box;
};

template <class Case>
class UnderSudoTable : public UnderSudo, public ::testing::WithParamInterface<Case> {};

struct FreshFolderCase {
    const char* what;
    bool sudo;            // SUDO_UID names the user; otherwise plain root
    const char* sudo_gid; // SUDO_GID, or nullptr
    Account user;         // whose folder it is, and who runs next
    gid_t group;          // the group of what a sudo run makes
};

using FreshFolder = UnderSudoTable<FreshFolderCase>;

TEST_P(FreshFolder, WhoOwnsTheLogRootMakes) {
    const FreshFolderCase& c = GetParam();
    sudo_by(c.user, {c.user.uid, FOLDER_GROUP});
    if (!c.sudo) box.set("SUDO_UID", std::nullopt);
    box.set("SUDO_GID", c.sudo_gid ? std::optional<std::string>(c.sudo_gid) : std::nullopt);

    ProgramRun run = box.run({"--check"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr("collector failed"));
    if (!c.sudo) {
        EXPECT_EQ(owned(box / "logs").uid, 0u);
        EXPECT_EQ(owned(box / "logs/sagrin.log"), (Owned{0, ::getegid(), 0600}));
        return;
    }
    expect_owned_by(box / "logs", {c.user.uid, c.group});
    expect_owned_by(box / "logs/sagrin.log", {c.user.uid, c.group});
    expect_own_check_runs(box, c.user);
}

INSTANTIATE_TEST_SUITE_P(Sudo, FreshFolder, ::testing::Values(
    FreshFolderCase{"passwd group", true, nullptr, NOBODY_ACCOUNT, unprivileged::NOBODY},
    FreshFolderCase{"sudo gid", true, "4343", NOBODY_ACCOUNT, 4343},
    // Without SUDO_GID or an account entry nothing tells their group: the kernel's group of no one.
    FreshFolderCase{"no passwd entry", true, nullptr, STRANGER_ACCOUNT, 65534},
    FreshFolderCase{"plain root", false, nullptr, NOBODY_ACCOUNT, 0}),
    NameFromWhat{});

struct TurnOverCase {
    const char* what;
    std::size_t size;    // of the user's log before the sudo run
    const char* backup;  // a second name of that log in the user's folder, or nullptr
};

using TurnOver = UnderSudoTable<TurnOverCase>;

TEST_P(TurnOver, TheFreshLogIsTheUsers) {
    const TurnOverCase& c = GetParam();
    sudo_by(NOBODY_ACCOUNT, NOBODY_ACCOUNT);
    fs::create_directory(box / "logs");
    give(box / "logs", NOBODY_ACCOUNT);
    const std::string earlier = std::string(c.size - 1, 'u') + "\n";
    write_owned(box / "logs/sagrin.log", earlier, NOBODY_ACCOUNT);
    if (c.backup) {
        fs::create_directories((box / c.backup).parent_path());
        give((box / c.backup).parent_path(), NOBODY_ACCOUNT);
        fs::create_hard_link(box / "logs/sagrin.log", box / c.backup);
    }

    ProgramRun run = box.run({"--check"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("start-up failed")));
    EXPECT_EQ(box.read("logs/sagrin.log.1"), earlier) << "turned over before the run's first line";
    if (c.backup) {
        EXPECT_EQ(box.read(c.backup), earlier);
    }
    expect_owned_by(box / "logs/sagrin.log", NOBODY_ACCOUNT);
    EXPECT_EQ(fs::hard_link_count(box / "logs/sagrin.log"), 1u);
    EXPECT_THAT(box.log(), Contains(HasSubstr("[check] running health sweep")));
    expect_own_check_runs(box, NOBODY_ACCOUNT);
}

INSTANTIATE_TEST_SUITE_P(Sudo, TurnOver, ::testing::Values(
    TurnOverCase{"nearly full", 999990, nullptr},
    TurnOverCase{"second name", 20, "backup/sagrin.log"}),
    NameFromWhat{});

TEST_F(UnderSudo, TheUsersDiffComparesWithTheBaselineSudoSaved) {
    FakeResponsesServer model({FakeReply::text("Nothing changed.")});
    sudo_by(NOBODY_ACCOUNT, NOBODY_ACCOUNT);
    box.use_model(model.base_url());

    ProgramRun run = box.run({"--diff"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("this is the first --diff run"));
    EXPECT_EQ(model.request_count(), 0u);
    expect_owned_by(box / "reports", NOBODY_ACCOUNT);
    expect_owned_by(box / "reports/diff_baseline.json", NOBODY_ACCOUNT);

    run = box.run_as(NOBODY_ACCOUNT, {"--diff"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Nothing changed."));
    EXPECT_EQ(model.request_count(), 1u);
}

struct ReportCase {
    const char* what;
    bool in_home;                   // the report and what is made are under the home, not the working folder
    const char* report;             // the --report argument, under that folder; nullptr for none
    std::vector<std::string> made;  // what the run makes there
};

using SavedReport = UnderSudoTable<ReportCase>;

TEST_P(SavedReport, WhatTheRunMakesIsTheUsers) {
    const ReportCase& c = GetParam();
    FakeResponsesServer model({FakeReply::text("sudo's report"), FakeReply::text("the user's report")});
    sudo_by(NOBODY_ACCOUNT, NOBODY_ACCOUNT);
    box.use_model(model.base_url());
    const fs::path base = c.in_home ? box.home() : box.work();
    std::vector<std::string> args{"--report"};
    if (c.report) args.push_back(c.in_home ? (base / c.report).string() : c.report);

    ProgramRun run = box.run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& made : c.made) expect_owned_by(base / made, NOBODY_ACCOUNT);

    run = box.run_as(NOBODY_ACCOUNT, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(read_file(base / c.made.back()), HasSubstr("the user's report"));
}

INSTANTIATE_TEST_SUITE_P(Sudo, SavedReport, ::testing::Values(
    ReportCase{"default", false, nullptr, {"reports", "reports/sagrin_report.md"}},
    ReportCase{"missing folders", true, "a/b/r.md", {"a", "a/b", "a/b/r.md"}},
    ReportCase{"bare name", false, "r.md", {"r.md"}}),
    NameFromWhat{});

// What another account (nobody) already has in its working folder, where the user who ran sudo
// (the stranger) stands.
struct StartUpCase {
    const char* what;
    bool earlier_run;  // the folder holds that account's logs/ and report
    std::vector<std::string> args;
};

using AnotherAccountsFolder = UnderSudoTable<StartUpCase>;

TEST_P(AnotherAccountsFolder, StopsAtStartUpAndWritesNothing) {
    const StartUpCase& c = GetParam();
    sudo_by(STRANGER_ACCOUNT, NOBODY_ACCOUNT);
    if (c.earlier_run) {
        for (const char* folder : {"logs", "reports"}) {
            fs::create_directory(box / folder);
            give(box / folder, NOBODY_ACCOUNT);
        }
        write_owned(box / "logs/sagrin.log", "their log\n", NOBODY_ACCOUNT);
        write_owned(box / "reports/sagrin_report.md", "their report\n", NOBODY_ACCOUNT);
    }
    const std::map<std::string, std::string> before = entries_under(box.work());

    ProgramRun run = box.run(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "sagrin: start-up failed: " +
                           refusal_of(c.earlier_run ? box / "logs" : box.work(), unprivileged::NOBODY) + "\n");
    EXPECT_EQ(entries_under(box.work()), before);
}

INSTANTIATE_TEST_SUITE_P(Sudo, AnotherAccountsFolder, ::testing::Values(
    StartUpCase{"fresh report", false, {"--report"}},
    StartUpCase{"earlier run report", true, {"--report"}}),
    NameFromWhat{});

struct BeforeSweepCase {
    const char* what;
    const char* mode;
    // A report path typed under a folder of nobody's; nullptr: the mode's own file in reports/ of
    // nobody's working folder.
    const char* typed;
};

using RefusedBeforeTheSweep = UnderSudoTable<BeforeSweepCase>;

TEST_P(RefusedBeforeTheSweep, NoRequestAndNothingWritten) {
    const BeforeSweepCase& c = GetParam();
    FakeResponsesServer model({FakeReply::text("a report")});
    sudo_by(STRANGER_ACCOUNT, STRANGER_ACCOUNT);
    box.use_model(model.base_url());
    TempDir theirs;
    give(theirs.path(), NOBODY_ACCOUNT);
    write_owned(theirs / "notes.md", "their notes\n", NOBODY_ACCOUNT);
    std::vector<std::string> args{c.mode};
    fs::path refused = theirs.path();
    if (c.typed) {
        args.push_back((theirs / c.typed).string());
    } else {
        // logs/ is root's, left by an earlier run, so the run starts.
        box.hand_to(NOBODY_ACCOUNT);
        fs::create_directory(box / "logs");
        refused = box / "reports";
        fs::create_directory(refused);
        give(refused, NOBODY_ACCOUNT);
        write_owned(refused / "sagrin_report.md", "their report\n", NOBODY_ACCOUNT);
    }
    const std::map<std::string, std::string> before = entries_under(refused);

    ProgramRun run = box.run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("\nsagrin: error: " + refusal_of(refused, unprivileged::NOBODY, c.typed ? SAVE_ELSEWHERE : RUN_ELSEWHERE) + "\n"));
    EXPECT_EQ(model.request_count(), 0u);
    EXPECT_THAT(lines_with(box.log(), "collector"), IsEmpty());
    EXPECT_EQ(entries_under(refused), before);
}

INSTANTIATE_TEST_SUITE_P(Sudo, RefusedBeforeTheSweep, ::testing::Values(
    BeforeSweepCase{"their reports report", "--report", nullptr},
    BeforeSweepCase{"their reports diff", "--diff", nullptr},
    BeforeSweepCase{"typed into their folder", "--report", "r.md"},
    BeforeSweepCase{"typed below their folder", "--report", "x/y/r.md"}),
    NameFromWhat{});

// In the user's own folder, what their rights will refuse at the save stops the run before its
// sweep: root's reports/ left by a plain root run, their own folder they set read-only (root's
// file standing in it as the baseline reaches no request), root's report in a sticky folder.
struct ForeseenCase {
    const char* what;
    std::vector<std::string> args;  // "<shared>" stands for a sticky folder of root's, for all
    mode_t work_mode;               // of the user's working folder
    const char* reports;            // "roots", "closed" (the user's, 0555), "theirs" (the user's, 0755), or "" for none
    std::string failure;            // after "sagrin: error: "; <work> stands for the working folder's real path
};

using ForeseenBeforeTheSweep = UnderSudoTable<ForeseenCase>;

TEST_P(ForeseenBeforeTheSweep, NoRequestAndNothingWritten) {
    const ForeseenCase& c = GetParam();
    FakeResponsesServer model({FakeReply::text("a report")});
    sudo_by(NOBODY_ACCOUNT, NOBODY_ACCOUNT);
    box.use_model(model.base_url());
    fs::create_directory(box / "logs");
    give(box / "logs", NOBODY_ACCOUNT);
    const std::string secret = "root's own secret";
    if (*c.reports) {
        fs::create_directory(box / "reports");
        for (const char* name : {"diff_baseline.json", "sagrin_report.md"})
            write_owned(box / "reports" / name, "{\"secret\": \"" + secret + "\"}", {0, 0});
        if (c.reports != std::string("roots")) give(box / "reports", NOBODY_ACCOUNT);
        if (c.reports == std::string("closed")) {
            ASSERT_EQ(::chmod((box / "reports").c_str(), 0555), 0);
        }
    }
    TempDir shared;
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    write_owned(shared / "roots.md", "root's report\n", {0, 0});
    std::vector<std::string> args;
    std::string failure = c.failure;
    for (std::string arg : c.args) {
        if (const auto at = arg.find("<shared>"); at != std::string::npos) arg.replace(at, 8, shared.path().string());
        if (const auto at = failure.find("<shared>"); at != std::string::npos) failure.replace(at, 8, shared.path().string());
        args.push_back(arg);
    }
    for (auto at = failure.find("<work>"); at != std::string::npos; at = failure.find("<work>"))
        failure.replace(at, 6, fs::canonical(box.work()).string());
    ASSERT_EQ(::chmod(box.work().c_str(), c.work_mode), 0);
    // All but the log, which the run writes.
    const auto outside_logs = [&] {
        std::map<std::string, std::string> found = entries_under(box.work());
        std::erase_if(found, [](const auto& entry) { return entry.first.starts_with("logs"); });
        return found;
    };
    const std::map<std::string, std::string> before = outside_logs();
    const std::map<std::string, std::string> shared_before = entries_under(shared.path());

    ProgramRun run = box.run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("sagrin: error: " + failure + "\n"));
    EXPECT_EQ(model.request_count(), 0u);
    EXPECT_THAT(lines_with(box.log(), "collector"), IsEmpty());
    EXPECT_EQ(outside_logs(), before);
    EXPECT_EQ(entries_under(shared.path()), shared_before);
}

INSTANTIATE_TEST_SUITE_P(Sudo, ForeseenBeforeTheSweep, ::testing::Values(
    ForeseenCase{"roots reports diff", {"--diff"}, 0755, "roots",
                 "cannot write reports/diff_baseline.json: its folder is owned by uid 0; move <work>/reports/ away"},
    ForeseenCase{"roots reports report", {"--report"}, 0755, "roots",
                 "cannot write reports/sagrin_report.md: its folder is owned by uid 0; move <work>/reports/ away"},
    ForeseenCase{"roots reports in their closed folder", {"--diff"}, 0555, "roots",
                 "cannot write reports/diff_baseline.json: its folder is owned by uid 0; chmod u+w <work>, then move <work>/reports/ away"},
    ForeseenCase{"closed reports diff", {"--diff"}, 0555, "closed",
                 "cannot write reports/diff_baseline.json: Permission denied; chmod u+w <work>/reports mends it"},
    // Root's baseline the user may not read, in a reports/ of theirs.
    ForeseenCase{"roots baseline in their reports", {"--diff"}, 0755, "theirs",
                 "reports/diff_baseline.json: it is owned by uid 0; move <work>/reports/diff_baseline.json away"},
    ForeseenCase{"closed folder diff", {"--diff"}, 0555, "", "cannot create the folder reports: Permission denied; chmod u+w <work> mends it"},
    ForeseenCase{"closed folder report", {"--report", "made/r.md"}, 0555, "",
                 "cannot create the folder made: Permission denied; chmod u+w <work> mends it"},
    ForeseenCase{"roots report in sticky", {"--report", "<shared>/roots.md"}, 0755, "",
                 "cannot write <shared>/roots.md: it is owned by uid 0" + SAVE_ELSEWHERE}),
    NameFromWhat{});

// A question stops before its sweep and any model request (no classification either) where the
// user's rights will refuse its saved envelope: root's reports/ left by a plain root run. The
// failure names reports/, its owner and the way out; a chat session goes on after it.
struct QuestionCase {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int status;
};

using QuestionBeforeTheSweep = UnderSudoTable<QuestionCase>;

TEST_P(QuestionBeforeTheSweep, NoRequestAndNothingWritten) {
    const QuestionCase& c = GetParam();
    FakeResponsesServer model({FakeReply::text("{\"collectors\": [\"disk\"], \"out_of_scope\": false}"), FakeReply::text("an answer")});
    sudo_by(NOBODY_ACCOUNT, NOBODY_ACCOUNT);
    box.use_model(model.base_url());
    fs::create_directory(box / "logs");
    give(box / "logs", NOBODY_ACCOUNT);
    fs::create_directory(box / "reports");
    write_owned(box / "reports/system_report.json", "{\"question\": \"root's own\"}", {0, 0});
    const std::string before = box.read("reports/system_report.json");

    ProgramRun run = box.run(c.args, c.input);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_THAT(run.out, HasSubstr("(couldn't collect system data: cannot write reports/system_report.json: its folder is owned by "
                                   "uid 0; move " + fs::canonical(box.work()).string() + "/reports/ away)\n"));
    EXPECT_EQ(model.request_count(), 0u);
    EXPECT_THAT(lines_with(box.log(), "collector"), IsEmpty());
    EXPECT_THAT(box.log(), Contains(HasSubstr("collection failed: cannot write reports/system_report.json: its folder is owned by uid 0")));
    EXPECT_EQ(box.read("reports/system_report.json"), before);
    EXPECT_EQ(owned(box / "reports/system_report.json").uid, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sudo, QuestionBeforeTheSweep, ::testing::Values(
    QuestionCase{"ask", {"--ask", "how is it going?"}, "", 1},
    QuestionCase{"chat", {"--chat"}, "how is it going?\nexit\n", 0}),
    NameFromWhat{});

// A folder of root's where sudo runs: what root makes directly in it is the user's when the user
// may write the folder themselves, and root's otherwise.
struct RootFolderCase {
    const char* what;
    mode_t mode;
    gid_t group;
    bool theirs;
};

using RootFolder = UnderSudoTable<RootFolderCase>;

TEST_P(RootFolder, WhatRootMakesIsTheUsersWhereTheyMayWrite) {
    const RootFolderCase& c = GetParam();
    sudo_by(NOBODY_ACCOUNT, NOBODY_ACCOUNT);
    ASSERT_EQ(::chown(box.work().c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(box.work().c_str(), c.mode), 0);

    ProgramRun run = box.run({"--check"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr("collector failed"));
    if (!c.theirs) {
        EXPECT_EQ(owned(box / "logs").uid, 0u);
        EXPECT_EQ(owned(box / "logs/sagrin.log").uid, 0u);
        return;
    }
    expect_owned_by(box / "logs", NOBODY_ACCOUNT);
    expect_owned_by(box / "logs/sagrin.log", NOBODY_ACCOUNT);
    expect_own_check_runs(box, NOBODY_ACCOUNT);
}

INSTANTIATE_TEST_SUITE_P(Sudo, RootFolder, ::testing::Values(
    RootFolderCase{"sticky for all", 01777, 0, true},
    RootFolderCase{"their group may write", 0775, unprivileged::NOBODY, true},
    RootFolderCase{"another group may write", 0775, FOLDER_GROUP, false},
    RootFolderCase{"roots alone", 0755, 0, false}),
    NameFromWhat{});

// In a setgid folder of the user's, what root makes takes the folder's group, as what the user
// made there would, whatever SUDO_GID says.
TEST_F(UnderSudo, InASetgidFolderWhatRootMakesTakesTheFoldersGroup) {
    sudo_by(NOBODY_ACCOUNT, {unprivileged::NOBODY, FOLDER_GROUP});
    box.set("SUDO_GID", "4343");
    ASSERT_EQ(::chmod(box.work().c_str(), 02775), 0);

    ProgramRun run = box.run({"--check"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(owned(box / "logs").gid, FOLDER_GROUP);
    EXPECT_EQ(owned(box / "logs/sagrin.log").gid, FOLDER_GROUP);
    EXPECT_EQ(owned(box / "logs/sagrin.log").uid, unprivileged::NOBODY);
}

// A third account's entry in a folder of root's that others may write is never replaced through
// root: the run stops before its sweep, and the error names the owner.
struct ThirdAccountCase {
    const char* what;
    const char* mode;
    bool link;  // the entry is their link to a file of theirs, not the file itself
    std::string way;  // the way out; <work> stands for the working folder's real path
};

using ThirdAccountsEntry = UnderSudoTable<ThirdAccountCase>;

TEST_P(ThirdAccountsEntry, IsNeverReplaced) {
    const ThirdAccountCase& c = GetParam();
    FakeResponsesServer model({FakeReply::text("a report")});
    sudo_by(STRANGER_ACCOUNT, STRANGER_ACCOUNT);
    box.use_model(model.base_url());
    TempDir shared;
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    const bool diff = c.mode == std::string("--diff");
    const fs::path folder = diff ? box / "reports" : shared.path();
    if (diff) {
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    }
    const fs::path entry = folder / (diff ? "diff_baseline.json" : "their.md");
    const std::string theirs = diff ? "{\"theirs\": true}" : "their notes\n";
    if (c.link) {
        write_owned(shared / "kept", theirs, NOBODY_ACCOUNT);
        ASSERT_TRUE(unprivileged::make_link_owned_by(shared / "kept", entry, unprivileged::NOBODY));
    } else {
        write_owned(entry, theirs, NOBODY_ACCOUNT);
    }
    const std::map<std::string, std::string> before = entries_under(folder);
    std::vector<std::string> args{c.mode};
    if (!diff) args.push_back(entry.string());
    const std::string shown = diff ? "reports/diff_baseline.json" : entry.string();

    ProgramRun run = box.run(args);
    EXPECT_EQ(run.status, 1);
    std::string way = c.way;
    if (const auto at = way.find("<work>"); at != std::string::npos) way.replace(at, 6, fs::canonical(box.work()).string());
    EXPECT_THAT(run.err, HasSubstr("sagrin: error: refusing to replace " + shown + ": it is owned by uid 65534" + way + "\n"));
    EXPECT_EQ(model.request_count(), 0u);
    EXPECT_THAT(lines_with(box.log(), "collector"), IsEmpty());
    EXPECT_THAT(lines_with(box.log(), "[report]"), IsEmpty());
    EXPECT_EQ(entries_under(folder), before);
    EXPECT_EQ(owned(entry).uid, unprivileged::NOBODY);
}

INSTANTIATE_TEST_SUITE_P(Sudo, ThirdAccountsEntry, ::testing::Values(
    ThirdAccountCase{"typed report", "--report", false, SAVE_ELSEWHERE},
    ThirdAccountCase{"typed report their link", "--report", true, SAVE_ELSEWHERE},
    // The sticky rule keeps their baseline from the user, but reports/ stands in the user's folder.
    ThirdAccountCase{"baseline", "--diff", false, "; move <work>/reports/ away"}),
    NameFromWhat{});

// Another account's log stops an account's own run at start-up, naming whose it is and the way out.
struct ForeignLogCase {
    const char* what;
    mode_t folder_mode;   // of root's logs/, left by an earlier version; 0: logs/ is the user's
    bool roots_log;       // logs/sagrin.log is root's 0600 file
    std::string refusal;
    const char* moved;    // what the account may move away, under the working folder
};

using ForeignLog = UnderSudoTable<ForeignLogCase>;

TEST_P(ForeignLog, StopsStartUpNamingItsOwner) {
    const ForeignLogCase& c = GetParam();
    sudo_by(NOBODY_ACCOUNT, NOBODY_ACCOUNT);
    fs::create_directory(box / "logs");
    if (c.folder_mode == 0) give(box / "logs", NOBODY_ACCOUNT);
    else ASSERT_EQ(::chmod((box / "logs").c_str(), c.folder_mode), 0);
    if (c.roots_log) {
        std::ofstream(box / "logs/sagrin.log") << "root's lines\n";
        ASSERT_EQ(::chmod((box / "logs/sagrin.log").c_str(), 0600), 0);
    }

    ProgramRun run = box.run_as(NOBODY_ACCOUNT, {"--check"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "sagrin: start-up failed: " + c.refusal + "; move " + (fs::canonical(box.work()) / c.moved).string() +
                           " away to start a new log\n");
}

INSTANTIATE_TEST_SUITE_P(Sudo, ForeignLog, ::testing::Values(
    ForeignLogCase{"roots log", 0, true, "cannot open the log file logs/sagrin.log: it is owned by uid 0", "logs/sagrin.log"},
    ForeignLogCase{"roots folder", 0755, false, "cannot open the log file logs/sagrin.log: its folder is owned by uid 0", "logs/"},
    ForeignLogCase{"roots closed folder", 0700, false, "cannot open the log folder logs: it is owned by uid 0", "logs/"}),
    NameFromWhat{});

// What the user's own identity may not use at start-up under sudo: root's logs/ or log (an
// earlier plain root run's) names root and the way out the user can take; the user's own entry
// gives the kernel's reason. Nothing is made or changed.
struct LogInTheirFolderCase {
    const char* what;
    mode_t work_mode;     // of the working folder, the user's unless `roots_work`
    bool roots_work;
    const char* logs;     // whose logs/ stands there: "root", "user", "other" or nullptr for none
    mode_t logs_mode;
    const char* log;      // whose logs/sagrin.log stands there: "root" (0600), "user" (0400) or nullptr
    std::string message;  // after "start-up failed: "; <work> stands for the working folder's real path
};

using LogInTheirFolder = UnderSudoTable<LogInTheirFolderCase>;

TEST_P(LogInTheirFolder, IsWordedByWhoseItIs) {
    const LogInTheirFolderCase& c = GetParam();
    sudo_by(NOBODY_ACCOUNT, NOBODY_ACCOUNT);
    const Account root{0, 0};
    auto owner = [&](const std::string& whose) {
        return whose == "root" ? root : whose == "other" ? STRANGER_ACCOUNT : NOBODY_ACCOUNT;
    };
    if (c.logs) {
        fs::create_directory(box / "logs");
        give(box / "logs", owner(c.logs));
        ASSERT_EQ(::chmod((box / "logs").c_str(), c.logs_mode), 0);
    }
    if (c.log) {
        write_owned(box / "logs/sagrin.log", "earlier lines\n", owner(c.log));
        if (owner(c.log).uid != 0) fs::permissions(box / "logs/sagrin.log", fs::perms::owner_read);
    }
    if (c.roots_work) give(box.work(), root);
    ASSERT_EQ(::chmod(box.work().c_str(), c.work_mode), 0);
    const std::map<std::string, std::string> before = entries_under(box.work());
    const fs::file_time_type written = c.log ? fs::last_write_time(box / "logs/sagrin.log") : fs::file_time_type{};
    std::string message = c.message;
    for (auto at = message.find("<work>"); at != std::string::npos; at = message.find("<work>"))
        message.replace(at, 6, fs::canonical(box.work()).string());

    ProgramRun run = box.run({"--check"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "sagrin: start-up failed: " + message + "\n");
    EXPECT_EQ(entries_under(box.work()), before);
    if (c.log) {
        EXPECT_EQ(fs::last_write_time(box / "logs/sagrin.log"), written);
        EXPECT_EQ(owned(box / "logs/sagrin.log").uid, owner(c.log).uid);
    }
}

const std::string MOVE_LOGS = "; move <work>/logs/ away to start a new log";

INSTANTIATE_TEST_SUITE_P(Sudo, LogInTheirFolder, ::testing::Values(
    LogInTheirFolderCase{"roots logs", 0755, false, "root", 0755, nullptr,
                         "cannot open the log file logs/sagrin.log: its folder is owned by uid 0" + MOVE_LOGS},
    LogInTheirFolderCase{"roots logs and log", 0755, false, "root", 0755, "root",
                         "cannot open the log file logs/sagrin.log: it is owned by uid 0" + MOVE_LOGS},
    LogInTheirFolderCase{"roots closed logs", 0755, false, "root", 0700, nullptr,
                         "cannot open the log folder logs: it is owned by uid 0" + MOVE_LOGS},
    LogInTheirFolderCase{"their read only log", 0755, false, "user", 0755, "user",
                         "cannot open the log file logs/sagrin.log: Permission denied"},
    LogInTheirFolderCase{"roots log in their closed folder", 0555, false, "user", 0755, "root",
                         "cannot open the log file logs/sagrin.log: it is owned by uid 0; move <work>/logs/sagrin.log away to start a new log"},
    LogInTheirFolderCase{"roots logs in their closed folder", 0555, false, "root", 0755, nullptr,
                         "cannot open the log file logs/sagrin.log: its folder is owned by uid 0; chmod u+w <work>, then move <work>/logs/ away "
                         "to start a new log"},
    LogInTheirFolderCase{"their closed folder without logs", 0555, false, nullptr, 0, nullptr,
                         "cannot open the log folder logs: Permission denied; chmod u+w <work> mends it"},
    LogInTheirFolderCase{"anothers logs in their folder", 0775, false, "other", 0755, nullptr,
                         "refusing to write in the folder <work>/logs: it is owned by uid 54321, neither root nor the user who ran sudo" + MOVE_LOGS},
    LogInTheirFolderCase{"roots logs in roots sticky folder", 01777, true, "root", 0755, nullptr,
                         "cannot open the log file logs/sagrin.log: its folder is owned by uid 0" + RUN_ELSEWHERE}),
    NameFromWhat{});

}  // namespace
}  // namespace sagrin::testing
