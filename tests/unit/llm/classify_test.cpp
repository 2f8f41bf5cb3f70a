/*
 * Tests the question router: extract_json pulls one JSON document out of a model reply,
 * read_classification turns it into known collector names and an out_of_scope flag, and
 * routing_input builds the text sent with the routing instructions. The ClassifyQuestion tests run
 * classify_question against the fake model server from LlmTest, checking the request sent, the
 * cost and warning log lines, the fallback to every catalogue collector on any failure, the call
 * cap kept in detail::state(), and that an interrupt passes through.
 */
#include "llm_fixture.hpp"

#include "catalog/catalog.hpp"
#include "common/interrupt.hpp"

#include <algorithm>
#include <cmath>

namespace sagrin::llm::testing {
namespace {

using sagrin::testing::FakeReply;
using sagrin::testing::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fallback list: every catalogue name, in catalogue order.
const json EVERY_COLLECTOR = catalog::CATALOG_NAMES;

json classification(json names, bool out_of_scope) {
    return json({{"collectors", std::move(names)}, {"out_of_scope", out_of_scope}});
}

TEST(ExtractJson, RemovesAFenceAndReadsOneDocument) {
    struct Case {
        const char* text;
        const char* value;
    };
    // A fence may carry the json tag or none and any number of backticks at either end, and the
    // document may share a line with the fence.
    const Case cases[] = {
        {R"({"a": 1})", R"({"a": 1})"},
        {"  \n{\"a\": 1}\n\t", R"({"a": 1})"},
        {"```json\n{\"a\": 1}\n```", R"({"a": 1})"},
        {"```\n{\"a\": 1}\n```", R"({"a": 1})"},
        {"`````json {\"a\": 1} ``", R"({"a": 1})"},
        {"```json\n[1, 2]\n```", "[1, 2]"},
        {"\"text\"", "\"text\""},
        {"```jsonnull```", "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::extract_json(c.text), json::parse(c.value)) << c.text;
}

TEST(ExtractJson, RefusesAnythingButOneDocument) {
    // Any prose outside the fence, an uppercase tag, a second document or an empty body is
    // refused.
    for (const char* text : {"Sure! Here it is: {\"a\": 1}", "```json\n{\"a\": 1}\n```\nHope this helps.",
                             "```JSON\n{\"a\": 1}\n```", "{\"a\": 1} {\"b\": 2}", "", "```"}) {
        EXPECT_THROW(detail::extract_json(text), JsonTextError) << text;
    }
}

TEST(ReadClassification, KeepsCollectorNamesInTheModelsOrder) {
    struct Case {
        const char* reply;
        json expected;
    };
    // Names outside the catalogue, names of the wrong case and non-strings are dropped while
    // duplicates stay; an object gives its keys, a string gives an empty list, a missing
    // out_of_scope is false and the string "false" is true.
    const Case cases[] = {
        {R"({"collectors": ["disk", "services"], "out_of_scope": false})", classification({"disk", "services"}, false)},
        {R"({"collectors": ["docker", "kubernetes", "disk", "docker"]})", classification({"docker", "disk", "docker"}, false)},
        {R"({"collectors": [], "out_of_scope": true})", classification(json::array(), true)},
        {R"({"out_of_scope": "false"})", classification(json::array(), true)},
        {R"({"collectors": "disk"})", classification(json::array(), false)},
        {R"({"collectors": {"network": 1, "nope": 2, "cron": 3}})", classification({"network", "cron"}, false)},
        {R"({"collectors": ["auth", 3, true, null, "Disk"]})", classification({"auth"}, false)},
        {R"({})", classification(json::array(), false)},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::read_classification(json::parse(c.reply)), c.expected) << c.reply;
}

TEST(ReadClassification, OutOfScopeTakesTheLooseTruthOfItsValue) {
    struct Case {
        const char* value;
        bool truth;
    };
    // Only false, null, zero, the empty string, the empty array and the empty object count as
    // false; everything else, NaN included, is true.
    const Case cases[] = {{"false", false}, {"null", false}, {"0", false},      {"0.0", false}, {"\"\"", false},
                          {"[]", false},    {"{}", false},   {"true", true},    {"1", true},    {"-2", true},
                          {"0.5", true},    {"\"no\"", true}, {"[false]", true}, {"{\"a\": 0}", true}};
    for (const Case& c : cases) {
        json parsed = json::parse(std::string(R"({"out_of_scope": )") + c.value + "}");
        EXPECT_EQ(detail::read_classification(parsed)["out_of_scope"], c.truth) << c.value;
    }
    json not_a_number = json::object({{"out_of_scope", std::nan("")}});
    EXPECT_EQ(detail::read_classification(not_a_number)["out_of_scope"], true);
}

TEST(ReadClassification, RefusesShapesItCannotRead) {
    // A reply that is not an object, a collectors value of null, number or bool, and nested arrays
    // or objects in the list all throw.
    for (const char* reply : {R"(["disk"])", R"("disk")", "42", R"({"collectors": null})", R"({"collectors": 3})",
                              R"({"collectors": false})", R"({"collectors": [["disk"]]})", R"({"collectors": [{"disk": 1}]})"}) {
        EXPECT_THROW(detail::read_classification(json::parse(reply)), std::runtime_error) << reply;
    }
}

// One "- name: description" line per catalogue entry, in its order.
std::string catalog_lines() {
    std::string lines;
    for (const auto& entry : catalog::CATALOG)
        lines += "- " + std::string(entry.name) + ": " + std::string(entry.description) + "\n";
    return lines;
}

TEST(RoutingInput, ListsEveryCollectorThenTheQuestion) {
    // The question follows a blank line and keeps its own line breaks.
    EXPECT_EQ(detail::routing_input("why is it slow?\nreally"),
              "Collectors:\n" + catalog_lines() + "\nQuestion: why is it slow?\nreally");
}

using ClassifyQuestion = LlmTest;

TEST_F(ClassifyQuestion, SendsOneRequestWithTheRoutingInstructions) {
    // The fenced reply checks that the fence is stripped on the real path; 100 and 10 are the
    // token counts the cost line reports.
    server.add(FakeReply::text("```json\n{\"collectors\": [\"disk\", \"services\"], \"out_of_scope\": false}\n```", 100, 10));

    EXPECT_EQ(classify_question("is nginx up and is there space?"), classification({"disk", "services"}, false));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].json(), json({{"model", "gpt-5.4-nano"},
                                        {"instructions", ROUTING_INSTRUCTIONS},
                                        {"input", detail::routing_input("is nginx up and is there space?")}}));
    EXPECT_THAT(ROUTING_INSTRUCTIONS, ::testing::StartsWith("You are the routing component of sagrin"));
    EXPECT_EQ(std::count(ROUTING_INSTRUCTIONS.begin(), ROUTING_INSTRUCTIONS.end(), '\n'), 6);
    EXPECT_EQ(detail::state().calls_made, 1);
    EXPECT_THAT(log_lines(), ElementsAre("INFO sagrin: LLM call ~$0.00003 (100 in / 10 out tokens), ~$0.00003 this run "
                                         "so far (1/40 calls used)"));
}

TEST_F(ClassifyQuestion, UnreadableRepliesFallBackToEveryCollector) {
    struct Case {
        FakeReply reply;
        std::string warning;
    };
    const Case cases[] = {
        {FakeReply::text_without_usage("I think disk and services."), ""},  // the JSON reader's own words
        {FakeReply::text_without_usage("[\"disk\"]"), "routing reply is not a JSON object"},
        {FakeReply::text_without_usage("{\"collectors\": null}"), "routing reply \"collectors\" is not a list"},
        {FakeReply::server_error(), "model service answered HTTP 500 (server_error): The server had an error while "
                                    "processing your request."},
        {FakeReply::without_output_text(), "model reply has no output text (status incomplete)"},
    };
    for (const Case& c : cases) {
        server.add(c.reply);
        EXPECT_EQ(classify_question("anything"), classification(EVERY_COLLECTOR, false)) << c.warning;
    }
    // The reply without output text is billed: its cost line comes before its warning.
    auto lines = log_lines();
    // One line per case plus a cost line for the reply without output text, which is billed, so
    // its cost stands at index 4 ahead of its warning.
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    EXPECT_THAT(lines.at(4), ::testing::StartsWith("INFO sagrin: LLM call ~$0.00000 (10 in / 0 out tokens)"));
    // With the cost line removed, each remaining line lines up with its case.
    lines.erase(lines.begin() + 4);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i], ::testing::StartsWith("WARNING sagrin: classify_question failed, falling back to all "
                                                    "collectors: "));
        // The first case's warning comes from the JSON reader, so only its prefix is checked.
        if (!cases[i].warning.empty()) {
            EXPECT_THAT(lines[i], ::testing::EndsWith(cases[i].warning));
        }
    }
    // No retry, whatever the failure.
    EXPECT_EQ(server.request_count(), std::size(cases));
}

