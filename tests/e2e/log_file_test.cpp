// The operational log as runs of sagrin meet it: a device it is pointed at, and whose file it is.

#include "e2e/sandbox.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// ln -s /dev/null logs/sagrin.log turns the log off; a cron --check still runs. With a link to
// /dev/full every line fails, and the run says so once, not once a line.
TEST(LogFile, ALinkToADeviceIsWrittenAndNeverTurnedOver) {
    struct Case {
        const char* device;
        std::size_t dropped;  // "log line dropped" lines on standard error
    };
    for (const Case& c : std::vector<Case>{{"/dev/null", 0}, {"/dev/full", 1}}) {
        SCOPED_TRACE(c.device);
        Sandbox box;
        box.without_commands();
        fs::create_directory(box / "logs");
        fs::create_symlink(c.device, box / "logs/sagrin.log");
        ProgramRun run = box.run({"--check"});
        EXPECT_EQ(run.status, 1) << run.err;  // no command on PATH: the sweep finds trouble
        EXPECT_THAT(run.out, HasSubstr("collector failed"));
        EXPECT_THAT(run.err, Not(HasSubstr("start-up failed")));
        EXPECT_TRUE(fs::is_symlink(box / "logs/sagrin.log"));
        EXPECT_EQ(std::distance(fs::directory_iterator(box / "logs"), fs::directory_iterator()), 1);
        const std::vector<std::string> dropped = lines_with(lines_of(run.err), "log line dropped");
        ASSERT_EQ(dropped.size(), c.dropped) << run.err;
        if (c.dropped > 0) {
            EXPECT_THAT(dropped[0],
                        StartsWith("sagrin: log line dropped (cannot write to the log file: No space left on device)"));
            EXPECT_THAT(dropped[0], EndsWith("; later dropped lines are not shown"));
        }
    }
}

// Root writes nothing into another account's world-readable log, but `sudo sagrin` appends to
// the log of the user who ran sudo, which stays theirs.
TEST(LogFile, RootAppendsOnlyToATrustedAccountsLog) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the log away";
    const uid_t user = unprivileged::STRANGER;
    for (const bool sudo : {false, true}) {
        Sandbox box;
        box.without_commands();
        if (sudo) box.set("SUDO_UID", std::to_string(user));
        fs::create_directory(box / "logs");
        const fs::path log = box / "logs/sagrin.log";
        std::ofstream(log) << "their line\n";
        ASSERT_EQ(::chown(log.c_str(), user, user), 0);
        ASSERT_EQ(::chmod(log.c_str(), 0644), 0);

        ProgramRun run = box.run({"--check"});
        EXPECT_EQ(run.status, 1) << run.err;
        struct stat info {};
        ASSERT_EQ(::stat(log.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
        if (!sudo) {
            EXPECT_EQ(run.out, "");
            EXPECT_THAT(run.err, HasSubstr("sagrin: start-up failed: refusing to open the log file logs/sagrin.log: "
                                           "it is owned by uid 54321"));
            EXPECT_EQ(box.read("logs/sagrin.log"), "their line\n");
        } else {
            EXPECT_THAT(run.out, HasSubstr("collector failed"));
            EXPECT_THAT(run.err, Not(HasSubstr("start-up failed")));
            EXPECT_THAT(box.read("logs/sagrin.log"), StartsWith("their line\n"));
            EXPECT_THAT(box.read("logs/sagrin.log"), HasSubstr("[check] running health sweep"));
        }
    }
}

// Under sudo a link of the user who ran it decides nothing: `sudo sagrin` does not append to the
// root file it leads to or turn that file over (which would push out what stands beside it as a
// backup), nor write into a root folder or a device.
TEST(LogFile, UnderSudoTheUsersLinksAtTheLogAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as through sudo";
    const uid_t user = unprivileged::STRANGER;
    struct Case {
        const char* name;
        const char* link;    // the user's link, under the working folder
        const char* target;  // absolute, or under the working folder
        const char* refusal;
    };
    for (const Case& c : std::vector<Case>{
             {"file", "logs/sagrin.log", "root/app.log", "refusing to open the log file logs/sagrin.log"},
             {"folder", "logs", "root", "refusing to open the log folder logs"},
             {"device", "logs/sagrin.log", "/dev/null", "refusing to open the log file logs/sagrin.log"}}) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.without_commands();
        box.set("SUDO_UID", std::to_string(user));
        fs::create_directory(box / "root");
        // Full: the first line would turn it over into app.log.1 and remove app.log.3.
        const std::string full(999990, 'r');
        std::ofstream(box / "root/app.log") << full;
        std::ofstream(box / "root/app.log.3") << "oldest\n";
        fs::create_directory(box / "logs");
        ASSERT_EQ(::chown((box / "logs").c_str(), user, user), 0);
        const std::string link = c.link;
        if (link == "logs") fs::remove(box / "logs");
        const std::string target = c.target;
        ASSERT_TRUE(unprivileged::make_link_owned_by(target.front() == '/' ? fs::path(target) : box / target,
                                                     box / link, user));

        ProgramRun run = box.run({"--check"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, HasSubstr(std::string("sagrin: start-up failed: ") + c.refusal + ": it is a symbolic link"));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(box / "root")) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"app.log", "app.log.3"}));
        EXPECT_EQ(box.read("root/app.log"), full);
        if (fs::exists(box / "root/app.log.3")) {
            EXPECT_EQ(box.read("root/app.log.3"), "oldest\n");
        }
        EXPECT_TRUE(fs::is_symlink(box / link));
    }
}

