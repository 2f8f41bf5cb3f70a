#pragma once
// Whose file, link or folder may steer a run: one verdict from what fstat gave, the role the
// entry plays and the account facts, and the one formatter of its refusals.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sagrin {

// What an entry is to the run, which decides the rules it must pass (see the table in trust.cpp).
enum class Role {
    SettingsFile,    // a settings file the program loads (.env): it decides what the program runs
    SettingsFolder,  // the folder a settings file is read from
    Link,            // a symbolic link the program would follow: it decides where root writes
    LinkFolder,      // the folder such a link stands in
    DataFile,        // a file read back as data (the baseline)
    LogFile,         // the log the program appends to (one with a second name is turned over, not written)
    ReplacedFile,    // a file a save replaces, whose owner and mode may be kept
    ReplacedEntry,   // under sudo, whatever stands where a save or the log's turn-over would replace it
    WrittenFolder,   // a folder the program makes, replaces or renames entries in
};

// Whose rights the program uses in a folder: the running account's or, under sudo, those of
// the user who ran sudo.
enum class Actor { Running, SudoUser };

// What fstat said of an entry, and what its POSIX access ACL lets write. The ACL is read only
// where the group bits allow writing: there they are its mask, and the entries below count only
// where they grant write under it. Without one (or without a mask) the mode bits say it all.
struct EntryFacts {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    nlink_t links = 1;
    bool acl_unread = false;           // the ACL's look-up failed: nothing shows who may not write
    std::vector<uid_t> acl_users{};    // named users whose entry grants write
    std::vector<gid_t> acl_groups{};   // named groups whose entry grants write
    bool owning_group_writes = true;   // the owning group's entry grants write, where the group bits do
};

// An access ACL entry a refusal names, in setfacl's short form: "u:<uid>" or "g:<gid>".
struct AclEntry {
    enum class Kind { User, Group };
    Kind kind = Kind::User;
    unsigned id = 0;
    std::string text() const;
};

// Why an entry was refused.
// Link: a symbolic link found where none was when the links on the way were judged.
// NotRegular: something other than a regular file where one is read or appended to.
// Denied: the kernel refused the identity acting there (see Whose and denial_text).
enum class Why { None, Owner, OthersWrite, GroupWrite, AclWrite, SecondName, ForeignFolder, Link, NotRegular, Denied };

struct Verdict {
    Why refusal = Why::None;
    Actor actor = Actor::Running;     // for a WrittenFolder: whose rights reach it, and write in it if allowed
    std::vector<AclEntry> entries{};  // for AclWrite: every entry that grants it, in ACL order, when the ACL was read
    bool refused() const { return refusal != Why::None; }
};

// The accounts a verdict weighs.
struct AccountFacts {
    uid_t running = 0;               // the effective user
    std::optional<uid_t> sudo_user;  // the user who ran sudo, while the program runs as root
    // For a WrittenFolder under sudo: whether that user may make entries in it, as the kernel
    // judges. A folder they own is theirs whatever this says.
    bool sudo_user_may_write = false;
    // Proof that the group is the running account's own; asked only where a rule meets group write.
    std::function<bool(gid_t)> group_is_own;
    // For a WrittenFolder under sudo: whose rights reached it. Below a folder of that user's they
    // chose what stands, so theirs act there too.
    Actor reached_by = Actor::Running;
};

// The one decision: a refusal, or whose rights to use.
Verdict judge(const EntryFacts& entry, Role role, const AccountFacts& accounts);

