// What sagrin writes: where symbolic links lead it, and who may read what it makes.

#include "e2e/sandbox.hpp"
#include "support/fake_responses_server.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::size_t entry_count(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// logs -> /var/log/sagrin is an ordinary set-up: every mode, a cron --check included, runs.
TEST(WrittenFiles, LinkOfTheRunningUserAtLogsIsFollowed) {
    Sandbox box;
    box.without_commands();
    fs::create_directory_symlink(box / "var/log/sagrin", box / "logs");
    ProgramRun run = box.run({"--help"});
    EXPECT_EQ(run.status, 0) << run.err;
    run = box.run({"--check"});
    EXPECT_EQ(run.status, 1) << run.err;  // no command on PATH: the sweep finds trouble
    EXPECT_THAT(run.out, HasSubstr("collector failed"));
    EXPECT_TRUE(fs::is_symlink(box / "logs"));
    EXPECT_THAT(box.read("var/log/sagrin/sagrin.log"), HasSubstr("[check] running health sweep"));
}

TEST(WrittenFiles, SomeoneElsesLinkAtLogsStopsStartUp) {
    Sandbox box;
    fs::create_directory(box / "elsewhere");
    if (!unprivileged::make_link_owned_by(box / "elsewhere", box / "logs", unprivileged::STRANGER))
        GTEST_SKIP() << "needs root to give a link away";
    ProgramRun run = box.run({"--help"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("refusing to open the log folder logs: it is a symbolic link"));
    EXPECT_EQ(entry_count(box / "elsewhere"), 0u);
}

// However the path to reports/ is spelt, a link there leads the same way.
TEST(WrittenFiles, TypedReportPathsFollowTheOneRule) {
    FakeResponsesServer model({FakeReply::text("one"), FakeReply::text("two"), FakeReply::text("three")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    fs::create_directory_symlink(box / "kept", box / "reports");
    for (const std::string path : {"reports/a.md", "./reports/b.md"}) {
        ProgramRun run = box.run({"--report", path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Report saved to " + path + "\n");
    }
    EXPECT_TRUE(fs::is_regular_file(box / "kept/a.md"));
    EXPECT_TRUE(fs::is_regular_file(box / "kept/b.md"));

    // A link at the typed name leads to its target, which is replaced whole; the link stays.
    fs::create_symlink("kept/weekly.md", box / "weekly.md");
    std::ofstream(box / "kept/weekly.md") << "last week's report, somewhat longer\n";
    ProgramRun run = box.run({"--report", "weekly.md"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(box / "weekly.md"));
    const std::string text = box.read("kept/weekly.md");
    EXPECT_EQ(text.substr(text.find("\n\n")), "\n\nthree\n");
    EXPECT_EQ(entry_count(box / "kept"), 3u) << "no temporary file is left beside the target";
}

TEST(WrittenFiles, SomeoneElsesLinkAtReportsIsRefusedHoweverSpelt) {
    FakeResponsesServer model({FakeReply::text("body"), FakeReply::text("body"), FakeReply::text("body")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    fs::create_directory(box / "victim");
    if (!unprivileged::make_link_owned_by(box / "victim", box / "reports", unprivileged::STRANGER))
        GTEST_SKIP() << "needs root to give a link away";
    for (const std::string folder : {"reports", "./reports"}) {
        ProgramRun run = box.run({"--report", folder + "/x.md"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, HasSubstr("sagrin: error: refusing to use the folder " + folder + ": it is a symbolic link"));
    }
    EXPECT_EQ(entry_count(box / "victim"), 0u);
}

// The program run with `args` under umask 0.
ProgramRun run_without_umask(const Sandbox& box, const std::vector<std::string>& args) {
    std::vector<std::string> argv = box.argv(args);
    argv.insert(argv.begin(), {"/bin/sh", "-c", "umask 0; exec \"$0\" \"$@\""});
    return run_program(argv, box.options());
}

// Run as root, the saved sweeps and the log hold what only root may read.
TEST(WrittenFiles, EveryFileMadeIsOwnerOnlyWhateverTheUmask) {
    FakeResponsesServer model({FakeReply::text("answer"), FakeReply::text("report")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--ask", "how much disk space is free?"}, {"--diff"}, {"--report"}}) {
        ProgramRun run = run_without_umask(box, args);
        EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
    }
    for (const char* name :
         {"logs/sagrin.log", "reports/system_report.json", "reports/diff_baseline.json", "reports/sagrin_report.md"})
        EXPECT_EQ(fs::status(box / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
}

// Under umask 0 no folder the run makes lets another account delete or put entries in it.
TEST(WrittenFiles, EveryFolderMadeIsWritableByItsOwnerAloneWhateverTheUmask) {
    FakeResponsesServer model({FakeReply::text("report")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    ProgramRun run = run_without_umask(box, {"--report", "deep/er/r.md"});
    EXPECT_EQ(run.status, 0) << run.err;
    run = run_without_umask(box, {"--diff"});
    EXPECT_EQ(run.status, 0) << run.err;
    using enum fs::perms;
    for (const char* name : {"logs", "reports", "deep", "deep/er"})
        EXPECT_EQ(fs::status(box / name).permissions(), owner_all | group_read | group_exec | others_read | others_exec) << name;
}

// `sudo sagrin` in a user's folder: a sudoers rule may grant that user one command, so their
// links steer root no more than anyone else's (refused at logs/, replaced at a saved file),
// while their own report stays theirs, owner, group and mode. Without sudo the same report,
// someone else's, is replaced by root's owner-only one.
TEST(WrittenFiles, UnderSudoTheInvokingUsersFilesStayTheirsButTheirLinksSteerNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play the user who ran sudo";
    const uid_t user = unprivileged::STRANGER;
    for (const bool sudo : {true, false}) {
        FakeResponsesServer model({FakeReply::text("body"), FakeReply::text("body")});
        Sandbox box;
        box.use_model(model.base_url());
        box.without_commands();
        if (sudo) box.set("SUDO_UID", std::to_string(user));
        fs::create_directory(box / "elsewhere");
        ASSERT_TRUE(unprivileged::make_link_owned_by(box / "elsewhere", box / "logs", user));
        std::ofstream(box / "r.md") << "the user's earlier report\n";
        ASSERT_EQ(::chown((box / "r.md").c_str(), user, user), 0);
        ASSERT_EQ(::chmod((box / "r.md").c_str(), 0640), 0);
        std::ofstream(box / "roots.conf") << "root's own file\n";
        ASSERT_TRUE(unprivileged::make_link_owned_by(box / "roots.conf", box / "w.md", user));

        ProgramRun run = box.run({"--report", "r.md"});
        EXPECT_EQ(run.status, 1) << sudo;
        EXPECT_THAT(run.err, HasSubstr("refusing to open the log folder logs: it is a symbolic link")) << sudo;
        EXPECT_EQ(entry_count(box / "elsewhere"), 0u) << sudo;
        fs::remove(box / "logs");

        run = box.run({"--report", "r.md"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(box.read("r.md"), HasSubstr("body"));
        EXPECT_EQ(owned(box / "r.md"), sudo ? (Owned{user, user, 0640}) : (Owned{0, ::getegid(), 0600})) << sudo;

        run = box.run({"--report", "w.md"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(fs::is_symlink(box / "w.md")) << sudo;
        EXPECT_EQ(owned(box / "w.md"), (Owned{0, ::getegid(), 0600})) << sudo;
        EXPECT_EQ(box.read("roots.conf"), "root's own file\n") << sudo;
    }
}

// Where the kernel lets an account hard-link others' files, a second name at a saved file could
// hand root's report a 0666 mode or aim it into another file: it decides nothing.
TEST(WrittenFiles, ASecondNameAtASavedFileDecidesNothing) {
    FakeResponsesServer model({FakeReply::text("body")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    std::ofstream(box / "elsewhere.conf") << "another file's content\n";
    ASSERT_EQ(::chmod((box / "elsewhere.conf").c_str(), 0666), 0);
    ASSERT_EQ(::link((box / "elsewhere.conf").c_str(), (box / "r.md").c_str()), 0);
    ProgramRun run = box.run({"--report", "r.md"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(box.read("r.md"), HasSubstr("body"));
    EXPECT_EQ(owned(box / "r.md"), (Owned{::geteuid(), ::getegid(), 0600}));
    EXPECT_EQ(box.read("elsewhere.conf"), "another file's content\n");
    EXPECT_EQ(owned(box / "elsewhere.conf"), (Owned{::geteuid(), ::getegid(), 0666}));
}

}  // namespace
}  // namespace sagrin::testing
