/*
 * Tests saving and loading the report and diff-baseline files in a reports folder under the
 * working directory. Each SavedReports test runs in a fresh temporary folder, so the relative
 * paths the functions use and return resolve there. The tests cover the exact text written and
 * replacement through a temporary file. They also cover file modes, how symbolic links of the
 * running user and of another account are treated, and the ways a baseline load fails or counts as
 * absent. Cases that need root to give a file away or to run as another account skip when they
 * cannot.
 */
#include "orchestrator/reports.hpp"

#include "common/files.hpp"

#include "log_capture.hpp"
#include "support/case_names.hpp"
#include "support/deadline.hpp"
#include "support/limited_child.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin::orchestrator {
namespace {

using testing::read_file;

class SavedReports : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Declared after dir, so the folder exists before the working directory moves into it. In
    // reverse destruction the old directory is restored before the folder is removed.
    testing::ScopedWorkingDirectory inside{dir.path()};
};

// The exact expected text: two-space indent, keys in insertion order, no final newline.
const char* const EXAMPLE_TEXT =
    "{\n"
    "  \"question\": null,\n"
    "  \"collectors_run\": [\n"
    "    \"disk\"\n"
    "  ],\n"
    "  \"out_of_scope\": false,\n"
    "  \"results\": {}\n"
    "}";

json example() { return json::parse(EXAMPLE_TEXT); }

TEST_F(SavedReports, FirstSaveCreatesTheFolderAndWritesTheTextForm) {
    // Saving returns the path relative to the working directory and creates the reports folder on
    // first use.
    EXPECT_EQ(save_report(example()), "reports/system_report.json");
    EXPECT_EQ(read_file(dir / "reports/system_report.json"), EXAMPLE_TEXT);
    EXPECT_EQ(save_diff_baseline(example()), "reports/diff_baseline.json");
    EXPECT_EQ(read_file(dir / "reports/diff_baseline.json"), EXAMPLE_TEXT);
}

TEST_F(SavedReports, ShorterSaveLeavesNothingOfTheOldText) {
    json longer = example();
    // A 500-character value makes the first file longer. An overwrite in place that did not
    // truncate would leave its tail after the shorter text.
    longer["results"]["disk"] = std::string(500, 'x');
    save_report(longer);
    save_report(example());
    EXPECT_EQ(read_file(dir / "reports/system_report.json"), EXAMPLE_TEXT);
    // Exactly one entry, the report itself. A leftover temporary file would make two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "reports"), fs::directory_iterator()), 1)
        << "no temporary file may be left behind";
}

TEST_F(SavedReports, EscapesEveryCharacterOutsideAscii) {
    // An accented letter, a character outside the basic plane and a tab. The second is written as
    // a UTF-16 surrogate pair, the tab as \t.
    save_report(json{{"question", "caf\u00e9 \U0001F600\t"}});
    EXPECT_EQ(read_file(dir / "reports/system_report.json"), "{\n  \"question\": \"caf\\u00e9 \\ud83d\\ude00\\t\"\n}");
}

TEST_F(SavedReports, SomeoneElsesLinkAtTheTargetIsReplacedNotFollowed) {
    dir.write("elsewhere.json", "keep me");
    fs::create_directory(dir / "reports");
    // The link at the target belongs to another account. Saving replaces the link itself, so the
    // file it pointed to keeps its text.
    if (!unprivileged::make_link_owned_by(dir / "elsewhere.json", dir / "reports/system_report.json",
                                          unprivileged::STRANGER))
        GTEST_SKIP() << "needs root to give a link away";
    save_report(example());
    EXPECT_FALSE(fs::is_symlink(dir / "reports/system_report.json"));
    EXPECT_EQ(read_file(dir / "reports/system_report.json"), EXAMPLE_TEXT);
    EXPECT_EQ(read_file(dir / "elsewhere.json"), "keep me");
}

TEST_F(SavedReports, LinksOfTheRunningUserAreFollowed) {
    // The reports folder is a link of the running user, and the save writes through it into kept.
    fs::create_directory_symlink(dir / "kept", dir / "reports");
    save_report(example());
    EXPECT_EQ(read_file(dir / "kept/system_report.json"), EXAMPLE_TEXT);

    // The relative target resolves from the link's own folder, kept. The save writes through to
    // baselines/latest.json and leaves the link in place, and the load reads through it.
    fs::create_symlink("../baselines/latest.json", dir / "kept/diff_baseline.json");
    fs::create_directory(dir / "baselines");
    save_diff_baseline(example());
    EXPECT_TRUE(fs::is_symlink(dir / "kept/diff_baseline.json"));
    EXPECT_EQ(read_file(dir / "baselines/latest.json"), EXAMPLE_TEXT);
    EXPECT_EQ(to_json_text(load_diff_baseline()), EXAMPLE_TEXT);
}

