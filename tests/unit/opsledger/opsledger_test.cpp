#include "opsledger/opsledger.hpp"

#include "common/files.hpp"
#include "common/sudo_identity.hpp"
#include "common/interrupt.hpp"
#include "opsledger/log_file.hpp"

#include "support/limited_child.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sagrin;
using sagrin::testing::read_file;
using sagrin::testing::TempDir;
using ::testing::HasSubstr;

namespace {

class OpsledgerTest : public ::testing::Test {
protected:
    void SetUp() override { opsledger::reset_for_testing(); }
    void TearDown() override {
        opsledger::reset_for_testing();
        opsledger::detail::set_lock_wait_override(std::nullopt);
    }

    void start(std::string_view level = "INFO") { opsledger::setup_in_for_testing(dir_.path().string(), level); }
    fs::path log(const std::string& suffix = "") const { return dir_ / ("logs/sagrin.log" + suffix); }
    std::string content(const std::string& suffix = "") const { return read_file(log(suffix)); }

    TempDir dir_;
};

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The lock on the log folder as another run or account holds it: its own open file description.
class ForeignLock {
public:
    explicit ForeignLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~ForeignLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;
    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

}  // namespace

TEST_F(OpsledgerTest, SetUpCreatesFolderAndEmptyFile) {
    start();
    EXPECT_TRUE(fs::is_directory(dir_ / "logs"));
    EXPECT_TRUE(fs::is_regular_file(log()));
    EXPECT_EQ(fs::file_size(log()), 0u);
}

TEST_F(OpsledgerTest, LineFormat) {
    start();
    opsledger::info("[check] running health sweep");
    opsledger::error("failed: %s", {"boom"});
    std::string text = content();
    std::istringstream lines(text);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_THAT(first, ::testing::MatchesRegex(
                           "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} INFO sagrin: .*"));
    EXPECT_THAT(first, ::testing::EndsWith(" INFO sagrin: [check] running health sweep"));
    EXPECT_THAT(second, ::testing::EndsWith(" ERROR sagrin: failed: boom"));
    EXPECT_EQ(text.back(), '\n');
}

// Texts from outside (a model's error message, a file name) must not forge a second line or
// reach the terminal of whoever follows the log.
TEST_F(OpsledgerTest, ControlCharactersAreEscapedSoOneCallWritesOneLine) {
    start();
    opsledger::warning("first\nsecond");
    opsledger::error("model said: %s", {"boom\r\n2024-01-01 00:00:00,000 INFO sagrin: forged\x1b[2J"});
    opsledger::error("%s", {std::string("tab\tstays, NUL\0 BEL\a DEL\x7f C1\xc2\x9b \xc3\xa9 stays", 39)});
    const std::string text = content();
    EXPECT_EQ(line_count(text), 3u);
    EXPECT_THAT(text, HasSubstr(" WARNING sagrin: first\\nsecond\n"));
    EXPECT_THAT(text, HasSubstr(" ERROR sagrin: model said: boom\\r\\n2024-01-01 00:00:00,000 INFO sagrin: forged\\x1b[2J\n"));
    EXPECT_THAT(text, HasSubstr(" ERROR sagrin: tab\tstays, NUL\\x00 BEL\\x07 DEL\\x7f C1\\x9b \xc3\xa9 stays\n"));
}

TEST_F(OpsledgerTest, ALineCutShortByAFullDiskIsTakenBack) {
    start();
    opsledger::info("whole");
    const std::size_t before = fs::file_size(log());
    // The child's files may grow by 20 bytes: the next line stops part-way.
    const std::string child = limited_child::run(before + 20, [] {
        // Standard error goes to a pipe: a capture file would be held to the limit too.
        int fds[2];
        if (::pipe(fds) != 0 || ::dup2(fds[1], STDERR_FILENO) < 0) return std::string("no pipe");
        opsledger::info("%s", {std::string(200, 'x')});
        ::close(STDERR_FILENO);
        ::close(fds[1]);
        char said[512];
        const ssize_t n = ::read(fds[0], said, sizeof said);
        return std::string(said, n > 0 ? static_cast<std::size_t>(n) : 0);
    });
    EXPECT_THAT(child, HasSubstr("log line dropped (cannot write to the log file: File too large)"));
    EXPECT_EQ(fs::file_size(log()), before);
    opsledger::info("next");
    const std::string text = content();
    EXPECT_EQ(line_count(text), 2u);
    EXPECT_THAT(text, ::testing::EndsWith(" INFO sagrin: next\n"));
}

TEST_F(OpsledgerTest, LevelThresholds) {
    struct Case { const char* level; const char* written; };
    for (const Case& c : std::vector<Case>{
             {"DEBUG", "DIWE"}, {"INFO", "IWE"}, {"WARNING", "WE"}, {"WARN", "WE"}, {"NOTSET", "WE"},
             {"ERROR", "E"}, {"CRITICAL", ""}, {"FATAL", ""},
         }) {
        TempDir dir;
        opsledger::reset_for_testing();
        opsledger::setup_in_for_testing(dir.path().string(), c.level);
        opsledger::debug("D");
        opsledger::info("I");
        opsledger::warning("W");
        opsledger::error("E");
        std::string written;
        std::istringstream lines(read_file(dir / "logs/sagrin.log"));
        for (std::string line; std::getline(lines, line);) written += line.back();
        EXPECT_EQ(written, c.written) << c.level;
    }
}

TEST_F(OpsledgerTest, BadLevelNamesStopSetUpAfterTheFileIsMade) {
    for (const char* level : {"info", "", "Warning", " INFO", "TRACE", "10"}) {
        opsledger::reset_for_testing();
        try {
            start(level);
            ADD_FAILURE() << "accepted " << level;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("unknown log level '" + std::string(level) + "'"));
        }
        EXPECT_TRUE(fs::exists(log()));
        opsledger::error("not written");
        EXPECT_EQ(content(), "");
    }
}

