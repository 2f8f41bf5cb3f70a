// Under sudo, whatever account sudo runs sagrin as, the folder the caller stands in chooses nothing
// of that account's: no .env is read there, a run takes one mode, and help comes before any set-up.

#include "e2e/sandbox.hpp"
#include "support/case_names.hpp"
#include "support/fake_responses_server.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr Account NOBODY_ACCOUNT{unprivileged::NOBODY, unprivileged::NOBODY};

// Seen by every command the program starts, when its .env is read.
const std::string MARKER = "SAGRIN_DOTENV_MARKER=from-the-dotenv";

// Writes `content` to the .env of `box`'s working folder, `owner`'s with mode 0600.
void write_dotenv(const Sandbox& box, const std::string& content, Account owner) {
    std::ofstream(box / ".env") << content;
    if (::chown((box / ".env").c_str(), owner.uid, owner.gid) != 0 || ::chmod((box / ".env").c_str(), 0600) != 0)
        throw std::runtime_error("cannot give .env away");
}

std::vector<std::string> authorizations(const FakeResponsesServer& model) {
    std::vector<std::string> found;
    for (const RecordedRequest& request : model.requests()) found.push_back(request.header("Authorization"));
    return found;
}

class SudoRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as sudo does and to play its user";
    }
};

template <class Case>
class SudoRunTable : public SudoRun, public ::testing::WithParamInterface<Case> {};

// Root's own .env in root's own working folder, a run as root: under sudo by nobody it is not read,
// and said so once with the sudoers way; without sudo it is read as ever.
struct RootsDotenvCase {
    const char* what;
    std::vector<std::string> args;
    bool sudo;  // SUDO_UID names nobody
    friend void PrintTo(const RootsDotenvCase& c, std::ostream* out) { *out << c.what; }
};

using RootsDotenv = SudoRunTable<RootsDotenvCase>;

