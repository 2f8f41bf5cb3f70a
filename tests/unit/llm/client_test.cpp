/*
 * Unit tests for the model client: they check how a Responses-style reply body is read into text
 * and usage, how HTTP error bodies become failure messages, and how the base URL is taken from the
 * environment. They also check what create_response sends to a fake server and how it handles
 * keys, key masking, time and size limits, bad URLs and Ctrl-C. Tests under the LlmTest fixture
 * queue canned replies on its server before each call, then inspect the requests it recorded. The
 * client_limits() and ScopedEnv changes made in a test are meant to last only for that test.
 */
#include "llm_fixture.hpp"

#include "common/interrupt.hpp"
#include "llm/client.hpp"
#include "support/growth.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace sagrin::llm::testing {
namespace {

using sagrin::testing::FakeReply;
using sagrin::testing::nested_arrays;
using sagrin::testing::ScopedEnv;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the request and returns the text of the ModelError it throws. If nothing is thrown, it
// records a test failure and returns an empty string. Other exception types are not caught and
// pass straight up into the test.
std::string failure_of(const std::function<void()>& request) {
    try {
        request();
    } catch (const ModelError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no ModelError";
    return "";
}

// Only output_text parts of message items count. The reasoning item and the refusal part are
// skipped, and the parts are joined across both message items with no separator added. So "Disk is
// " + "fine." + " Bye." gives the expected text.
TEST(ReadResponseBody, JoinsEveryOutputTextPartOfMessageItems) {
    const std::string body = R"({"output": [
        {"type": "reasoning", "summary": [{"type": "summary_text", "text": "thinking"}]},
        {"type": "message", "content": [
            {"type": "output_text", "text": "Disk is "},
            {"type": "refusal", "refusal": "no"},
            {"type": "output_text", "text": "fine."}]},
        {"type": "message", "content": [{"type": "output_text", "text": " Bye."}]}],
      "usage": {"input_tokens": 3, "output_tokens": 4}})";
    ModelResponse response = read_response_body(body);
    EXPECT_EQ(response.output_text, "Disk is fine. Bye.");
    EXPECT_EQ(response.usage, json::parse(R"({"input_tokens": 3, "output_tokens": 4})"));
    // A body with no usage member leaves usage as JSON null, even when an output text is present
    // (here an empty one).
    EXPECT_TRUE(read_response_body(R"({"output": [{"type": "message", "content": [{"type": "output_text", "text": ""}]}]})")
                    .usage.is_null());
}

// output_text is an optional that stays empty here; the reason only comes out when text() throws.
// The message grows with what the body carries: the status in parentheses, then the service error
// message or the joined refusal parts after a colon.
TEST(ReadResponseBody, WithoutAnOutputTextTheTextSaysWhyAndUsageIsStillRead) {
    struct Case {
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {R"({"output": []})", "model reply has no output text"},
        {R"({"status": "incomplete", "output": [{"type": "reasoning"}], "usage": {"input_tokens": 7}})",
         "model reply has no output text (status incomplete)"},
        {R"({"status": "failed", "error": {"message": "overloaded"}, "output": []})",
         "model reply has no output text (status failed): overloaded"},
        {R"({"output": [{"type": "message", "content": [{"type": "refusal", "refusal": "I can't help"},
                                                        {"type": "refusal", "refusal": " with that."}]}]})",
         "model reply has no output text: the model refused: I can't help with that."},
    };
    for (const Case& c : cases) {
        ModelResponse response = read_response_body(c.body);
        EXPECT_FALSE(response.output_text) << c.body;
        EXPECT_EQ(failure_of([&] { response.text(); }), c.message) << c.body;
    }
    // Usage is read even though the reply has no answer, which lets the caller count the cost of a
    // billed empty reply.
    EXPECT_EQ(read_response_body(cases[1].body).usage, json::parse(R"({"input_tokens": 7})"));
}

TEST(ReadResponseBody, FailsWhenTheReplyIsNoReadableObject) {
    // A JSON array parses but is refused for not being an object. Non-JSON text reports the
    // parser's reason with its offset.
    EXPECT_EQ(failure_of([] { read_response_body(R"([1, 2])"); }), "model reply is not a JSON object");
    EXPECT_EQ(failure_of([] { read_response_body("<html>bad gateway</html>"); }),
              "model reply is not readable JSON (unexpected character at offset 0)");
}

