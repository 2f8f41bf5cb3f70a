// A second name in the working folder, of a link or of a file of the running user's, as anyone who
// may write that folder can make one of root's where the kernel lets accounts link others' files.

#include "e2e/sandbox.hpp"
#include "support/case_names.hpp"
#include "support/fake_responses_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* TOKEN = "sk-held-elsewhere-0123456789";

struct SecondNameCase {
    const char* what;
    const char* at;    // where the second name stands, under the working folder
    bool of_link;      // a second name of a link to the secret (otherwise of the secret itself)
    bool secret_is_folder;
    std::vector<std::string> args;
    int status;
    std::string said;  // in standard error or the log
    friend void PrintTo(const SecondNameCase& c, std::ostream* out) { *out << c.what; }
};

class SecondName : public ::testing::TestWithParam<SecondNameCase> {};

// The secret (a folder or a file holding a token) stays as it was and reaches no model request,
// and the second name leads the run nowhere.
TEST_P(SecondName, LeadsNowhereAndIsReadNowhere) {
    const SecondNameCase& c = GetParam();
    FakeResponsesServer model({FakeReply::text("body")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    box.set("OPENAI_API_KEY", std::nullopt);
    fs::create_directory(box / "kept");
    const fs::path secret = box / (c.secret_is_folder ? "kept/folder" : "kept/secret");
    const std::string content = std::string("{\"OPENAI_API_KEY\": \"") + TOKEN + "\"}\nOPENAI_API_KEY=" + TOKEN + "\n";
    if (c.secret_is_folder) {
        fs::create_directory(secret);
    } else {
        std::ofstream(secret) << content;
    }
    fs::path original = secret;
    if (c.of_link) {
        original = box / "kept/link";
        fs::create_symlink(secret, original);
    }
    const fs::path second = box / c.at;
    fs::create_directories(second.parent_path());
    ASSERT_EQ(::linkat(AT_FDCWD, original.c_str(), AT_FDCWD, second.c_str(), 0), 0);
    // The key comes from nowhere but the secret, so a request made shows it was read.
    if (std::string(c.at) != ".env") box.set("OPENAI_API_KEY", "sk-e2e-test-key");

    ProgramRun run = box.run(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    std::string log;
    for (const std::string& line : box.log()) log += line + "\n";
    EXPECT_THAT(run.err + log, HasSubstr(c.said)) << run.err;
    if (c.secret_is_folder) {
        EXPECT_TRUE(fs::is_empty(secret));
    } else {
        EXPECT_EQ(read_file(secret), content);
    }
    for (const auto& request : model.requests()) {
        EXPECT_THAT(request.body, Not(HasSubstr(TOKEN)));
        EXPECT_THAT(request.header("Authorization"), Not(HasSubstr(TOKEN)));
    }
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(TOKEN)));
}

INSTANTIATE_TEST_SUITE_P(
    , SecondName,
    ::testing::Values(
        SecondNameCase{"link_at_logs", "logs", true, true, {"--check"}, 1,
                       "start-up failed: refusing to open the log folder logs: it is a symbolic link"},
        SecondNameCase{"link_at_the_log", "logs/sagrin.log", true, false, {"--check"}, 1,
                       "start-up failed: refusing to open the log file logs/sagrin.log: it is a symbolic link"},
        SecondNameCase{"link_at_the_report", "reports/sagrin_report.md", true, false, {"--report"}, 0,
                       "INFO [report] saved to reports/sagrin_report.md"},
        SecondNameCase{"link_at_the_baseline", "reports/diff_baseline.json", true, false, {"--diff"}, 0,
                       "WARNING [diff] baseline not read: reports/diff_baseline.json is a symbolic link with more "
                       "than one name"},
        SecondNameCase{"file_at_the_baseline", "reports/diff_baseline.json", false, false, {"--diff"}, 0,
                       "WARNING [diff] baseline not read: reports/diff_baseline.json has more than one name"},
        SecondNameCase{"link_at_dotenv", ".env", true, false, {"--ask", "disk space?"}, 1,
                       "sagrin: .env not loaded: .env is a symbolic link with more than one name\n"},
        SecondNameCase{"file_at_dotenv", ".env", false, false, {"--ask", "disk space?"}, 1,
                       "sagrin: .env not loaded: .env has more than one name\n"}),
    NameFromWhat{});

// What a run leaves at the name: the report is a file of its own, the baseline this run's sweep.
TEST(SecondNameAtASavedFile, IsReplacedAndTheOtherNameLeftAlone) {
    FakeResponsesServer model({FakeReply::text("body")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    fs::create_directory(box / "kept");
    std::ofstream(box / "kept/secret") << "[]";
    fs::create_symlink(box / "kept/secret", box / "kept/link");
    fs::create_directory(box / "reports");
    for (const char* name : {"reports/sagrin_report.md", "reports/diff_baseline.json"})
        ASSERT_EQ(::linkat(AT_FDCWD, (box / "kept/link").c_str(), AT_FDCWD, (box / name).c_str(), 0), 0);
    EXPECT_EQ(box.run({"--report"}).status, 0);
    EXPECT_EQ(box.run({"--diff"}).status, 0);
    for (const char* name : {"reports/sagrin_report.md", "reports/diff_baseline.json"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box / name))) << name;
        EXPECT_EQ(fs::hard_link_count(box / name), 1u) << name;
    }
    EXPECT_THAT(box.read("reports/diff_baseline.json"), HasSubstr("\"collectors_run\""));
    EXPECT_EQ(box.read("kept/secret"), "[]");
    EXPECT_EQ(model.request_count(), 1u) << "the first --diff asks nothing";
}

}  // namespace
}  // namespace sagrin::testing
