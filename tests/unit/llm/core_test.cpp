#include "llm_fixture.hpp"

#include "common/interrupt.hpp"
#include "common/loader.hpp"
#include "llm/api.hpp"

#include <cstdlib>

namespace sagrin::llm::testing {
namespace {

using sagrin::testing::FakeReply;
using sagrin::testing::ScopedEnv;
using sagrin::testing::read_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string SERVER_ERROR = "model service answered HTTP 500 (server_error): The server had an error while processing your request.";

std::string cap_text(long long cap) {
    return "(LLM call failed: guardrail hit - " + std::to_string(cap) +
           " calls already made this run. Restart sagrin to continue.)";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Initialisation, LoadsDotEnvAfterTheSettingsAndRunsOncePerProcess) {
    ASSERT_NE(std::getenv("SAGRIN_LLM_TEST_MARKER"), nullptr);
    EXPECT_STREQ(std::getenv("SAGRIN_LLM_TEST_MARKER"), "from-dotenv");
    EXPECT_EQ(_state().model, "gpt-5.4-nano");

    _state().calls_made = 5;
    const LlmApi* again = sagrin_llm_api();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(_state().calls_made, 5);
    // The loader hands out this same instance, so the counters stay process-wide.
    EXPECT_EQ(&load_api<LlmApi>("sagrin_llm", "sagrin_llm_api"), again);
    EXPECT_EQ(_state().calls_made, 5);
    _state().calls_made = 0;
}

TEST(CredentialsRule, LooksForApiKeyOrCredentialsInAnyLetterCase) {
    struct Case {
        const char* message;
        bool credentials;
    };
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
    for (const Case& c : cases) EXPECT_EQ(_is_credentials_error(c.message), c.credentials) << c.message;
}

using CallOpenai = LlmTest;

TEST_F(CallOpenai, CapLetsFortyRequestsThroughAndRefusesTheNext) {
    for (int i = 0; i < 40; ++i) server.add(FakeReply::text_without_usage("ok"));
    for (int i = 0; i < 40; ++i) ASSERT_EQ(_call_openai("i", "q"), "ok") << i;

    EXPECT_EQ(_call_openai("i", "q"), cap_text(40));
    EXPECT_EQ(_state().calls_made, 40);
    EXPECT_EQ(server.request_count(), 40u);
    EXPECT_THAT(log_lines(), ElementsAre("WARNING sagrin: LLM call guardrail hit (40 calls this run) - refusing further calls"));
}

TEST_F(CallOpenai, CapOfZeroOrLessRefusesEveryRequest) {
    for (long long cap : {0LL, -3LL}) {
        _set_max_calls_override(cap);
        EXPECT_EQ(_call_openai("i", "q"), cap_text(cap));
        EXPECT_EQ(_state().calls_made, 0);
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CallOpenai, SendsTheModelTheInstructionsAndTheInputUnchanged) {
    server.add(FakeReply::text_without_usage("ok"));
    json messages = json::array({{{"role", "user"}, {"content", "Question: x"}}});
    _call_openai("Answer briefly.", messages);
    EXPECT_EQ(server.requests().at(0).json(),
              json({{"model", "gpt-5.4-nano"}, {"instructions", "Answer briefly."}, {"input", messages}}));
}

TEST_F(CallOpenai, RetriesOnceAfterAOneSecondPause) {
    server.add(FakeReply::server_error());
    server.add(FakeReply::text("second time lucky", 1000, 200));

    EXPECT_EQ(_call_openai("i", "q"), "second time lucky");
    EXPECT_EQ(_state().calls_made, 2);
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
    auto started = std::chrono::steady_clock::now();

    EXPECT_EQ(_call_openai("i", "q"),
              "(LLM call failed after 2 attempt(s): model reply has no output text (status incomplete))");
    // One pause between the attempts and none after the last.
    EXPECT_GE(seconds_between_requests(0, 1), 0.95);
    EXPECT_LT(seconds_since(started), 1.8);
    EXPECT_EQ(_state().calls_made, 2);
    EXPECT_THAT(log_lines(),
                ElementsAre("WARNING sagrin: LLM call attempt 1 failed: " + SERVER_ERROR,
                            "WARNING sagrin: LLM call attempt 2 failed: model reply has no output text (status incomplete)",
                            "ERROR sagrin: LLM call failed after 2 attempt(s): model reply has no output text (status "
                            "incomplete)"));
}

TEST_F(CallOpenai, MissingKeyTakesTheCredentialsPathAtOnce) {
    ScopedEnv no_key("OPENAI_API_KEY", std::nullopt);
    auto started = std::chrono::steady_clock::now();

    EXPECT_EQ(_call_openai("i", "q"), KEY_FAILURE_TEXT);
    EXPECT_LT(seconds_since(started), 0.5);
    EXPECT_EQ(_state().calls_made, 1);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_THAT(log_lines(), ElementsAre("ERROR sagrin: LLM call failed: missing/invalid API key"));
}

TEST_F(CallOpenai, RejectedKeyTakesTheCredentialsPath) {
    server.add(FakeReply::invalid_key());
    server.add(FakeReply::text("never asked"));

    EXPECT_EQ(_call_openai("i", "q"), KEY_FAILURE_TEXT);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_THAT(log_lines(), ElementsAre("ERROR sagrin: LLM call failed: missing/invalid API key"));
}

TEST_F(CallOpenai, RetryRefusedByTheCapComesAfterThePause) {
    _set_max_calls_override(1);
    server.add(FakeReply::server_error());

    EXPECT_EQ(_call_openai("i", "q"), cap_text(1));
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_THAT(log_lines(), ElementsAre("WARNING sagrin: LLM call attempt 1 failed: " + SERVER_ERROR,
                                         "WARNING sagrin: LLM call guardrail hit (1 calls this run) - refusing further calls"));
}

TEST_F(CallOpenai, CostLineAddsUpOverTheRun) {
    server.add(FakeReply::text("a", 1000, 200));
    server.add(FakeReply::raw(200, R"({"output": [{"type": "message", "content": [{"type": "output_text", "text": "b"}]}],
                                      "usage": {"input_tokens": null, "output_tokens": 1000}})"));
    server.add(FakeReply::text_without_usage("c"));
    server.add(FakeReply::raw(200, R"({"output": [{"type": "message", "content": [{"type": "output_text", "text": "d"}]}],
                                      "usage": {}})"));

    EXPECT_EQ(_call_openai("i", "q"), "a");
    EXPECT_EQ(_call_openai("i", "q"), "b");
    EXPECT_EQ(_call_openai("i", "q"), "c");
    EXPECT_EQ(_call_openai("i", "q"), "d");
    EXPECT_EQ(_state().calls_made, 4);
    EXPECT_DOUBLE_EQ(_state().session_cost_estimate, 0.00045 + 0.00125);
    EXPECT_THAT(log_lines(),
                ElementsAre("INFO sagrin: LLM call ~$0.00045 (1000 in / 200 out tokens), ~$0.00045 this run so far "
                            "(1/40 calls used)",
                            "INFO sagrin: LLM call ~$0.00125 (0 in / 1000 out tokens), ~$0.00170 this run so far "
                            "(2/40 calls used)"));
}

TEST_F(CallOpenai, UnreadableUsageFailsTheAttempt) {
    server.add(FakeReply::raw(200, R"({"output": [{"type": "message", "content": [{"type": "output_text", "text": "x"}]}],
                                      "usage": {"input_tokens": "many"}})"));
    EXPECT_EQ(_call_openai("i", "q", 0),
              "(LLM call failed after 1 attempt(s): model reply usage field input_tokens is not a whole number)");
}

TEST_F(CallOpenai, KeyNeverReachesFailureTextOrLog) {
    server.add(FakeReply::raw(500, std::string(R"({"error": {"message": "upstream rejected )") + TEST_KEY +
                                       R"(", "code": "upstream_error"}})"));

    std::string text = _call_openai("i", "q", 0);
    EXPECT_EQ(text, "(LLM call failed after 1 attempt(s): model service answered HTTP 500 (upstream_error): upstream "
                    "rejected ***)");
    for (const std::string& line : log_lines()) EXPECT_THAT(line, Not(HasSubstr(TEST_KEY)));
    EXPECT_THAT(read_file(log_path()), Not(HasSubstr(TEST_KEY)));
}

TEST_F(CallOpenai, CtrlCDuringTheRequestPassesThroughWithoutRetry) {
    server.add(FakeReply::text("late").after(10));
    {
        InterruptLater interrupt(std::chrono::milliseconds(200));
        EXPECT_THROW(_call_openai("i", "q"), Interrupted);
    }
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(CallOpenai, CtrlCDuringThePauseEndsIt) {
    server.add(FakeReply::server_error());
    auto started = std::chrono::steady_clock::now();
    {
        InterruptLater interrupt(std::chrono::milliseconds(300));
        EXPECT_THROW(_call_openai("i", "q"), Interrupted);
    }
    EXPECT_LT(seconds_since(started), 0.9);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_THAT(log_lines(), ElementsAre("WARNING sagrin: LLM call attempt 1 failed: " + SERVER_ERROR));
}

}  // namespace
}  // namespace sagrin::llm::testing
