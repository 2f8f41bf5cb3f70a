#include "common/files.hpp"
#include "common/sudo_identity.hpp"
#include "common/interrupt.hpp"

#include "support/access_acl.hpp"
#include "support/deadline.hpp"
#include "support/case_names.hpp"
#include "support/limited_child.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>
#include <climits>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin {
namespace {

using ::testing::HasSubstr;
using testing::read_file;
using testing::TempDir;

std::string failure_of(const std::function<void()>& work) {
    try {
        work();
    } catch (const FileError& failure) {
        return std::string(failure.what()) + " [" + std::to_string(failure.error_number()) + "]";
    }
    return "no failure";
}

// How the FileError `work` throws says to mend it.
std::string mend_of(const std::function<void()>& work) {
    try {
        work();
    } catch (const FileError& failure) {
        return failure.mend();
    }
    return "no failure";
}

// A group no account of the test's is in.
constexpr gid_t STRANGERS_GROUP = 54322;

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class ReadTextFile : public ::testing::Test {
protected:
    TempDir dir;
    testing::Deadline deadline;
};

TEST_F(ReadTextFile, ReadsARegularFileWhole) {
    const std::string content(200000, 'a');
    EXPECT_EQ(read_text_file(dir.write("f", content)), content);
    EXPECT_EQ(read_text_file_if_present(dir.write("g", "x")), "x");
}

TEST_F(ReadTextFile, SomethingOtherThanARegularFileIsRefusedWithoutBlocking) {
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(failure_of([&] { read_text_file(fifo); }), fifo + " is not a regular file [0]");
    EXPECT_EQ(failure_of([&] { read_text_file_if_present(fifo); }), fifo + " is not a regular file [0]");

    fs::create_symlink("/dev/zero", dir / "zero");
    EXPECT_EQ(failure_of([&] { read_text_file((dir / "zero").string()); }),
              (dir / "zero").string() + " is not a regular file [0]");

    fs::create_directory(dir / "folder");
    EXPECT_EQ(failure_of([&] { read_text_file((dir / "folder").string()); }),
              (dir / "folder").string() + " is not a regular file [" + std::to_string(EISDIR) + "]");
}

TEST_F(ReadTextFile, SizeIsCapped) {
    const fs::path big = dir.write("big", std::string(101, 'b'));
    EXPECT_EQ(failure_of([&] { read_text_file(big.string(), 100); }), big.string() + " is larger than 100 bytes [0]");
    EXPECT_EQ(read_text_file(big.string(), 101).size(), 101u);
    // procfs files report no size: the cap holds while reading, too.
    EXPECT_THAT(failure_of([] { read_text_file("/proc/self/status", 64); }), HasSubstr("is larger than 64 bytes"));
    ASSERT_EQ(::truncate(big.c_str(), MAX_TEXT_FILE_BYTES + 1), 0);
    EXPECT_THAT(failure_of([&] { read_text_file(big.string()); }), HasSubstr("is larger than 16 MiB"));
}

TEST_F(ReadTextFile, MissingFileIsAbsentOrAFailureCarryingItsErrno) {
    const std::string missing = (dir / "missing").string();
    EXPECT_EQ(read_text_file_if_present(missing), std::nullopt);
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(read_text_file_if_present((dir / "dangling").string()), std::nullopt);
    EXPECT_EQ(failure_of([&] { read_text_file(missing); }),
              missing + ": No such file or directory [" + std::to_string(ENOENT) + "]");
    const fs::path bad = dir.write("bad", "\xff");
    EXPECT_EQ(failure_of([&] { read_text_file(bad.string()); }), bad.string() + ": content is not valid UTF-8 [0]");
}

TEST_F(ReadTextFile, PermissionDeniedCarriesItsErrno) {
    const fs::path closed = dir.write("closed", "secret");
    // Closed to its owner too, so that an ordinary account running the tests is refused as well.
    fs::permissions(closed, fs::perms::none);
    EXPECT_EQ(unprivileged::run([&] { return failure_of([&] { read_text_file_if_present(closed.string()); }); }),
              closed.string() + ": Permission denied [" + std::to_string(EACCES) + "]");
}

std::string errno_text(int error) { return " [" + std::to_string(error) + "]"; }

class Folders : public ::testing::Test {
protected:
    TempDir dir;
    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string refusal(const std::string& name, const std::string& why) const {
        return "refusing to use the folder " + path(name) + ": it is a symbolic link " + why + errno_text(ELOOP);
    }
};

TEST_F(Folders, IsMadeWithItsParentsWhenMissing) {
    EXPECT_FALSE(open_folder(path("absent"), Missing::Absent));
    EXPECT_FALSE(open_folder(path("absent/deeper"), Missing::Absent));
    EXPECT_FALSE(fs::exists(dir / "absent"));
    EXPECT_TRUE(open_folder(path("made/on//the/way/"), Missing::Create));
    EXPECT_TRUE(fs::is_directory(dir / "made/on/the/way"));
    dir.write("file", "");
    EXPECT_EQ(failure_of([&] { open_folder(path("file"), Missing::Create); }),
              "cannot use the folder " + path("file") + ": Not a directory" + errno_text(ENOTDIR));
    EXPECT_EQ(failure_of([&] { open_folder(path("file/below"), Missing::Create); }),
              "cannot use the folder " + path("file") + ": Not a directory" + errno_text(ENOTDIR));
}

TEST_F(Folders, ALinkTheRunningUserOwnsIsFollowed) {
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "logs");
    fs::create_directory_symlink("elsewhere", dir / "relative");
    fs::create_directory_symlink(dir / "logs", dir / "chained");
    for (const char* name : {"logs", "relative", "chained"}) {
        for (Missing missing : {Missing::Create, Missing::Absent}) {
            sagrin::Folder folder = open_folder(path(name), missing);
            ASSERT_TRUE(folder) << name;
            replace_file_at(folder, "f", name, "f");
            EXPECT_EQ(read_file(dir / "elsewhere/f"), name);
        }
    }
    // A link to a folder yet to be made leads to where it is made, or to nothing.
    fs::create_directory_symlink(dir / "later/logs", dir / "dangling");
    EXPECT_FALSE(open_folder(path("dangling"), Missing::Absent));
    EXPECT_TRUE(open_folder(path("dangling/inside"), Missing::Create));
    EXPECT_TRUE(fs::is_directory(dir / "later/logs/inside"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
}

TEST_F(Folders, SomeoneElsesLinkIsRefusedWhereverItStands) {
    fs::create_directory(dir / "elsewhere");
    if (!unprivileged::make_link_owned_by(dir / "elsewhere", dir / "logs", unprivileged::STRANGER))
        GTEST_SKIP() << "needs root to give a link away";
    for (Missing missing : {Missing::Create, Missing::Absent}) {
        EXPECT_EQ(failure_of([&] { open_folder(path("logs"), missing); }), refusal("logs", "owned by uid 54321"));
        EXPECT_EQ(failure_of([&] { open_folder(path("logs/deeper"), missing); }), refusal("logs", "owned by uid 54321"));
    }
    // Behind a link of one's own, someone else's link is refused just the same.
    fs::create_directory_symlink(dir / "logs", dir / "mine");
    EXPECT_EQ(failure_of([&] { open_folder(path("mine"), Missing::Create); }), refusal("mine", "owned by uid 54321"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere/deeper"));
}

// The same link is someone else's for root and one's own for its owner.
TEST_F(Folders, TheOwnerIsTheRunningUser) {
    fs::create_directory(dir / "elsewhere");
    fs::permissions(dir / "elsewhere", fs::perms::all);
    if (!unprivileged::make_link_owned_by(dir / "elsewhere", dir / "logs", unprivileged::NOBODY))
        GTEST_SKIP() << "needs root to give a link away";
    // The link stands in a folder of its owner's, which no one else may write.
    ASSERT_EQ(::chown(dir.path().c_str(), unprivileged::NOBODY, unprivileged::NOBODY), 0);
    EXPECT_EQ(failure_of([&] { open_folder(path("logs"), Missing::Create); }), refusal("logs", "owned by uid 65534"));
    EXPECT_EQ(unprivileged::run([&] { return open_folder(path("logs/made"), Missing::Create) ? "followed" : "absent"; }),
              "followed");
    EXPECT_TRUE(fs::is_directory(dir / "elsewhere/made"));
}

// Where the kernel lets an account hard-link others' files, a second name can be made of any link
// of root's (/var/run -> /run): it counts as someone else's link wherever a link is judged.
TEST_F(Folders, ASecondNameOfALinkIsSomeoneElses) {
    fs::create_directory(dir / "elsewhere");
    dir.write("elsewhere/file", "keep me");
    fs::create_directory(dir / "links");
    fs::create_directory_symlink(dir / "elsewhere", dir / "links/folder");
    fs::create_symlink(dir / "elsewhere/file", dir / "links/file");
    ASSERT_EQ(::linkat(AT_FDCWD, path("links/folder").c_str(), AT_FDCWD, path("logs").c_str(), 0), 0);
    ASSERT_EQ(::linkat(AT_FDCWD, path("links/file").c_str(), AT_FDCWD, path("target").c_str(), 0), 0);
    ASSERT_TRUE(fs::is_symlink(dir / "logs"));

    for (Missing missing : {Missing::Create, Missing::Absent, Missing::Check})
        EXPECT_EQ(failure_of([&] { open_folder(path("logs/deeper"), missing); }), refusal("logs", "with more than one name"));
    for (Trust use : {Trust::Steering, Trust::Data})
        EXPECT_EQ(failure_of([&] { read_trusted_file_if_present(path("target"), use); }),
                  path("target") + " is a symbolic link with more than one name" + errno_text(ELOOP));
    replace_file_at(open_folder(path(""), Missing::Absent), "target", "new", "target");
    EXPECT_FALSE(fs::is_symlink(dir / "target"));
    EXPECT_EQ(read_file(dir / "target"), "new");
    EXPECT_EQ(read_file(dir / "elsewhere/file"), "keep me");
    EXPECT_EQ(entries(dir / "elsewhere"), std::vector<std::string>{"file"});
    // Either name is refused while the other stands; the one name left is a link like any other.
    EXPECT_EQ(failure_of([&] { open_folder(path("links/folder"), Missing::Absent); }),
              refusal("links/folder", "with more than one name"));
    fs::remove(dir / "logs");
    EXPECT_TRUE(open_folder(path("links/folder"), Missing::Absent));
}

// A file with a second name is read neither as settings nor as data: it may be any file of the
// file system, /etc/shadow included.
TEST_F(Folders, AFileWithASecondNameIsNotReadAsSettingsOrData) {
    dir.write("elsewhere", "A=1\n");
    ASSERT_EQ(::link(path("elsewhere").c_str(), path("target").c_str()), 0);
    for (Trust use : {Trust::Steering, Trust::Data})
        EXPECT_EQ(failure_of([&] { read_trusted_file_if_present(path("target"), use); }),
                  path("target") + " has more than one name [0]");
    EXPECT_EQ(read_text_file(path("target")), "A=1\n");
}

// Under an access ACL the group bits are its mask: an entry naming another account or group may
// write what they allow, so the file, the folder settings are read from, or the folder a link
// stands in counts as theirs to write. The refusal names the entry; the mend removes just it.
TEST_F(Folders, AnAclGrantingWriteIsAnotherAccountsWrite) {
    struct Case {
        const char* what;
        access_acl::Named named;
        std::string entry;
    };
    for (const Case& c : {Case{"user", access_acl::user(unprivileged::STRANGER, 6), "u:54321"},
                          Case{"group", access_acl::group(STRANGERS_GROUP, 6), "g:54322"}}) {
        const std::string env = std::string("acl_") + c.what + "/.env";
        dir.write(env, "A=1\n");
        fs::permissions(dir / env, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        if (const std::string why = access_acl::grant(dir / env, {c.named}); !why.empty()) GTEST_SKIP() << why;
        for (Trust use : {Trust::Steering, Trust::Data}) {
            const auto read = [&] { read_trusted_file_if_present(path(env), use); };
            EXPECT_EQ(failure_of(read), path(env) + " is writable by another account through its ACL entry " + c.entry + " [0]");
            EXPECT_EQ(mend_of(read), "setfacl -x " + c.entry + " " + path(env) + " mends it");
        }
    }
    dir.write("acl_folder/.env", "A=1\n");
    fs::permissions(dir / "acl_folder", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_EQ(access_acl::grant(dir / "acl_folder", unprivileged::STRANGER, 7), "");
    const auto read = [&] { read_trusted_file_if_present(path("acl_folder/.env"), Trust::Steering); };
    EXPECT_EQ(failure_of(read), path("acl_folder/.env") + " is in " + path("acl_folder") +
                                    ", a folder another account may write through its ACL entry u:54321 [0]");
    EXPECT_EQ(mend_of(read), "setfacl -x u:54321 " + path("acl_folder") + " mends it");
    EXPECT_EQ(read_trusted_file_if_present(path("acl_folder/.env"), Trust::Data), "A=1\n") << "data may stand in any folder";

    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "acl_folder/logs");
    const auto open = [&] { open_folder(path("acl_folder/logs"), Missing::Create); };
    EXPECT_EQ(failure_of(open), "refusing to use the folder " + path("acl_folder/logs") + ": it is a symbolic link in " +
                                    path("acl_folder") + ", a folder another account may write through its ACL entry u:54321" +
                                    errno_text(ELOOP));
    EXPECT_EQ(mend_of(open), "setfacl -x u:54321 " + path("acl_folder") + " mends it");
}

// An ACL counts for the write it grants: entries that only read, and the running account's own
// entry that widens the mask to write, leave the file and folder to their owner. The owning
// group's entry, not the mask the group bits show, says whether that group may write.
TEST_F(Folders, AnAclGrantingOthersOnlyReadIsNoOnesWrite) {
    const uid_t self = ::geteuid();
    dir.write("reads/.env", "A=1\n");
    fs::permissions(dir / "reads", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::permissions(dir / "reads/.env", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string why = access_acl::grant(
        dir / "reads/.env",
        {access_acl::user(unprivileged::STRANGER, 4), access_acl::user(self, 6), access_acl::group(STRANGERS_GROUP, 4)});
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(access_acl::grant(dir / "reads", {access_acl::user(unprivileged::STRANGER, 5), access_acl::user(self, 7)}), "");
    struct stat info {};
    ASSERT_EQ(::stat(path("reads/.env").c_str(), &info), 0);
    ASSERT_TRUE(info.st_mode & S_IWGRP) << "the mask allows write";
    for (Trust use : {Trust::Steering, Trust::Data})
        EXPECT_EQ(read_trusted_file_if_present(path("reads/.env"), use), "A=1\n");
}

TEST_F(Folders, ALinkLoopEnds) {
    fs::create_directory_symlink(dir / "one", dir / "two");
    fs::create_directory_symlink(dir / "two", dir / "one");
    EXPECT_EQ(failure_of([&] { open_folder(path("one"), Missing::Create); }),
              "cannot use the folder " + path("one") + ": Too many levels of symbolic links" + errno_text(ELOOP));
}

class ReplaceFile : public ::testing::Test {
protected:
    TempDir dir;
    sagrin::Folder folder{FileDescriptor(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), Actor::Running};
    void replace(const std::string& text) const { replace_file_at(folder, "target", text, "shown/target"); }
};

TEST_F(ReplaceFile, WritesANewFileAndReplacesAnOldOneWhole) {
    replace("a longer first text");
    EXPECT_EQ(read_file(dir / "target"), "a longer first text");
    replace("short");
    EXPECT_EQ(read_file(dir / "target"), "short");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
}

TEST_F(ReplaceFile, SomeoneElsesLinkAtTheTargetIsReplacedNotFollowed) {
    const fs::path victim = dir.write("victim", "keep me");
    if (!unprivileged::make_link_owned_by(victim, dir / "target", unprivileged::STRANGER))
        GTEST_SKIP() << "needs root to give a link away";
    replace("new");
    EXPECT_FALSE(fs::is_symlink(dir / "target"));
    EXPECT_EQ(read_file(dir / "target"), "new");
    EXPECT_EQ(read_file(victim), "keep me");
}

// The link stays a link; its target is replaced whole beside itself, keeping its mode.
TEST_F(ReplaceFile, ALinkTheRunningUserOwnsLeadsToItsTarget) {
    for (const std::string& target : {(dir / "kept/real").string(), std::string("kept/real")}) {
        dir.write("kept/real", "old");
        fs::permissions(dir / "kept/real", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        fs::create_symlink(target, dir / "target");
        replace("new");
        EXPECT_TRUE(fs::is_symlink(dir / "target"));
        EXPECT_EQ(read_file(dir / "kept/real"), "new");
        EXPECT_EQ(fs::status(dir / "kept/real").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(entries(dir / "kept"), std::vector<std::string>{"real"});
        fs::remove_all(dir / "kept");
        fs::remove(dir / "target");
    }
    fs::create_directory(dir / "kept");
    fs::create_symlink(dir / "kept/new", dir / "target");
    replace("made");
    EXPECT_EQ(read_file(dir / "kept/new"), "made");
}

TEST_F(ReplaceFile, ALinkToSomethingOtherThanAFileIsNotReplaced) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "target");
    EXPECT_EQ(failure_of([&] { replace("new"); }),
              "cannot write shown/target: its link leads to something other than a regular file [0]");
    EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
    fs::remove(dir / "target");
    fs::create_symlink(dir / "missing/file", dir / "target");
    EXPECT_EQ(failure_of([&] { replace("new"); }),
              "cannot write shown/target: No such file or directory" + errno_text(ENOENT));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"fifo", "target"}));
}

TEST_F(ReplaceFile, ANewFileIsOwnerOnlyWhateverTheUmask) {
    for (mode_t mask : {0000, 0022, 0277}) {
        const mode_t before = ::umask(mask);
        replace("new");
        ::umask(before);
        EXPECT_EQ(fs::status(dir / "target").permissions(), fs::perms::owner_read | fs::perms::owner_write) << mask;
        fs::remove(dir / "target");
    }
}

// A folder made is never writable by its group or others, whatever the umask; a stricter umask
// still narrows it, and a folder that was there keeps its mode.
TEST_F(Folders, AMadeFolderIsWritableByItsOwnerAloneWhateverTheUmask) {
    using enum fs::perms;
    const std::vector<std::pair<mode_t, fs::perms>> cases{
        {0000, owner_all | group_read | group_exec | others_read | others_exec},
        {0002, owner_all | group_read | group_exec | others_read | others_exec},
        {0027, owner_all | group_read | group_exec}};
    for (const auto& [mask, expected] : cases) {
        const std::string made = "made" + std::to_string(mask);
        const mode_t before = ::umask(mask);
        const bool opened = static_cast<bool>(open_folder(path(made + "/inner"), Missing::Create));
        ::umask(before);
        ASSERT_TRUE(opened) << mask;
        EXPECT_EQ(fs::status(dir / made).permissions(), expected) << mask;
        EXPECT_EQ(fs::status(dir / made / "inner").permissions(), expected) << mask;
    }
    fs::create_directory(dir / "there");
    fs::permissions(dir / "there", fs::perms::all);
    const mode_t before = ::umask(0);
    EXPECT_TRUE(open_folder(path("there"), Missing::Create));
    ::umask(before);
    EXPECT_EQ(fs::status(dir / "there").permissions(), fs::perms::all);
}

// A kept mode never hands the file to everyone: set-ID, sticky and others' write bits go.
TEST_F(ReplaceFile, KeptModeLosesSetIdStickyAndOthersWriteBits) {
    dir.write("target", "old");
    ASSERT_EQ(::chmod((dir / "target").c_str(), 06777), 0);
    replace("new");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "target").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0775u);
}

// A file with a second name decides nothing, since anyone who may write the folder can make one
// of another's file where the kernel allows it: the save is a new owner-only file, and the other
// name keeps the old content.
TEST_F(ReplaceFile, AFileWithASecondNameIsReplacedByANewOwnerOnlyFile) {
    dir.write("elsewhere", "old");
    ASSERT_EQ(::chmod((dir / "elsewhere").c_str(), 0666), 0);
    ASSERT_EQ(::link((dir / "elsewhere").c_str(), (dir / "target").c_str()), 0);
    replace("new");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "target").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(read_file(dir / "target"), "new");
    EXPECT_EQ(read_file(dir / "elsewhere"), "old");
    ASSERT_EQ(::stat((dir / "elsewhere").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(ReplaceFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    dir.write("target", "the earlier report");
    EXPECT_EQ(limited_child::run(10, [&] { return failure_of([&] { replace(std::string(100, 'x')); }); }),
              "cannot write shown/target: File too large [" + std::to_string(EFBIG) + "]");
    EXPECT_EQ(read_file(dir / "target"), "the earlier report");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
}

TEST_F(ReplaceFile, AFolderThatMayNotBeWrittenFailsWithItsCause) {
    dir.write("target", "old");
    // Closed to writing by its owner too, so that an ordinary account running the tests is refused as well.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    // Root's folder, for nobody, is another account's; the folder of an ordinary account running
    // the tests is its own, whose mode alone keeps it out.
    const std::string why = ::geteuid() == 0 ? "its folder is owned by uid 0; run sagrin from another folder"
                                             : "Permission denied; chmod u+w " + dir.path().string() + " mends it";
    EXPECT_EQ(unprivileged::run([&] { return failure_of([&] { replace("new"); }); }),
              "cannot write shown/target: " + why + " [" + std::to_string(EACCES) + "]");
    EXPECT_EQ(read_file(dir / "target"), "old");
    EXPECT_EQ(failure_of([&] { replace_file_at(folder, "", "x", "shown/"); }),
              "cannot write shown/: Is a directory [" + std::to_string(EISDIR) + "]");
}

TEST_F(ReplaceFile, APendingInterruptAbandonsTheSave) {
    dir.write("target", "old");
    install_interrupt_handler();
    std::raise(SIGINT);
    EXPECT_THROW(replace("new"), Interrupted);
    EXPECT_FALSE(interrupt_requested());
    EXPECT_EQ(read_file(dir / "target"), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
}

// Whose file a save keeps the mode of: an earlier file of a trusted account keeps its mode;
// another account's decides nothing, its replacement is owner-only and the running user's.
struct KeptMode {
    const char* what;
    bool stranger;  // the old file belongs to another account
    mode_t old_mode;
    mode_t new_mode;
    friend void PrintTo(const KeptMode& c, std::ostream* out) { *out << c.what; }
};

class ReplaceFileOver : public ReplaceFile, public ::testing::WithParamInterface<KeptMode> {};

TEST_P(ReplaceFileOver, KeepsTheModeOnlyOfATrustedOwner) {
    const KeptMode& c = GetParam();
    dir.write("target", "old");
    ASSERT_EQ(::chmod((dir / "target").c_str(), c.old_mode), 0);
    if (c.stranger && (::geteuid() != 0 || ::chown((dir / "target").c_str(), unprivileged::STRANGER, unprivileged::STRANGER) != 0))
        GTEST_SKIP() << "needs root to give a file away";
    replace("new");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "target").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.new_mode);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(read_file(dir / "target"), "new");
}

INSTANTIATE_TEST_SUITE_P(, ReplaceFileOver,
                         ::testing::Values(KeptMode{"own_0644", false, 0644, 0644}, KeptMode{"own_0640", false, 0640, 0640},
                                           KeptMode{"own_0666", false, 0666, 0664},
                                           KeptMode{"strangers_0666", true, 0666, 0600},
                                           KeptMode{"strangers_0600", true, 0600, 0600}),
                         testing::NameFromWhat{});

struct Owner {
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Owner& o) { return out << "uid " << o.uid << " gid " << o.gid; }

Owner owner_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {0, 0};
    return {info.st_uid, info.st_gid};
}

// As root run through sudo by STRANGER: `user` is a folder of theirs, `roots` one of root's, and
// `others` one of a third account's (nobody). The test works from inside its folder, as a run
// works from its working folder: a path through /tmp, which the user may write, would be walked
// with their rights from there on.
class UnderSudo : public ::testing::Test {
protected:
    static constexpr uid_t USER = unprivileged::STRANGER;
    static constexpr gid_t SUDO_GROUP = 4242;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to play the user who ran sudo";
        for (const char* name : {"user", "roots", "others"}) fs::create_directory(dir / name);
        ASSERT_EQ(::chown((dir / "user").c_str(), USER, USER), 0);
        ASSERT_EQ(::chown((dir / "others").c_str(), unprivileged::NOBODY, unprivileged::NOBODY), 0);
        // The user may search the test's folder, as any working folder of theirs.
        fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
        ASSERT_EQ(::getcwd(before_, sizeof before_), before_);
        ASSERT_EQ(::chdir(dir.path().c_str()), 0);
        detail::set_sudo_for_testing(USER, SUDO_GROUP);
    }
    void TearDown() override {
        detail::set_sudo_for_testing(std::nullopt, std::nullopt);
        if (before_[0]) {
            EXPECT_EQ(::chdir(before_), 0);
        }
    }

    std::string path(const std::string& name) const { return name; }
    sagrin::Folder open(const std::string& name) const { return open_folder(name, Missing::Absent); }
    // The test's folder is root's: the user can only go elsewhere.
    std::string refusal(const std::string& folder) const {
        return "refusing to write in the folder " + (dir / folder).string() +
               ": it is owned by uid 65534, neither root nor the user who ran sudo; run sagrin from another folder";
    }

    TempDir dir;
    char before_[PATH_MAX] = {};
};

// The user's own later runs can use what root made for them: each folder made, and each file,
// is theirs from the moment it has its name (made with their rights, no temporary name is left
// behind); in root's folder what root makes stays root's.
TEST_F(UnderSudo, WhatIsMadeInTheUsersFolderIsTheirs) {
    const Owner theirs{USER, SUDO_GROUP};
    const Owner roots{0, ::getegid()};
    ASSERT_TRUE(open_folder(path("user/a/b"), Missing::Create));
    EXPECT_EQ(owner_of(dir / "user/a"), theirs);
    EXPECT_EQ(owner_of(dir / "user/a/b"), theirs);
    const sagrin::Folder user = open("user");
    EXPECT_EQ(user.actor(), Actor::SudoUser);
    EXPECT_TRUE(open_private_file(user.get(), user.actor(), "log", O_WRONLY | O_APPEND, Existing::Open));
    replace_file_at(user, "report.md", "new", "report.md");
    for (const char* name : {"user/log", "user/report.md"}) {
        EXPECT_EQ(owner_of(dir / name), theirs) << name;
        EXPECT_EQ(fs::status(dir / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
    }
    EXPECT_EQ(entries(dir / "user"), (std::vector<std::string>{"a", "log", "report.md"}));

    ASSERT_TRUE(open_folder(path("roots/c"), Missing::Create));
    const sagrin::Folder root_folder = open("roots");
    EXPECT_EQ(root_folder.actor(), Actor::Running);
    replace_file_at(root_folder, "report.md", "new", "report.md");
    EXPECT_EQ(owner_of(dir / "roots/c"), roots);
    EXPECT_EQ(owner_of(dir / "roots/report.md"), roots);
}

// The group of what the user makes: SUDO_GID, else their primary group, else the kernel's group
// of no one.
TEST_F(UnderSudo, TheGroupIsSudoGidElseThePrimaryGroup) {
    struct Case {
        uid_t user;
        std::optional<gid_t> sudo_group;
        gid_t expected;
    };
    ASSERT_EQ(::chown(path("user").c_str(), USER, 777), 0);
    fs::create_directory(dir / "nobodys");
    ASSERT_EQ(::chown(path("nobodys").c_str(), unprivileged::NOBODY, 777), 0);
    for (const Case& c : std::vector<Case>{{unprivileged::NOBODY, 4242, 4242},
                                           {unprivileged::NOBODY, std::nullopt, unprivileged::NOBODY},
                                           {USER, std::nullopt, 65534}}) {
        detail::set_sudo_for_testing(c.user, c.sudo_group);
        const std::string folder = c.user == USER ? "user" : "nobodys";
        const std::string made = folder + "/made" + std::to_string(c.expected);
        ASSERT_TRUE(open_folder(path(made), Missing::Create));
        EXPECT_EQ(owner_of(dir / made), (Owner{c.user, c.expected}));
    }
}

// A third account's folder, the one the user stands in or one they name, is written by no
// operation, and the refusal names the folder and its owner; root's own folder inside it, and
// the same folder without sudo, are root's to choose.
TEST_F(UnderSudo, AnotherAccountsFolderIsNeverWritten) {
    dir.write("others/file", "theirs");
    fs::create_directory(dir / "root_links");
    fs::create_symlink(dir / "others/file", dir / "root_links/link");
    for (Missing missing : {Missing::Create, Missing::Check}) {
        EXPECT_EQ(failure_of([&] { open_folder(path("others/new/deeper"), missing); }),
                  refusal("others") + errno_text(EACCES));
        EXPECT_EQ(failure_of([&] { open_folder(path("others"), missing); }), refusal("others") + errno_text(EACCES));
    }
    EXPECT_FALSE(open_folder(path("others/new"), Missing::Absent));
    const sagrin::Folder root_links = open("root_links");
    EXPECT_EQ(failure_of([&] { replace_file_at(root_links, "link", "new", "link"); }),
              "cannot write link: " + refusal("others") + errno_text(EACCES));
    EXPECT_EQ(read_file(dir / "others/file"), "theirs");
    EXPECT_EQ(entries(dir / "others"), std::vector<std::string>{"file"});

    fs::create_directory(dir / "others/roots");
    EXPECT_TRUE(open_folder(path("others/roots/made"), Missing::Create));
    detail::set_sudo_for_testing(std::nullopt, std::nullopt);
    EXPECT_TRUE(open_folder(path("others/new"), Missing::Create));
    EXPECT_EQ(owner_of(dir / "others/new"), (Owner{0, ::getegid()}));
}

// In a folder of root's, what is made is the user's only where they may make entries themselves
// (others may write it, a group of theirs may, or an ACL lets them), and then everything below it
// is reached with their rights: a folder of root's there, which they may have put there, is not
// written by root.
TEST_F(UnderSudo, InRootsFolderWhatIsMadeIsTheirsOnlyWhereTheyMayWrite) {
    struct Case {
        const char* what;
        mode_t mode;
        gid_t group;
        bool theirs;
    };
    for (const Case& c : std::vector<Case>{{"sticky_for_all", 01777, 0, true},
                                           {"their_group_may_write", 0775, SUDO_GROUP, true},
                                           {"another_group_may_write", 0775, 4343, false},
                                           {"roots_alone", 0755, 0, false}}) {
        const std::string folder = std::string("roots_") + c.what;
        fs::create_directory(dir / folder);
        ASSERT_EQ(::chown(path(folder).c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(path(folder).c_str(), c.mode), 0);
        ASSERT_TRUE(open_folder(path(folder + "/made"), Missing::Create));
        const sagrin::Folder opened = open(folder);
        EXPECT_TRUE(open_private_file(opened.get(), opened.actor(), "log", O_WRONLY | O_APPEND, Existing::Open));
        replace_file_at(opened, "report.md", "new", "report.md");
        const Owner expected = c.theirs ? Owner{USER, SUDO_GROUP} : Owner{0, ::getegid()};
        for (const char* name : {"made", "log", "report.md"}) EXPECT_EQ(owner_of(dir / folder / name), expected) << c.what << " " << name;

        // Root's folder below, as the user could rename one in where they may write.
        fs::create_directory(dir / folder / "kept");
        dir.write(folder + "/kept/report.md", "root's");
        const std::string below = folder + "/kept";
        if (c.theirs) {
            // Root's folder is moved out of one they may write, unless the sticky rule keeps it there.
            const std::string way = (c.mode & S_ISVTX) ? "run sagrin from another folder"
                                                       : "move " + (dir / below).string() + "/ away";
            EXPECT_EQ(failure_of([&] { replace_file_at(open(below), "report.md", "new", below + "/report.md"); }),
                      "cannot write " + below + "/report.md: its folder is owned by uid 0; " + way + errno_text(EACCES)) << c.what;
            EXPECT_EQ(read_file(dir / below / "report.md"), "root's") << c.what;
            EXPECT_EQ(entries(dir / below), std::vector<std::string>{"report.md"}) << c.what;
        } else {
            replace_file_at(open(below), "report.md", "new", below + "/report.md");
            EXPECT_EQ(read_file(dir / below / "report.md"), "new") << c.what;
        }
    }
}

// What the user makes in a setgid folder takes the folder's group, as the kernel gives it.
TEST_F(UnderSudo, InASetgidFolderTheFoldersGroupIsKept) {
    ASSERT_EQ(::chown(path("user").c_str(), USER, 777), 0);
    ASSERT_EQ(::chmod(path("user").c_str(), 02775), 0);
    ASSERT_TRUE(open_folder(path("user/made"), Missing::Create));
    const sagrin::Folder user = open("user");
    EXPECT_TRUE(open_private_file(user.get(), user.actor(), "log", O_WRONLY | O_APPEND, Existing::Open));
    replace_file_at(user, "report.md", "new", "report.md");
    for (const char* name : {"made", "log", "report.md"}) EXPECT_EQ(owner_of(dir / "user" / name), (Owner{USER, 777})) << name;
}

// A third account's file or link in a folder of root's that others may write is never replaced,
// and the check before a run's work says so too. There the user's rights save: their own file is
// replaced, root's is left as it is (the sticky bit keeps it from them); without sudo root's
// rights replace any.
TEST_F(UnderSudo, AThirdAccountsEntryIsNeverReplaced) {
    fs::create_directory(dir / "shared");
    ASSERT_EQ(::chmod(path("shared").c_str(), 01777), 0);
    dir.write("shared/file", "theirs");
    ASSERT_EQ(::chown(path("shared/file").c_str(), unprivileged::NOBODY, unprivileged::NOBODY), 0);
    ASSERT_TRUE(unprivileged::make_link_owned_by(dir / "shared/file", dir / "shared/link", unprivileged::NOBODY));
    const sagrin::Folder shared = open("shared");
    for (const char* name : {"file", "link"}) {
        const std::string refusal = std::string("refusing to replace ") + name +
                                    ": it is owned by uid 65534; run sagrin from another folder" + errno_text(EACCES);
        EXPECT_EQ(failure_of([&] { replace_file_at(shared, name, "new", name); }), refusal);
        EXPECT_EQ(failure_of([&] { check_place_to_save(path("shared"), name, name); }), refusal);
    }
    EXPECT_EQ(read_file(dir / "shared/file"), "theirs");
    EXPECT_EQ(entries(dir / "shared"), (std::vector<std::string>{"file", "link"}));

    dir.write("shared/own", "old");
    ASSERT_EQ(::chown(path("shared/own").c_str(), USER, USER), 0);
    check_place_to_save(path("shared"), "own", "own");
    replace_file_at(shared, "own", "new", "own");
    EXPECT_EQ(read_file(dir / "shared/own"), "new");

    // Root's file there is the kernel's to keep from the user: foreseen before the work, and refused at the save.
    dir.write("shared/roots", "old");
    const std::string kept = "cannot write roots: it is owned by uid 0; run sagrin from another folder" + errno_text(EPERM);
    EXPECT_EQ(failure_of([&] { check_place_to_save(path("shared"), "roots", "roots"); }), kept);
    EXPECT_EQ(failure_of([&] { replace_file_at(shared, "roots", "new", "roots"); }), kept);
    EXPECT_EQ(read_file(dir / "shared/roots"), "old");
    EXPECT_EQ(owner_of(dir / "shared/roots"), (Owner{0, ::getegid()}));
    EXPECT_EQ(entries(dir / "shared"), (std::vector<std::string>{"file", "link", "own", "roots"}));

    detail::set_sudo_for_testing(std::nullopt, std::nullopt);
    replace_file_at(open("shared"), "file", "root's", "file");
    EXPECT_EQ(read_file(dir / "shared/file"), "root's");
}

// A folder the user owns is theirs whatever its mode: they may make it writable at any moment
// and choose what stands in it, so their rights act there and below, never root's. Nothing is
// made in it, and root's file standing there is neither read nor replaced.
TEST_F(UnderSudo, TheUsersOwnFolderIsTheirsWhateverItsMode) {
    fs::create_directory(dir / "user/reports");
    dir.write("user/reports/baseline.json", "root's secret");
    ASSERT_EQ(::chmod(path("user/reports/baseline.json").c_str(), 0600), 0);
    ASSERT_EQ(::chown(path("user/reports").c_str(), USER, USER), 0);
    for (const char* folder : {"user/reports", "user"}) ASSERT_EQ(::chmod(path(folder).c_str(), 0555), 0);

    EXPECT_EQ(open("user").actor(), Actor::SudoUser);
    EXPECT_EQ(open("user/reports").actor(), Actor::SudoUser);
    EXPECT_EQ(failure_of([&] { read_trusted_file_if_present("user/reports/baseline.json", Trust::Data); }),
              "user/reports/baseline.json: Permission denied" + errno_text(EACCES));
    const std::string user = dir.path().string() + "/user";
    EXPECT_EQ(failure_of([&] { open_folder(path("user/logs"), Missing::Create); }),
              "cannot create the folder user/logs: Permission denied; chmod u+w " + user + " mends it" + errno_text(EACCES));
    EXPECT_EQ(failure_of([&] { replace_file_at(open("user/reports"), "baseline.json", "new", "baseline.json"); }),
              "cannot write baseline.json: Permission denied; chmod u+w " + user + "/reports mends it" + errno_text(EACCES));
    EXPECT_EQ(read_file(dir / "user/reports/baseline.json"), "root's secret");
    EXPECT_EQ(entries(dir / "user"), std::vector<std::string>{"reports"});
    EXPECT_EQ(entries(dir / "user/reports"), std::vector<std::string>{"baseline.json"});
}

// Before a run's work, the place it will save to is checked with the rights that will save there:
// whether they may make the folder, make entries in it, and replace what stands at the name.
TEST_F(UnderSudo, WhatTheUsersRightsWillRefuseIsForeseen) {
    struct Case {
        const char* what;
        const char* folder;
        const char* name;
        std::string failure;  // "no failure" when the save may go ahead
    };
    fs::create_directory(dir / "user/roots");                  // root's, left by an earlier run as root
    fs::create_directory(dir / "user/shared");                 // root's, sticky, for all
    ASSERT_EQ(::chmod(path("user/shared").c_str(), 01777), 0);
    dir.write("user/shared/roots.md", "root's");
    fs::create_directory(dir / "user/closed");                 // the user's own, read-only
    ASSERT_EQ(::chown(path("user/closed").c_str(), USER, USER), 0);
    ASSERT_EQ(::chmod(path("user/closed").c_str(), 0555), 0);
    const std::string user = dir.path().string() + "/user";
    const std::string roots_folder = ": its folder is owned by uid 0; move " + user + "/roots/ away" + errno_text(EACCES);
    const std::string open_closed = ": Permission denied; chmod u+w " + user + "/closed mends it" + errno_text(EACCES);
    for (const Case& c : std::vector<Case>{
             {"their_folder", "user", "r.md", "no failure"},
             {"roots_folder_in_theirs", "user/roots", "r.md", "cannot write r.md" + roots_folder},
             {"missing_in_roots_folder", "user/roots/new", "r.md", "cannot create the folder user/roots/new" + roots_folder},
             {"missing_in_their_closed_folder", "user/closed/new", "r.md", "cannot create the folder user/closed/new" + open_closed},
             {"their_closed_folder", "user/closed", "r.md", "cannot write r.md" + open_closed},
             // The sticky rule keeps root's file from them, but the folder holding it stands in theirs.
             {"roots_file_in_sticky", "user/shared", "roots.md",
              "cannot write roots.md: it is owned by uid 0; move " + user + "/shared/ away" + errno_text(EPERM)},
             {"new_file_in_sticky", "user/shared", "new.md", "no failure"},
             {"roots_own_folder", "roots", "r.md", "no failure"}}) {
        EXPECT_EQ(failure_of([&] { check_place_to_save(path(c.folder), c.name, c.name); }), c.failure) << c.what;
    }
    EXPECT_EQ(entries(dir / "user"), (std::vector<std::string>{"closed", "roots", "shared"}));
    EXPECT_EQ(read_file(dir / "user/shared/roots.md"), "root's");
}

// What is foreseen gives the reason the kernel would give: a folder of the user's on a read-only
// file system says so, and no move or chmod mends it.
TEST_F(UnderSudo, AReadOnlyFileSystemIsForeseenAsSuch) {
    fs::create_directory(dir / "user/mounted");
    const std::string result = unprivileged::in_child([&]() -> std::string {
        const std::string mounted = (dir / "user/mounted").string();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(mounted.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, mounted.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return "skip";
        return failure_of([&] { check_place_to_save(path("user/mounted"), "r.md", "r.md"); }) + "\n" +
               failure_of([&] { check_place_to_save(path("user/mounted/new"), "r.md", "r.md"); });
    });
    if (result == "skip") GTEST_SKIP() << "needs a mount namespace of its own";
    const std::string read_only = ": Read-only file system; run sagrin from another folder" + errno_text(EROFS);
    EXPECT_EQ(result, "cannot write r.md" + read_only + "\ncannot create the folder user/mounted/new" + read_only);
}

// Settings are read with root's rights, also by a thread that has taken the user's.
TEST_F(UnderSudo, SettingsAreReadAsRootInsideTheUsersRights) {
    dir.write("roots/.env", "A=1\n");
    ASSERT_EQ(::chmod(path("roots/.env").c_str(), 0600), 0);
    const ActingAs as_user(Actor::SudoUser);
    std::optional<std::string> settings;
    EXPECT_EQ(failure_of([&] { settings = read_trusted_file_if_present(path("roots/.env"), Trust::Steering); }), "no failure");
    EXPECT_EQ(settings, "A=1\n");
}

// SUDO_UID and SUDO_GID count only as plain decimal numbers.
TEST(SudoUid, IsReadAsAPlainAccountNumber) {
    const std::vector<std::pair<const char*, std::optional<uid_t>>> cases{
        {"1000", 1000}, {"0", 0}, {nullptr, std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},
        {"+5", std::nullopt}, {" 5", std::nullopt}, {"5x", std::nullopt}, {"4294967295", std::nullopt},
        {"99999999999999999999", std::nullopt}};
    for (const auto& [text, uid] : cases) EXPECT_EQ(detail::parse_sudo_id(text), uid) << (text ? text : "(unset)");
}

}  // namespace
}  // namespace sagrin
