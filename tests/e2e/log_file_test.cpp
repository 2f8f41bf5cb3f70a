// The operational log as runs of sagrin meet it: a device it is pointed at, and whose file it is.

#include "e2e/sandbox.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// ln -s /dev/null logs/sagrin.log turns the log off; a cron --check still runs.
TEST(LogFile, ALinkToDevNullTurnsTheLogOff) {
    Sandbox box;
    box.without_commands();
    fs::create_directory(box / "logs");
    fs::create_symlink("/dev/null", box / "logs/sagrin.log");
    ProgramRun run = box.run({"--check"});
    EXPECT_EQ(run.status, 1) << run.err;  // no command on PATH: the sweep finds trouble
    EXPECT_THAT(run.out, HasSubstr("collector failed"));
    EXPECT_THAT(run.err, Not(HasSubstr("start-up failed")));
    EXPECT_TRUE(fs::is_symlink(box / "logs/sagrin.log"));
    EXPECT_EQ(std::distance(fs::directory_iterator(box / "logs"), fs::directory_iterator()), 1);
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

}  // namespace
}  // namespace sagrin::testing
