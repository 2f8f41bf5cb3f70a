// --diff and --report: full sweeps handed to the model, with what they leave on disk.

#include "catalog/catalog.hpp"
#include "e2e/sandbox.hpp"
#include "hostfacts/hostfacts.hpp"
#include "support/case_names.hpp"
#include "support/fake_responses_server.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace sagrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The exact stdout of a --diff run that finds no usable baseline; the first-run test and the
// refused-baseline cases below both compare against it.
const std::string FIRST_DIFF =
    "No previous snapshot to compare against - this is the first --diff run. Baseline saved; run --diff again "
    "later to see what changed.\n";

// With no baseline on disk, a --diff run sweeps and saves, but sends no request to the model.
TEST(Diff, FirstRunSavesTheBaselineWithoutAskingTheModel) {
    FakeResponsesServer model;
    Sandbox box;
    box.use_model(model.base_url());
    ProgramRun run = box.run({"--diff"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, FIRST_DIFF);
    // Only the banner and the collecting line appear, with no comparing line, since there is
    // nothing to compare against.
    EXPECT_EQ(run.err, banner_line() + "\ncollecting current system state...\n");
    EXPECT_EQ(model.request_count(), 0u);
    EXPECT_THAT(lines_with(box.log(), "[diff]"), ElementsAre("INFO [diff] first run, baseline saved"));
    json baseline = json::parse(box.read("reports/diff_baseline.json"));
    // The saved baseline is a full sweep: no question, and every catalog collector in catalog
    // order.
    EXPECT_EQ(baseline["question"], nullptr);
    EXPECT_EQ(baseline["collectors_run"], json(catalog::CATALOG_NAMES));
}

// The first run saves the baseline. The second sends both snapshots to the model, prints the reply
// and saves its own sweep as the new baseline.
TEST(Diff, SecondRunNarratesTheChangeAndMovesTheBaseline) {
    FakeResponsesServer model({FakeReply::text("**Services:**\n- nginx.service is still failed")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    ASSERT_EQ(box.run({"--diff"}).status, 0);
    const std::string previous = box.read("reports/diff_baseline.json");

    ProgramRun run = box.run({"--diff"});
    EXPECT_EQ(run.status, 0);
    // The reply's bold heading and dash item are expected back as a boxed section and a bullet
    // line.
    EXPECT_THAT(run.out, StartsWith("┌─ Services ─"));
    EXPECT_THAT(run.out, HasSubstr("│ • nginx.service is still failed"));
    EXPECT_EQ(run.err, banner_line() + "\ncollecting current system state...\ncomparing against last --diff snapshot...\n");
    EXPECT_THAT(lines_with(box.log(), "[diff]"),
                ElementsAre("INFO [diff] first run, baseline saved", "INFO [diff] compared against previous baseline"));

    const std::string current = box.read("reports/diff_baseline.json");
    // The second run rewrote the file, so the next --diff compares against this run rather than
    // the first.
    EXPECT_NE(current, previous);
    ASSERT_EQ(model.request_count(), 1u);
    json body = model.requests()[0].json();
    // The model input is each snapshot's exact file text, headed by its own collected_at. The
    // current part equals what was just saved, so the model sees byte for byte what the next run
    // will compare against.
    EXPECT_EQ(body["input"].get<std::string>(),
              "Previous report (collected " + json::parse(previous)["collected_at"].get<std::string>() + "):\n" +
                  previous + "\n\nCurrent report (collected " +
                  json::parse(current)["collected_at"].get<std::string>() + "):\n" + current);
}

TEST(Diff, FailedNarrationStillMovesTheBaseline) {
    Sandbox box;
    box.without_commands();
    ASSERT_EQ(box.run({"--diff"}).status, 0);
    const std::string previous = box.read("reports/diff_baseline.json");
    // Unsetting the key makes the model call fail. This sandbox has no fake server configured
    // anyway.
    box.set("OPENAI_API_KEY", std::nullopt);
    ProgramRun run = box.run({"--diff"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, StartsWith("(LLM call failed"));
    EXPECT_THAT(lines_with(box.log(), "[diff]"),
                ElementsAre("INFO [diff] first run, baseline saved", "WARNING [diff] LLM call failed"));
    // The run exits 1, yet the baseline has still been replaced by this run's sweep.
    EXPECT_NE(box.read("reports/diff_baseline.json"), previous);
}

TEST(Diff, BrokenBaselineEndsWith1AndStaysInPlace) {
    FakeResponsesServer model;
    Sandbox box;
    box.use_model(model.base_url());
    std::filesystem::create_directories(box / "reports");
    // Truncated JSON that cannot parse.
    std::ofstream(box / "reports/diff_baseline.json") << "{\"question\": nul";
    // Two runs: a broken baseline is neither replaced nor removed, so the second run fails exactly
    // like the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ProgramRun run = box.run({"--diff"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // The parser's complaint names the file it is about.
        EXPECT_THAT(run.err, StartsWith(banner_line() + "\ncollecting current system state...\n"
                                                        "sagrin: error: reports/diff_baseline.json: "));
        EXPECT_EQ(box.read("reports/diff_baseline.json"), "{\"question\": nul");
    }
    EXPECT_EQ(model.request_count(), 0u);
    // No [diff] line is logged, because the run fails before reaching the first-run or compared
    // branches.
    EXPECT_THAT(lines_with(box.log(), "[diff]"), IsEmpty());
}

// A baseline another account planted, file or link, is not read: not even the sudo user's link.
// The run is then a first one, logged with the reason, and the save puts root's own owner-only
// file in its place. The sudo user's own file is root's data and is compared against.
TEST(Diff, OnlyATrustedAccountsOwnBaselineIsRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file or link away";
    const std::string planted =
        "{\n  \"question\": null,\n  \"collected_at\": \"2024-05-01T10:00:00\",\n  \"marker\": \"root only 7f3a\"\n}";
    // One case per combination of link-or-file and sudo-or-not, each placed under the stranger
    // account.
    struct Case {
        const char* name;
        bool link;             // a link to a root-only file holding `planted`, else a file of its own
        bool sudo;             // the account ran sudo
        const char* refusal;   // why it is not read, or nullptr when it is
    };
    const Case cases[] = {
        {"others_link", true, false, "is a symbolic link owned by uid 54321"},
        {"others_file", false, false, "is owned by uid 54321"},
        {"sudo_users_link", true, true, "is a symbolic link owned by uid 54321"},
        {"sudo_users_file", false, true, nullptr},
    };
    for (const Case& c : cases) {
        FakeResponsesServer model({FakeReply::text("Nothing changed.")});
        Sandbox box;
        box.use_model(model.base_url());
        box.without_commands();
        // Naming the stranger in SUDO_UID makes that account the sudo user for this case.
        if (c.sudo) box.set("SUDO_UID", std::to_string(unprivileged::STRANGER));
        std::filesystem::create_directories(box / "reports");
        const std::filesystem::path baseline = box / "reports/diff_baseline.json";
        const std::filesystem::path secret = box / "secret.json";
        // In the link case the marker goes into a separate file and the baseline becomes a link to
        // it; otherwise the baseline itself holds the marker.
        std::ofstream(c.link ? secret : baseline) << planted;
        // Mode 0600 is set while root still owns the file, so only its owner can read it
        // afterwards.
        ASSERT_EQ(::chmod((c.link ? secret : baseline).c_str(), 0600), 0) << c.name;
        if (c.link) {
            ASSERT_TRUE(unprivileged::make_link_owned_by(secret, baseline, unprivileged::STRANGER)) << c.name;
        } else {
            ASSERT_EQ(::chown(baseline.c_str(), unprivileged::STRANGER, unprivileged::STRANGER), 0) << c.name;
        }

        ProgramRun run = box.run({"--diff"});
        // Every case exits 0: a refused baseline turns the run into a first run, not an error.
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        // Only sudo_users_file has no refusal. Its planted text is sent verbatim as the previous
        // report, under its planted collected_at.
        if (!c.refusal) {
            ASSERT_EQ(model.request_count(), 1u) << c.name;
            EXPECT_THAT(model.requests()[0].json()["input"].get<std::string>(),
                        StartsWith("Previous report (collected 2024-05-01T10:00:00):\n" + planted + "\n\n"))
                << c.name;
            EXPECT_THAT(lines_with(box.log(), "[diff]"), ElementsAre("INFO [diff] compared against previous baseline"))
                << c.name;
            continue;
        }
        EXPECT_EQ(run.out, FIRST_DIFF) << c.name;
        EXPECT_EQ(model.request_count(), 0u) << c.name;
        EXPECT_THAT(lines_with(box.log(), "[diff]"),
                    ElementsAre("WARNING [diff] baseline not read: reports/diff_baseline.json " + std::string(c.refusal),
                                "INFO [diff] first run, baseline saved"))
            << c.name;
        // lstat rather than stat, so a link left in place would show up as a link instead of its
        // target.
        struct stat info {};
        ASSERT_EQ(::lstat(baseline.c_str(), &info), 0) << c.name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << c.name;
        // The replacement belongs to uid 0 with mode 0600, and the marker text is gone from it.
        EXPECT_EQ(info.st_uid, 0u) << c.name;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << c.name;
        EXPECT_THAT(box.read("reports/diff_baseline.json"), Not(HasSubstr("7f3a"))) << c.name;
        if (c.link) {
            // The link's target was never written through.
            EXPECT_EQ(box.read("secret.json"), planted) << c.name;
        }
    }
}

TEST(Report, DefaultPathHoldsTitleLineAndBodyAsReturned) {
    // A bare --report and an empty value both mean the default path.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--report"}, {"--report="}, {"--report", ""}}) {
        FakeResponsesServer model({FakeReply::text("# Health\n\n**All good.**\n")});
        Sandbox box;
        box.use_model(model.base_url());
        box.without_commands();
        ProgramRun run = box.run(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "Report saved to reports/sagrin_report.md\n");
        EXPECT_EQ(run.err, banner_line() + "\ncollecting full system state...\n");
        ASSERT_EQ(model.request_count(), 1u);
        const std::string input = model.requests()[0].json()["input"].get<std::string>();
        ASSERT_THAT(input, StartsWith("System report (JSON):\n"));
        // 22 is the length of "System report (JSON):\n", so the rest of the input is the sweep
        // JSON.
        json sweep = json::parse(input.substr(22));
        EXPECT_EQ(sweep["question"], nullptr);
        // The file is a title line built from hostname and collected_at, a blank line, then the
        // body with one newline added. For example, "…**All good.**\n" is saved ending in "…**All
        // good.**\n\n".
        EXPECT_EQ(box.read("reports/sagrin_report.md"),
                  "# sagrin report - " + hostfacts::facts().HOSTNAME + " - " +
                      sweep["collected_at"].get<std::string>() + "\n\n# Health\n\n**All good.**\n\n");
        EXPECT_THAT(lines_with(box.log(), "[report]"),
                    ElementsAre("INFO [report] running full sweep for saved report: reports/sagrin_report.md",
                                "INFO [report] saved to reports/sagrin_report.md"));
    }
}

TEST(Report, CustomPathCreatesItsFoldersAndIsReplacedWhole) {
    // The first body is longer than the second, so a save that only overwrote the start of the
    // file would leave its tail behind.
    FakeResponsesServer model({FakeReply::text("first body, rather long"), FakeReply::text("second")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    ProgramRun run = box.run({"--report", "out/weekly/box.md"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Report saved to out/weekly/box.md\n");
    run = box.run({"--report=out/weekly/box.md"});
    EXPECT_EQ(run.status, 0);
    const std::string text = box.read("out/weekly/box.md");
    // Everything after the title is exactly the second body plus the added newline.
    EXPECT_EQ(text.substr(text.find("\n\n")), "\n\nsecond\n");
    // A custom path leaves the default path unused.
    EXPECT_FALSE(std::filesystem::exists(box / "reports/sagrin_report.md"));

    // With both flags the run takes the --diff path, so plain.md is never written.
    run = box.run({"--report", "plain.md", "--diff"});  // --diff wins
    EXPECT_FALSE(std::filesystem::exists(box / "plain.md"));
}

TEST(Report, ModelFailureWritesNothing) {
    Sandbox box;
    box.without_commands();
    box.set("OPENAI_API_KEY", std::nullopt);
    ProgramRun run = box.run({"--report", "out/box.md"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, StartsWith("(LLM call failed"));
    // The failure is a single line of stdout.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
    // Neither folder exists, so no folder is created until a reply is in hand.
    EXPECT_FALSE(std::filesystem::exists(box / "out"));
    EXPECT_FALSE(std::filesystem::exists(box / "reports"));
    // Only the start line and the failure line are logged.
    EXPECT_THAT(lines_with(box.log(), "[report]"),
                ElementsAre("INFO [report] running full sweep for saved report: out/box.md",
                            "WARNING [report] generation failed"));
}

// A path naming a folder is found out only when the report is saved: the sweep and the model's
// work come first, and then the run fails without a confirmation and leaves the folder as it was.
struct FolderPathCase {
    // Used by NameFromWhat to name each instance.
    const char* what;
    // The value handed to --report.
    const char* path;
};

class ReportAtAFolder : public ::testing::TestWithParam<FolderPathCase> {};

TEST_P(ReportAtAFolder, SweepsAndAsksThenFailsToSave) {
    const FolderPathCase& c = GetParam();
    FakeResponsesServer model({FakeReply::text("body")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    std::filesystem::create_directories(box / "taken");
    std::ofstream(box / "taken/notes.md") << "their notes\n";
    ProgramRun run = box.run({"--report", c.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // "Is a directory" is the system's message for EISDIR, carried through into the error line.
    EXPECT_THAT(run.err, HasSubstr("collecting full system state...\nsagrin: error: cannot write " + std::string(c.path) +
                                   ": Is a directory\n"));
    // The model was asked once, before the save failed.
    EXPECT_EQ(model.request_count(), 1u);
    EXPECT_THAT(lines_with(box.log(), "[report]"),
                ElementsAre("INFO [report] running full sweep for saved report: " + std::string(c.path)));
    // taken still holds only notes.md, so no temporary or partial file was left inside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box / "taken"), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(box.read("taken/notes.md"), "their notes\n");
}

// The bare folder name and the same name with a trailing slash must fail alike.
INSTANTIATE_TEST_SUITE_P(Report, ReportAtAFolder, ::testing::Values(
    FolderPathCase{"folder name", "taken"},
    FolderPathCase{"folder with slash", "taken/"}),
    NameFromWhat{});

// Someone else's link at the report path is replaced, never written through; at the
// program's own reports folder it stops the save before anything is written there.
TEST(Report, PlantedLinksAreNotFollowed) {
    // One reply for each of the two runs.
    FakeResponsesServer model({FakeReply::text("body"), FakeReply::text("body")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    std::filesystem::create_directories(box / "reports");
    std::filesystem::create_directories(box / "victim");
    std::ofstream(box / "victim/passwd") << "precious\n";
    // Handing a link to another uid needs root, so without it the test skips.
    if (!unprivileged::make_link_owned_by(box / "victim/passwd", box / "reports/sagrin_report.md",
                                          unprivileged::STRANGER))
        GTEST_SKIP() << "needs root to give a link away";
    ProgramRun run = box.run({"--report"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The link itself was replaced by a regular file holding the report.
    EXPECT_FALSE(std::filesystem::is_symlink(box / "reports/sagrin_report.md"));
    EXPECT_THAT(box.read("reports/sagrin_report.md"), HasSubstr("\n\nbody\n"));
    // The link's target is unchanged.
    EXPECT_EQ(box.read("victim/passwd"), "precious\n");

    std::filesystem::remove_all(box / "reports");
    // Now the reports folder itself is a link owned by the stranger, pointing at victim.
    ASSERT_TRUE(unprivileged::make_link_owned_by(box / "victim", box / "reports", unprivileged::STRANGER));
    run = box.run({"--report"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("sagrin: error: refusing to use the folder reports: it is a symbolic link"));
    // victim still holds only passwd, so nothing was created through the linked folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box / "victim"), std::filesystem::directory_iterator()), 1);
}

// A full disk, made deterministic by a file-size limit: the earlier report survives whole
// and no temporary file is left beside it.
TEST(Report, FailedWriteKeepsTheEarlierReport) {
    // 20000 bytes, far beyond the file-size limit set below.
    FakeResponsesServer model({FakeReply::text(std::string(20000, 'x'))});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    std::filesystem::create_directories(box / "reports");
    std::ofstream(box / "reports/sagrin_report.md") << "the earlier report\n";
    std::vector<std::string> argv = box.argv({"--report"});
    // sh -c takes the program path as $0 and its arguments as $@. Ignoring XFSZ, which survives
    // exec, turns an oversized write into a "File too large" error instead of a kill. ulimit -f 8
    // caps files at 8 blocks, well under 20000 bytes.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\""});
    ProgramRun run = run_program(argv, box.options());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("sagrin: error: cannot write reports/sagrin_report.md: File too large\n"));
    EXPECT_EQ(box.read("reports/sagrin_report.md"), "the earlier report\n");
    // reports holds only the earlier report, with no temporary file left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box / "reports"), std::filesystem::directory_iterator()), 1);
}

TEST(Diff, BaselineThatIsAFifoEndsWith1WithoutBlocking) {
    FakeResponsesServer model;
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    std::filesystem::create_directories(box / "reports");
    // Opening a FIFO for reading blocks until a writer appears, and this test never opens one.
    ASSERT_EQ(::mkfifo((box / "reports/diff_baseline.json").c_str(), 0600), 0);
    ProgramOptions options = box.options();
    // A bounded timeout makes a blocking read fail the test instead of hanging it.
    options.timeout_seconds = 10;
    ProgramRun run = run_program(box.argv({"--diff"}), options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("sagrin: error: reports/diff_baseline.json is not a regular file"));
    // The run stops before any model request.
    EXPECT_EQ(model.request_count(), 0u);
}

}  // namespace
}  // namespace sagrin::testing
