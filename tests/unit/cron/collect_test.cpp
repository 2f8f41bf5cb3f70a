/*
 * Tests the cron collector. collect_from fills four sections: jobs from crontab -l, jobs from the
 * system crontab and cron.d, script names from the periodic folders, and systemd timers from
 * systemctl. Each section that fails is moved to partial_errors. The CronCollect fixture puts fake
 * commands in a FakeCommands folder and a system tree in a TempDir that CronPaths points into, and
 * ScopedHostSystem selects the host system name. Section getters are also called alone to pin
 * their rules for missing, unreadable, odd or non-UTF-8 files.
 */
#include "collectors/cron/cron.hpp"
#include "common/command.hpp"
#include "support/deadline.hpp"
#include "support/fake_commands.hpp"
#include "support/fixtures.hpp"
#include "support/json_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sagrin::json;
namespace cron = sagrin::collectors::cron;
namespace fs = std::filesystem;
using sagrin::testing::FakeCommands;
using sagrin::testing::fixture;
using sagrin::testing::fixture_path;
using sagrin::testing::HostCommands;
using sagrin::testing::keys_of;
using sagrin::testing::ScopedEnv;
using sagrin::testing::ScopedHostSystem;
using sagrin::testing::ScopedPathPrefix;
using sagrin::testing::sh_print_file;
using sagrin::testing::TempDir;

// This text is expected word for word as the timers section's error on a host that is not Linux.
const char* const DARWIN_TIMERS_MESSAGE =
    "systemd timers require Linux - not available on Darwin. Support planned for a future iteration.";

// The message a reader fails with, for building expected joined errors.
template <typename Reader>
std::string failure_of(Reader reader) {
    // Returns what() of the thrown exception, so expected joined errors use the collector's own
    // texts. A reader that does not throw fails the test and gives "".
    try {
        reader();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    ADD_FAILURE() << "reader did not fail";
    return "";
}

class CronCollect : public ::testing::Test {
protected:
    // Snippets may call the host's own commands by name (sleep).
    FakeCommands bin{HostCommands::after_the_fakes};
    TempDir tree;
    // The third path is a prefix, and the period name is appended to it, as in etc/cron.daily.
    cron::CronPaths paths{(tree / "etc/crontab").string(), (tree / "etc/cron.d").string(),
                          (tree / "etc/cron.").string()};

    // Fake commands that print a fixture only when called with exactly the expected arguments.
    void fake_crontab_listing(const std::string& fixture_name) {
        // Any other arguments exit 9, so a wrong invocation fails instead of printing the fixture.
        bin.add("crontab", "[ \"$*\" = \"-l\" ] || exit 9\n" + sh_print_file(fixture_path(fixture_name)));
    }
    void fake_systemctl_listing() {
        bin.add("systemctl", "[ \"$*\" = \"list-timers --all --no-legend --plain\" ] || exit 9\n" +
                                 sh_print_file(fixture_path("systemctl/list_timers.txt")));
    }
    void stock_system_tree() {
        tree.write("etc/crontab", fixture("etc/crontab"));
        tree.write("etc/cron.d/e2scrub_all", fixture("etc/e2scrub_all"));
        // Dot-files in cron.d and the periodic folders must be left out, and none appears in the
        // expected output.
        tree.write("etc/cron.d/.placeholder", "0 0 * * * root /hidden/must/not/appear\n");
        for (const char* name : {"dpkg", "apt-compat", "Zeta", ".placeholder"}) tree.write(std::string("etc/cron.daily/") + name, "");
        for (const char* name : {"9x", "10x"}) tree.write(std::string("etc/cron.weekly/") + name, "");
        // cron.monthly exists but is empty, while cron.hourly does not exist at all, and both must
        // give an empty list.
        fs::create_directories(tree / "etc/cron.monthly");
    }
};

TEST_F(CronCollect, ReportsAllFourSections) {
    ScopedHostSystem on_linux("Linux");
    fake_crontab_listing("crontab/user_crontab.txt");
    fake_systemctl_listing();
    stock_system_tree();

    json envelope = cron::collect_from(paths);

    ASSERT_EQ(envelope["ok"], true) << envelope.dump(2);
    EXPECT_EQ(envelope["collector"], "cron");
    EXPECT_EQ(envelope["error"], nullptr);
    const json& data = envelope["data"];
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"user_crontab", "system_cron_jobs", "periodic_scripts", "systemd_timers"}));

    EXPECT_EQ(data["user_crontab"]["jobs"], cron::parse_user_crontab(fixture("crontab/user_crontab.txt")));
    EXPECT_EQ(data["user_crontab"]["note"], nullptr);

    const json& system = data["system_cron_jobs"];
    // Jobs from the system crontab come first, then cron.d. Comparing dumps also checks the order
    // of each job's keys.
    ASSERT_EQ(system.size(), 6u);
    EXPECT_EQ(system[0]["file"], paths.system_crontab);
    EXPECT_EQ(system[4].dump(),
              json({{"schedule", "30 3 * * 0"},
                    {"user", "root"},
                    {"command", "test -e /run/systemd/system || SERVICE_MODE=1 /usr/lib/x86_64-linux-gnu/e2fsprogs/e2scrub_all_cron"},
                    {"schedule_readable", "once a week on Sunday, at 03:30"},
                    {"file", paths.cron_d + "/e2scrub_all"}})
                  .dump());

    // Names sort by byte value: Zeta comes before apt-compat, and 10x before 9x.
    EXPECT_EQ(data["periodic_scripts"].dump(),
              R"({"hourly":[],"daily":["Zeta","apt-compat","dpkg"],"weekly":["10x","9x"],"monthly":[]})");
    EXPECT_EQ(data["systemd_timers"], cron::parse_timer_listing(fixture("systemctl/list_timers.txt")));
}