// A second name of a file elsewhere at the log's name (where the kernel lets an account link
// others' files) keeps that file as it was: the run goes on and writes a fresh log.
TEST(LogFile, ASecondNameOfAFileElsewhereKeepsItsContent) {
    Sandbox box;
    box.without_commands();
    fs::create_directory(box / "elsewhere");
    const fs::path other = box / "elsewhere/notes";
    std::ofstream(other) << "precious\n";
    fs::create_directory(box / "logs");
    fs::create_hard_link(other, box / "logs/sagrin.log");

    ProgramRun run = box.run({"--check"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr("collector failed"));
    EXPECT_THAT(run.err, Not(HasSubstr("log line dropped")));
    EXPECT_EQ(box.read("elsewhere/notes"), "precious\n");
    EXPECT_EQ(fs::hard_link_count(box / "logs/sagrin.log"), 1u);
    EXPECT_THAT(box.read("logs/sagrin.log"), HasSubstr("[check] running health sweep"));
}

// Another account can take the log folder's lock and keep it: a run is held up a few seconds in
// all, not a few seconds a line (a --check writes a dozen lines: a minute).
TEST(LogFile, ALockHeldElsewhereHoldsUpARunAFewSecondsInAll) {
    Sandbox box;
    box.without_commands();
    fs::create_directory(box / "logs");
    // The test's own open file description: another run's, as far as the lock goes.
    const int holder = ::open((box / "logs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    const auto begin = std::chrono::steady_clock::now();
    ProgramRun run = box.run({"--check"});
    const auto took = std::chrono::steady_clock::now() - begin;
    ::close(holder);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(run.out, HasSubstr("collector failed"));
    EXPECT_THAT(run.err, Not(HasSubstr("log line dropped")));
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_THAT(box.read("logs/sagrin.log"), HasSubstr("[check] running health sweep"));
}

// Where start-up cannot open the log, it names what stands in the way and a way out the account
// can take: moving logs/ away only where it may move it, else running from another folder.
TEST(LogFile, StartUpSaysAWayOutTheAccountCanTake) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folders away and to play another account";
    const Account nobody{unprivileged::NOBODY, unprivileged::NOBODY};
    struct Case {
        const char* what;
        mode_t work_mode;     // of the working folder, root's
        mode_t logs_mode;     // of a logs/ of STRANGER's, 0 for none
        std::string message;  // after "start-up failed: "; <work> stands for the working folder
    };
    const std::string elsewhere = "; run sagrin from another folder";
    for (const Case& c : std::vector<Case>{
             {"roots_folder_without_logs", 0755, 0, "cannot open the log folder logs: its folder is owned by uid 0" + elsewhere},
             {"sticky_folder_anothers_logs", 01777, 0755,
              "cannot open the log file logs/sagrin.log: its folder is owned by uid 54321" + elsewhere},
             {"sticky_folder_anothers_closed_logs", 01777, 0700,
              "cannot open the log folder logs: it is owned by uid 54321" + elsewhere}}) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.without_commands();
        ASSERT_EQ(::chmod(box.work().c_str(), c.work_mode), 0);
        if (c.logs_mode) {
            fs::create_directory(box / "logs");
            ASSERT_EQ(::chown((box / "logs").c_str(), unprivileged::STRANGER, unprivileged::STRANGER), 0);
            ASSERT_EQ(::chmod((box / "logs").c_str(), c.logs_mode), 0);
        }
        std::string message = c.message;
        if (const auto at = message.find("<work>"); at != std::string::npos) message.replace(at, 6, box.work().string());
        const ProgramRun run = box.run_as(nobody, {"--list"});
        EXPECT_NE(run.status, 0);
        EXPECT_THAT(run.err, HasSubstr("sagrin: start-up failed: " + message + "\n"));
        EXPECT_THAT(run.err, Not(HasSubstr("; move ")));
    }
}

// A logs link refused for the folder it stands in says why, as a refused .env does.
TEST(LogFile, ARefusedLinkAtLogsSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the working folder to a group";
    Sandbox box;
    box.without_commands();
    fs::create_directory(box / "kept");
    fs::create_directory_symlink(box / "kept", box / "logs");
    ASSERT_EQ(::chown(box.work().c_str(), 0, 4242), 0);
    ASSERT_EQ(::chmod(box.work().c_str(), 0775), 0);
    const ProgramRun run = box.run({"--list"});
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("sagrin: start-up failed: refusing to open the log folder logs: it is a symbolic link in " +
                                   box.work().string() + ", a folder its group may write"));
    EXPECT_TRUE(fs::is_empty(box / "kept"));
}

}  // namespace
}  // namespace sagrin::testing