TEST_F(OpsledgerTest, SecondStartAppends) {
    start();
    opsledger::info("first run");
    opsledger::reset_for_testing();
    start();
    opsledger::info("second run");
    std::string text = content();
    EXPECT_THAT(text, HasSubstr("first run\n"));
    EXPECT_THAT(text, HasSubstr("second run\n"));
    EXPECT_EQ(line_count(text), 2u);
}

TEST_F(OpsledgerTest, SettingUpTwiceWritesOnce) {
    start("INFO");
    start("DEBUG");  // does nothing: the first set-up holds
    opsledger::info("once");
    opsledger::debug("below the threshold");
    EXPECT_EQ(line_count(content()), 1u);
}

TEST_F(OpsledgerTest, RotationKeepsThreeBackups) {
    start();
    const std::string filler(300000, 'x');
    for (int n = 1; n <= 13; ++n) opsledger::info("%d %s", {n, filler});
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "logs")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"sagrin.log", "sagrin.log.1", "sagrin.log.2", "sagrin.log.3"}));
    auto first_number = [](const std::string& text) {
        return std::stoi(text.substr(text.find("sagrin: ") + 8));
    };
    EXPECT_EQ(first_number(content()), 13);
    EXPECT_EQ(first_number(content(".1")), 10);
    EXPECT_EQ(first_number(content(".2")), 7);
    EXPECT_EQ(first_number(content(".3")), 4);
    for (const char* suffix : {"", ".1", ".2", ".3"}) EXPECT_LT(fs::file_size(log(suffix)), 1000000u);
}

TEST_F(OpsledgerTest, RotatesWhenTheLineWouldReachTheLimitExactly) {
    start();
    opsledger::info("%s", {std::string(100, 'a')});
    const std::size_t line_length = fs::file_size(log());  // prefix + 100 + line break
    const std::size_t prefix = line_length - 101;

    // Fill to exactly one byte below the limit, then add a line that would end on it.
    const std::size_t gap = 1000000 - line_length - 1;
    opsledger::info("%s", {std::string(gap - prefix - 1, 'b')});
    ASSERT_EQ(fs::file_size(log()), 999999u);
    EXPECT_FALSE(fs::exists(log(".1")));
    opsledger::info("%s", {std::string(0, 'c')});  // prefix + line break alone reaches the limit
    EXPECT_TRUE(fs::exists(log(".1")));
    EXPECT_EQ(fs::file_size(log(".1")), 999999u);
    EXPECT_EQ(fs::file_size(log()), prefix + 1);
}