// A failing crontab -l gives the fixed note and no jobs, even though it printed a job line.
TEST_F(CronCollect, NonZeroCrontabExitIsANoteAndItsOutputIsDiscarded) {
    bin.add("crontab", "echo '0 * * * * /usr/bin/true'\necho 'no crontab for root' >&2\nexit 1");
    EXPECT_EQ(cron::get_user_crontab().dump(), R"({"jobs":[],"note":"no personal crontab for this user"})");
}

// A comment and a variable line give no jobs, and note stays null since the command succeeded.
TEST_F(CronCollect, EmptyCrontabHasNoJobsAndNoNote) {
    bin.add("crontab", "echo '# only a comment'\necho 'MAILTO=root'");
    EXPECT_EQ(cron::get_user_crontab().dump(), R"({"jobs":[],"note":null})");
}

TEST_F(CronCollect, MissingCrontabCommandFailsOnlyItsSection) {
    ScopedHostSystem on_linux("Linux");
    fake_systemctl_listing();
    stock_system_tree();
    // PATH holds only the fake folder, which has no crontab, so only user_crontab fails and ok
    // stays true.
    ScopedEnv path("PATH", bin.path().string());  // no crontab in it

    json envelope = cron::collect_from(paths);

    ASSERT_EQ(envelope["ok"], true);
    const json& data = envelope["data"];
    EXPECT_EQ(keys_of(data),
              (std::vector<std::string>{"system_cron_jobs", "periodic_scripts", "systemd_timers", "partial_errors"}));
    EXPECT_EQ(data["partial_errors"].size(), 1u);
    EXPECT_FALSE(data["partial_errors"]["user_crontab"].get<std::string>().empty());
}

