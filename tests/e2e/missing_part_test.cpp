// An install with one of its libraries gone: the modes that need it say so, the others
// still work.

#include "catalog/catalog.hpp"
#include "e2e/sandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sagrin::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// bin/sagrin and lib/*.so copied from the build, less one library.
class WithoutLibrary : public ::testing::Test {
protected:
    // Takes the file name of the library to delete from the copied install's lib folder, such as
    // "libsagrin_llm.so"; each subclass passes a fixed one.
    explicit WithoutLibrary(std::string library) : library_(std::move(library)) {}

    // Copies the build's program and libraries into install_, deletes library_ there and points
    // box_ at the copy, so the build tree itself is never touched. remove returns false when the
    // file was never copied, and the assertion then stops the test before any run.
    void SetUp() override {
        const std::filesystem::path program = copy_install(install_.path());
        ASSERT_TRUE(std::filesystem::remove(install_ / "lib" / library_));
        box_.use_program(program);
    }

    // "(missing dependency: <loader message> - <how to reinstall>)"
    void expect_missing_dependency(const std::string& out) {
        // The missing-dependency text must be exactly one line: it starts with the marker, names
        // library_ with the loader's own message, points at the setup script, and the newline
        // count of 1 together with EndsWith(")\n") leaves nothing after it.
        EXPECT_THAT(out, StartsWith("(missing dependency: "));
        EXPECT_THAT(out, HasSubstr(library_ + ": cannot open shared object file"));
        EXPECT_THAT(out, HasSubstr("scripts/setup.sh"));
        EXPECT_THAT(out, EndsWith(")\n"));
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }

    // --diff and --report: the text alone, no status line, nothing logged, no folder made.
    void expect_sweep_modes_touch_nothing() {
        // Both sweep modes run in the same working folder, so the log grows across the two runs;
        // each must exit 1 with only the missing-dependency text on standard output and only the
        // banner on standard error.
        for (const std::string mode : {"--diff", "--report"}) {
            ProgramRun run = box_.run({mode});
            EXPECT_EQ(run.status, 1) << mode;
            expect_missing_dependency(run.out);
            EXPECT_EQ(run.err, banner_line() + "\n") << mode << ": no status line";
            EXPECT_THAT(box_.log(), Contains(StartsWith("INFO environment: ")));
            EXPECT_FALSE(std::filesystem::exists(box_ / "reports")) << mode;
        }
        // Two lines after two runs means each run logged its banner and nothing else.
        EXPECT_EQ(box_.log().size(), 2u) << "nothing logged but the banners";
    }

    const std::string library_;
    // The copied install that SetUp builds and trims; the program's loader resolves its libraries
    // from here.
    TempDir install_;
    Sandbox box_;
};

class WithoutModelClient : public WithoutLibrary {
protected:
    WithoutModelClient() : WithoutLibrary("libsagrin_llm.so") {}
};

// The loader message must name the copied install's folder, which shows that the libraries were
// looked up in the copy rather than in the build tree.
TEST_F(WithoutModelClient, TheLoaderLooksInTheCopiedInstall) {
    ProgramRun run = box_.run({"--diff"});
    EXPECT_THAT(run.out, HasSubstr(install_.path().string()));
}

TEST_F(WithoutModelClient, AskSaysWhatIsMissing) {
    ProgramRun run = box_.run({"--ask", "how much disk space?"});
    EXPECT_EQ(run.status, 1);
    expect_missing_dependency(run.out);
    // The error comes only after "collecting system data..." is printed, unlike the sweep modes,
    // whose standard error holds the banner alone.
    EXPECT_EQ(run.err, banner_line() + "\ncollecting system data...\n");
    std::vector<std::string> log = box_.log();
    // Exactly three log lines, the last being the ask error that names the missing library.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_THAT(log[2], StartsWith("ERROR [ask] missing dependency: "));
    EXPECT_THAT(log[2], HasSubstr("libsagrin_llm.so"));
    EXPECT_FALSE(std::filesystem::exists(box_ / "reports"));
}