TEST_F(ClassifyQuestion, MissingKeyFallsBackWithoutRetry) {
    ScopedEnv no_key("OPENAI_API_KEY", std::nullopt);
    EXPECT_EQ(classify_question("anything"), classification(EVERY_COLLECTOR, false));
    // The call counts against the cap even though no request goes out.
    EXPECT_EQ(detail::state().calls_made, 1);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_THAT(log_lines(), ElementsAre("WARNING sagrin: classify_question failed, falling back to all collectors: "
                                         "missing api_key: OPENAI_API_KEY is not set (in the environment or in .env)"));
}

TEST_F(ClassifyQuestion, CapReachedFallsBackWithOnlyTheCapWarning) {
    // At the cap of 40 no request is made, and the guardrail warning stands in place of the
    // fallback warning.
    detail::state().calls_made = 40;
    EXPECT_EQ(classify_question("anything"), classification(EVERY_COLLECTOR, false));
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_THAT(log_lines(), ElementsAre("WARNING sagrin: LLM call guardrail hit (40 calls this run) - refusing further calls"));
}

TEST_F(ClassifyQuestion, CtrlCPassesThrough) {
    // The reply is delayed so the interrupt lands while the request is in flight, once the server
    // has seen it.
    server.add(FakeReply::text("{}").after(10));
    {
        InterruptLater interrupt([&] { return server.request_count() == 1; });
        // Interrupted escapes instead of turning into a fallback, and nothing is logged.
        EXPECT_THROW(classify_question("anything"), Interrupted);
    }
    EXPECT_THAT(log_lines(), IsEmpty());
}

}  // namespace
}  // namespace sagrin::llm::testing
