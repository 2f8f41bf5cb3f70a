/*
 * Tests the request layer: the message list built from a question, history and report, the diff
 * and report input texts, the fixed prompts, and what the three operations send. Helpers build
 * small JSON fixtures. The Requests tests use LlmTest, which zeroes the call counter and caps
 * calls at 40 in SetUp, and points the client at a fresh fake server. They queue fake replies,
 * call the operations in that order, and compare each request body with what the detail builders
 * produce for the same arguments.
 */
#include "llm_fixture.hpp"

#include <stdexcept>

namespace sagrin::llm::testing {
namespace {

using sagrin::testing::FakeReply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A null collected_at leaves the key out entirely, so tests can cover a report with no time at
// all; the non-ASCII note lets a test check how the report is escaped on the wire.
json report(const char* collected_at) {
    json envelope = json::object();
    envelope["question"] = nullptr;
    if (collected_at != nullptr) envelope["collected_at"] = collected_at;
    envelope["collectors_run"] = json::array({"disk"});
    envelope["out_of_scope"] = false;
    envelope["results"] = {{"disk", {{"collector", "disk"}, {"ok", true}, {"data", {{"note", "caf\u00e9"}}}, {"error", nullptr}}}};
    return envelope;
}

// One history entry in the shape build_messages expects: an object with string question and
// answer.
json turn(const char* question, const char* answer) { return json({{"question", question}, {"answer", answer}}); }

json message(const char* role, const std::string& content) { return json({{"role", role}, {"content", content}}); }

TEST(BuildMessages, QuestionAndReportComeLast) {
    const json envelope = report("2026-12-16T23:00:00+00:00");
    const json current = message("user", "Question: how full is /?\n\nSystem report (JSON):\n" + to_json_text(envelope));
    // Null and empty-array history both mean no earlier turns, so only the current user message is
    // sent.
    EXPECT_EQ(detail::build_messages("how full is /?", envelope, nullptr), json::array({current}));
    EXPECT_EQ(detail::build_messages("how full is /?", envelope, json::array()), json::array({current}));
    // Each turn becomes a user message then an assistant message, in history order, ahead of the
    // current question.
    EXPECT_EQ(detail::build_messages("how full is /?", envelope, json::array({turn("q1", "a1"), turn("q2", "a2")})),
              json::array({message("user", "q1"), message("assistant", "a1"), message("user", "q2"),
                           message("assistant", "a2"), current}));
}

TEST(BuildMessages, RefusesTurnsItCannotSend) {
    const json envelope = report(nullptr);
    // Missing answer, missing question, a turn that is not an object, a non-string question, and
    // history that is an object rather than an array: each must throw.
    for (const char* history : {R"([{"question": "q"}])", R"([{"answer": "a"}])", R"(["q"])", R"([{"question": 1, "answer": "a"}])",
                                R"({"question": "q", "answer": "a"})"}) {
        EXPECT_THROW(detail::build_messages("x", envelope, json::parse(history)), std::invalid_argument) << history;
    }
}

TEST(DiffInput, NamesBothTimesAndCarriesBothReports) {
    const json previous = report("2026-12-15T08:00:00+00:00");
    const json current = report("2026-12-16T08:00:00+00:00");
    EXPECT_EQ(detail::diff_input(previous, current), "Previous report (collected 2026-12-15T08:00:00+00:00):\n" +
                                                  to_json_text(previous) +
                                                  "\n\nCurrent report (collected 2026-12-16T08:00:00+00:00):\n" +
                                                  to_json_text(current));

    // A missing and a null collected_at both print as None, while a number prints as its digits.
    json without_time = report(nullptr);
    EXPECT_THAT(detail::diff_input(without_time, current), ::testing::StartsWith("Previous report (collected None):\n{"));
    json null_time = report(nullptr);
    null_time["collected_at"] = nullptr;
    EXPECT_THAT(detail::diff_input(null_time, current), ::testing::StartsWith("Previous report (collected None):\n{"));
    json number_time = report(nullptr);
    number_time["collected_at"] = 1765872000;
    EXPECT_THAT(detail::diff_input(number_time, current), ::testing::StartsWith("Previous report (collected 1765872000):\n{"));

    // Either report not being an object is refused.
    EXPECT_THROW(detail::diff_input(json::array(), current), std::invalid_argument);
    EXPECT_THROW(detail::diff_input(previous, "text"), std::invalid_argument);
}

TEST(ReportInput, IsTheReportAsJsonUnderOneLine) {
    const json envelope = report("2026-12-16T23:00:00+00:00");
    EXPECT_EQ(detail::report_input(envelope), "System report (JSON):\n" + to_json_text(envelope));
}

TEST(Prompts, AreTheFixedInstructionTexts) {
    EXPECT_THAT(SYSTEM_PROMPT, ::testing::StartsWith("You are sagrin, a server diagnostics assistant."));
    EXPECT_NE(SYSTEM_PROMPT.find("keep it minimal.\n\nFor a troubleshooting-style question"), std::string::npos);
    EXPECT_THAT(SYSTEM_PROMPT, ::testing::EndsWith("rather than stating it as settled fact."));
    // The diff and report prompts are each a single line.
    EXPECT_EQ(std::count(DIFF_SYSTEM_PROMPT.begin(), DIFF_SYSTEM_PROMPT.end(), '\n'), 0);
    EXPECT_THAT(DIFF_SYSTEM_PROMPT, ::testing::EndsWith("'- ' bullets, keep it short."));
    EXPECT_EQ(std::count(REPORT_SYSTEM_PROMPT.begin(), REPORT_SYSTEM_PROMPT.end(), '\n'), 0);
    EXPECT_THAT(REPORT_SYSTEM_PROMPT, ::testing::EndsWith("End with a short 'Summary' section: overall healthy, or what needs attention."));
}

using Requests = LlmTest;

TEST_F(Requests, EachOperationSendsItsInstructionsAndInput) {
    const json envelope = report("2026-12-16T23:00:00+00:00");
    const json history = json::array({turn("q1", "a1")});
    // Replies are served in queue order, so request i answers call i below.
    server.add(FakeReply::text_without_usage("answer"));
    server.add(FakeReply::text_without_usage("diff"));
    server.add(FakeReply::text_without_usage("# Report"));

    EXPECT_EQ(answer_question("how full is /?", envelope, history), "answer");
    EXPECT_EQ(answer_diff(envelope, envelope), "diff");
    EXPECT_EQ(generate_report(envelope), "# Report");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    auto body = [](const std::string& instructions, const json& input) {
        return json({{"model", "gpt-5.4-nano"}, {"instructions", instructions}, {"input", input}});
    };
    EXPECT_EQ(requests[0].json(), body(SYSTEM_PROMPT, detail::build_messages("how full is /?", envelope, history)));
    EXPECT_EQ(requests[1].json(), body(DIFF_SYSTEM_PROMPT, detail::diff_input(envelope, envelope)));
    EXPECT_EQ(requests[2].json(), body(REPORT_SYSTEM_PROMPT, detail::report_input(envelope)));
    // The report travels in the ASCII-only text form.
    EXPECT_NE(requests[2].body.find(R"(caf\\u00e9)"), std::string::npos);
}

TEST_F(Requests, BadHistoryFailsBeforeAnyRequest) {
    EXPECT_THROW(answer_question("x", report(nullptr), json::parse(R"([{"question": "q"}])")), std::invalid_argument);
    // History is checked before the counter moves or anything is sent.
    EXPECT_EQ(detail::state().calls_made, 0);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Requests, CapReachedGivesTheCapTextFromEachOperation) {
    // 40 is the cap LlmTest::SetUp sets, so every operation is refused at once.
    detail::state().calls_made = 40;
    const std::string cap_text =
        "(LLM call failed: guardrail hit - 40 calls already made this run. Restart sagrin to continue.)";
    EXPECT_EQ(answer_question("x", report(nullptr), nullptr), cap_text);
    EXPECT_EQ(answer_diff(report(nullptr), report(nullptr)), cap_text);
    EXPECT_EQ(generate_report(report(nullptr)), cap_text);
    EXPECT_EQ(server.request_count(), 0u);
    // Each of the three refusals writes one log line.
    EXPECT_EQ(log_lines().size(), 3u);
}

}  // namespace
}  // namespace sagrin::llm::testing
