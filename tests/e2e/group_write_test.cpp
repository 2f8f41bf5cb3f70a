// A .env that its group may write, for an ordinary account whose accounts and groups the test
// declares: loaded only when the group is beyond doubt the account's own, and at little cost in
// reads of the account files. An ACL entry counts for the write it grants, and the mend printed
// removes every entry that writes.

#include "e2e/sandbox.hpp"
#include "support/access_acl.hpp"
#include "support/account_files.hpp"
#include "support/case_names.hpp"
#include "support/fake_responses_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sagrin::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The refusals as the notice on standard error and the log give them, after ".env not loaded: ".
const std::string GROUP_MAY_WRITE_FILE = ".env is writable by its group; chmod g-w .env mends it";
std::string group_may_write_folder(const std::string& folder) {
    return ".env is in " + folder + ", a folder its group may write; chmod g-w " + folder + " mends it";
}
// What an ACL entry of bob's lets him do with the .env or its folder; his group's entry may write too.
enum class BobsEntry { None, Reads, Writes, WritesWithHisGroup };

// How the refusal names the entries that write, and how its mend lists them.
struct AclWords {
    std::string named;
    std::string removed;
};
AclWords acl_words(BobsEntry acl) {
    if (acl == BobsEntry::WritesWithHisGroup) return {"entries u:42002, g:42002", "u:42002,g:42002"};
    return {"entry u:42002", "u:42002"};
}
std::string acl_grants_file(BobsEntry acl) {
    const AclWords words = acl_words(acl);
    return ".env is writable by another account through its ACL " + words.named + "; setfacl -x " + words.removed +
           " .env mends it";
}
std::string acl_grants_folder(const std::string& folder, BobsEntry acl) {
    const AclWords words = acl_words(acl);
    return ".env is in " + folder + ", a folder another account may write through its ACL " + words.named + "; setfacl -x " +
           words.removed + " " + folder + " mends it";
}

constexpr uid_t ALICE = 42001, BOB = 42002;
constexpr gid_t ALICES = 42001, BOBS = 42002, DOMAIN_USERS = 42100, USERS = 42101;

// How alice's accounts look: she runs as uid ALICE with `primary`, the group of what she makes.
struct AccountSetup {
    const char* what;
    account_files::Accounts accounts;
    gid_t primary;
    BobsEntry acl;  // bob's ACL entry, beside the group's write
    bool loaded;    // whether a .env alice's group may write counts as hers
};

const account_files::Accounts ALICE_AND_BOB{
    {{"alice", ALICE, ALICES}, {"bob", BOB, BOBS}}, {{"alice", ALICES, {}}, {"bob", BOBS, {}}}, {}};

const AccountSetup SETUPS[] = {
    {"user_private_group", {{{"alice", ALICE, ALICES}}, {{"alice", ALICES, {}}}, {}}, ALICES, BobsEntry::None, true},
    // A directory service lists neither its accounts nor the members of its primary groups.
    {"shared_primary_no_members", {{{"alice", ALICE, DOMAIN_USERS}}, {{"domain_users", DOMAIN_USERS, {}}}, {}},
     DOMAIN_USERS, BobsEntry::None, false},
    // The kernel gives bob the gid through the second entry; a look-up by gid finds the first.
    {"second_entry_for_gid",
     {{{"alice", ALICE, ALICES}, {"bob", BOB, BOBS}},
      {{"alice", ALICES, {}}, {"bob", BOBS, {}}, {"alice2", ALICES, {"bob"}}},
      {}},
     ALICES, BobsEntry::None, false},
    // A group everyone may be put in, though today it lists only alice.
    {"only_member_other_name", {{{"alice", ALICE, USERS}}, {{"users", USERS, {"alice"}}}, {}}, USERS, BobsEntry::None, false},
    {"other_account_same_primary",
     {{{"alice", ALICE, ALICES}, {"bob", BOB, ALICES}}, {{"alice", ALICES, {}}}, {}},
     ALICES, BobsEntry::None, false},
    {"user_missing_from_listing", {{}, {{"alice", ALICES, {}}}, {ALICE}}, ALICES, BobsEntry::None, false},
    // `setfacl -m u:bob:r` (r-x on the folder) on alice's own: bob reads, and her group writes.
    {"acl_named_user_reads", ALICE_AND_BOB, ALICES, BobsEntry::Reads, true},
    {"acl_named_user", ALICE_AND_BOB, ALICES, BobsEntry::Writes, false},
    {"acl_named_user_and_group", ALICE_AND_BOB, ALICES, BobsEntry::WritesWithHisGroup, false},
};

struct GroupWriteCase {
    std::string what;
    const AccountSetup* setup;
    bool folder;  // the folder may be written rather than .env itself
    friend void PrintTo(const GroupWriteCase& c, std::ostream* out) { *out << c.what; }
};