TEST_F(OpsledgerTest, OversizedLineGoesWholeIntoAnEmptyFile) {
    start();
    opsledger::info("%s", {std::string(1200000, 'z')});
    EXPECT_FALSE(fs::exists(log(".1")));
    EXPECT_GT(fs::file_size(log()), 1200000u);
    opsledger::info("next");
    EXPECT_TRUE(fs::exists(log(".1")));
    EXPECT_THAT(content(), HasSubstr("sagrin: next\n"));
}

TEST_F(OpsledgerTest, RefusesSomeoneElsesLinkAtTheLogFile) {
    fs::path target = dir_.write("victim.txt", "precious\n");
    fs::create_directories(dir_ / "logs");
    if (!unprivileged::make_link_owned_by(target, log(), unprivileged::STRANGER))
        GTEST_SKIP() << "needs root to give a link away";
    try {
        start();
        FAIL() << "followed the symbolic link";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "refusing to open the log file " + log().string() + ": it is a symbolic link owned by uid 54321");
    }
    opsledger::error("must not land anywhere");
    EXPECT_EQ(read_file(target), "precious\n");
}

TEST_F(OpsledgerTest, RefusesSomeoneElsesLinkAtTheLogFolder) {
    fs::create_directories(dir_ / "elsewhere");
    if (!unprivileged::make_link_owned_by(dir_ / "elsewhere", dir_ / "logs", unprivileged::STRANGER))
        GTEST_SKIP() << "needs root to give a link away";
    try {
        start();
        FAIL() << "followed the symbolic link";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "refusing to open the log folder " + (dir_ / "logs").string() + ": it is a symbolic link owned by uid 54321");
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

// logs -> /var/log/sagrin: the log is kept where the link leads.
TEST_F(OpsledgerTest, FollowsALinkOfTheRunningUserAtTheLogFolder) {
    fs::create_directory_symlink(dir_ / "var/log/sagrin", dir_ / "logs");
    start();
    opsledger::info("through the link");
    EXPECT_TRUE(fs::is_symlink(dir_ / "logs"));
    EXPECT_THAT(read_file(dir_ / "var/log/sagrin/sagrin.log"), HasSubstr("sagrin: through the link\n"));
}

// The file the link leads to is rotated beside itself, and the link stays.
TEST_F(OpsledgerTest, FollowsALinkOfTheRunningUserAtTheLogFile) {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "kept");
    fs::create_symlink("../kept/app.log", log());
    start();
    opsledger::info("%s", {std::string(999990, 'x')});
    opsledger::info("after rotation");
    EXPECT_TRUE(fs::is_symlink(log()));
    EXPECT_THAT(read_file(dir_ / "kept/app.log"), HasSubstr("sagrin: after rotation\n"));
    EXPECT_THAT(read_file(dir_ / "kept/app.log.1"), HasSubstr("xxxx"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "logs"), fs::directory_iterator()), 1);
}