TEST_P(RootsDotenv, IsReadOnlyWithoutSudo) {
    const RootsDotenvCase& c = GetParam();
    const std::string key = "sk-roots-own-key";
    const std::string notice =
        "not read under sudo; give root the key by keeping OPENAI_API_KEY in sudoers: Defaults:nobody env_keep += "
        "\"OPENAI_API_KEY\"";
    FakeResponsesServer model({FakeReply::text("fine"), FakeReply::text("fine"), FakeReply::text("fine")});
    Sandbox box;
    box.use_model(model.base_url());
    box.set("OPENAI_API_KEY", std::nullopt);
    // df notes the environment it was given, then does what the fake df does.
    TempDir recorder;
    const fs::path seen = recorder / "environment";
    recorder.write_script("df", "#!/bin/sh\nexport -p >> '" + seen.string() + "'\nexec '" + (fake_bin() / "df").string() +
                                    "' \"$@\"\n");
    box.set("PATH", recorder.path().string() + ":" + fake_bin().string());
    ASSERT_EQ(::chmod(box.work().c_str(), 0755), 0);
    // A --diff asks the model only once a baseline stands.
    if (c.args.front() == "--diff") {
        ASSERT_EQ(box.run({"--diff"}).status, 0);
    }
    fs::remove(seen);
    write_dotenv(box, "OPENAI_API_KEY=" + key + "\n" + MARKER + "\n", {0, 0});
    if (c.sudo) box.set("SUDO_UID", std::to_string(unprivileged::NOBODY));

    ProgramRun run = box.run(c.args);
    ASSERT_TRUE(fs::exists(seen)) << "df never ran: " << run.err;
    const std::vector<std::string> noticed = lines_with(lines_of(run.err), ".env");
    if (!c.sudo) {
        EXPECT_THAT(authorizations(model), AllOf(Not(IsEmpty()), Each("Bearer " + key)));
        EXPECT_THAT(read_file(seen), HasSubstr("from-the-dotenv"));
        EXPECT_THAT(noticed, IsEmpty());
        EXPECT_THAT(lines_with(box.log(), ".env"), IsEmpty());
        return;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(authorizations(model), IsEmpty());
    EXPECT_THAT(read_file(seen), Not(HasSubstr("from-the-dotenv")));
    EXPECT_THAT(noticed, ElementsAre("sagrin: .env not loaded: " + notice));
    EXPECT_THAT(run.out, Not(HasSubstr("env_keep")));
    EXPECT_THAT(lines_with(box.log(), ".env"), ElementsAre("WARNING .env not loaded: " + notice));
}

INSTANTIATE_TEST_SUITE_P(Sudo, RootsDotenv, ::testing::Values(
    RootsDotenvCase{"ask", {"--ask", "disk free?"}, true},
    RootsDotenvCase{"report", {"--report"}, true},
    RootsDotenvCase{"diff", {"--diff"}, true},
    RootsDotenvCase{"ask without sudo", {"--ask", "disk free?"}, false},
    RootsDotenvCase{"report without sudo", {"--report"}, false},
    RootsDotenvCase{"diff without sudo", {"--diff"}, false}),
    NameFromWhat{});

// Sudo that runs sagrin as nobody, in nobody's own folder: nobody's own .env is not read for the
// stranger who ran sudo, and nobody is named as the account to give the key.
TEST_F(SudoRun, AnotherAccountsOwnDotenvIsReadOnlyWithoutSudo) {
    const std::string key = "sk-nobodys-own-key";
    FakeResponsesServer model({FakeReply::text("fine"), FakeReply::text("fine")});
    Sandbox box;
    box.use_model(model.base_url());
    box.set("OPENAI_API_KEY", std::nullopt);
    box.without_commands();
    box.hand_to(NOBODY_ACCOUNT);
    write_dotenv(box, "OPENAI_API_KEY=" + key + "\n", NOBODY_ACCOUNT);
    const std::string notice =
        "not read under sudo; give nobody the key by keeping OPENAI_API_KEY in sudoers: Defaults:#54321 env_keep += "
        "\"OPENAI_API_KEY\"";

    ProgramRun run = box.sudo_run_as(NOBODY_ACCOUNT, unprivileged::STRANGER, {"--ask", "disk free?"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_THAT(authorizations(model), IsEmpty());
    EXPECT_THAT(lines_with(lines_of(run.err), ".env"), ElementsAre("sagrin: .env not loaded: " + notice));
    EXPECT_THAT(lines_with(box.log(), ".env"), ElementsAre("WARNING .env not loaded: " + notice));

    run = box.run_as(NOBODY_ACCOUNT, {"--ask", "disk free?"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(authorizations(model), AllOf(Not(IsEmpty()), Each("Bearer " + key)));
    EXPECT_THAT(lines_with(lines_of(run.err), ".env"), IsEmpty());
}

// A grant gives one mode a run whatever account sudo runs sagrin as.
TEST_F(SudoRun, AnotherAccountTakesOneModeARun) {
    Sandbox box;
    box.without_commands();
    box.hand_to(NOBODY_ACCOUNT);

    ProgramRun run = box.sudo_run_as(NOBODY_ACCOUNT, unprivileged::STRANGER, {"--ask", "Q", "--list"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, USAGE + "sagrin: error: under sudo, one mode a run: given --ask, --list\n");
    EXPECT_TRUE(fs::is_empty(box.work()));

    run = box.run_as(NOBODY_ACCOUNT, {"--ask", "Q", "--list"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, StartsWith("Available collectors:\n"));
}

// Under sudo help is printed before anything is set up: nothing is logged, made or written, in a
// folder of root's as in one of a third account's.
struct HelpCase {
    const char* what;
    bool nobodys_folder;            // the working folder and home are nobody's; otherwise root's
    std::vector<std::string> args;  // "<file>" stands for a file in the home
    friend void PrintTo(const HelpCase& c, std::ostream* out) { *out << c.what; }
};

using HelpUnderSudo = SudoRunTable<HelpCase>;

TEST_P(HelpUnderSudo, ComesBeforeAnythingIsSetUp) {
    const HelpCase& c = GetParam();
    Sandbox plain;
    Sandbox box;
    box.without_commands();
    if (c.nobodys_folder) box.hand_to(NOBODY_ACCOUNT);
    box.set("SUDO_UID", std::to_string(unprivileged::STRANGER));
    std::vector<std::string> args = c.args;
    for (std::string& arg : args)
        if (arg == "<file>") arg = (box.home() / "r.md").string();

    const ProgramRun help = plain.run(args);
    ASSERT_EQ(help.status, 0);
    ASSERT_THAT(help.out, StartsWith(USAGE + "\n"));
    ProgramRun run = box.run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, help.out);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_empty(box.work()));
    EXPECT_TRUE(fs::is_empty(box.home()));
}

INSTANTIATE_TEST_SUITE_P(Sudo, HelpUnderSudo, ::testing::Values(
    HelpCase{"every mode", false, {"--ask", "x", "--report", "<file>", "--help"}},
    HelpCase{"another accounts folder", true, {"--help"}}),
    NameFromWhat{});

}  // namespace
}  // namespace sagrin::testing