// The sentence for a refused entry: `shown` names the entry as the operator typed it, `folder`
// the real path of the folder it stands in (for the folder roles), `owner` the owner fstat gave,
// `entries` the ACL entries that grant write (for AclWrite).
// "<shown> is owned by uid <n>", "<shown> is writable by others", "<shown> is writable by its
// group", "<shown> is writable by another account through its ACL entry u:<uid>" (or "g:<gid>";
// "through its ACL entries u:<uid>, g:<gid>" for several; no entry where the ACL could not be
// read), "<shown> has more than one name"; for a link "<shown> is a symbolic link owned by uid
// <n>" (or "with more than one name");
// "<shown> is a symbolic link in <folder>, a folder <clause>" and "<shown> is in <folder>, a
// folder <clause>", the clause "owned by uid <n>", "others may write", "its group may write" or
// "another account may write through its ACL entry u:<uid>" (likewise); "refusing to write in the
// folder <folder>: it is owned by uid <n>, neither root nor the user who ran sudo"; "refusing to
// replace <shown>: it is owned by uid <n>" for a ReplacedEntry; and "<shown> is a symbolic link"
// for Why::Link; "<shown> is not a regular file" for Why::NotRegular.
std::string refusal_text(Why why, Role role, uid_t owner, const std::string& shown, const std::string& folder = "",
                         const std::vector<AclEntry>& entries = {});

// How the operator mends a refusal of group write, or of ACL write through `entries`, on `path`:
// "chmod g-w <path> mends it", "setfacl -x u:<uid> <path> mends it" (for several, one mend that
// removes them all: "setfacl -x u:<uid>,g:<gid> <path> mends it"); "" for any other, an ACL that
// could not be read among them.
std::string mend_text(Why why, const std::string& path, const std::vector<AclEntry>& entries = {});

// A way out of a refusal that the operator can take with the rights that were refused: move the
// entry away, open a folder of their own with chmod u+w (and then move the entry), or go elsewhere.
struct WayOut {
    enum class Kind { None, MoveAway, OpenFolder, OpenFolderThenMove, RunElsewhere, SaveElsewhere };
    Kind kind = Kind::None;
    std::string folder{};  // the real path of the folder to open
    std::string entry{};   // the real path of the entry to move away, a folder's ending in "/"
};

// What the refused step was for, which words its way out.
enum class Purpose { Save, Log };

// "; move <entry> away" (for the log: "... away to start a new log"); "; chmod u+w <folder>
// mends it"; "; chmod u+w <folder>, then move <entry> away" (likewise); "; run sagrin from
// another folder"; "; save it in another folder"; "" for none.
std::string way_out_text(const WayOut& way, Purpose purpose);

// Whose entry the kernel refused the identity acting there: its own (the kernel's reason, its own
// folder's included), another account's entry ("it is owned by uid <n>") or, where an entry was
// to be made, another account's folder ("its folder is owned by uid <n>").
enum class Whose { Own, Entry, Folder };

// The sentence for a step the kernel refused with `error`, by whose entry it was.
std::string denial_text(Whose whose, int error, uid_t owner);

// A refusal kept until a caller words it: refusal_text (denial_text for Why::Denied), its way
// out, and mend_text of what it holds.
struct Refused {
    Why why = Why::None;
    Role role = Role::Link;
    uid_t owner = 0;
    std::string folder{};             // the real path of the folder at fault, for the folder roles
    std::vector<AclEntry> entries{};  // the ACL entries that grant write, for AclWrite
    int error = 0;                    // for Denied: what the kernel said
    Whose whose = Whose::Own;         // for Denied
    WayOut way{};
    std::string text(const std::string& shown, Purpose purpose = Purpose::Save) const {
        return (why == Why::Denied ? denial_text(whose, error, owner) : refusal_text(why, role, owner, shown, folder, entries)) +
               way_out_text(way, purpose);
    }
    std::string mend(const std::string& shown) const { return mend_text(why, folder.empty() ? shown : folder, entries); }
    // text, and after it the mend where there is one.
    std::string text_and_mend(const std::string& shown, Purpose purpose = Purpose::Save) const {
        const std::string how = mend(shown);
        return text(shown, purpose) + (how.empty() ? "" : "; " + how);
    }
};

}  // namespace sagrin