// 100,000 nested brackets anywhere in a reply once overflowed the stack.
TEST(ReadResponseBody, DeepNestingIsRefusedWherever) {
    // The same deep value is placed in usage, in an item's type and in a member the reader has no
    // need of. Each one must fail with the nesting error, not get past it or crash.
    const std::string deep = nested_arrays(100000);
    const std::string message = R"({"type": "message", "content": [{"type": "output_text", "text": "hi"}]})";
    const std::string bodies[] = {
        R"({"output": [)" + message + R"(], "usage": )" + deep + "}",
        R"({"output": [{"type": )" + deep + R"(}, )" + message + "]}",
        R"({"metadata": )" + deep + R"(, "output": [)" + message + "]}",
    };
    for (const std::string& body : bodies)
        EXPECT_THAT(failure_of([&] { read_response_body(body); }),
                    ::testing::StartsWith("model reply is not readable JSON (JSON nested too deeply at offset "));
}

// A key search per member made 200,000 members (2.2 MB) beside the answer take half a minute.
TEST(ReadResponseBody, LargeReplyIsReadInLinearTime) {
    // Each size builds one reply whose answer comes first, followed by n unrelated top-level
    // members, and reads it 100 times so that the time per size is large enough to measure.
    sagrin::testing::expect_near_linear(
        [](std::size_t members) {
            std::string body = R"({"output": [{"type": "message", "content": [{"type": "output_text", "text": "fine"}]}])";
            for (std::size_t i = 0; i < members; ++i) body += ",\"m" + std::to_string(i) + "\":1";
            body += "}";
            for (int round = 0; round < 100; ++round) EXPECT_EQ(read_response_body(body).text(), "fine");
        },
        1000, "a reply of n members");
}

// The error type goes in parentheses and the message after a colon. A body that is not JSON, or
// one nested too deeply to parse, falls back to the bare status line.
TEST(HttpErrorMessage, CarriesStatusCodeAndServiceMessage) {
    EXPECT_EQ(http_error_message(429, R"({"error": {"message": "Slow down.", "type": "rate_limit_error", "code": null}})"),
              "model service answered HTTP 429 (rate_limit_error): Slow down.");
    EXPECT_EQ(http_error_message(502, "<html>Bad Gateway</html>"), "model service answered HTTP 502");
    EXPECT_EQ(http_error_message(500, R"({"error": {"code": )" + nested_arrays(100000) + R"(, "message": "x"}})"),
              "model service answered HTTP 500");
}

// Whatever the body says, a 401 reads as a credentials failure.
TEST(HttpErrorMessage, A401AlwaysNamesTheCredentials) {
    struct Case {
        const char* body;
        const char* message;
    };
    // When code is non-null it is shown in place of type (invalid_api_key rather than
    // invalid_request_error). With both null, or with a plain-text body, no parenthesised part
    // appears.
    const Case cases[] = {
        {R"({"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error", "code": "invalid_api_key"}})",
         "model service answered HTTP 401, credentials rejected (invalid_api_key): Incorrect API key provided."},
        {R"({"error": {"message": "Unauthorized", "type": null, "code": null}})",
         "model service answered HTTP 401, credentials rejected: Unauthorized"},
        {"401 Authorization Required", "model service answered HTTP 401, credentials rejected"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http_error_message(401, c.body), c.message);
        // The message built for any 401 must also pass the credentials check that core uses to
        // choose its missing/invalid key path.
        EXPECT_TRUE(detail::is_credentials_error(http_error_message(401, c.body))) << c.body;
    }
}

// The scoped blocks restore the variable as each block closes. Both unset and empty fall back to
// the default URL.
TEST(BaseUrl, ComesFromTheEnvironmentWithoutTrailingSlash) {
    {
        ScopedEnv unset("OPENAI_BASE_URL", std::nullopt);
        EXPECT_EQ(base_url(), "https://api.openai.com/v1");
    }
    {
        ScopedEnv empty("OPENAI_BASE_URL", "");
        EXPECT_EQ(base_url(), "https://api.openai.com/v1");
    }
    ScopedEnv set("OPENAI_BASE_URL", "http://proxy.internal:8080/openai/v1//");
    // Every trailing slash is stripped, both slashes here, so that appending a path cannot produce
    // a double slash.
    EXPECT_EQ(base_url(), "http://proxy.internal:8080/openai/v1");
}