std::vector<GroupWriteCase> group_write_cases() {
    std::vector<GroupWriteCase> cases;
    for (const AccountSetup& setup : SETUPS)
        for (bool folder : {false, true})
            cases.push_back({std::string(setup.what) + (folder ? "_folder" : "_file"), &setup, folder});
    return cases;
}

// A working folder of alice's holding her .env with the key, each made as `group`'s with `mode`.
void give_to_alice(const Sandbox& box, gid_t group, mode_t env_mode, mode_t folder_mode) {
    const fs::path env = box / ".env";
    std::ofstream(env) << "OPENAI_API_KEY=sk-from-dotenv\n";
    box.hand_to({ALICE, group});
    ASSERT_EQ(::chown(env.c_str(), ALICE, group), 0);
    ASSERT_EQ(::chmod(env.c_str(), env_mode), 0);
    ASSERT_EQ(::chmod(box.work().c_str(), folder_mode), 0);
}

// What `box` gives for a question asked as alice, with the groups her accounts give her, in a
// child that sees them: its status, standard error, and the key of each request the model got,
// as JSON. The model server runs in that child: a child forked while the test's process runs
// threads could find a lock (the allocator's) held for ever.
std::string ask_as_alice(const Sandbox& box, const account_files::Accounts& accounts, gid_t primary) {
    FakeResponsesServer model({FakeReply::text("fine")});
    ProgramOptions options = box.options();
    options.env["OPENAI_BASE_URL"] = model.base_url();
    const std::vector<gid_t> groups = account_files::groups_of(accounts, "alice", primary);
    options.before_exec = [&] { return account_files::become(ALICE, primary, groups); };
    std::vector<std::string> argv = box.argv({"--ask", "disk space?"});
    argv.front() = program_for_every_account().string();
    const ProgramRun run = run_program(argv, options);
    json keys = json::array();
    for (const auto& request : model.requests()) keys.push_back(request.header("Authorization"));
    return json{{"status", run.status}, {"err", run.err}, {"keys", keys}}.dump();
}

class DotenvGroupWrite : public ::testing::TestWithParam<GroupWriteCase> {};

TEST_P(DotenvGroupWrite, IsLoadedOnlyWhenTheGroupIsTheAccountsOwn) {
    const GroupWriteCase& c = GetParam();
    const AccountSetup& setup = *c.setup;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to the test's accounts";
    program_for_every_account();
    Sandbox box;
    box.without_commands();
    box.set("OPENAI_API_KEY", std::nullopt);
    give_to_alice(box, setup.primary, c.folder ? 0644 : 0664, c.folder ? 0775 : 0755);
    if (HasFatalFailure()) return;
    const std::string folder = fs::canonical(box.work()).string();
    const bool acl_writes = setup.acl == BobsEntry::Writes || setup.acl == BobsEntry::WritesWithHisGroup;
    if (setup.acl != BobsEntry::None) {
        // The folder's entries let bob search it too.
        const unsigned bits = (acl_writes ? 6 : 4) | (c.folder ? 1 : 0);
        std::vector<access_acl::Named> named{access_acl::user(BOB, bits)};
        if (setup.acl == BobsEntry::WritesWithHisGroup) named.push_back(access_acl::group(BOBS, bits));
        const std::string refused = access_acl::grant(c.folder ? folder : (box / ".env").string(), named);
        if (!refused.empty()) GTEST_SKIP() << refused;
    }
    ASSERT_EQ(owned(c.folder ? box.work() : box / ".env").mode, c.folder ? 0775u : 0664u);

    const auto ask = [&] {
        const account_files::Outcome outcome =
            account_files::run(setup.accounts, [&] { return ask_as_alice(box, setup.accounts, setup.primary); });
        return outcome.skipped.empty() ? json::parse(outcome.answer, nullptr, false) : json(outcome.skipped);
    };
    // The log's lines from `logged_before` on are the run's.
    const auto expect_loaded = [&](const json& run, std::size_t logged_before) {
        const std::string err = run.value("err", "");
        EXPECT_EQ(run.value("status", -1), 0) << err;
        EXPECT_EQ(run.value("keys", json::array()), json::array({"Bearer sk-from-dotenv"})) << err;
        const std::vector<std::string> log = box.log();
        EXPECT_THAT(std::vector(log.begin() + static_cast<std::ptrdiff_t>(std::min(logged_before, log.size())), log.end()),
                    Not(Contains(HasSubstr(".env not loaded"))));
        EXPECT_THAT(err, Not(HasSubstr(".env")));
    };
    const json run = ask();
    if (run.is_string()) GTEST_SKIP() << run.get<std::string>();
    ASSERT_TRUE(run.is_object()) << run.dump();
    if (setup.loaded) return expect_loaded(run, 0);
    const std::string err = run.value("err", "");
    EXPECT_EQ(run.value("keys", json::array()), json::array()) << ".env was loaded";
    EXPECT_EQ(run.value("status", -1), 1) << err;
    const std::string refusal = acl_writes ? (c.folder ? acl_grants_folder(folder, setup.acl) : acl_grants_file(setup.acl))
                                           : (c.folder ? group_may_write_folder(folder) : GROUP_MAY_WRITE_FILE);
    EXPECT_THAT(err, HasSubstr("sagrin: .env not loaded: " + refusal + "\n"));
    EXPECT_THAT(box.log(), Contains("WARNING .env not loaded: " + refusal));
    if (!acl_writes) return;

    // The mend printed, run where alice asked, leaves what her own group may write: the next run loads it.
    const std::size_t mend_at = err.find("; setfacl -x ");
    ASSERT_NE(mend_at, std::string::npos) << err;
    const std::string mend = err.substr(mend_at + 2, err.find(" mends it", mend_at) - mend_at - 2);
    ProgramOptions in_work;
    in_work.cwd = box.work();
    const ProgramRun mended = run_program({"/bin/sh", "-c", mend}, in_work);
    if (mended.status == 127) GTEST_SKIP() << "setfacl is not installed (Debian's acl package)";
    ASSERT_EQ(mended.status, 0) << mend << ": " << mended.err;
    const std::size_t logged = box.log().size();
    const json again = ask();
    ASSERT_TRUE(again.is_object()) << again.dump();
    expect_loaded(again, logged);
}

