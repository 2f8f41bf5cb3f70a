// Under a file-size limit (`ulimit -f`), a write that reaches it fails like a full disk: the
// run reports it and goes on or ends as after any failed save, never killed mid-write.

#include "e2e/sandbox.hpp"
#include "support/case_names.hpp"
#include "support/fake_responses_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

namespace sagrin::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr unsigned long LIMIT = 1200;

struct LimitCase {
    std::string what;
    std::vector<std::string> args;
    std::string failed_save;  // the file the failure message names
};
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.what; }

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, FailsTheWriteNotTheRun) {
    const LimitCase& c = GetParam();
    // A reply longer than the limit, so the Markdown report cannot be written whole either.
    FakeResponsesServer model({FakeReply::text(std::string(LIMIT, 'x'))});
    Sandbox box;
    box.use_model(model.base_url());
    // Whole lines up to 30 bytes below the limit: the next log line crosses it part-way.
    std::filesystem::create_directories(box / "logs");
    const std::string earlier = "2024-01-01 00:00:00,000 INFO sagrin: an earlier line\n";
    std::string filler;
    while (filler.size() + 2 * earlier.size() < LIMIT - 30) filler += earlier;
    filler += std::string(LIMIT - 30 - filler.size() - 1, '.') + "\n";
    std::ofstream(box / "logs/sagrin.log") << filler;

    ProgramOptions options = box.options();
    options.max_file_bytes = LIMIT;
    ProgramRun run = run_program(box.argv(c.args), options);

    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out + run.err, HasSubstr(c.failed_save + ": File too large"));
    EXPECT_THAT(run.err, HasSubstr("sagrin: log line dropped (cannot write to the log file: File too large)"));
    const std::string log = box.read("logs/sagrin.log");
    EXPECT_THAT(log, EndsWith("\n"));
    EXPECT_EQ(log.substr(0, filler.size()), filler);
    std::vector<std::string> left;
    std::error_code no_folder;
    for (const auto& entry : std::filesystem::directory_iterator(box / "reports", no_folder))
        if (entry.path().extension() == ".tmp") left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    E2e, FileSizeLimit,
    ::testing::Values(LimitCase{"ask", {"--ask", "how much disk space?"}, "reports/system_report.json"},
                      LimitCase{"diff", {"--diff"}, "reports/diff_baseline.json"},
                      LimitCase{"report", {"--report", "reports/out.md"}, "reports/out.md"}),
    NameFromWhat());

}  // namespace
}  // namespace sagrin::testing