using CreateResponse = LlmTest;

TEST_F(CreateResponse, PostsExactlyModelInstructionsAndInputWithTheBearerKey) {
    // The fake reply carries 12 input and 3 output tokens, which the usage check below reads back.
    server.add(FakeReply::text("hello", 12, 3));
    json input = json::array({{{"role", "user"}, {"content", "hi"}}});
    ModelResponse response = create_response("gpt-test", "Be brief.", input);

    EXPECT_EQ(response.output_text, "hello");
    EXPECT_EQ(response.usage["input_tokens"], 12);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/responses");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + TEST_KEY);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The body holds exactly these three members and nothing else, with the input array passed
    // through unchanged.
    EXPECT_EQ(requests[0].json(), json({{"model", "gpt-test"}, {"instructions", "Be brief."}, {"input", input}}));
}

TEST_F(CreateResponse, ReadsTheKeyAtEachRequest) {
    server.add(FakeReply::text("one"));
    server.add(FakeReply::text("two"));
    create_response("m", "i", "first");
    // The key is changed between the two calls; the second request must carry the new value, so
    // the key cannot be cached from the first call.
    ScopedEnv other_key("OPENAI_API_KEY", "sk-rotated");
    create_response("m", "i", "second");
    EXPECT_EQ(server.requests().at(1).header("Authorization"), "Bearer sk-rotated");
}

TEST_F(CreateResponse, MissingOrUnusableKeyFailsWithoutSending) {
    // Cases are unset, empty, and a key with CR/LF that would inject a header line. Each must fail
    // before any request is sent. The message names api_key but never echoes the key's own
    // characters.
    for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("sk-abc\r\nX-Injected: 1")}) {
        ScopedEnv no_key("OPENAI_API_KEY", key);
        std::string message = failure_of([] { create_response("m", "i", "q"); });
        EXPECT_THAT(message, HasSubstr("api_key"));
        EXPECT_THAT(message, Not(HasSubstr("sk-abc")));
    }
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CreateResponse, HttpErrorsCarryStatusAndServiceErrorButNeverTheKey) {
    // Replies are used in queue order: the fixture's invalid-key 401, a 500, then a 401 whose
    // message quotes the real test key.
    server.add(FakeReply::invalid_key());
    server.add(FakeReply::server_error());
    server.add(FakeReply::raw(401, std::string(R"({"error": {"message": "Incorrect API key provided: )") + TEST_KEY +
                                       R"(.", "code": "invalid_api_key"}})"));
    EXPECT_EQ(failure_of([] { create_response("m", "i", "q"); }),
              "model service answered HTTP 401, credentials rejected (invalid_api_key): Incorrect API key provided. You "
              "can find your API key in your account settings.");
    EXPECT_EQ(failure_of([] { create_response("m", "i", "q"); }),
              "model service answered HTTP 500 (server_error): The server had an error while processing your request.");
    // The key quoted by the service is replaced by *** before the message reaches the exception.
    EXPECT_EQ(failure_of([] { create_response("m", "i", "q"); }),
              "model service answered HTTP 401, credentials rejected (invalid_api_key): Incorrect API key provided: ***.");
}

TEST_F(CreateResponse, EveryCopyOfTheKeyIsMasked) {
    struct Case {
        const char* key;
        const char* service_message;
        const char* shown;
    };
    // Each occurrence is replaced, and each replacement is ***. So key "k" in "kkk" gives nine
    // stars. Key "*" in "a*b" gives "a***b", which shows the stars that are put in are not scanned
    // again.
    const Case cases[] = {
        {"sk-abc", "bad sk-abc and sk-abc again", "bad *** and *** again"},
        {"k", "kkk", "*********"},
        {"*", "a*b", "a***b"},
    };
    for (const Case& c : cases) {
        ScopedEnv key("OPENAI_API_KEY", c.key);
        server.add(FakeReply::raw(500, json({{"error", {{"message", c.service_message}}}}).dump()));
        EXPECT_EQ(failure_of([] { create_response("m", "i", "q"); }),
                  std::string("model service answered HTTP 500: ") + c.shown);
    }
}