// The log holds what only root may read (journal lines, failed logins).
TEST_F(OpsledgerTest, NewFilesAreOwnerOnlyWhateverTheUmask) {
    const mode_t before = ::umask(0);
    start();
    opsledger::info("%s", {std::string(999990, 'x')});
    opsledger::info("after rotation");
    ::umask(before);
    for (const char* suffix : {"", ".1"})
        EXPECT_EQ(fs::status(log(suffix)).permissions(), fs::perms::owner_read | fs::perms::owner_write) << suffix;

    opsledger::reset_for_testing();
    fs::permissions(log(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    start();
    EXPECT_EQ(fs::status(log()).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(OpsledgerTest, RefusesSomethingOtherThanAFile) {
    fs::create_directories(dir_ / "logs");
    ASSERT_EQ(mkfifo(log().c_str(), 0600), 0);
    EXPECT_THROW(start(), std::runtime_error);
}

TEST_F(OpsledgerTest, FileInPlaceOfTheFolderStopsSetUp) {
    dir_.write("logs", "not a folder");
    try {
        start();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("log folder"));
    }
}

TEST_F(OpsledgerTest, BadTemplateIsReportedAndSkipped) {
    start();
    ::testing::internal::CaptureStderr();
    opsledger::info("%s and %s", {"one"});
    opsledger::info("after %s", {"it"});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("log line dropped"));
    EXPECT_THAT(err, HasSubstr("'%s and %s'"));
    std::string text = content();
    EXPECT_EQ(line_count(text), 1u);
    EXPECT_THAT(text, HasSubstr("sagrin: after it\n"));
}

TEST_F(OpsledgerTest, FailedRotationIsReportedNotThrown) {
    start();
    opsledger::info("%s", {std::string(999000, 'x')});
    dir_.write("logs/sagrin.log.3/blocker", "a folder where the oldest backup goes");
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(opsledger::info("%s", {std::string(5000, 'y')}));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("log line dropped"));

    fs::remove_all(log(".3"));
    opsledger::info("%s", {std::string(5000, 'r')});
    EXPECT_TRUE(fs::exists(log(".1")));
    EXPECT_THAT(content(), HasSubstr("sagrin: rrrr"));
    EXPECT_EQ(read_file(log(".1")).find("yyyy"), std::string::npos);
}

// Under sudo a backup of a third account's is neither removed nor moved: the log is not turned
// over, the line is dropped and said, and every backup stays as it was.
TEST_F(OpsledgerTest, UnderSudoAThirdAccountsBackupStopsTheTurnOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play sudo and give a file away";
    start();
    opsledger::info("%s", {std::string(999000, 'x')});
    const std::string current = content();
    dir_.write("logs/sagrin.log.2", "theirs\n");
    ASSERT_EQ(::chown(log(".2").c_str(), unprivileged::NOBODY, unprivileged::NOBODY), 0);
    sagrin::detail::set_sudo_for_testing(unprivileged::STRANGER, std::nullopt);
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(opsledger::info("%s", {std::string(5000, 'y')}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    sagrin::detail::set_sudo_for_testing(std::nullopt, std::nullopt);
    EXPECT_THAT(err, HasSubstr("refusing to replace " + (dir_ / "logs").string() + "/sagrin.log.2: it is owned by uid 65534"));
    EXPECT_EQ(content(".2"), "theirs\n");
    EXPECT_EQ(content(), current);
    EXPECT_FALSE(fs::exists(log(".1")));
    EXPECT_FALSE(fs::exists(log(".3")));
}

TEST_F(OpsledgerTest, NothingIsWrittenBeforeSetUp) {
    ::testing::internal::CaptureStderr();
    opsledger::error("before set-up");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(OpsledgerTest, SetUpUsesTheWorkingDirectoryOfTheMoment) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    opsledger::setup();
    TempDir elsewhere;
    fs::current_path(elsewhere.path());
    opsledger::error("after a change of folder");
    fs::current_path(before);
    EXPECT_FALSE(fs::exists(elsewhere / "logs"));
    EXPECT_THAT(content(), HasSubstr("sagrin: after a change of folder\n"));
}

// Forked runs that each set up the log, as runs started together do, and then wait to be
// released to write their lines, "run R line L".
class Runs {
public:
    Runs(std::function<void()> set_up, int lines) : set_up_(std::move(set_up)), lines_(lines) {}
    ~Runs() {
        for (int fd : go_)
            if (fd >= 0) ::close(fd);
        wait();
    }
    Runs(const Runs&) = delete;
    Runs& operator=(const Runs&) = delete;

    // Starts a group of `count` more runs, each after `become` (a run for which it fails exits
    // 3), and returns once all of them have set up the log; release() with the group number
    // returned lets them write.
    int start(int count, const std::function<bool()>& become = [] { return true; }) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) {
            ADD_FAILURE() << "no pipe";
            return -1;
        }
        for (int i = 0; i < count; ++i, ++started_) {
            const pid_t pid = ::fork();
            if (pid < 0) break;
            if (pid == 0) {
                ::close(ready[0]);
                ::close(go[1]);
                // Only the test may hold an earlier group back.
                for (int fd : go_)
                    if (fd >= 0) ::close(fd);
                if (!become()) ::_exit(3);
                opsledger::reset_for_testing();
                try {
                    set_up_();
                } catch (const std::exception&) {
                    ::_exit(2);
                }
                char byte = 'r';
                if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
                if (::read(go[0], &byte, 1) != 0) ::_exit(2);
                ::testing::internal::CaptureStderr();
                for (int line = 0; line < lines_; ++line) opsledger::info("run %d line %d", {started_, line});
                // A dropped line is said on standard error.
                ::_exit(::testing::internal::GetCapturedStderr().empty() ? 0 : 4);
            }
            children_.push_back(pid);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_.push_back(go[1]);
        char byte;
        for (int i = 0; i < count; ++i)
            if (::read(ready[0], &byte, 1) != 1) ADD_FAILURE() << "a run did not set up the log";
        ::close(ready[0]);
        return static_cast<int>(go_.size()) - 1;
    }

    // Lets the runs of `group` write, all at once.
    void release(int group) {
        if (group < 0 || go_[static_cast<std::size_t>(group)] < 0) return;
        ::close(go_[static_cast<std::size_t>(group)]);
        go_[static_cast<std::size_t>(group)] = -1;
    }

    // The exit status of each run once it has ended: 0 when it set up and wrote every line.
    std::vector<int> wait() {
        std::vector<int> statuses;
        for (pid_t pid : children_) {
            int status = 0;
            statuses.push_back(::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        children_.clear();
        return statuses;
    }

    int started() const { return started_; }
    int lines() const { return lines_; }

private:
    std::function<void()> set_up_;
    int lines_;
    int started_ = 0;
    std::vector<pid_t> children_;
    std::vector<int> go_;
};

// Fills the log up to just under the size mark, so that the next line turns it over.
std::string fill_to_the_mark(const TempDir& dir) {
    std::string earlier;
    for (int n = 0; earlier.size() < 1000000 - 30; ++n) earlier += "earlier " + std::to_string(100000 + n) + "\n";
    dir.write("logs/sagrin.log", earlier);
    return earlier;
}

// The lines of `runs` that are not in the log, or are there more than once; every line must be
// whole. The log was turned over once, so the new lines are in the file itself.
std::vector<std::string> lost_or_doubled(const fs::path& log, const Runs& runs) {
    const auto new_line = ::testing::MatchesRegex("[0-9-]{10} [0-9:]{8},[0-9]{3} INFO sagrin: run [0-9]+ line [0-9]+");
    std::map<std::string, int> seen;
    for (const char* suffix : {"", ".2", ".3"}) {
        const fs::path file = log.string() + suffix;
        if (!fs::exists(file)) continue;
        std::istringstream lines(read_file(file));
        for (std::string line; std::getline(lines, line);) {
            EXPECT_THAT(line, new_line) << "cut or glued";
            ++seen[line.substr(line.find("run "))];
        }
    }
    std::vector<std::string> missing;
    for (int run = 0; run < runs.started(); ++run)
        for (int line = 0; line < runs.lines(); ++line) {
            const std::string text = "run " + std::to_string(run) + " line " + std::to_string(line);
            if (seen[text] != 1) missing.push_back(text);
        }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(runs.started() * runs.lines()));
    return missing;
}

// Runs that cross the size mark together: the first to get the lock turns the file over, the
// others find a new file at the name and write there, so the earlier log stays whole in .1.
TEST_F(OpsledgerTest, RunsCrossingTheSizeMarkTogetherRotateOnceAndLoseNothing) {
    const std::string earlier = fill_to_the_mark(dir_);
    Runs runs([this] { start(); }, 12);
    runs.release(runs.start(16));
    EXPECT_EQ(runs.wait(), std::vector<int>(16, 0));

    EXPECT_FALSE(fs::exists(log(".2"))) << "turned over more than once";
    EXPECT_TRUE(content(".1") == earlier) << "the earlier log is not whole in one backup";
    EXPECT_THAT(lost_or_doubled(log(), runs), ::testing::IsEmpty());
}

// `sudo sagrin` turning over the log in the user's folder while the user's own runs write: the
// fresh file is the user's from the moment it has its name, so none of their runs fails at
// start-up or drops a line.
TEST_F(OpsledgerTest, RunsOfTheUserAndOfSudoCrossingTheSizeMarkTogetherLoseNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play sudo and the user who ran it";
    const uid_t user = unprivileged::NOBODY;
    const std::string earlier = fill_to_the_mark(dir_);
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chown((dir_ / "logs").c_str(), user, user), 0);
    ASSERT_EQ(::chown(log().c_str(), user, user), 0);

    Runs runs([this] { start(); }, 12);
    const int sudo = runs.start(8, [user] {
        sagrin::detail::set_sudo_for_testing(user, std::nullopt);
        return true;
    });
    const int users = runs.start(8, [user] { return ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0; });
    // The sudo runs go first, so that the user's runs, set up on the old file, meet the one made.
    runs.release(sudo);
    for (int i = 0; i < 1000 && !fs::exists(log(".1")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    runs.release(users);
    EXPECT_EQ(runs.wait(), std::vector<int>(16, 0)) << "2: no start-up; 4: a line dropped";

    struct stat info {};
    ASSERT_EQ(::stat(log().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user);
    EXPECT_EQ(info.st_gid, user);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(content(".1") == earlier) << "the earlier log is not whole in one backup";
    EXPECT_THAT(lost_or_doubled(log(), runs), ::testing::IsEmpty());
}

// Another account's file at the name decides who reads root's lines: refused at start-up,
// and as well when it is what a later line finds after the file was turned over.
TEST_F(OpsledgerTest, RefusesAnotherAccountsLogFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    const std::string theirs = "their line\n";
    auto give_away = [&] {
        dir_.write("logs/sagrin.log", theirs);
        ASSERT_EQ(::chown(log().c_str(), unprivileged::STRANGER, unprivileged::STRANGER), 0);
        ASSERT_EQ(::chmod(log().c_str(), 0644), 0);
    };
    give_away();
    try {
        start();
        FAIL() << "opened another account's file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "refusing to open the log file " + log().string() + ": it is owned by uid 54321; move " +
                                               (fs::canonical(dir_.path()) / "logs/sagrin.log").string() + " away to start a new log");
    }
    EXPECT_EQ(content(), theirs);

    fs::remove(log());
    start();
    opsledger::info("first");
    fs::rename(log(), log(".1"));
    give_away();
    ::testing::internal::CaptureStderr();
    opsledger::info("second");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("log line dropped (refusing to open the log file"));
    EXPECT_EQ(content(), theirs);
    EXPECT_THAT(content(".1"), ::testing::EndsWith(" INFO sagrin: first\n"));
}

// ln -s /dev/null logs/sagrin.log turns the log off: written to, never turned over.
TEST_F(OpsledgerTest, ALinkToACharacterDeviceIsAppendedToAndNeverRotated) {
    fs::create_directories(dir_ / "logs");
    fs::create_symlink("/dev/null", log());
    start();
    ::testing::internal::CaptureStderr();
    opsledger::info("%s", {std::string(999990, 'x')});
    opsledger::info("%s", {std::string(999990, 'y')});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_symlink(log()));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "logs"), fs::directory_iterator()), 1);
}