// The script becomes sleep 60. With a 0.3-second limit, CommandError must come well inside the
// 10-second bound.
TEST_F(CronCollect, SlowCrontabTimesOut) {
    bin.write_script("crontab", "#!/bin/sh\nexec sleep 60\n");
    ScopedPathPrefix path(bin.path());
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(cron::get_user_crontab(0.3), sagrin::CommandError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(CronCollect, TimersAreLinuxOnlyAndNothingRunsElsewhere) {
    ScopedHostSystem on_darwin("Darwin");
    fake_crontab_listing("crontab/user_crontab.txt");
    bin.add("systemctl", "");
    stock_system_tree();

    json envelope = cron::collect_from(paths);

    ASSERT_EQ(envelope["ok"], true);
    const json& data = envelope["data"];
    EXPECT_EQ(keys_of(data),
              (std::vector<std::string>{"user_crontab", "system_cron_jobs", "periodic_scripts", "partial_errors"}));
    EXPECT_EQ(data["partial_errors"].dump(), json({{"systemd_timers", DARWIN_TIMERS_MESSAGE}}).dump());
    // The recorded calls must not name systemctl, so on Darwin the timers section fails without
    // running it.
    EXPECT_THAT(bin.calls(), ::testing::Not(::testing::HasSubstr("systemctl")));
}

TEST_F(CronCollect, EverySectionFailingJoinsTheMessagesInSectionOrder) {
    ScopedHostSystem on_darwin("Darwin");
    ScopedEnv path("PATH", bin.path().string());
    // A folder inside cron.d fails the system jobs section, and a file in place of cron.hourly
    // fails the periodic one. The bare PATH and Darwin fail the other two.
    tree.write("etc/cron.d/sub/file", "");  // a folder where a crontab file should be
    tree.write("etc/cron.hourly", "");      // a file where a folder should be

    // Each message is captured alone first, so the expected error joins the real texts in section
    // order.
    std::string user = failure_of([] { cron::get_user_crontab(); });
    std::string system = failure_of([&] { cron::get_system_cron_jobs(paths); });
    std::string periodic = failure_of([&] { cron::get_periodic_scripts(paths); });
    json envelope = cron::collect_from(paths);

    EXPECT_EQ(envelope.dump(), json({{"collector", "cron"},
                                     {"ok", false},
                                     {"data", nullptr},
                                     {"error", user + "; " + system + "; " + periodic + "; " + DARWIN_TIMERS_MESSAGE}})
                                   .dump());
    EXPECT_NE(system.find("etc/cron.d/sub"), std::string::npos);
    EXPECT_NE(periodic.find("etc/cron.hourly"), std::string::npos);
}

TEST_F(CronCollect, MissingSystemFilesAreSkipped) {
    EXPECT_EQ(cron::get_system_cron_jobs(paths), json::array());
    EXPECT_EQ(cron::get_periodic_scripts(paths).dump(), R"({"hourly":[],"daily":[],"weekly":[],"monthly":[]})");

    // A file in place of cron.d is skipped, not an error, and the crontab job is still read.
    tree.write("etc/cron.d", "a file where the folder should be");
    tree.write("etc/crontab", "5 4 * * * root /x\n");
    EXPECT_EQ(cron::get_system_cron_jobs(paths).size(), 1u);

    fs::remove(tree / "etc/cron.d");
    fs::remove(tree / "etc/crontab");
    fs::create_directories(tree / "etc/cron.d");
    // A dangling symlink in cron.d is skipped, while the real job beside it is read.
    fs::create_symlink(tree / "nowhere", tree / "etc/cron.d/dangling");
    tree.write("etc/cron.d/job", "5 4 * * * root /x\n");
    json jobs = cron::get_system_cron_jobs(paths);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["file"], paths.cron_d + "/job");
}

TEST_F(CronCollect, NamesThatAreNotUtf8AreReadAndShownWithAReplacementCharacter) {
    // The 0xFF byte makes the name invalid UTF-8. The file is still read, and U+FFFD takes that
    // byte's place in the name.
    tree.write("etc/cron.d/job\xff", "5 4 * * * root /x\n");
    tree.write("etc/cron.daily/run\xff", "");
    json jobs = cron::get_system_cron_jobs(paths);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["command"], "/x");
    EXPECT_EQ(jobs[0]["file"], paths.cron_d + "/job\xef\xbf\xbd");
    EXPECT_EQ(cron::get_periodic_scripts(paths)["daily"], json::array({"run\xef\xbf\xbd"}));
}

TEST_F(CronCollect, UnreadableSystemFilesAreSkipped) {
    tree.write("etc/crontab", "5 4 * * * root /x\n");
    tree.write("etc/cron.d/open", "6 4 * * * root /y\n");
    tree.write("etc/cron.d/closed", "7 4 * * * root /z\n");
    tree.write("etc/cron.daily/script", "");
    tree.write("etc/cron.weekly/script", "");
    for (const char* open : {"", "etc", "etc/cron.d", "etc/cron.d/open", "etc/cron.weekly"}) {
        // Opening the tree root too lets the unprivileged account reach the files.
        fs::permissions(tree / open, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    // Closed to their owner too, so that an ordinary account running the tests is refused as well.
    for (const char* closed : {"etc/crontab", "etc/cron.d/closed", "etc/cron.daily"}) {
        fs::permissions(tree / closed, fs::perms::none);
    }

    // unprivileged::run hands back the dump as text, so it is parsed again here. The closed files
    // are skipped, leaving only /y.
    json jobs = json::parse(unprivileged::run([&] { return cron::get_system_cron_jobs(paths).dump(); }));
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["command"], "/y");
    // The closed cron.daily gives an empty list rather than a failure.
    EXPECT_EQ(unprivileged::run([&] { return cron::get_periodic_scripts(paths).dump(); }),
              R"({"hourly":[],"daily":[],"weekly":["script"],"monthly":[]})");
}

}  // namespace

TEST_F(CronCollect, AFileThatIsNotRegularFailsTheSectionWithoutBlocking) {
    tree.write("etc/crontab", "5 4 * * * root /x\n");
    fs::create_directories(tree / "etc/cron.d");
    const std::string fifo = paths.cron_d + "/fifo";
    // Opening a FIFO for reading waits for a writer, so the section must fail with this message
    // instead of hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    sagrin::testing::Deadline deadline;
    EXPECT_EQ(failure_of([&] { cron::get_system_cron_jobs(paths); }), fifo + " is not a regular file");
}
