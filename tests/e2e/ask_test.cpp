// --ask: one question down the whole road, against a fake model service.

#include "e2e/sandbox.hpp"
#include "support/account_files.hpp"
#include "support/case_names.hpp"
#include "support/fake_responses_server.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace sagrin::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;


TEST(Ask, AnsweredQuestionSendsTheSavedEnvelopeAndPrintsTheAnswer) {
    FakeResponsesServer model({FakeReply::text("The root filesystem is 17% used.")});
    Sandbox box;
    box.use_model(model.base_url());
    ProgramRun run = box.run({"--ask", "  how much disk space is free?\n"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "The root filesystem is 17% used.\n");
    std::vector<std::string> err = lines_of(run.err);
    ASSERT_EQ(err.size(), 3u) << run.err;
    EXPECT_EQ(err[0], banner_line());
    EXPECT_EQ(err[1], "collecting system data...");
    EXPECT_THAT(err[2], MatchesRegex("collected: disk \\([0-9]+\\.[0-9]s\\)"));
    EXPECT_THAT(lines_with(box.log(), "[ask]"),
                ElementsAre("INFO [ask] question received: 'how much disk space is free?'", "INFO [ask] answered"));

    // One request: keywords routed the question, so no classification was asked for.
    ASSERT_EQ(model.request_count(), 1u);
    json body = model.requests()[0].json();
    const std::string saved = box.read("reports/system_report.json");
    ASSERT_EQ(body["input"].size(), 1u) << "--ask sends no history";
    EXPECT_EQ(body["input"][0]["role"], "user");
    EXPECT_EQ(body["input"][0]["content"].get<std::string>(),
              "Question: how much disk space is free?\n\nSystem report (JSON):\n" + saved);
    json envelope = json::parse(saved);
    EXPECT_EQ(envelope["question"], "how much disk space is free?");
    EXPECT_EQ(envelope["collectors_run"], json::array({"disk"}));
    EXPECT_EQ(envelope["out_of_scope"], false);
}

// The service's own words reach the terminal in the failure text; they must not be able to
// retitle the window or clear the screen.
TEST(Ask, FailureTextFromTheServiceIsShownWithoutControlCharacters) {
    const std::string body =
        R"({"error": {"message": "bad key \u001b]0;owned\u0007 \u001b[2J done", "code": "server_error"}})";
    FakeResponsesServer model({FakeReply::raw(500, body), FakeReply::raw(500, body)});
    Sandbox box;
    box.use_model(model.base_url());
    ProgramRun run = box.run({"--ask", "disk usage?"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, StartsWith("(LLM call failed"));
    EXPECT_THAT(run.out, HasSubstr("bad key ]0;owned [2J done"));
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\a'), std::string::npos) << run.out;
}

TEST(Ask, AnswerWithSectionTitlesIsBoxed) {
    FakeResponsesServer model({FakeReply::text("**Disk:**\n- / is 17% used")});
    Sandbox box;
    box.use_model(model.base_url());
    ProgramRun run = box.run({"--ask", "disk usage?"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("┌─ Disk ─"));
    EXPECT_THAT(run.out, HasSubstr("│ • / is 17% used"));
}

TEST(Ask, OutOfScopeQuestionIsRefusedSavedAndEndsWith2) {
    FakeResponsesServer model({FakeReply::text("{\"collectors\": [], \"out_of_scope\": true}")});
    Sandbox box;
    box.use_model(model.base_url());
    ProgramRun run = box.run({"--ask", "what is the capital of France?"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, OUT_OF_SCOPE_REFUSAL + "\n");
    EXPECT_EQ(run.err, banner_line() + "\ncollecting system data...\nout of scope - no collectors run\n");
    EXPECT_EQ(model.request_count(), 1u) << "classification only, no answer request";
    json envelope = json::parse(box.read("reports/system_report.json"));
    EXPECT_EQ(envelope["out_of_scope"], true);
    EXPECT_EQ(envelope["collectors_run"], json::array());
    EXPECT_THAT(lines_with(box.log(), "[ask]"),
                ElementsAre("INFO [ask] question received: 'what is the capital of France?'"));
}

TEST(Ask, FailedModelRequestIsAnErrorWithStatus1) {
    struct Case {
        std::string name;
        std::vector<FakeReply> replies;
        bool with_key;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"no key", {}, false, 0},
        {"rejected key", {FakeReply::invalid_key()}, true, 1},
        {"server error, retried once", {FakeReply::server_error(), FakeReply::server_error()}, true, 2},
        {"plain-text 401 from a proxy", {FakeReply::raw(401, "Unauthorized")}, true, 1},
        {"reply nested 100,000 deep",
         {FakeReply::text_with_member("lost", "usage", nested_arrays(100000)),
          FakeReply::text_with_member("lost", "usage", nested_arrays(100000))},
         true, 2},
    };
    for (const Case& c : cases) {
        FakeResponsesServer model(c.replies);
        Sandbox box;
        box.use_model(model.base_url());
        if (!c.with_key) box.set("OPENAI_API_KEY", std::nullopt);
        box.without_commands();
        ProgramRun run = box.run({"--ask", "how much disk space?"});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_THAT(run.out, StartsWith("(LLM call failed")) << c.name;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << c.name << ": " << run.out;
        EXPECT_THAT(lines_of(run.err), Contains(StartsWith("collected: disk ("))) << c.name;
        EXPECT_THAT(lines_with(box.log(), "[ask]"),
                    ElementsAre("INFO [ask] question received: 'how much disk space?'", "WARNING [ask] LLM call failed"))
            << c.name;
        EXPECT_EQ(model.request_count(), c.requests) << c.name;
        // The envelope was saved before the model was asked.
        EXPECT_TRUE(std::filesystem::exists(box / "reports/system_report.json")) << c.name;
    }
}

// An answer that merely looks like a failure is shown as one, unrendered, but the question
// was answered.
TEST(Ask, AnswerBeginningWithMissingIsShownAsAnErrorWithStatus0) {
    FakeResponsesServer model({FakeReply::text("(missing data) **nothing** to say")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    ProgramRun run = box.run({"--ask", "disk space?"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "(missing data) **nothing** to say\n");
    EXPECT_THAT(lines_with(box.log(), "[ask]"),
                ElementsAre("INFO [ask] question received: 'disk space?'", "WARNING [ask] LLM call failed"));
}

TEST(Ask, EmptyQuestionIsRefusedBeforeAnythingRuns) {
    for (const std::string question : {"", "   ", " \t\u3000\n"}) {
        Sandbox box;
        ProgramRun run = box.run({"--ask=" + question});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "Empty question - nothing to ask.\n");
        EXPECT_EQ(run.err, banner_line() + "\n");
        EXPECT_THAT(lines_with(box.log(), "[ask]"),
                    ElementsAre("INFO [ask] question received: ''", "INFO [ask] empty question, rejected"));
        EXPECT_FALSE(std::filesystem::exists(box / "reports"));
    }
}

TEST(Ask, LongQuestionIsCutWithAStatusLine) {
    FakeResponsesServer model({FakeReply::text("ok"), FakeReply::text("ok")});
    Sandbox box;
    box.use_model(model.base_url());
    box.set("SAGRIN_MAX_QUESTION_LENGTH", "11");
    // Eleven code points exactly: not cut.
    ProgramRun exact = box.run({"--ask", "disk éspace"});
    EXPECT_EQ(exact.status, 0);
    EXPECT_THAT(exact.err, ::testing::Not(HasSubstr("truncated")));

    ProgramRun run = box.run({"--ask", "disk éspace, it's full?"});
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> err = lines_of(run.err);
    ASSERT_GE(err.size(), 3u);
    EXPECT_EQ(err[1], "question truncated to 11 characters");
    EXPECT_EQ(err[2], "collecting system data...");
    std::vector<std::string> lines = lines_with(box.log(), "[ask]");
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[2], "INFO [ask] question received: \"disk éspace, it's full?\"");
    EXPECT_EQ(lines[3], "INFO [ask] question truncated to 11 chars");
    ASSERT_EQ(model.request_count(), 2u);
    EXPECT_THAT(model.requests()[1].json()["input"][0]["content"].get<std::string>(),
                StartsWith("Question: disk éspace\n\n"));
    EXPECT_EQ(json::parse(box.read("reports/system_report.json"))["question"], "disk éspace");
}

TEST(Ask, CollectionFailureIsReportedWithoutAnEnvelope) {
    FakeResponsesServer model;
    Sandbox box;
    box.use_model(model.base_url());
    std::ofstream(box / "reports") << "a file where the folder belongs\n";
    ProgramRun run = box.run({"--ask", "disk space?"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, StartsWith("(couldn't collect system data: "));
    EXPECT_EQ(run.out.substr(run.out.size() - 2), ")\n");
    EXPECT_EQ(model.request_count(), 0u);
    std::vector<std::string> lines = lines_with(box.log(), "[ask]");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], StartsWith("ERROR [ask] collection failed: "));
}

// The key may come from a .env file in the working folder; a key already set wins.
TEST(Ask, KeyComesFromDotEnvUnlessAlreadySet) {
    struct Case {
        std::optional<std::string> environment_key;
        std::string sent;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, "Bearer sk-from-dotenv"}, {"sk-from-env", "Bearer sk-from-env"}}) {
        FakeResponsesServer model({FakeReply::text("fine")});
        Sandbox box;
        box.use_model(model.base_url());
        box.set("OPENAI_API_KEY", c.environment_key);
        std::ofstream(box / ".env") << "OPENAI_API_KEY=sk-from-dotenv\n";
        ProgramRun run = box.run({"--ask", "disk space?"});
        EXPECT_EQ(run.status, 0) << run.out;
        ASSERT_EQ(model.request_count(), 1u);
        EXPECT_EQ(model.requests()[0].header("Authorization"), c.sent);
    }
}

// A .env file sets variables for sagrin and every command it runs, so only a file root or the
// running user owns, reached through no one else's link, that no one else may write, and that
// stands in a folder root or the running user controls is read: run as root in a folder another
// account owns, nothing there is loaded, not even root's own file moved there, and not for the
// user who ran sudo either (whom a sudoers rule may grant one command, not root's environment).
// A refusal is said once on standard error as well as in the log. Under sudo no .env is read at
// all: the notice names the one standing there and says how to keep the key through sudoers instead.
//
// Who asks: for most cases any account gets the same; group write counts for root never, and
// for an ordinary account only when the group is its own, shown here by alice, an account of the
// test's own whose group is hers alone.
enum class Asker { Any, Root, Alice };

struct DotenvCase {
    const char* what;
    bool strangers_folder;  // the working folder is another account's
    bool strangers_file;    // .env (the file, or a link to `settings`) is that account's
    bool link;              // .env is a link to a file `settings`
    bool sudo;              // SUDO_UID names that account
    mode_t mode;
    mode_t folder_mode;
    std::string refusal;  // empty when the file is loaded; <work> stands for the working folder
    Asker asker = Asker::Any;  // the working folder and .env are the asker's
    friend void PrintTo(const DotenvCase& c, std::ostream* out) { *out << c.what; }
};

constexpr Account DOTENV_ALICE{42001, 42001};

// A run by alice in `box`, seeing `accounts`, from the install every account may run.
ProgramRun run_as_alice(const Sandbox& box, const account_files::AccountFiles& accounts,
                        const std::vector<std::string>& args) {
    ProgramOptions options = box.options();
    options.before_exec = [&accounts, groups = std::vector<gid_t>{DOTENV_ALICE.gid}] {
        return accounts.enter() && account_files::become(DOTENV_ALICE.uid, DOTENV_ALICE.gid, groups);
    };
    std::vector<std::string> argv = box.argv(args);
    argv.front() = program_for_every_account().string();
    return run_program(argv, options);
}

std::size_t occurrences(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
    return count;
}

const std::string NOT_READ_UNDER_SUDO =
    "not read under sudo; give root the key by keeping OPENAI_API_KEY in sudoers: Defaults:#54321 env_keep += "
    "\"OPENAI_API_KEY\"";

class AskDotenv : public ::testing::TestWithParam<DotenvCase> {};

TEST_P(AskDotenv, IsLoadedOnlyFromATrustedOwnerAndFolder) {
    const DotenvCase& c = GetParam();
    if (c.asker == Asker::Root && ::geteuid() != 0) GTEST_SKIP() << "needs root to load root's own .env";
    // Made before the model server starts its threads: the check forks a child that looks accounts up.
    std::optional<account_files::AccountFiles> accounts;
    if (c.asker == Asker::Alice) {
        accounts.emplace(std::vector<account_files::User>{{"alice", DOTENV_ALICE.uid, DOTENV_ALICE.gid}},
                         std::vector<account_files::Group>{{"alice", DOTENV_ALICE.gid, {}}});
        if (const std::string why = accounts->unavailable(); !why.empty()) GTEST_SKIP() << why;
        program_for_every_account();
    }
    FakeResponsesServer model({FakeReply::text("fine")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    box.set("OPENAI_API_KEY", std::nullopt);
    const std::filesystem::path file = box / (c.link ? "settings" : ".env");
    std::ofstream(file) << "OPENAI_API_KEY=sk-from-dotenv\n";
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(box.work().c_str(), c.folder_mode), 0);
    const uid_t stranger = unprivileged::STRANGER;
    if ((c.strangers_folder || c.strangers_file) && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    if (c.strangers_folder) {
        ASSERT_EQ(::chown(box.work().c_str(), stranger, stranger), 0);
    }
    if (c.link) {
        if (c.strangers_file) {
            ASSERT_TRUE(unprivileged::make_link_owned_by("settings", box / ".env", stranger));
        } else {
            std::filesystem::create_symlink("settings", box / ".env");
        }
    } else if (c.strangers_file) {
        ASSERT_EQ(::chown(file.c_str(), stranger, stranger), 0);
    }
    if (c.sudo) box.set("SUDO_UID", std::to_string(stranger));
    if (accounts) {
        box.hand_to(DOTENV_ALICE);
        for (const std::filesystem::path& entry : {file, box / ".env"})
            ASSERT_EQ(::lchown(entry.c_str(), DOTENV_ALICE.uid, DOTENV_ALICE.gid), 0) << entry;
    }
    const std::vector<std::string> args{"--ask", "disk space?"};
    ProgramRun run = accounts ? run_as_alice(box, *accounts, args) : box.run(args);
    if (c.refusal.empty()) {
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(model.request_count(), 1u);
        EXPECT_EQ(model.requests()[0].header("Authorization"), "Bearer sk-from-dotenv");
        EXPECT_THAT(box.log(), Not(Contains(HasSubstr(".env not loaded"))));
        EXPECT_THAT(run.err, Not(HasSubstr(".env")));
    } else {
        std::string refusal = c.refusal;
        for (auto at = refusal.find("<work>"); at != std::string::npos; at = refusal.find("<work>"))
            refusal.replace(at, 6, box.work().string());
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.out, HasSubstr("no OpenAI API key found"));
        // Under sudo the user's .env is never root's: the way is sudoers, said once, in the notice.
        EXPECT_EQ(occurrences(run.out + run.err, "env_keep"), c.sudo ? 1u : 0u) << run.out << run.err;
        EXPECT_EQ(run.out.find(".env.example") == std::string::npos, c.sudo) << run.out;
        EXPECT_EQ(model.request_count(), 0u);
        EXPECT_THAT(box.log(), Contains("WARNING .env not loaded: " + refusal));
        EXPECT_EQ(lines_with(lines_of(run.err), ".env not loaded").size(), 1u) << run.err;
        EXPECT_THAT(run.err, HasSubstr("sagrin: .env not loaded: " + refusal + "\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    , AskDotenv,
    ::testing::Values(
        DotenvCase{"own", false, false, false, false, 0600, 0700, ""},
        DotenvCase{"own_group_readable", false, false, false, false, 0640, 0700, ""},
        DotenvCase{"own_link", false, false, true, false, 0600, 0700, ""},
        // Root's settings are not its group's to write; an ordinary account's umask 002 is.
        DotenvCase{"roots_writable_by_group", false, false, false, false, 0660, 0700,
                   ".env is writable by its group; chmod g-w .env mends it", Asker::Root},
        DotenvCase{"roots_in_folder_its_group_may_write", false, false, false, false, 0600, 0770,
                   ".env is in <work>, a folder its group may write; chmod g-w <work> mends it", Asker::Root},
        DotenvCase{"own_writable_by_group", false, false, false, false, 0660, 0700, "", Asker::Alice},
        DotenvCase{"own_in_folder_its_group_may_write", false, false, false, false, 0600, 0770, "", Asker::Alice},
        DotenvCase{"own_writable_by_others", false, false, false, false, 0666, 0700, ".env is writable by others"},
        DotenvCase{"own_in_folder_others_may_write", false, false, false, false, 0600, 01777,
                   ".env is in <work>, a folder others may write"},
        DotenvCase{"strangers", true, true, false, false, 0644, 0755, ".env is in <work>, a folder owned by uid 54321"},
        // Root's own saved file, moved to .env by the account whose folder it is.
        DotenvCase{"roots_in_strangers_folder", true, false, false, false, 0600, 0755,
                   ".env is in <work>, a folder owned by uid 54321"},
        DotenvCase{"roots_in_sudo_users_folder", true, false, false, true, 0600, 0755, NOT_READ_UNDER_SUDO},
        DotenvCase{"sudo_users", true, true, false, true, 0600, 0755, NOT_READ_UNDER_SUDO},
        DotenvCase{"sudo_users_link", true, true, true, true, 0600, 0755, NOT_READ_UNDER_SUDO},
        // The user's link in a folder of root's: under sudo no .env is read, whoever's it is.
        DotenvCase{"sudo_users_link_in_roots_folder", false, true, true, true, 0600, 0755, NOT_READ_UNDER_SUDO}),
    NameFromWhat{});

// Under sudo without a .env, the key text itself says how root gets a key it lacks; a key root
// has that the service rejected keeps the usual text, with no word of sudoers.
struct SudoKeyCase {
    const char* what;
    std::optional<std::string> key;  // root's OPENAI_API_KEY; the service rejects any key
    std::string out;
    friend void PrintTo(const SudoKeyCase& c, std::ostream* out) { *out << c.what; }
};

class AskKeyUnderSudo : public ::testing::TestWithParam<SudoKeyCase> {};

TEST_P(AskKeyUnderSudo, NamesEnvKeepOnlyForAMissingKey) {
    if (::geteuid() != 0) GTEST_SKIP() << "sudo counts only when the program runs as root";
    const SudoKeyCase& c = GetParam();
    FakeResponsesServer model({FakeReply::invalid_key(), FakeReply::invalid_key(), FakeReply::text("never asked")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    box.set("OPENAI_API_KEY", c.key);
    box.set("SUDO_UID", std::to_string(unprivileged::STRANGER));
    ProgramRun run = box.run({"--ask", "disk space?"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out + "\n");
    EXPECT_EQ(occurrences(run.out + run.err, "env_keep"), c.key ? 0u : 1u) << run.err;
    // Only a key that was set reaches the service.
    EXPECT_EQ(model.request_count() > 0, c.key.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    , AskKeyUnderSudo,
    ::testing::Values(
        SudoKeyCase{"rejected_key", "sk-rejected",
                    "(LLM call failed: no OpenAI API key found. Copy .env.example to .env and set OPENAI_API_KEY.)"},
        SudoKeyCase{"no_key_no_dotenv", std::nullopt,
                    "(LLM call failed: no OpenAI API key found. Under sudo, give root the key by keeping "
                    "OPENAI_API_KEY in sudoers: Defaults:#54321 env_keep += \"OPENAI_API_KEY\".)"}),
    NameFromWhat{});

}  // namespace
}  // namespace sagrin::testing