TEST_F(WithoutModelClient, DiffAndReportSayWhatIsMissingAndTouchNothing) { expect_sweep_modes_touch_nothing(); }

// The failed answer is printed as the reply to the first line, and the loop still reads "quit" and
// says bye with status 0.
TEST_F(WithoutModelClient, ChatRecordsTheTextAndGoesOn) {
    ProgramRun run = box_.run({"--chat"}, "disk space?\nquit\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("sagrin> (missing dependency: "));
    EXPECT_THAT(run.out, EndsWith(")\n\nsagrin> bye\n"));
}

// The clean fake scenario lets --check pass; none of --check, --list or --collect needs the model
// client library.
TEST_F(WithoutModelClient, CheckListAndCollectStillWork) {
    box_.set("FAKE_SCENARIO", "clean");
    ProgramRun check = box_.run({"--check"});
    EXPECT_EQ(check.status, 0);
    EXPECT_THAT(check.out, HasSubstr("All checks passed."));
    EXPECT_EQ(box_.run({"--list"}).status, 0);
    ProgramRun collect = box_.run({"--collect", "disk"});
    EXPECT_EQ(collect.status, 0);
    EXPECT_THAT(collect.out, HasSubstr("\"ok\": true"));
}

// The orchestration brings every collector, so one gone stops its load before any collecting.
class WithoutDockerCollector : public WithoutLibrary {
protected:
    WithoutDockerCollector() : WithoutLibrary("libsagrin_docker.so") {}
};

TEST_F(WithoutDockerCollector, DiffAndReportSayWhatIsMissingAndTouchNothing) { expect_sweep_modes_touch_nothing(); }

// Without a collector library, --check fails before printing anything to standard output: standard
// error holds the banner and then the loader error, and the log holds only the banner.
TEST_F(WithoutDockerCollector, CheckFailsBeforeItsStatusLine) {
    box_.set("FAKE_SCENARIO", "clean");
    ProgramRun run = box_.run({"--check"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_EQ(run.err, banner_line() + "\nsagrin: error: libsagrin_docker.so: cannot open shared object file: "
                                       "No such file or directory\n");
    EXPECT_EQ(box_.log().size(), 1u) << "nothing logged but the banner";
    EXPECT_FALSE(std::filesystem::exists(box_ / "reports"));
}

// Whichever collector is gone, the sweep never starts.
TEST_F(WithoutDockerCollector, EveryCollectorOfTheCatalogueIsNeededToStartTheSweep) {
    namespace fs = std::filesystem;
    // Starts from the library that SetUp deleted; each pass copies the last deleted library back
    // from the build, deletes the next catalogue entry's library and runs --check. The first pass
    // restores libsagrin_docker.so and deletes libsagrin_<first entry name>.so.
    std::string removed = library_;
    for (const catalog::CatalogEntry& entry : catalog::CATALOG) {
        fs::copy_file(build_dir() / "lib" / removed, install_ / "lib" / removed);
        removed = "libsagrin_" + std::string(entry.name) + ".so";
        ASSERT_TRUE(fs::remove(install_ / "lib" / removed));
        ProgramRun run = box_.run({"--check"});
        EXPECT_EQ(run.status, 1) << removed;
        EXPECT_EQ(run.err, banner_line() + "\nsagrin: error: " + removed + ": cannot open shared object file: "
                                           "No such file or directory\n");
    }
    // Across every run, no log line carries the [check] tag, so the check never started.
    EXPECT_THAT(lines_with(box_.log(), "[check]"), IsEmpty());
}

// A single collector run loads only what it needs, so it still succeeds without the Docker
// library.
TEST_F(WithoutDockerCollector, OtherCollectorsStillRunByThemselves) {
    ProgramRun collect = box_.run({"--collect", "disk"});
    EXPECT_EQ(collect.status, 0);
    EXPECT_THAT(collect.out, HasSubstr("\"ok\": true"));
}

}  // namespace
}  // namespace sagrin::testing
