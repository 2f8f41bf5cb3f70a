// The one trust verdict, from fixed facts: which rules each role passes, and the refusals' words.

#include "common/trust.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace sagrin {
namespace {

// Alice's uid and private group share one number, while TEAM_GROUP is a group she does not own;
// STRANGER is the uid refusals show as "uid 54321" and "u:54321".
constexpr uid_t ALICE = 1001;
constexpr gid_t ALICE_GROUP = 1001;
constexpr gid_t TEAM_GROUP = 2000;
constexpr uid_t STRANGER = 54321;

// Root owns no group here, so a group-writable root entry in a settings role is refused for
// GroupWrite.
AccountFacts as_root() { return {0, std::nullopt, false, [](gid_t) { return false; }}; }
// Only ALICE_GROUP counts as Alice's own, which is why 0664 passes with ALICE_GROUP and is refused
// with TEAM_GROUP.
AccountFacts as_alice() { return {ALICE, std::nullopt, false, [](gid_t gid) { return gid == ALICE_GROUP; }}; }
// Runs as root with ALICE as the sudo user and every group counted as own; may_write steers the
// written-folder rows, where a third account's folder acts as SudoUser when true and stays Running
// when false, refused as ForeignFolder either way.
AccountFacts under_sudo(bool may_write = false) { return {0, ALICE, may_write, [](gid_t) { return true; }}; }
// Reached through a folder the user may write or owns.
AccountFacts below_the_users() { return {0, ALICE, false, [](gid_t) { return true; }, Actor::SudoUser}; }

// What an access ACL lets write under a mask that allows it, as the look-up gives it: entries
// that only read, and an owning group's entry that writes, leave the facts as the mode bits give.
struct AclSays {
    // Set when the ACL could not be read; judge then refuses for AclWrite but can name no entries.
    bool unread = false;
    std::vector<uid_t> users{};
    std::vector<gid_t> groups{};
    // False only where the owning group's ACL entry lacks write, which lets a team-owned 0664
    // settings file pass.
    bool owning_group_writes = true;
};
const AclSays UNREAD{.unread = true};
// Each of these two builds facts in which the listed accounts, or groups, hold ACL entries that
// write.
AclSays users_write(std::vector<uid_t> users) { return {.users = std::move(users)}; }
AclSays groups_write(std::vector<gid_t> groups) { return {.groups = std::move(groups)}; }
// Only the owning group's entry withholds write (`setfacl -m m::rw` on 0644).
const AclSays OWNING_GROUP_READS{.owning_group_writes = false};

// Builds regular-file facts; the link count defaults to 1 and the default AclSays adds no writer,
// leaving the mode bits alone to decide.
EntryFacts entry(uid_t uid, gid_t gid, mode_t mode, nlink_t links = 1, const AclSays& acl = {}) {
    return {uid, gid, static_cast<mode_t>(S_IFREG | mode), links, acl.unread, acl.users, acl.groups, acl.owning_group_writes};
}

// One row: the role judged, the entry's facts, who runs, and the expected refusal, actor and named
// ACL entries.
struct VerdictCase {
    const char* what;
    Role role;
    EntryFacts facts;
    AccountFacts accounts;
    Why refusal;
    Actor actor;
    // Empty both when nothing is refused and when the ACL was unread.
    std::vector<std::string> entries{};  // the ACL entries the refusal names
};

TEST(TrustVerdict, EachRolePassesItsRules) {
    using enum Role;
    // Worked rows: settings_acl_names_only_who_counts drops Alice's own user and group entries and
    // names u:54321 then g:2000, users before groups; for root, folder_of_settings_acl_users_write
    // drops u:0 but names u:1001, keeping the given order. With mode 0644 the group bits, acting
    // as the ACL mask, hold no write, so settings_acl_mask_without_write passes despite a
    // stranger's entry. A folder with 7 links is not refused. Log files may be world-writable or
    // carry writing ACL entries but not belong to another account, and ownership is reported
    // before a second name.
    const std::vector<VerdictCase> cases{
        {"settings_of_root_for_anyone", SettingsFile, entry(0, 0, 0644), as_alice(), Why::None, Actor::Running},
        {"settings_of_the_running_account", SettingsFile, entry(ALICE, ALICE_GROUP, 0600), as_alice(), Why::None, Actor::Running},
        {"settings_of_another_account", SettingsFile, entry(ALICE, ALICE_GROUP, 0600), as_root(), Why::Owner, Actor::Running},
        {"settings_of_the_sudo_user", SettingsFile, entry(ALICE, ALICE_GROUP, 0600), under_sudo(), Why::Owner, Actor::Running},
        {"settings_others_may_write", SettingsFile, entry(0, 0, 0646), as_root(), Why::OthersWrite, Actor::Running},
        {"settings_private_group_may_write", SettingsFile, entry(ALICE, ALICE_GROUP, 0664), as_alice(), Why::None, Actor::Running},
        {"settings_team_may_write", SettingsFile, entry(ALICE, TEAM_GROUP, 0664), as_alice(), Why::GroupWrite, Actor::Running},
        {"settings_roots_group_may_write", SettingsFile, entry(0, 0, 0664), as_root(), Why::GroupWrite, Actor::Running},
        {"settings_acl_user_writes", SettingsFile, entry(ALICE, ALICE_GROUP, 0664, 1, users_write({STRANGER})), as_alice(), Why::AclWrite,
         Actor::Running, {"u:54321"}},
        {"settings_acl_names_who_may_write_anyway", SettingsFile, entry(0, ALICE_GROUP, 0664, 1, users_write({0, ALICE})), as_alice(),
         Why::None, Actor::Running},
        {"settings_acl_own_group_writes", SettingsFile, entry(ALICE, ALICE_GROUP, 0664, 1, groups_write({ALICE_GROUP})), as_alice(),
         Why::None, Actor::Running},
        {"settings_acl_own_group_writes_for_root", SettingsFile, entry(0, 0, 0664, 1, groups_write({ALICE_GROUP})), as_root(),
         Why::AclWrite, Actor::Running, {"g:1001"}},
        {"settings_acl_team_writes", SettingsFile, entry(ALICE, ALICE_GROUP, 0664, 1, groups_write({ALICE_GROUP, TEAM_GROUP})),
         as_alice(), Why::AclWrite, Actor::Running, {"g:2000"}},
        {"settings_acl_user_and_team_write", SettingsFile, entry(ALICE, ALICE_GROUP, 0664, 1, {.users = {STRANGER}, .groups = {TEAM_GROUP}}),
         as_alice(), Why::AclWrite, Actor::Running, {"u:54321", "g:2000"}},
        {"settings_acl_names_only_who_counts", SettingsFile,
         entry(ALICE, ALICE_GROUP, 0664, 1, {.users = {ALICE, STRANGER}, .groups = {ALICE_GROUP, TEAM_GROUP}}), as_alice(),
         Why::AclWrite, Actor::Running, {"u:54321", "g:2000"}},
        {"folder_of_settings_acl_users_write", SettingsFolder, entry(0, 0, 0775, 2, users_write({STRANGER, 0, ALICE})), as_root(),
         Why::AclWrite, Actor::Running, {"u:54321", "u:1001"}},
        {"settings_acl_owning_team_reads", SettingsFile, entry(ALICE, TEAM_GROUP, 0664, 1, OWNING_GROUP_READS), as_alice(), Why::None,
         Actor::Running},
        {"settings_acl_mask_without_write", SettingsFile, entry(ALICE, TEAM_GROUP, 0644, 1, users_write({STRANGER})), as_alice(),
         Why::None, Actor::Running},
        {"settings_acl_unread", SettingsFile, entry(ALICE, ALICE_GROUP, 0664, 1, UNREAD), as_alice(), Why::AclWrite, Actor::Running},
        {"settings_second_name", SettingsFile, entry(0, 0, 0644, 2), as_root(), Why::SecondName, Actor::Running},
        {"folder_of_settings_team_may_write", SettingsFolder, entry(ALICE, TEAM_GROUP, 0775), as_alice(), Why::GroupWrite, Actor::Running},
        {"folder_of_settings_acl_team_writes", SettingsFolder, entry(ALICE, ALICE_GROUP, 0775, 2, groups_write({TEAM_GROUP})),
         as_alice(), Why::AclWrite, Actor::Running, {"g:2000"}},
        {"folder_of_settings_acl_unread", SettingsFolder, entry(ALICE, ALICE_GROUP, 0775, 2, UNREAD), as_alice(), Why::AclWrite,
         Actor::Running},
        {"folder_of_link_acl_user_writes", LinkFolder, entry(0, 0, 0775, 2, users_write({STRANGER})), as_root(), Why::AclWrite,
         Actor::Running, {"u:54321"}},
        {"folder_of_settings_many_links", SettingsFolder, entry(0, 0, 0755, 7), as_root(), Why::None, Actor::Running},
        {"folder_of_link_others_may_write", LinkFolder, entry(0, 0, 01777), as_root(), Why::OthersWrite, Actor::Running},
        {"folder_of_link_of_the_sudo_user", LinkFolder, entry(ALICE, ALICE_GROUP, 0755), under_sudo(), Why::Owner, Actor::Running},
        {"link_of_another_account", Link, entry(STRANGER, STRANGER, 0777), as_root(), Why::Owner, Actor::Running},
        {"link_of_the_sudo_user", Link, entry(ALICE, ALICE_GROUP, 0777), under_sudo(), Why::Owner, Actor::Running},
        {"link_mode_bits_mean_nothing", Link, entry(0, 0, 0777), as_root(), Why::None, Actor::Running},
        {"link_second_name", Link, entry(0, 0, 0777, 2), as_root(), Why::SecondName, Actor::Running},
        {"data_of_the_sudo_user", DataFile, entry(ALICE, ALICE_GROUP, 0600), under_sudo(), Why::None, Actor::Running},
        {"data_of_another_account", DataFile, entry(STRANGER, STRANGER, 0600), under_sudo(), Why::Owner, Actor::Running},
        {"data_group_may_write", DataFile, entry(0, 0, 0660), as_root(), Why::None, Actor::Running},
        {"data_acl_user_writes", DataFile, entry(0, 0, 0660, 1, users_write({STRANGER})), as_root(), Why::AclWrite, Actor::Running,
         {"u:54321"}},
        {"data_acl_of_the_sudo_user_names_them", DataFile, entry(ALICE, ALICE_GROUP, 0660, 1, users_write({ALICE})), under_sudo(),
         Why::None, Actor::Running},
        {"data_acl_unread", DataFile, entry(0, 0, 0660, 1, UNREAD), as_root(), Why::AclWrite, Actor::Running},
        {"log_acl_user_writes", LogFile, entry(0, 0, 0660, 1, users_write({STRANGER})), as_root(), Why::None, Actor::Running},
        {"data_others_may_write", DataFile, entry(0, 0, 0606), as_root(), Why::OthersWrite, Actor::Running},
        {"data_second_name", DataFile, entry(0, 0, 0600, 2), as_root(), Why::SecondName, Actor::Running},
        {"log_others_may_write", LogFile, entry(0, 0, 0666), as_root(), Why::None, Actor::Running},
        {"log_of_another_account", LogFile, entry(STRANGER, STRANGER, 0600), as_root(), Why::Owner, Actor::Running},
        {"log_of_the_sudo_user", LogFile, entry(ALICE, ALICE_GROUP, 0600), under_sudo(), Why::None, Actor::Running},
        {"log_second_name", LogFile, entry(ALICE, ALICE_GROUP, 0600, 2), under_sudo(), Why::SecondName, Actor::Running},
        {"log_of_another_account_second_name", LogFile, entry(STRANGER, STRANGER, 0600, 2), as_root(), Why::Owner, Actor::Running},
        {"replaced_second_name", ReplacedFile, entry(0, 0, 0644, 2), as_root(), Why::SecondName, Actor::Running},
        {"replaced_entry_of_the_sudo_user", ReplacedEntry, entry(ALICE, ALICE_GROUP, 0644), under_sudo(), Why::None, Actor::Running},
        {"replaced_entry_of_a_third", ReplacedEntry, entry(STRANGER, STRANGER, 0644), under_sudo(), Why::Owner, Actor::Running},
        {"replaced_entry_second_name", ReplacedEntry, entry(0, 0, 0644, 2), under_sudo(), Why::None, Actor::Running},
        {"written_folder_without_sudo", WrittenFolder, entry(STRANGER, STRANGER, 0755), as_root(), Why::None, Actor::Running},
        {"written_folder_of_a_third", WrittenFolder, entry(STRANGER, STRANGER, 0777), under_sudo(true), Why::ForeignFolder, Actor::SudoUser},
        {"written_folder_of_a_third_closed", WrittenFolder, entry(STRANGER, STRANGER, 0755), under_sudo(false), Why::ForeignFolder, Actor::Running},
        {"written_folder_roots_below_the_users", WrittenFolder, entry(0, 0, 0755), below_the_users(), Why::None, Actor::SudoUser},
        {"written_folder_the_user_may_write", WrittenFolder, entry(0, TEAM_GROUP, 02775), under_sudo(true), Why::None, Actor::SudoUser},
        {"written_folder_of_the_user", WrittenFolder, entry(ALICE, ALICE_GROUP, 0755), under_sudo(true), Why::None, Actor::SudoUser},
        {"written_folder_roots_alone", WrittenFolder, entry(0, 0, 0755), under_sudo(false), Why::None, Actor::Running},
        {"written_folder_of_the_user_read_only", WrittenFolder, entry(ALICE, ALICE_GROUP, 0555), under_sudo(false), Why::None, Actor::SudoUser},
    };
    // The WrittenFolder rows show how the actor is chosen under sudo: the user acts wherever they
    // may write or own the folder, even read-only at 0555, or below their folder; a root-only
    // folder keeps Running with no refusal; a third account's folder is refused as ForeignFolder.
    // Without sudo a stranger's folder passes as Running.
    for (const VerdictCase& c : cases) {
        // judge returns the refusal, the actor and the named entries together in one Verdict.
        const Verdict verdict = judge(c.facts, c.role, c.accounts);
        EXPECT_EQ(verdict.refusal, c.refusal) << c.what;
        EXPECT_EQ(verdict.actor, c.actor) << c.what;
        std::vector<std::string> named;
        // Entries are compared through their text form, such as "u:54321".
        for (const AclEntry& entry : verdict.entries) named.push_back(entry.text());
        EXPECT_EQ(named, c.entries) << c.what;
    }
}

// The group is looked into only where a rule meets group write, and never for root.
TEST(TrustVerdict, TheGroupIsAskedAboutOnlyOnGroupWrite) {
    // Counts calls to group_is_own to show when judge consults it.
    int asked = 0;
    AccountFacts alice = as_alice();
    alice.group_is_own = [&](gid_t) { return ++asked, true; };
    // Without group write bits (0644), or in the DataFile role whose rule passes group write, the
    // predicate is not called.
    judge(entry(ALICE, ALICE_GROUP, 0644), Role::SettingsFile, alice);
    judge(entry(ALICE, ALICE_GROUP, 0664), Role::DataFile, alice);
    EXPECT_EQ(asked, 0);
    // A group-writable settings file costs exactly one call.
    judge(entry(ALICE, ALICE_GROUP, 0664), Role::SettingsFile, alice);
    EXPECT_EQ(asked, 1);
    AccountFacts root = as_root();
    // For root the predicate is skipped: the group-writable root folder is refused for GroupWrite
    // and an ACL group entry for AclWrite, with the count still at 1.
    root.group_is_own = [&](gid_t) { return ++asked, true; };
    EXPECT_EQ(judge(entry(0, 0, 0664), Role::SettingsFolder, root).refusal, Why::GroupWrite);
    EXPECT_EQ(judge(entry(0, 0, 0664, 1, groups_write({ALICE_GROUP})), Role::SettingsFolder, root).refusal, Why::AclWrite);
    EXPECT_EQ(asked, 1);
    // With no predicate at all, owning the group is unproven and group write is refused.
    alice.group_is_own = nullptr;
    EXPECT_EQ(judge(entry(ALICE, ALICE_GROUP, 0664), Role::SettingsFile, alice).refusal, Why::GroupWrite) << "no proof at all";
}

// One wording row: the Refused built from it carries why and role, STRANGER as the uid shown, and
// the entries; mend is "" where no command is offered.
struct SentenceCase {
    const char* what;
    Why why;
    Role role;
    std::string sentence;
    std::string mend;
    std::vector<AclEntry> entries = {};
};

// Their text forms are u:54321 and g:2000, as the sentences below expect.
constexpr AclEntry STRANGERS_ENTRY{AclEntry::Kind::User, STRANGER};
constexpr AclEntry TEAMS_ENTRY{AclEntry::Kind::Group, TEAM_GROUP};

TEST(TrustVerdict, RefusalsAreWordedInOnePlace) {
    using enum Role;
    // A mend is offered only for group write (chmod g-w) and for named ACL entries (setfacl -x,
    // entries joined by commas); ownership, others' write, a second name and an unread ACL give
    // none. Folder roles name the folder in the sentence and aim the mend at it, and link roles
    // add "a symbolic link".
    const std::vector<SentenceCase> cases{
        {"file_owner", Why::Owner, SettingsFile, ".env is owned by uid 54321", ""},
        {"file_others", Why::OthersWrite, DataFile, ".env is writable by others", ""},
        {"file_group", Why::GroupWrite, SettingsFile, ".env is writable by its group", "chmod g-w .env mends it"},
        {"file_acl_user", Why::AclWrite, SettingsFile, ".env is writable by another account through its ACL entry u:54321",
         "setfacl -x u:54321 .env mends it", {STRANGERS_ENTRY}},
        {"file_acl_group", Why::AclWrite, DataFile, ".env is writable by another account through its ACL entry g:2000",
         "setfacl -x g:2000 .env mends it", {TEAMS_ENTRY}},
        {"file_acl_user_and_group", Why::AclWrite, SettingsFile,
         ".env is writable by another account through its ACL entries u:54321, g:2000", "setfacl -x u:54321,g:2000 .env mends it",
         {STRANGERS_ENTRY, TEAMS_ENTRY}},
        {"file_acl_unread", Why::AclWrite, SettingsFile, ".env is writable by another account through its ACL", ""},
        {"file_second_name", Why::SecondName, DataFile, ".env has more than one name", ""},
        {"link_owner", Why::Owner, Link, ".env is a symbolic link owned by uid 54321", ""},
        {"link_second_name", Why::SecondName, Link, ".env is a symbolic link with more than one name", ""},
        {"link_found_later", Why::Link, Link, ".env is a symbolic link", ""},
        {"log_owner", Why::Owner, LogFile, ".env is owned by uid 54321", ""},
        {"log_second_name", Why::SecondName, LogFile, ".env has more than one name", ""},
        {"link_folder_group", Why::GroupWrite, LinkFolder, ".env is a symbolic link in /srv/x, a folder its group may write",
         "chmod g-w /srv/x mends it"},
        {"settings_folder_owner", Why::Owner, SettingsFolder, ".env is in /srv/x, a folder owned by uid 54321", ""},
        {"settings_folder_others", Why::OthersWrite, SettingsFolder, ".env is in /srv/x, a folder others may write", ""},
        {"settings_folder_acl_group", Why::AclWrite, SettingsFolder,
         ".env is in /srv/x, a folder another account may write through its ACL entry g:2000", "setfacl -x g:2000 /srv/x mends it",
         {TEAMS_ENTRY}},
        {"settings_folder_acl_user_and_group", Why::AclWrite, SettingsFolder,
         ".env is in /srv/x, a folder another account may write through its ACL entries u:54321, g:2000",
         "setfacl -x u:54321,g:2000 /srv/x mends it", {STRANGERS_ENTRY, TEAMS_ENTRY}},
        {"settings_folder_acl_unread", Why::AclWrite, SettingsFolder,
         ".env is in /srv/x, a folder another account may write through its ACL", ""},
        {"link_folder_acl_user", Why::AclWrite, LinkFolder,
         ".env is a symbolic link in /srv/x, a folder another account may write through its ACL entry u:54321",
         "setfacl -x u:54321 /srv/x mends it", {STRANGERS_ENTRY}},
        {"written_folder", Why::ForeignFolder, WrittenFolder,
         "refusing to write in the folder /srv/x: it is owned by uid 54321, neither root nor the user who ran sudo", ""},
    };
    for (const SentenceCase& c : cases) {
        // Only folder roles carry a folder path; the rest get "" so the sentence speaks of the
        // entry alone.
        const bool in_folder = c.role == LinkFolder || c.role == SettingsFolder || c.role == WrittenFolder;
        const Refused refused{c.why, c.role, STRANGER, in_folder ? "/srv/x" : "", c.entries};
        // ".env" opens each sentence and is the mend's target for roles that are not folders.
        EXPECT_EQ(refused.text(".env"), c.sentence) << c.what;
        EXPECT_EQ(refused.mend(".env"), c.mend) << c.what;
    }
}

// What the kernel refused, and the way out, are worded by the same formatter for the log and the saves.
TEST(TrustVerdict, DenialsAndWaysOutAreWordedInOnePlace) {
    using Kind = WayOut::Kind;
    // error is an errno value, and whose picks whether its system text or the owner of the entry
    // or its folder opens the sentence.
    struct Case {
        const char* what;
        Whose whose;
        int error;
        WayOut way;
        Purpose purpose;
        std::string sentence;
    };
    // move names only the path to move away; open_then_move also names a folder to open with chmod
    // u+w first.
    const WayOut move{Kind::MoveAway, "", "/srv/w/logs/"};
    const WayOut open_then_move{Kind::OpenFolderThenMove, "/srv/w", "/srv/w/logs/"};
    // Whose::Own shows the system's text for the errno, "Permission denied" for EACCES, while
    // Entry and Folder replace it with who owns what; Purpose::Log adds starting a new log to a
    // move, and an empty WayOut adds nothing.
    for (const Case& c : std::vector<Case>{
             {"own_entry", Whose::Own, EACCES, {}, Purpose::Log, "Permission denied"},
             {"read_only", Whose::Own, EROFS, {Kind::RunElsewhere}, Purpose::Save, "Read-only file system; run sagrin from another folder"},
             {"own_closed_folder", Whose::Own, EACCES, {Kind::OpenFolder, "/srv/w"}, Purpose::Save,
              "Permission denied; chmod u+w /srv/w mends it"},
             {"anothers_entry_log", Whose::Entry, EACCES, move, Purpose::Log, "it is owned by uid 54321; move /srv/w/logs/ away to start a new log"},
             {"anothers_entry_save", Whose::Entry, EPERM, move, Purpose::Save, "it is owned by uid 54321; move /srv/w/logs/ away"},
             {"anothers_folder_log", Whose::Folder, EACCES, open_then_move, Purpose::Log,
              "its folder is owned by uid 54321; chmod u+w /srv/w, then move /srv/w/logs/ away to start a new log"},
             {"anothers_folder_save", Whose::Folder, EACCES, open_then_move, Purpose::Save,
              "its folder is owned by uid 54321; chmod u+w /srv/w, then move /srv/w/logs/ away"},
             {"typed_path", Whose::Entry, EPERM, {Kind::SaveElsewhere}, Purpose::Save, "it is owned by uid 54321; save it in another folder"}}) {
        // The folder path is empty and the name "ignored" appears in no expected sentence; every
        // denial expects an empty mend, its way out living in the text instead.
        const Refused refused{Why::Denied, Role::WrittenFolder, STRANGER, "", {}, c.error, c.whose, c.way};
        EXPECT_EQ(refused.text("ignored", c.purpose), c.sentence) << c.what;
        EXPECT_EQ(refused.mend("ignored"), "") << c.what;
    }
}

}  // namespace
}  // namespace sagrin
