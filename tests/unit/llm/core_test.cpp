/*
 * Tests for the guarded call path, detail::call_openai, and its process-wide state. A call returns
 * either the model's text or a parenthesised failure text, and never throws except for
 * Interrupted. Each call is checked against a per-run cap of calls, retried once after a pause,
 * and sent down a separate credentials path when the key is missing or rejected. The state also
 * keeps a running cost estimate and a notice about .env that changes the wording of key failures
 * under sudo. The tests drive this through the fixture's fake server and log capture, and use
 * detail overrides for the cap and the pause length.
 */
#include "llm_fixture.hpp"

#include "common/files.hpp"
#include "common/sudo_identity.hpp"
#include "common/interrupt.hpp"
#include "common/loader.hpp"
#include "llm/api.hpp"
#include "support/case_names.hpp"
#include "support/unprivileged.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>

#include <unistd.h>

namespace sagrin::llm::testing {
namespace {

using sagrin::testing::FakeReply;
using sagrin::testing::FakeResponsesServer;
using sagrin::testing::nested_arrays;
using sagrin::testing::ScopedEnv;
using sagrin::testing::read_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// This is the exact message the fixture's server_error reply produces; its text matches the 500
// case checked in client_test.
const std::string SERVER_ERROR = "model service answered HTTP 500 (server_error): The server had an error while processing your request.";

// This is the text call_openai returns once the cap is reached, with the cap as given (0 and -3
// included).
std::string cap_text(long long cap) {
    return "(LLM call failed: guardrail hit - " + std::to_string(cap) +
           " calls already made this run. Restart sagrin to continue.)";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Put in place of the one-second pause by the tests that show a pause skipped or cut short:
// a bound of a third of it stays far above the work it times, on a busy machine too.
constexpr double LONG_PAUSE = 30;
constexpr double LESS_THAN_A_PAUSE = LONG_PAUSE / 3;

// The marker variable can only have this value if .env was loaded during start-up. The check
// against state().model shows that the settings were read too.
TEST(Initialisation, LoadsDotEnvAfterTheSettingsAndRunsOncePerProcess) {
    ASSERT_NE(std::getenv("SAGRIN_LLM_TEST_MARKER"), nullptr);
    EXPECT_STREQ(std::getenv("SAGRIN_LLM_TEST_MARKER"), "from-dotenv");
    EXPECT_EQ(detail::state().model, "gpt-5.4-nano");

    // Setting calls_made before getting the API again shows that a second lookup does not reset
    // the state, so initialisation ran only once. The value is put back to 0 at the end for later
    // tests.
    detail::state().calls_made = 5;
    const LlmApi* again = sagrin_llm_api();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(detail::state().calls_made, 5);
    // The loader hands out this same instance, so the counters stay process-wide.
    EXPECT_EQ(&load_api<LlmApi>("sagrin_llm", "sagrin_llm_api"), again);
    EXPECT_EQ(detail::state().calls_made, 5);
    detail::state().calls_made = 0;
}

TEST(CredentialsRule, LooksForApiKeyOrCredentialsInAnyLetterCase) {
    struct Case {
        const char* message;
        bool credentials;
    };
    // The check matches "api_key" or "credentials" in any letter case, after Unicode lower-casing.
    // A bare "API key" with a space does not match, and neither does an empty string.
    const Case cases[] = {
        {"missing api_key: OPENAI_API_KEY is not set", true},
        {"The OPENAI_API_KEY variable is empty", true},
        {"Could not find CREDENTIALS for this request", true},
        {"missing API_\xe2\x84\xaa" "EY", true},  // the Kelvin sign lower-cases to k
        {"model service answered HTTP 401 (invalid_api_key): Incorrect API key provided.", true},
        {"Incorrect API key provided", false},
        {"model service answered HTTP 500", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::is_credentials_error(c.message), c.credentials) << c.message;
}

using CallOpenai = LlmTest;

TEST_F(CallOpenai, CapLetsFortyRequestsThroughAndRefusesTheNext) {
    // calls_made counts each attempt, including the one the cap refuses? No: after the 41st call
    // it is still 40 and the server saw only 40 requests. The cap warning is logged once, and no
    // cost lines appear because these replies carry no usage.
    for (int i = 0; i < 40; ++i) server.add(FakeReply::text_without_usage("ok"));
    for (int i = 0; i < 40; ++i) ASSERT_EQ(detail::call_openai("i", "q"), "ok") << i;

    EXPECT_EQ(detail::call_openai("i", "q"), cap_text(40));
    EXPECT_EQ(detail::state().calls_made, 40);
    EXPECT_EQ(server.request_count(), 40u);
    EXPECT_THAT(log_lines(), ElementsAre("WARNING sagrin: LLM call guardrail hit (40 calls this run) - refusing further calls"));
}

TEST_F(CallOpenai, CapOfZeroOrLessRefusesEveryRequest) {
    for (long long cap : {0LL, -3LL}) {
        // The override replaces the cap of 40. Zero and negative caps refuse before anything is
        // counted, so calls_made stays 0.
        detail::set_max_calls_override(cap);
        EXPECT_EQ(detail::call_openai("i", "q"), cap_text(cap));
        EXPECT_EQ(detail::state().calls_made, 0);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CallOpenai, SendsTheModelTheInstructionsAndTheInputUnchanged) {
    server.add(FakeReply::text_without_usage("ok"));
    json messages = json::array({{{"role", "user"}, {"content", "Question: x"}}});
    detail::call_openai("Answer briefly.", messages);
    EXPECT_EQ(server.requests().at(0).json(),
              json({{"model", "gpt-5.4-nano"}, {"instructions", "Answer briefly."}, {"input", messages}}));
}

TEST_F(CallOpenai, RetriesOnceAfterAOneSecondPause) {
    // The failed first attempt still counts toward calls_made, so the cost line reports 2/40. Only
    // the second reply carries usage, so it is the only cost line. The request gap of at least
    // 0.95 s allows for slight timer slack around the one-second pause.
    server.add(FakeReply::server_error());
    server.add(FakeReply::text("second time lucky", 1000, 200));

    EXPECT_EQ(detail::call_openai("i", "q"), "second time lucky");
    EXPECT_EQ(detail::state().calls_made, 2);
    EXPECT_GE(seconds_between_requests(0, 1), 0.95);
    EXPECT_THAT(log_lines(),
                ElementsAre("WARNING sagrin: LLM call attempt 1 failed: " + SERVER_ERROR,
                            "INFO sagrin: LLM call ~$0.00045 (1000 in / 200 out tokens), ~$0.00045 this run so far "
                            "(2/40 calls used)",
                            "INFO sagrin: LLM call succeeded on retry 1"));
}

TEST_F(CallOpenai, BothAttemptsFailingGiveTheExhaustedText) {
    server.add(FakeReply::server_error());
    server.add(FakeReply::without_output_text());

    // The exhausted text quotes only the last attempt's error. The second reply's usage (10 in / 0
    // out) is still logged as a cost line before that attempt fails.
    EXPECT_EQ(detail::call_openai("i", "q"),
              "(LLM call failed after 2 attempt(s): model reply has no output text (status incomplete))");
    EXPECT_GE(seconds_between_requests(0, 1), 0.95);
    EXPECT_EQ(detail::state().calls_made, 2);
    EXPECT_THAT(log_lines(),
                ElementsAre("WARNING sagrin: LLM call attempt 1 failed: " + SERVER_ERROR,
                            "INFO sagrin: LLM call ~$0.00000 (10 in / 0 out tokens), ~$0.00000 this run so far (2/40 "
                            "calls used)",
                            "WARNING sagrin: LLM call attempt 2 failed: model reply has no output text (status incomplete)",
                            "ERROR sagrin: LLM call failed after 2 attempt(s): model reply has no output text (status "
                            "incomplete)"));
}

TEST_F(CallOpenai, AFailedLastAttemptIsNotFollowedByAPause) {
    // A third argument of 0 allows a single attempt, as the "after 1 attempt(s)" text shows. With
    // the pause set to 30 s, finishing in under 10 s proves that no pause follows the last
    // failure.
    detail::set_retry_pause_override(LONG_PAUSE);
    server.add(FakeReply::server_error());
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(detail::call_openai("i", "q", 0), "(LLM call failed after 1 attempt(s): " + SERVER_ERROR + ")");
    EXPECT_LT(seconds_since(started), LESS_THAN_A_PAUSE);
}

TEST_F(CallOpenai, MissingKeyTakesTheCredentialsPathAtOnce) {
    // The call is counted (calls_made 1) even though no request is sent. It returns at once
    // without retrying or pausing, and logs one fixed error line that does not include the
    // underlying message.
    ScopedEnv no_key("OPENAI_API_KEY", std::nullopt);
    detail::set_retry_pause_override(LONG_PAUSE);
    auto started = std::chrono::steady_clock::now();

    EXPECT_EQ(detail::call_openai("i", "q"), KEY_FAILURE_TEXT);
    EXPECT_LT(seconds_since(started), LESS_THAN_A_PAUSE);
    EXPECT_EQ(detail::state().calls_made, 1);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_THAT(log_lines(), ElementsAre("ERROR sagrin: LLM call failed: missing/invalid API key"));
}

TEST_F(CallOpenai, RejectedKeyTakesTheCredentialsPath) {
    // The second queued reply must stay unused: a rejected key ends the call after one request,
    // with no retry.
    server.add(FakeReply::invalid_key());
    server.add(FakeReply::text("never asked"));

    EXPECT_EQ(detail::call_openai("i", "q"), KEY_FAILURE_TEXT);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_THAT(log_lines(), ElementsAre("ERROR sagrin: LLM call failed: missing/invalid API key"));
}

// A proxy or another server may reject the key without the service's error code.
TEST_F(CallOpenai, Any401TakesTheCredentialsPath) {
    const std::string bodies[] = {
        R"({"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error", "code": null}})",
        "<html><body>401 Authorization Required</body></html>",
    };
    for (const std::string& body : bodies) {
        // Each body gets its own server, and the log is compared only from this iteration's
        // starting point. The two calls together leave calls_made at 2, one per body with no
        // retries.
        FakeResponsesServer own({FakeReply::raw(401, body), FakeReply::text("never asked")});
        ScopedEnv url("OPENAI_BASE_URL", own.base_url());
        const std::size_t log_from = log_lines().size();

        EXPECT_EQ(detail::call_openai("i", "q"), KEY_FAILURE_TEXT) << body;
        EXPECT_EQ(own.request_count(), 1u) << body;
        std::vector<std::string> lines = log_lines();
        EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(log_from), lines.end()),
                    ElementsAre("ERROR sagrin: LLM call failed: missing/invalid API key"))
            << body;
    }
    EXPECT_EQ(detail::state().calls_made, 2);
}

// Under sudo the sudoers hint is for a key root does not have, and it is given once a run: a key
// the service rejected or could not take keeps the usual text, and after the .env notice (which
// carries the hint) the key text leaves it out.
struct SudoKeyCase {
    // Used as the case name in test output, through PrintTo and NameFromWhat.
    const char* what;
    std::optional<std::string> key;  // root's OPENAI_API_KEY; a key set is rejected by the service
    bool notice_given;               // .env was refused and the notice said so
    std::string text;
};

void PrintTo(const SudoKeyCase& c, std::ostream* out) { *out << c.what; }

// This is the key failure text without any sudo hint. It is expected whenever a key was present,
// and the service rejected it or it could not be sent.
const std::string PART_KEY_TEXT =
    "(LLM call failed: no OpenAI API key found. Copy .env.example to .env and set OPENAI_API_KEY.)";

class KeyTextUnderSudo : public LlmTest, public ::testing::WithParamInterface<SudoKeyCase> {
protected:
    // This clears the sudo identity override and the .env notice, so later tests in the process do
    // not see them.
    void TearDown() override {
        sagrin::detail::set_sudo_for_testing(std::nullopt, std::nullopt);
        detail::state().dotenv_notice.clear();
        LlmTest::TearDown();
    }
};

TEST_P(KeyTextUnderSudo, NamesEnvKeepOnlyForAMissingKeyNotHintedYet) {
    // The sudo wording is used only when the effective user is root, so elsewhere this test cannot
    // show it.
    if (::geteuid() != 0) GTEST_SKIP() << "sudo counts only when the program runs as root";
    const SudoKeyCase& c = GetParam();
    sagrin::detail::set_sudo_for_testing(unprivileged::STRANGER, std::nullopt);
    // The notice already carries the sudoers hint, so a missing key afterwards only points back to
    // the notice.
    if (c.notice_given) {
        detail::state().dotenv_notice = "not read under sudo; give root the key by keeping OPENAI_API_KEY in sudoers: "
                                        "Defaults:#54321 env_keep += \"OPENAI_API_KEY\"";
    }
    ScopedEnv key("OPENAI_API_KEY", c.key);
    server.add(FakeReply::invalid_key());

    EXPECT_EQ(detail::call_openai("i", "q"), c.text);
    // Only the test key reaches the server. "sk-one two" has white space and is refused without a
    // request, just like an absent or empty key.
    EXPECT_EQ(server.request_count(), c.key == TEST_KEY ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyTextUnderSudo, ::testing::Values(
    SudoKeyCase{"rejected key", std::string(TEST_KEY), false, PART_KEY_TEXT},
    SudoKeyCase{"rejected key after notice", std::string(TEST_KEY), true, PART_KEY_TEXT},
    SudoKeyCase{"key with white space", std::string("sk-one two"), false, PART_KEY_TEXT},
    SudoKeyCase{"no key", std::nullopt, false,
                "(LLM call failed: no OpenAI API key found. Under sudo, give root the key by keeping OPENAI_API_KEY in "
                "sudoers: Defaults:#54321 env_keep += \"OPENAI_API_KEY\".)"},
    SudoKeyCase{"empty key", std::string(), false,
                "(LLM call failed: no OpenAI API key found. Under sudo, give root the key by keeping OPENAI_API_KEY in "
                "sudoers: Defaults:#54321 env_keep += \"OPENAI_API_KEY\".)"},
    SudoKeyCase{"no key after notice", std::nullopt, true,
                "(LLM call failed: no OpenAI API key found. Under sudo, see the .env notice for how to keep the key in sudoers.)"}),
    ::sagrin::testing::NameFromWhat{});

// The service bills a reply that holds no answer, so its cost is counted before the attempt fails.
TEST_F(CallOpenai, BilledReplyWithoutTextIsCountedThenFails) {
    // The refusal reply reports 10 input and 5 output tokens. At the rates above that is 10 ×
    // 0.0000002 + 5 × 0.00000125 = $0.00000825, which is logged before the attempt fails. The next
    // call adds $0.00045, so the run total logged is $0.00046.
    server.add(FakeReply::refusal("I can't help with that."));
    server.add(FakeReply::text("after", 1000, 200));

    EXPECT_EQ(detail::call_openai("i", "q", 0),
              "(LLM call failed after 1 attempt(s): model reply has no output text (status completed): the model "
              "refused: I can't help with that.)");
    EXPECT_EQ(detail::call_openai("i", "q", 0), "after");
    EXPECT_DOUBLE_EQ(detail::state().session_cost_estimate, 0.00000825 + 0.00045);
    EXPECT_THAT(log_lines(),
                ElementsAre("INFO sagrin: LLM call ~$0.00001 (10 in / 5 out tokens), ~$0.00001 this run so far "
                            "(1/40 calls used)",
                            "WARNING sagrin: LLM call attempt 1 failed: model reply has no output text (status "
                            "completed): the model refused: I can't help with that.",
                            "ERROR sagrin: LLM call failed after 1 attempt(s): model reply has no output text (status "
                            "completed): the model refused: I can't help with that.",
                            "INFO sagrin: LLM call ~$0.00045 (1000 in / 200 out tokens), ~$0.00046 this run so far "
                            "(2/40 calls used)"));
}

TEST_F(CallOpenai, UsageAsTheCostStepReadsIt) {
    // Absent or empty usage writes nothing; whole-number decimals count like integers.
    for (const char* usage : {"{}", "[]", "null", R"({"input_tokens": 1000.0, "output_tokens": 2e2})"}) {
        server.add(FakeReply::text_with_member("ok", "usage", usage));
        EXPECT_EQ(detail::call_openai("i", "q", 0), "ok") << usage;
    }
    EXPECT_THAT(log_lines(), ElementsAre("INFO sagrin: LLM call ~$0.00045 (1000 in / 200 out tokens), ~$0.00045 this "
                                         "run so far (4/40 calls used)"));
    EXPECT_DOUBLE_EQ(detail::state().session_cost_estimate, 0.00045);
}

// However deep the nesting, the reply is refused with a failure text and nothing crashes.
TEST_F(CallOpenai, DeeplyNestedReplyGivesTheFailureText) {
    // The first attempt fails on the deep usage value. The retry's 500 body is too deep to read,
    // so the final text falls back to the bare status line.
    server.add(FakeReply::text_with_member("never shown", "usage", nested_arrays(100000)));
    server.add(FakeReply::raw(500, R"({"error": {"code": )" + nested_arrays(100000) + R"(, "message": "deep"}})"));

    EXPECT_EQ(detail::call_openai("i", "q"),
              "(LLM call failed after 2 attempt(s): model service answered HTTP 500)");
    EXPECT_THAT(log_lines().at(0), ::testing::StartsWith("WARNING sagrin: LLM call attempt 1 failed: model reply is "
                                                         "not readable JSON (JSON nested too deeply at offset "));
}

TEST_F(CallOpenai, RetryRefusedByTheCapComesAfterThePause) {
    // With a cap of 1, the retry after the pause is refused. The call returns the cap text rather
    // than the exhausted text, and the server sees only one request.
    detail::set_max_calls_override(1);
    server.add(FakeReply::server_error());

    EXPECT_EQ(detail::call_openai("i", "q"), cap_text(1));
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_THAT(log_lines(), ElementsAre("WARNING sagrin: LLM call attempt 1 failed: " + SERVER_ERROR,
                                         "WARNING sagrin: LLM call guardrail hit (1 calls this run) - refusing further calls"));
}

TEST_F(CallOpenai, CostLineAddsUpOverTheRun) {
    server.add(FakeReply::text("a", 1000, 200));
    // A null input_tokens counts as 0, giving 1000 × 0.00000125 = $0.00125 and a run total of
    // $0.00170. Replies with no usage or an empty usage object write no cost line but still count
    // toward the 4 calls.
    server.add(FakeReply::raw(200, R"({"output": [{"type": "message", "content": [{"type": "output_text", "text": "b"}]}],
                                      "usage": {"input_tokens": null, "output_tokens": 1000}})"));
    server.add(FakeReply::text_without_usage("c"));
    server.add(FakeReply::raw(200, R"({"output": [{"type": "message", "content": [{"type": "output_text", "text": "d"}]}],
                                      "usage": {}})"));

    EXPECT_EQ(detail::call_openai("i", "q"), "a");
    EXPECT_EQ(detail::call_openai("i", "q"), "b");
    EXPECT_EQ(detail::call_openai("i", "q"), "c");
    EXPECT_EQ(detail::call_openai("i", "q"), "d");
    EXPECT_EQ(detail::state().calls_made, 4);
    EXPECT_DOUBLE_EQ(detail::state().session_cost_estimate, 0.00045 + 0.00125);
    EXPECT_THAT(log_lines(),
                ElementsAre("INFO sagrin: LLM call ~$0.00045 (1000 in / 200 out tokens), ~$0.00045 this run so far "
                            "(1/40 calls used)",
                            "INFO sagrin: LLM call ~$0.00125 (0 in / 1000 out tokens), ~$0.00170 this run so far "
                            "(2/40 calls used)"));
}

TEST_F(CallOpenai, UnreadableUsageFailsTheAttempt) {
    struct Case {
        const char* usage;
        const char* message;
    };
    // Fractions, strings and numbers too large to hold (1e300, and 2^64-1) are all rejected as not
    // whole numbers. Any of them fails the attempt, rather than being counted as zero.
    const Case cases[] = {
        {R"({"input_tokens": "many"})", "model reply usage field input_tokens is not a whole number"},
        {R"({"output_tokens": 2.5})", "model reply usage field output_tokens is not a whole number"},
        {R"({"input_tokens": 1e300})", "model reply usage field input_tokens is not a whole number"},
        {R"({"input_tokens": 18446744073709551615})", "model reply usage field input_tokens is not a whole number"},
        {"[1, 2]", "model reply usage is not an object"},
    };
    for (const Case& c : cases) {
        server.add(FakeReply::text_with_member("x", "usage", c.usage));
        EXPECT_EQ(detail::call_openai("i", "q", 0), std::string("(LLM call failed after 1 attempt(s): ") + c.message + ")")
            << c.usage;
    }
}

TEST_F(CallOpenai, KeyNeverReachesFailureTextOrLog) {
    server.add(FakeReply::raw(500, std::string(R"({"error": {"message": "upstream rejected )") + TEST_KEY +
                                       R"(", "code": "upstream_error"}})"));

    // The key is masked in the returned text, in each captured log line, and in the log file on
    // disk.
    std::string text = detail::call_openai("i", "q", 0);
    EXPECT_EQ(text, "(LLM call failed after 1 attempt(s): model service answered HTTP 500 (upstream_error): upstream "
                    "rejected ***)");
    for (const std::string& line : log_lines()) EXPECT_THAT(line, Not(HasSubstr(TEST_KEY)));
    EXPECT_THAT(read_file(log_path()), Not(HasSubstr(TEST_KEY)));
}

TEST_F(CallOpenai, CtrlCDuringTheRequestPassesThroughWithoutRetry) {
    // The interrupt arrives while the 10 s reply is still pending. Interrupted passes straight out
    // without a retry, and nothing is logged.
    server.add(FakeReply::text("late").after(10));
    {
        InterruptLater interrupt([&] { return server.request_count() == 1; });
        EXPECT_THROW(detail::call_openai("i", "q"), Interrupted);
    }
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(CallOpenai, CtrlCDuringThePauseEndsIt) {
    server.add(FakeReply::server_error());
    const std::string attempt_failed = "WARNING sagrin: LLM call attempt 1 failed: " + SERVER_ERROR;
    // The 30 s pause makes it clear whether the interrupt ended the pause or the pause simply ran
    // out.
    detail::set_retry_pause_override(LONG_PAUSE);
    {
        // The failure is logged just before the pause, so the signal comes at its start.
        InterruptLater interrupt([&] {
            const std::vector<std::string> lines = log_lines();
            return std::find(lines.begin(), lines.end(), attempt_failed) != lines.end();
        });
        EXPECT_THROW(detail::call_openai("i", "q"), Interrupted);
        // sent_at is empty if the interrupt was never sent. The time since it was sent must be
        // well under the pause, so the pause stopped early instead of running its full length.
        ASSERT_TRUE(interrupt.sent_at());
        EXPECT_LT(seconds_since(*interrupt.sent_at()), LESS_THAN_A_PAUSE);
    }
    EXPECT_EQ(server.request_count(), 1u);
    // Only the first attempt's failure is logged. No second request is made and no exhausted text
    // is written.
    EXPECT_THAT(log_lines(), ElementsAre(attempt_failed));
}

}  // namespace
}  // namespace sagrin::llm::testing