// Saved sweeps hold what only root may read (failed logins, firewall rules, the journal).
TEST_F(SavedReports, NewFileIsOwnerOnlyAndAnExistingOneKeepsItsMode) {
    // umask 0, so the 0600 seen afterwards comes from the save code and not from the process mask.
    // The mask is restored right after.
    const mode_t umask_now = ::umask(0);
    save_report(example());
    save_diff_baseline(example());
    ::umask(umask_now);
    for (const char* name : {"reports/system_report.json", "reports/diff_baseline.json"})
        EXPECT_EQ(fs::status(dir / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
    // A group-read bit added by hand must survive the next save of an existing file.
    fs::permissions(dir / "reports/system_report.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    save_report(example());
    EXPECT_EQ(fs::status(dir / "reports/system_report.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SavedReports, SaveFailuresAreReported) {
    // A directory at the target makes the write fail. The message starts with the path and goes on
    // with the system's reason.
    fs::create_directories(dir / "reports/system_report.json");
    EXPECT_THAT([] { save_report(example()); },
                ::testing::ThrowsMessage<FileError>(::testing::StartsWith("cannot write reports/system_report.json: ")));
    // The only entry left is the blocking directory itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "reports"), fs::directory_iterator()), 1)
        << "the temporary file must be removed";

    testing::TempDir other;
    testing::ScopedWorkingDirectory in_other(other.path());
    // A plain file where the reports folder belongs gives a folder error carrying the system's
    // reason.
    other.write("reports", "a file where the folder belongs");
    EXPECT_THAT([] { save_report(example()); },
                ::testing::ThrowsMessage<FileError>("cannot use the folder reports: Not a directory"));
}

TEST_F(SavedReports, NoBaselineIsNull) {
    // A missing folder, a missing file and a dangling link each load as null.
    EXPECT_TRUE(load_diff_baseline().is_null());
    EXPECT_FALSE(fs::exists(dir / "reports")) << "loading creates nothing";
    fs::create_directory(dir / "reports");
    EXPECT_TRUE(load_diff_baseline().is_null());
    fs::create_symlink(dir / "missing.json", dir / "reports/diff_baseline.json");
    EXPECT_TRUE(load_diff_baseline().is_null()) << "a dangling link counts as nothing";
}

TEST_F(SavedReports, BaselineRoundTrips) {
    json report = example();
    // A fractional number survives the text round trip unchanged.
    report["results"]["load"] = 0.52;
    save_diff_baseline(report);
    EXPECT_EQ(to_json_text(load_diff_baseline()), to_json_text(report));
}

struct BaselineCase {
    const char* what;
    const char* content;
    const char* expected;  // the loaded value as JSON text, or nullptr for a failure
};

// Failure output and test names use the case's label.
void PrintTo(const BaselineCase& c, std::ostream* os) { *os << c.what; }

class BaselineFile : public SavedReports, public ::testing::WithParamInterface<BaselineCase> {};

TEST_P(BaselineFile, LoadsOrFails) {
    dir.write("reports/diff_baseline.json", GetParam().content);
    if (GetParam().expected == nullptr) {
        // The failure names the file, whatever is wrong with it.
        EXPECT_THAT([] { load_diff_baseline(); },
                    ::testing::ThrowsMessage<FileError>(::testing::StartsWith("reports/diff_baseline.json: ")));
    } else {
        EXPECT_EQ(to_json_text(load_diff_baseline()), GetParam().expected);
    }
}

// Anything that is not exactly one complete JSON value fails: empty text, white space only,
// cut-short or trailing text, two values, or bytes that are not UTF-8. NaN and the infinities are
// accepted and written back the same way.
INSTANTIATE_TEST_SUITE_P(Contents, BaselineFile, ::testing::Values(
    BaselineCase{"empty", "", nullptr},
    BaselineCase{"only white space", " \n", nullptr},
    BaselineCase{"cut short", "{\n  \"question\": nu", nullptr},
    BaselineCase{"trailing garbage", "{} x", nullptr},
    BaselineCase{"two values", "{}{}", nullptr},
    BaselineCase{"not UTF-8", "\"\xff\"", nullptr},
    BaselineCase{"null", "null", "null"},
    BaselineCase{"empty list", "[]", "[]"},
    BaselineCase{"a number", " 3 \n", "3"},
    BaselineCase{"non-finite numbers", "[NaN, Infinity, -Infinity]", "[\n  NaN,\n  Infinity,\n  -Infinity\n]"}),
    ::sagrin::testing::NameFromWhat{});

TEST_F(SavedReports, DirectoryInPlaceOfTheBaselineFails) {
    fs::create_directories(dir / "reports/diff_baseline.json");
    // A directory at the baseline's name throws instead of counting as no baseline.
    EXPECT_THROW(load_diff_baseline(), std::runtime_error);
}

TEST_F(SavedReports, UnreadableBaselineFails) {
    dir.write("reports/diff_baseline.json", "{}");
    // The permissions let other accounts pass through both folders but give no access to the file.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(dir / "reports", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "reports/diff_baseline.json", fs::perms::none);
    // Root's baseline, for nobody, is another account's; that of an ordinary account running the
    // tests is its own, which gives the kernel's reason.
    const std::string why = ::geteuid() == 0 ? "it is owned by uid 0; run sagrin from another folder" : "Permission denied";
    // As the expected text shows, a failing load under the other account comes back as "failed: "
    // followed by the message.
    EXPECT_EQ(unprivileged::run([] { return load_diff_baseline().dump(); }), "failed: reports/diff_baseline.json: " + why);
}

TEST_F(SavedReports, BaselineThatIsNotARegularFileFailsWithoutBlocking) {
    fs::create_directory(dir / "reports");
    // A FIFO with no writer would block a reader. The load must reject it by type instead.
    ASSERT_EQ(::mkfifo("reports/diff_baseline.json", 0600), 0);
    testing::Deadline deadline;
    try {
        load_diff_baseline();
        ADD_FAILURE() << "a FIFO was read as a baseline";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "reports/diff_baseline.json is not a regular file");
    }
}

TEST_F(SavedReports, SomeoneElsesLinkAtTheReportsFolderIsRefused) {
    fs::create_directory(dir / "elsewhere");
    dir.write("elsewhere/diff_baseline.json", "{}");
    if (!unprivileged::make_link_owned_by(dir / "elsewhere", dir / "reports", unprivileged::STRANGER))
        GTEST_SKIP() << "needs root to give a link away";
    // Each of the three operations refuses the linked folder with the same message, before
    // touching anything in it.
    const std::string refusal = "refusing to use the folder reports: it is a symbolic link owned by uid 54321";
    for (const std::function<void()>& use : std::vector<std::function<void()>>{
             [] { save_report(example()); }, [] { save_diff_baseline(example()); }, [] { load_diff_baseline(); }}) {
        try {
            use();
            ADD_FAILURE() << "the link was followed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), refusal);
        }
    }
    // elsewhere still holds only its own baseline, unchanged.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "elsewhere"), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(dir / "elsewhere/diff_baseline.json"), "{}");
}

// What another account planted at the baseline's name, or made it possible for anyone to write,
// must not decide what --diff compares or hands the model: it counts as no baseline, and the log
// says why. `plant` makes the case in the working folder, or says it cannot (not root).
struct UntrustedBaselineCase {
    const char* what;
    bool (*plant)(const testing::TempDir& dir);
    const char* reason;
};

void PrintTo(const UntrustedBaselineCase& c, std::ostream* os) { *os << c.what; }

// A marker text, so a test would notice if a planted file were ever returned.
const char* const MARKED = "{\"marker\": \"root only\"}";

// Succeeds only as root, handing the file to the stranger account with group 0. Otherwise the case
// is skipped.
bool give_away(const fs::path& path) { return ::geteuid() == 0 && ::chown(path.c_str(), unprivileged::STRANGER, 0) == 0; }

class UntrustedBaseline : public SavedReports, public ::testing::WithParamInterface<UntrustedBaselineCase> {};

TEST_P(UntrustedBaseline, CountsAsNoneAndIsLogged) {
    if (!GetParam().plant(dir)) GTEST_SKIP() << "needs root to give a file or link away";
    testing::LogCapture log;
    // A planted baseline loads as null and logs exactly one warning that names the reason.
    EXPECT_TRUE(load_diff_baseline().is_null());
    EXPECT_THAT(log.lines(), ::testing::ElementsAre(std::string("WARNING [diff] baseline not read: ") + GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(Planted, UntrustedBaseline, ::testing::Values(
    UntrustedBaselineCase{"others file",
        [](const testing::TempDir& dir) {
            return give_away(dir.write("reports/diff_baseline.json", MARKED));
        },
        "reports/diff_baseline.json is owned by uid 54321"},
    UntrustedBaselineCase{"writable by others",
        [](const testing::TempDir& dir) {
            // Mode 0666 makes the file writable by others, and no root is needed for it.
            return ::chmod(dir.write("reports/diff_baseline.json", MARKED).c_str(), 0666) == 0;
        },
        "reports/diff_baseline.json is writable by others"},
    UntrustedBaselineCase{"others link to a root file",
        [](const testing::TempDir& dir) {
            const fs::path secret = dir.write("secret.json", MARKED);
            fs::create_directory(dir / "reports");
            // The target is readable only by its owner, and the link to it belongs to the stranger
            // account.
            return ::chmod(secret.c_str(), 0600) == 0 &&
                   unprivileged::make_link_owned_by(secret, dir / "reports/diff_baseline.json", unprivileged::STRANGER);
        },
        "reports/diff_baseline.json is a symbolic link owned by uid 54321"},
    UntrustedBaselineCase{"own link to others file",
        [](const testing::TempDir& dir) {
            fs::create_directory(dir / "reports");
            // The link is the running user's own, but the file it points to is given away.
            fs::create_symlink("../elsewhere.json", dir / "reports/diff_baseline.json");
            return give_away(dir.write("elsewhere.json", MARKED));
        },
        "reports/diff_baseline.json is owned by uid 54321"}),
    ::sagrin::testing::NameFromWhat{});

// Another account's link on the way of the baseline's own link would stop the save as well, so
// --diff stops at the load, before its sweep, and reads nothing.
TEST_F(SavedReports, OthersLinkOnTheBaselinesWayStopsTheLoad) {
    fs::create_directory(dir / "reports");
    fs::create_directory(dir / "kept");
    dir.write("kept/diff_baseline.json", MARKED);
    // The baseline's own link passes through planted, a link owned by another account. The load
    // throws the same message a save would give, and logs nothing, because this is an error rather
    // than a missing baseline.
    fs::create_symlink("../planted/diff_baseline.json", dir / "reports/diff_baseline.json");
    if (!unprivileged::make_link_owned_by(dir / "kept", dir / "planted", unprivileged::STRANGER))
        GTEST_SKIP() << "needs root to give a link away";
    testing::LogCapture log;
    try {
        load_diff_baseline();
        ADD_FAILURE() << "the baseline was loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot write reports/diff_baseline.json: refusing to use the folder ../planted: it is a symbolic link "
                  "owned by uid 54321");
    }
    EXPECT_THAT(log.lines(), ::testing::IsEmpty());
}

TEST_F(SavedReports, KeptModeHoldsNoSetIdStickyOrOthersWriteBit) {
    dir.write("reports/system_report.json", "{}");
    // Sets every set-id, sticky and permission bit. After the save, 06777 minus set-id, sticky and
    // others-write leaves 0775.
    ASSERT_EQ(::chmod("reports/system_report.json", 06777), 0);
    save_report(example());
    struct stat info {};
    ASSERT_EQ(::stat("reports/system_report.json", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0775u);
}

TEST_F(SavedReports, FailedSaveKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
    save_diff_baseline(example());
    json longer = example();
    longer["results"]["disk"] = std::string(5000, 'x');
    // The 5000-character value does not fit the child's limit, so the save fails with the system's
    // File too large reason.
    EXPECT_EQ(limited_child::run(1000, [&] { return save_diff_baseline(longer); }),
              "failed: cannot write reports/diff_baseline.json: File too large");
    // The earlier baseline stays intact and no temporary file remains.
    EXPECT_EQ(read_file(dir / "reports/diff_baseline.json"), EXAMPLE_TEXT);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "reports"), fs::directory_iterator()), 1);
}

// A host with many units or firewall rules saves a baseline above the 16 MiB allowed to
// files from outside; the next --diff must still read it.
TEST_F(SavedReports, BaselineAbove16MiBIsReadBack) {
    json report = example();
    // 1000 bytes over the limit for outside text files proves that baselines are read under the
    // larger MAX_BASELINE_BYTES.
    report["results"]["services"] = std::string(MAX_TEXT_FILE_BYTES + 1000, 's');
    save_diff_baseline(report);
    ASSERT_GT(fs::file_size(dir / "reports/diff_baseline.json"), MAX_TEXT_FILE_BYTES);
    EXPECT_EQ(load_diff_baseline()["results"]["services"].get_ref<const std::string&>().size(), MAX_TEXT_FILE_BYTES + 1000);
    // The baseline limit must be at least 256 MiB.
    EXPECT_GE(MAX_BASELINE_BYTES, std::size_t{256} << 20);
}

TEST_F(SavedReports, BaselineTooLargeToReadBackIsNotSaved) {
    save_diff_baseline(example());
    json longer = example();
    longer["results"]["disk"] = std::string(200, 'x');
    // With a 200-byte limit the text is too big to be read back. The save is refused before
    // writing, and the earlier file stays.
    EXPECT_THAT([&] { detail::save_report_within(longer, DIFF_BASELINE_FILE, 200); },
                ::testing::ThrowsMessage<FileError>(
                    "cannot write reports/diff_baseline.json: the sweep is larger than 200 bytes, more than --diff "
                    "reads back; any earlier baseline is kept"));
    EXPECT_EQ(read_file(dir / "reports/diff_baseline.json"), EXAMPLE_TEXT);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "reports"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace sagrin::orchestrator
