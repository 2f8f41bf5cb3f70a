#include "common/files.hpp"
#include "common/interrupt.hpp"

#include "support/deadline.hpp"
#include "support/limited_child.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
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
    fs::permissions(closed, fs::perms::owner_read);
    EXPECT_EQ(unprivileged::run([&] { return failure_of([&] { read_text_file_if_present(closed.string()); }); }),
              closed.string() + ": Permission denied [" + std::to_string(EACCES) + "]");
}

class OwnFolder : public ::testing::Test {
protected:
    TempDir dir;
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(OwnFolder, IsMadeWhenMissingAndNeverFollowedWhenALink) {
    EXPECT_FALSE(open_own_folder(path("absent"), Missing::Absent));
    EXPECT_FALSE(fs::exists(dir / "absent"));
    EXPECT_TRUE(open_own_folder(path("made"), Missing::Create));
    EXPECT_TRUE(fs::is_directory(dir / "made"));

    fs::create_directory(dir / "elsewhere");
    for (Missing missing : {Missing::Create, Missing::Absent}) {
        fs::create_directory_symlink(dir / "elsewhere", dir / "link");
        EXPECT_EQ(failure_of([&] { open_own_folder(path("link"), missing); }),
                  "refusing to use the folder " + path("link") + ": it is a symbolic link [" + std::to_string(ELOOP) + "]");
        fs::remove(dir / "link");
    }
    dir.write("file", "");
    EXPECT_EQ(failure_of([&] { open_own_folder(path("file"), Missing::Create); }),
              "cannot use the folder " + path("file") + ": Not a directory [" + std::to_string(ENOTDIR) + "]");
}

class ReplaceFile : public ::testing::Test {
protected:
    TempDir dir;
    FileDescriptor folder{::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    void replace(const std::string& text) const { replace_file_at(folder.get(), "target", text, "shown/target"); }
};

TEST_F(ReplaceFile, WritesANewFileAndReplacesAnOldOneWhole) {
    replace("a longer first text");
    EXPECT_EQ(read_file(dir / "target"), "a longer first text");
    replace("short");
    EXPECT_EQ(read_file(dir / "target"), "short");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
}

TEST_F(ReplaceFile, ALinkAtTheTargetIsReplacedNotFollowed) {
    const fs::path victim = dir.write("victim", "keep me");
    fs::create_symlink(victim, dir / "target");
    replace("new");
    EXPECT_FALSE(fs::is_symlink(dir / "target"));
    EXPECT_EQ(read_file(dir / "target"), "new");
    EXPECT_EQ(read_file(victim), "keep me");
}

TEST_F(ReplaceFile, KeptModeLosesSetIdAndStickyBits) {
    dir.write("target", "old");
    ASSERT_EQ(::chmod((dir / "target").c_str(), 06777), 0);
    replace("new");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "target").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0777u);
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
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(unprivileged::run([&] { return failure_of([&] { replace("new"); }); }),
              "cannot write shown/target: Permission denied [" + std::to_string(EACCES) + "]");
    EXPECT_EQ(read_file(dir / "target"), "old");
    EXPECT_EQ(failure_of([&] { replace_file_at(folder.get(), "", "x", "shown/"); }),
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

}  // namespace
}  // namespace sagrin