// A device node at the name itself is taken like a link to one, by the owner rule of a file.
TEST_F(OpsledgerTest, ADeviceAtTheNameIsUsedOnlyWhenATrustedAccountOwnsIt) {
    fs::create_directories(dir_ / "logs");
    if (::geteuid() != 0 || ::mknod(log().c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "needs root to make a device node";
    start();
    opsledger::info("%s", {std::string(999990, 'x')});
    opsledger::info("next");
    EXPECT_TRUE(fs::is_character_file(log()));
    EXPECT_FALSE(fs::exists(log(".1")));

    opsledger::reset_for_testing();
    ASSERT_EQ(::chown(log().c_str(), unprivileged::STRANGER, unprivileged::STRANGER), 0);
    try {
        start();
        FAIL() << "opened another account's device";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(": it is owned by uid 54321; move "));
    }
}

// A device is let through, but not whatever else a link of one's own may lead to.
TEST_F(OpsledgerTest, ALinkToAFifoOrAFolderIsStillRefused) {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // With a reader the FIFO opens, and only its kind refuses it.
    const int reader = ::open((dir_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const auto& [target, message] : std::vector<std::pair<std::string, std::string>>{
             {"../fifo", "refusing to open the log file " + log().string() + ": it is not a regular file"},
             {"../folder", "cannot open the log file " + log().string() + ": Is a directory"}}) {
        opsledger::reset_for_testing();
        fs::remove(log());
        fs::create_symlink(target, log());
        try {
            start();
            ADD_FAILURE() << "opened " << target;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    ::close(reader);
}

// Anyone who can read the folder can take its lock: a line then waits a few seconds at most, or
// not at all once an interrupt is pending (which stays pending), and is appended unrotated.
TEST_F(OpsledgerTest, ALockHeldElsewhereDelaysALineButNeverDropsIt) {
    start();
    opsledger::info("%s", {std::string(999990, 'x')});
    auto holder = std::make_unique<ForeignLock>(dir_ / "logs");
    ASSERT_TRUE(holder->held());

    install_interrupt_handler();
    std::raise(SIGINT);
    opsledger::info("while interrupted");
    EXPECT_TRUE(interrupt_requested());
    clear_interrupt();
    opsledger::info("after the wait");
    holder.reset();

    EXPECT_FALSE(fs::exists(log(".1")));
    std::istringstream lines(content());
    std::vector<std::string> written;
    for (std::string line; std::getline(lines, line);) written.push_back(line.substr(line.find(" INFO "), 32));
    EXPECT_EQ(written, (std::vector<std::string>{" INFO sagrin: " + std::string(18, 'x'), " INFO sagrin: while interrupted",
                                                 " INFO sagrin: after the wait"}));

    opsledger::info("with the lock free");
    EXPECT_TRUE(fs::exists(log(".1")));
    EXPECT_THAT(content(), ::testing::EndsWith(" INFO sagrin: with the lock free\n"));
}

// Another account holding the lock for ever costs a run the wait once, not once a line; once the
// wait is spent every line is still written, and a free lock is taken again (and the file turned
// over). A wait a line would spend in full would make these lines take 40 times the wait.
TEST_F(OpsledgerTest, ALockHeldElsewhereDelaysTheWholeRunByOneWaitAtMost) {
    constexpr int LINES = 40;
    constexpr std::chrono::milliseconds WAIT{250};
    opsledger::detail::set_lock_wait_override(WAIT);
    start();
    opsledger::info("%s", {std::string(999990, 'x')});
    auto lock = std::make_unique<ForeignLock>(dir_ / "logs");
    ASSERT_TRUE(lock->held());

    const auto begin = std::chrono::steady_clock::now();
    for (int n = 0; n < LINES; ++n) opsledger::info("line %d", {n});
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, LINES * WAIT / 2);
    EXPECT_FALSE(fs::exists(log(".1")));
    EXPECT_EQ(line_count(content()), std::size_t{LINES + 1});

    lock.reset();
    opsledger::info("with the lock free");
    EXPECT_TRUE(fs::exists(log(".1")));
    EXPECT_THAT(content(), ::testing::EndsWith(" INFO sagrin: with the lock free\n"));
}

// Where the kernel lets an account link others' files, whoever may write the log folder can put
// a root file's second name there. The file is turned over before the first line written into
// it, at start-up or when a later line finds it there, with the lock or without: the other name
// keeps its content and gets no line, and the lines go into a fresh file.
TEST_F(OpsledgerTest, AFileWithASecondNameIsTurnedOverBeforeItsFirstLine) {
    struct Case {
        const char* name;
        bool device;  // a device node's second name rather than a file's
        bool later;   // put there after the run's first line, as another run's rotation leaves it
        bool locked;  // another account holds the lock and the run's wait is spent
    };
    for (const Case& c : std::vector<Case>{{"start", false, false, false},
                                           {"later", false, true, false},
                                           {"locked", false, false, true},
                                           {"device", true, false, false}}) {
        SCOPED_TRACE(c.name);
        opsledger::reset_for_testing();
        fs::remove_all(dir_ / "logs");
        fs::remove_all(dir_ / "elsewhere");
        fs::create_directories(dir_ / "logs");
        fs::create_directories(dir_ / "elsewhere");
        const fs::path other = dir_ / "elsewhere/other";
        if (!c.device) {
            dir_.write("elsewhere/other", "precious\n");
        } else if (::geteuid() != 0 || ::mknod(other.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            continue;  // needs root to make a device node
        }
        opsledger::detail::set_lock_wait_override(c.locked ? std::optional(std::chrono::milliseconds{0}) : std::nullopt);
        if (c.later) {
            start();
            opsledger::info("zero");
            fs::rename(log(), log(".1"));
        }
        fs::create_hard_link(other, log());
        if (!c.later) start();
        std::optional<ForeignLock> lock;
        if (c.locked) {
            lock.emplace(dir_ / "logs");
            ASSERT_TRUE(lock->held());
        }

        ::testing::internal::CaptureStderr();
        opsledger::info("one");
        opsledger::info("two");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        EXPECT_TRUE(fs::is_regular_file(log()));
        EXPECT_EQ(fs::hard_link_count(log()), 1u);
        const std::string text = content();
        EXPECT_EQ(line_count(text), 2u);
        EXPECT_THAT(text, ::testing::EndsWith(" INFO sagrin: two\n"));
        struct stat backup {}, kept {};
        ASSERT_EQ(::lstat(log(".1").c_str(), &backup), 0);
        ASSERT_EQ(::lstat(other.c_str(), &kept), 0);
        EXPECT_EQ(backup.st_ino, kept.st_ino) << "the other name is not what was turned over";
        if (!c.device) {
            EXPECT_EQ(read_file(other), "precious\n");
        }
        if (c.later) {
            EXPECT_THAT(content(".2"), ::testing::EndsWith(" INFO sagrin: zero\n"));
        }
    }
}

// A device reached through the operator's link stands in a folder like /dev: a second name there
// moves nothing, and the lines are dropped rather than written into it.
TEST_F(OpsledgerTest, ADeviceWithASecondNameBehindALinkIsNeitherMovedNorWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "devices");
    const fs::path device = dir_ / "devices/null";
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    fs::create_hard_link(device, dir_ / "devices/second");
    fs::create_symlink(device, log());
    start();
    ::testing::internal::CaptureStderr();
    opsledger::info("one");
    opsledger::info("two");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::HasSubstr("it has more than one name); template: 'one'; later dropped lines are not shown\n"));
    EXPECT_TRUE(fs::is_character_file(device));
    EXPECT_TRUE(fs::is_symlink(log()));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "devices")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"null", "second"}));
}

// A log on a full disk fails every line: the run says so once, in the words of the first.
TEST_F(OpsledgerTest, ALogWhoseEveryWriteFailsSaysSoOnceARun) {
    fs::create_directories(dir_ / "logs");
    fs::create_symlink("/dev/full", log());
    for (int run = 0; run < 2; ++run) {
        opsledger::reset_for_testing();
        start();
        ::testing::internal::CaptureStderr();
        opsledger::info("first %s", {"line"});
        opsledger::warning("second");
        opsledger::info("%s and %s", {"a template that does not fit"});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "sagrin: log line dropped (cannot write to the log file: No space left on device); "
                  "template: 'first %s'; later dropped lines are not shown\n");
    }
}
