#include "common/trust.hpp"

#include <cstring>
#include <utility>

#include <sys/stat.h>

namespace sagrin {

namespace {

// Which rules an entry of a role must pass.
struct Rules {
    bool sudo_user_owns;  // the user who ran sudo may own it, besides root and the running account
    bool others_write;    // others' write refuses it
    bool group_write;     // the owning group's write refuses it unless the group is the running account's own
    bool acl_write;       // a named ACL entry's write refuses it, unless its account or group may write anyway
    bool one_name;        // a second name refuses it
};

// Settings, links and the folders they stand in decide where root writes and what it runs: only
// root and the running account steer. Under sudo the user who ran it owns data alone, since a
// sudoers rule may grant that user no more than one command.
constexpr Rules rules_of(Role role) {
    switch (role) {
        case Role::SettingsFile: return {false, true, true, true, true};
        case Role::SettingsFolder:
        case Role::LinkFolder: return {false, true, true, true, false};
        case Role::Link: return {false, false, false, false, true};
        case Role::DataFile: return {true, true, false, true, true};
        case Role::ReplacedEntry: return {true, false, false, false, false};
        case Role::LogFile:
        case Role::ReplacedFile: return {true, false, false, false, true};
        case Role::WrittenFolder: return {true, false, false, false, false};
    }
    return {};
}

// Under sudo, a folder written is root's or the user's: the one the user stands in may be a third
// account's, which a narrow sudoers rule must not let them write through root. Where the user may
// write it themselves, or owns it and so may make it writable at any moment, or reached it
// through such a folder, their own rights act in it, so the kernel refuses what they may not do.
// A third account's folder is refused where it is written, but whose rights reach it still
// decides how what stands below it is walked.
Verdict judge_written_folder(const EntryFacts& folder, const AccountFacts& accounts) {
    if (!accounts.sudo_user) return {};
    const bool theirs = folder.uid == *accounts.sudo_user;
    const bool users = theirs || accounts.sudo_user_may_write || accounts.reached_by == Actor::SudoUser;
    const Actor actor = users ? Actor::SudoUser : Actor::Running;
    return {folder.uid != 0 && !theirs ? Why::ForeignFolder : Why::None, actor};
}

std::string entries_text(const std::vector<AclEntry>& entries, const std::string& separator) {
    std::string text;
    for (const AclEntry& entry : entries) text += (text.empty() ? "" : separator) + entry.text();
    return text;
}

}  // namespace

Verdict judge(const EntryFacts& entry, Role role, const AccountFacts& accounts) {
    if (role == Role::WrittenFolder) return judge_written_folder(entry, accounts);
    const Rules rules = rules_of(role);
    const bool owner_trusted = entry.uid == 0 || entry.uid == accounts.running ||
                               (rules.sudo_user_owns && accounts.sudo_user == entry.uid);
    if (!owner_trusted) return {Why::Owner};
    if (rules.others_write && (entry.mode & S_IWOTH)) return {Why::OthersWrite};
    // Under an access ACL the group bits are its mask: no entry writes past them.
    if (entry.mode & S_IWGRP) {
        // Root's group has members of its own; another account's counts only on proof.
        const auto foreign_group = [&](gid_t gid) {
            return accounts.running == 0 || !accounts.group_is_own || !accounts.group_is_own(gid);
        };
        if (rules.acl_write) {
            if (entry.acl_unread) return {Why::AclWrite};
            std::vector<AclEntry> writing;
            // Root, the running account and the owner may write whatever the entry says.
            for (uid_t uid : entry.acl_users)
                if (uid != 0 && uid != accounts.running && uid != entry.uid) writing.push_back({AclEntry::Kind::User, uid});
            for (gid_t gid : entry.acl_groups)
                if (foreign_group(gid)) writing.push_back({AclEntry::Kind::Group, gid});
            if (!writing.empty()) return {Why::AclWrite, Actor::Running, std::move(writing)};
        }
        if (rules.group_write && entry.owning_group_writes && foreign_group(entry.gid)) return {Why::GroupWrite};
    }
    if (rules.one_name && entry.links > 1) return {Why::SecondName};
    return {};
}

std::string AclEntry::text() const { return (kind == Kind::User ? "u:" : "g:") + std::to_string(id); }

std::string refusal_text(Why why, Role role, uid_t owner, const std::string& shown, const std::string& folder,
                         const std::vector<AclEntry>& entries) {
    const std::string owned = "owned by uid " + std::to_string(owner);
    const std::string through_acl =
        entries.empty() ? "through its ACL"
                        : (entries.size() == 1 ? "through its ACL entry " : "through its ACL entries ") + entries_text(entries, ", ");
    if (why == Why::Link) return shown + " is a symbolic link";
    if (why == Why::NotRegular) return shown + " is not a regular file";
    if (role == Role::WrittenFolder)
        return "refusing to write in the folder " + folder + ": it is " + owned + ", neither root nor the user who ran sudo";
    if (role == Role::ReplacedEntry) return "refusing to replace " + shown + ": it is " + owned;
    if (role == Role::SettingsFolder || role == Role::LinkFolder) {
        std::string clause;
        switch (why) {
            case Why::OthersWrite: clause = "others may write"; break;
            case Why::GroupWrite: clause = "its group may write"; break;
            case Why::AclWrite: clause = "another account may write " + through_acl; break;
            default: clause = owned;
        }
        return shown + (role == Role::LinkFolder ? " is a symbolic link in " : " is in ") + folder + ", a folder " + clause;
    }
    const std::string subject = shown + (role == Role::Link ? " is a symbolic link " : " ");
    switch (why) {
        case Why::OthersWrite: return subject + "is writable by others";
        case Why::GroupWrite: return subject + "is writable by its group";
        case Why::AclWrite: return subject + "is writable by another account " + through_acl;
        case Why::SecondName: return role == Role::Link ? subject + "with more than one name" : subject + "has more than one name";
        default: return subject + (role == Role::Link ? owned : "is " + owned);
    }
}

std::string denial_text(Whose whose, int error, uid_t owner) {
    switch (whose) {
        case Whose::Entry: return "it is owned by uid " + std::to_string(owner);
        case Whose::Folder: return "its folder is owned by uid " + std::to_string(owner);
        case Whose::Own: break;
    }
    return std::strerror(error);
}

std::string way_out_text(const WayOut& way, Purpose purpose) {
    const std::string anew = purpose == Purpose::Log ? " to start a new log" : "";
    switch (way.kind) {
        case WayOut::Kind::MoveAway: return "; move " + way.entry + " away" + anew;
        case WayOut::Kind::OpenFolder: return "; chmod u+w " + way.folder + " mends it";
        case WayOut::Kind::OpenFolderThenMove: return "; chmod u+w " + way.folder + ", then move " + way.entry + " away" + anew;
        case WayOut::Kind::RunElsewhere: return "; run sagrin from another folder";
        case WayOut::Kind::SaveElsewhere: return "; save it in another folder";
        case WayOut::Kind::None: break;
    }
    return "";
}

std::string mend_text(Why why, const std::string& path, const std::vector<AclEntry>& entries) {
    if (why == Why::GroupWrite) return "chmod g-w " + path + " mends it";
    // An ACL that could not be read shows no entry to remove; setfacl -x removes a comma-separated list at once.
    if (why == Why::AclWrite && !entries.empty()) return "setfacl -x " + entries_text(entries, ",") + " " + path + " mends it";
    return "";
}

}  // namespace sagrin
