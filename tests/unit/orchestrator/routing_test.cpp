/*
 * Tests question routing. Keyword selection matches catalogue keywords only at the start of a
 * word, after full Unicode lower-casing, and broad-intent phrases are found by plain substring.
 * route_question either answers from keywords alone or asks a classifier exactly once.
 * FakeClassifier returns a fixed classification and records every question it gets, so tests check
 * both the decision and whether the model was asked. LogCapture reads back the exact routing
 * messages, including how the question is quoted.
 */
#include "orchestrator/routing.hpp"

#include "log_capture.hpp"

#include "catalog/catalog.hpp"
#include "support/case_names.hpp"
#include "support/catalog_names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sagrin::orchestrator {
namespace {

using ::testing::ElementsAre;
using Names = std::vector<std::string>;

struct KeywordCase {
    const char* question;
    Names expected;
    const char* name = "";  // the case's test name where the question's letters do not tell it apart
};

// Prints the question quoted and escaped, so control or non-ASCII bytes stay readable in failure
// output.
void PrintTo(const KeywordCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.question)); }

class SelectCollectors : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(SelectCollectors, MatchesKeywordsAtTheStartOfAWord) {
    EXPECT_EQ(select_collectors(GetParam().question), GetParam().expected);
}

// A keyword inside a word does not match when the character before it is a word character: a
// letter, digit or underscore, including non-ASCII letters and digits. Punctuation such as an em
// dash, or an invalid byte, does not block a match.
INSTANTIATE_TEST_SUITE_P(Questions, SelectCollectors, ::testing::Values(
    KeywordCase{"how much disk space is free?", {"disk"}},
    KeywordCase{"failed login attempts", {"services", "logs", "auth"}},
    KeywordCase{"CPU and MEMORY", {"processes"}},
    KeywordCase{"reboot history", {"logs"}},
    KeywordCase{"re-boot", {"processes", "logs"}},
    KeywordCase{"topology of the network", {"processes", "network"}},
    KeywordCase{"which ports are open", {"network"}},
    KeywordCase{"is dockerd running containers", {"docker"}},
    KeywordCase{"syslog size", {}},
    KeywordCase{"my_log", {}},
    KeywordCase{"2disk", {}},
    KeywordCase{"\xc3\xa9" "disk", {}, "e_acute_disk"},  // é is a word character
    KeywordCase{"\xd9\xa1" "disk", {}, "arabic_indic_digit_disk"},  // so is an Arabic-Indic digit
    KeywordCase{"\xe2\x80\x94" "disk", {"disk"}, "em_dash_disk"},  // an em dash is not
    KeywordCase{"DIS\xe2\x84\xaa usage", {"disk"}, "kelvin_sign_usage"},  // the Kelvin sign lower-cases to k
    KeywordCase{"\xc3\x89RROR", {}, "capital_e_acute_RROR"},  // É lower-cases to é, not e
    KeywordCase{"\xff" "disk", {"disk"}, "invalid_byte_disk"},  // an invalid byte reads as U+FFFD, no word character
    KeywordCase{"give me an overview", {}},
    KeywordCase{"", {}}),
    [](const auto& info) {
        // Cases with a name field use it, and the others get a name built from the question.
        return *info.param.name ? std::string(info.param.name) : ::sagrin::testing::case_name(info.param.question);
    });

// A plain substring test, so it matches inside words and plurals. It is case-sensitive.
TEST(BroadIntent, IsAPlainSubstringTest) {
    EXPECT_TRUE(has_broad_intent("give me an overview"));
    EXPECT_TRUE(has_broad_intent("overviews please"));
    EXPECT_TRUE(has_broad_intent("xsummaryx"));
    EXPECT_TRUE(has_broad_intent("is everything fine"));
    EXPECT_FALSE(has_broad_intent("health-check"));
    EXPECT_FALSE(has_broad_intent("Overview"));  // the caller lower-cases
}

// Full mappings can turn one character into two. A capital sigma at the end of a word becomes the
// final form.
TEST(QuestionLowerCase, UsesFullUnicodeMappings) {
    EXPECT_EQ(lower_case("DISK \xe2\x84\xaa"), "disk k");
    EXPECT_EQ(lower_case("\xc4\xb0"), "i\xcc\x87");                    // İ becomes i and a combining dot
    EXPECT_EQ(lower_case("\xce\x9f\xce\xa3 \xce\xa3\xce\x9f"), "\xce\xbf\xcf\x82 \xcf\x83\xce\xbf");  // final sigma
}

// A classifier that answers with a fixed classification and remembers what it was asked.
struct FakeClassifier {
    explicit FakeClassifier(json fixed) : answer(std::move(fixed)) {}
    json answer;
    std::vector<std::string> asked;

    // The returned lambda captures this, so the FakeClassifier must outlive it. Each call records
    // the question before answering.
    Classifier bind() {
        return [this](const std::string& question) {
            asked.push_back(question);
            return answer;
        };
    }
};