TEST_F(CreateResponse, BytesThatAreNotUtf8AreSentAsReplacementCharacters) {
    server.add(FakeReply::text("ok"));
    // The byte 0xff is not valid UTF-8 and is sent as U+FFFD, whose UTF-8 encoding is the three
    // bytes expected below.
    create_response("m", "i", "disk \xff?");
    EXPECT_EQ(server.requests().at(0).json()["input"], "disk \xef\xbf\xbd?");
}

TEST_F(CreateResponse, ReplyWithoutOutputTextKeepsItsUsage) {
    // This canned reply has status incomplete and reports 10 input tokens, as the two checks below
    // expect.
    server.add(FakeReply::without_output_text());
    ModelResponse response = create_response("m", "i", "q");
    EXPECT_EQ(failure_of([&] { response.text(); }), "model reply has no output text (status incomplete)");
    EXPECT_EQ(response.usage["input_tokens"], 10);
}

// Masking the key in the service's words must not mask the words that pick the credentials path.
TEST_F(CreateResponse, A401StaysACredentialsFailureWhateverTheKey) {
    // A one-letter key "e" is masked in the service's words only. The fixed prefix "credentials
    // rejected" keeps its e's, so the 401 is still recognised as a credentials failure. The
    // masking turns "bad key e" into "bad k***y ***".
    ScopedEnv key("OPENAI_API_KEY", "e");
    server.add(FakeReply::raw(401, R"({"error": {"message": "bad key e"}})"));
    EXPECT_EQ(failure_of([] { create_response("m", "i", "q"); }),
              "model service answered HTTP 401, credentials rejected: bad k***y ***");
}

TEST_F(CreateResponse, SlowReplyEndsAtTheTimeLimit) {
    // The 0.5 s total limit is far shorter than the reply's 60 s delay. The 10 s bound only proves
    // that the call did not wait for the reply.
    client_limits().total_seconds = 0.5;
    server.add(FakeReply::text("late").after(60));
    auto started = std::chrono::steady_clock::now();
    EXPECT_THAT(failure_of([] { create_response("m", "i", "q"); }), HasSubstr("timed out"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(CreateResponse, OversizedReplyIsRefused) {
    // A 500-byte text cannot fit in a 64-byte limit, and the message quotes the limit that was
    // set.
    client_limits().max_reply_bytes = 64;
    server.add(FakeReply::text(std::string(500, 'x')));
    EXPECT_EQ(failure_of([] { create_response("m", "i", "q"); }), "model reply larger than 64 bytes");
}

TEST_F(CreateResponse, UnreachableServiceIsAFailure) {
    // Nothing is expected to listen at this loopback address. Only the generic request-failure
    // prefix is checked, since the transport's own reason text may vary.
    ScopedEnv nowhere("OPENAI_BASE_URL", "http://127.0.0.1:9/v1");
    EXPECT_THAT(failure_of([] { create_response("m", "i", "q"); }), HasSubstr("model request failed: "));
}

TEST_F(CreateResponse, NonWebSchemesAreRefused) {
    ScopedEnv file_url("OPENAI_BASE_URL", "file:///etc");
    EXPECT_THAT(failure_of([] { create_response("m", "i", "q"); }), HasSubstr("model request failed: "));
}

// The interrupt is sent once the server has seen the request, so it lands mid-transfer. After
// Interrupted is thrown the pending flag reads false again, and the whole test ends long before
// the 60 s reply delay.
TEST_F(CreateResponse, CtrlCAbortsTheTransferBeforeTheReply) {
    server.add(FakeReply::text("late").after(60));
    auto started = std::chrono::steady_clock::now();
    {
        InterruptLater interrupt([&] { return server.request_count() == 1; });
        EXPECT_THROW(create_response("m", "i", "q"), Interrupted);
        EXPECT_FALSE(interrupt_requested());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace sagrin::llm::testing