INSTANTIATE_TEST_SUITE_P(, DotenvGroupWrite, ::testing::ValuesIn(group_write_cases()), NameFromWhat{});

// How often each of `files` is opened while `work` runs, as inotify sees it. Reads and closes are
// watched too: the kernel folds an event into the one before it only when they are the same.
std::vector<int> opens_during(const std::vector<std::string>& files, const std::function<void()>& work) {
    const int watcher = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watcher < 0) throw std::runtime_error("inotify_init1 failed");
    std::vector<int> watches;
    for (const std::string& file : files)
        watches.push_back(::inotify_add_watch(watcher, file.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE));
    work();
    std::vector<int> opens(files.size(), 0);
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(watcher, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            for (std::size_t i = 0; i < watches.size(); ++i)
                if (event->wd == watches[i] && (event->mask & IN_OPEN)) ++opens[i];
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watcher);
    return opens;
}

// The account files are read for group write only: a .env and a folder its group may write cost
// a look-up of the account facts once, not once for each.
TEST(DotenvAccountReads, GroupWriteCostsAtMostTwoMoreReadsOfTheAccountList) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to the test's accounts";
    const AccountSetup& own = SETUPS[0];
    program_for_every_account();
    Sandbox private_box, group_box;
    for (Sandbox* box : {&private_box, &group_box}) {
        box->without_commands();
        box->set("OPENAI_API_KEY", std::nullopt);
    }
    give_to_alice(private_box, own.primary, 0600, 0755);
    give_to_alice(group_box, own.primary, 0664, 0775);
    if (HasFatalFailure()) return;
    const account_files::Outcome outcome = account_files::run(own.accounts, [&] {
        json counts = json::array();
        for (const Sandbox* box : {&private_box, &group_box}) {
            std::string asked;
            counts.push_back(opens_during({"/etc/passwd", "/etc/group"},
                                          [&] { asked = ask_as_alice(*box, own.accounts, own.primary); }));
            counts.back().push_back(json::parse(asked));
        }
        return counts.dump();
    });
    if (!outcome.skipped.empty()) GTEST_SKIP() << outcome.skipped;
    const json counts = json::parse(outcome.answer, nullptr, false);
    ASSERT_TRUE(counts.is_array() && counts.size() == 2) << outcome.answer;
    for (const json& run : counts) {
        EXPECT_EQ(run[2].value("status", -1), 0) << run[2].value("err", "");
        ASSERT_EQ(run[2].value("keys", json::array()).size(), 1u) << "a .env was not loaded";
    }
    const int passwd_private = counts[0][0], group_private = counts[0][1];
    const int passwd_group = counts[1][0], group_group = counts[1][1];
    RecordProperty("passwd_opens", std::to_string(passwd_private) + " -> " + std::to_string(passwd_group));
    RecordProperty("group_opens", std::to_string(group_private) + " -> " + std::to_string(group_group));
    EXPECT_LE(passwd_group - passwd_private, 2)
        << "/etc/passwd opened " << passwd_private << " times for a private .env, " << passwd_group
        << " for a group-writable one in a group-writable folder (/etc/group: " << group_private << ", "
        << group_group << ")";
}

}  // namespace
}  // namespace sagrin::testing