TEST(RouteQuestion, KeywordsAloneAskNoModel) {
    testing::LogCapture log;
    FakeClassifier classifier{json::object()};
    // A keyword match answers without asking the classifier and logs only at DEBUG.
    RoutingDecision decision = route_question("how much disk space is free?", classifier.bind());
    EXPECT_THAT(decision.names, ElementsAre("disk"));
    EXPECT_FALSE(decision.out_of_scope);
    EXPECT_TRUE(classifier.asked.empty());
    EXPECT_THAT(log.lines(), ElementsAre("DEBUG keyword routing matched ['disk'] for: 'how much disk space is free?'"));
}

struct EscalationCase {
    const char* what;
    const char* question;
    const char* classification;
    Names expected_names;
    bool expected_out_of_scope;
    std::vector<std::string> expected_log;
};

void PrintTo(const EscalationCase& c, std::ostream* os) { *os << c.what; }

class Escalation : public ::testing::TestWithParam<EscalationCase> {};

// Each case asks exactly once, with the question as given and not lower-cased.
TEST_P(Escalation, AsksTheClassifierOnceWithTheQuestionUnchanged) {
    const EscalationCase& c = GetParam();
    testing::LogCapture log;
    FakeClassifier classifier{json::parse(c.classification)};
    RoutingDecision decision = route_question(c.question, classifier.bind());
    EXPECT_EQ(decision.names, c.expected_names);
    EXPECT_EQ(decision.out_of_scope, c.expected_out_of_scope);
    EXPECT_THAT(classifier.asked, ElementsAre(c.question));
    EXPECT_EQ(log.lines(), c.expected_log);
}

// No keyword match escalates, and the classifier's list is kept with its order and repeats. A
// broad-intent phrase escalates even when a keyword matched, and the answer replaces the match.
// out_of_scope drops any named collectors. An empty list selects every catalogue collector, in
// catalogue order.
INSTANTIATE_TEST_SUITE_P(Cases, Escalation, ::testing::Values(
    EscalationCase{"no keyword; the classification's order and repeats kept", "Give me an OVERVIEW",
                   R"({"collectors": ["docker", "disk", "docker"], "out_of_scope": false})",
                   {"docker", "disk", "docker"}, false,
                   {"INFO escalating to AI classification (no keyword match) for: 'Give me an OVERVIEW'",
                    "INFO AI classification result: collectors=['docker', 'disk', 'docker'] for: 'Give me an OVERVIEW'"}},
    EscalationCase{"broad intent replaces the keyword match", "full check of the disk",
                   R"({"collectors": ["network"], "out_of_scope": false})", {"network"}, false,
                   {"INFO escalating to AI classification (broad-intent phrase) for: 'full check of the disk'",
                    "INFO AI classification result: collectors=['network'] for: 'full check of the disk'"}},
    EscalationCase{"out of scope ignores named collectors", "what is the capital of France?",
                   R"({"collectors": ["disk"], "out_of_scope": true})", {}, true,
                   {"INFO escalating to AI classification (no keyword match) for: 'what is the capital of France?'",
                    "INFO AI classification: out of scope for: 'what is the capital of France?'"}},
    EscalationCase{"naming none runs every collector", "", R"({"collectors": [], "out_of_scope": false})",
                   Names(catalog::CATALOG_NAMES.begin(), catalog::CATALOG_NAMES.end()), false,
                   {"INFO escalating to AI classification (no keyword match) for: ''",
                    "INFO AI classification result: collectors=[" + ::sagrin::testing::collector_names_joined(", ", "'") +
                        "] for: ''"}}),
    ::sagrin::testing::NameFromWhat{});

TEST(RouteQuestion, QuotesTheQuestionInTheLog) {
    testing::LogCapture log;
    FakeClassifier classifier{json::object()};
    route_question("what's wrong with cron?", classifier.bind());
    // The quoting follows Python repr: single quotes unless the text has a single quote and no
    // double quote. With both kinds, single quotes are used and the apostrophe is escaped.
    route_question("it's \"cron\"", classifier.bind());
    EXPECT_THAT(log.lines(), ElementsAre(
        "DEBUG keyword routing matched ['cron'] for: \"what's wrong with cron?\"",
        "DEBUG keyword routing matched ['cron'] for: 'it\\'s \"cron\"'"));
}

TEST(RouteTable, HoldsEveryCatalogueKeywordInTheCollectorOrder) {
    KeywordTable expected;
    // ROUTES must pair each catalogue name with its keywords, in catalogue order.
    for (const catalog::CatalogEntry& entry : catalog::CATALOG) expected.emplace_back(entry.name, catalog::keywords_of(entry));
    EXPECT_EQ(ROUTES, expected);
}

TEST(RouteTable, EachKeywordAloneSelectsItsCollector) {
    // Each keyword alone selects its own collector, possibly together with others.
    for (const catalog::CatalogEntry& entry : catalog::CATALOG)
        for (const std::string& keyword : catalog::keywords_of(entry))
            EXPECT_THAT(select_collectors(keyword), ::testing::Contains(std::string(entry.name))) << keyword;
}

}  // namespace
}  // namespace sagrin::orchestrator
