/*
 * Checks the collection step of the orchestrator against fake collectors kept in a registry.
 * collect runs the named collectors in order and logs each outcome with values redacted, and
 * run_collector returns one raw envelope. build_report routes a question and wraps the results
 * with a timestamp, and collect_all runs the whole registry. The fakes append to the global runs
 * and start_times vectors, which the fixture clears before each test, so tests can check call
 * order and timing. Log lines come from a LogCapture that sees only what was written after the
 * fixture was built.
 */
#include "orchestrator/collection.hpp"

#include "catalog/catalog.hpp"
#include "common/regex.hpp"
#include "log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace sagrin::orchestrator {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Builds the four-key object a collector returns. ok false with a string or null error gives the
// failed log line, and data may carry a partial_errors object that gives the warning line.
json envelope(const char* name, bool ok, json data, json error) {
    json e = json::object();
    e["collector"] = name;
    e["ok"] = ok;
    e["data"] = std::move(data);
    e["error"] = std::move(error);
    return e;
}

// Fake collectors: plain functions, as the registry holds them, counting their runs.
std::vector<std::string> runs;
// Holds the formatted wall-clock time taken by each fake_disk run after its sleep. Report
// timestamps are compared against these as strings, since both come from format_collected_at.
std::vector<std::string> start_times;

json fake_disk() {
    // It takes a moment, as a real collector does, so no test can count on a fake being instant.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // runs counts every fake that has run in this test, not only disk. With disk, partial, disk
    // the third call sees a size of 3, which tells which envelope was kept.
    runs.push_back("disk");
    start_times.push_back(format_collected_at(std::chrono::system_clock::now()));
    // cmd carries a password flag, so tests can see that collect redacts it in results and logs
    // while run_collector leaves it as is.
    return envelope("disk", true, {{"run", runs.size()}, {"cmd", "mysqld --password=hunter2 --port=3306"}}, nullptr);
}
json fake_failing() {
    runs.push_back("failing");
    return envelope("failing", false, nullptr, "mysql --password=hunter2 refused");
}
// Leaves out the error key entirely, and the failed log line then shows None.
json fake_failing_without_error() {
    runs.push_back("silent");
    return json{{"collector", "silent"}, {"ok", false}, {"data", nullptr}};
}
json fake_partial() {
    runs.push_back("partial");
    return envelope("partial", true,
                    {{"x", 1}, {"partial_errors", {{"load_average", "can't read --token=abc"}, {"memory", "gone"}}}}, nullptr);
}
// An empty partial_errors object counts as success, so the expected log line is ok rather than
// partial failure.
json fake_empty_partial() {
    runs.push_back("empty_partial");
    return envelope("empty_partial", true, {{"partial_errors", json::object()}}, nullptr);
}
// The exception is not caught by collect: it ends the run, and the collectors after it never
// start.
json fake_throwing() {
    runs.push_back("throwing");
    throw std::runtime_error("collector broke");
}

// Maps names to plain function pointers. collect looks each name up here, and a name not found
// throws invalid_argument.
const Registry REGISTRY = {
    {"disk", &fake_disk},
    {"failing", &fake_failing},
    {"silent", &fake_failing_without_error},
    {"partial", &fake_partial},
    {"empty_partial", &fake_empty_partial},
    {"throwing", &fake_throwing},
};

// Captures names by value, so the router gives the same decision for any question. This lets
// build_report tests skip keyword and classifier routing.
Router fixed_route(std::vector<std::string> names, bool out_of_scope) {
    return [=](const std::string&) { return RoutingDecision{names, out_of_scope}; };
}

class CollectionRun : public ::testing::Test {
protected:
    // The fakes' vectors are globals that outlive each test, so they are emptied here.
    void SetUp() override {
        runs.clear();
        start_times.clear();
    }
    // The log lines with each run's duration, "(12.34s)", written "(N.NNs)": how long a run
    // takes is the machine's business, the form it is logged in is the test's.
    std::vector<std::string> log_lines_without_durations() const {
        // Static, so the pattern is compiled once. Only a parenthesised seconds value with exactly
        // two decimals matches. A duration logged in another form is left as is, and the
        // comparison then fails.
        static const Regex duration(R"(\([0-9]+\.[0-9]{2}s\))");
        std::vector<std::string> lines = log.lines();
        for (std::string& line : lines) line = duration.replace_all(line, [](const RegexMatch&) { return "(N.NNs)"; });
        return lines;
    }
    // Built with the fixture, before the test body, so lines() returns only this test's messages.
    testing::LogCapture log;
};

TEST_F(CollectionRun, LogsEachOutcomeWithRedactedValues) {
    // Log lines follow the order of the names. Partial errors are printed as a quoted dict, with
    // each value redacted.
    json results = collect({"disk", "failing", "silent", "partial", "empty_partial"}, REGISTRY);
    EXPECT_THAT(log_lines_without_durations(), ElementsAre(
        "INFO disk collector ok (N.NNs)",
        "ERROR failing collector failed (N.NNs): mysql --password=[REDACTED] refused",
        "ERROR silent collector failed (N.NNs): None",
        "WARNING partial collector partial failure (N.NNs): {'load_average': \"can't read --token=[REDACTED]\", "
        "'memory': 'gone'}",
        "INFO empty_partial collector ok (N.NNs)"));
    // Redaction applies to the returned results too, not only to the log.
    EXPECT_EQ(results["failing"]["error"], "mysql --password=[REDACTED] refused");
    EXPECT_EQ(results["disk"]["data"]["cmd"], "mysqld --password=[REDACTED] --port=3306");
}

TEST_F(CollectionRun, RunCollectorReturnsTheEnvelopeUnredacted) {
    EXPECT_EQ(run_collector("failing", REGISTRY)["error"], "mysql --password=hunter2 refused");
}

TEST_F(CollectionRun, RepeatedNameRunsAgainAndKeepsItsFirstPlace) {
    // Results are keyed by name. The second disk run replaces the first envelope, but the key
    // keeps the place it was first inserted at. A run value of 3 proves the kept envelope came
    // from the last call, and each of the three runs logs one line.
    json results = collect({"disk", "partial", "disk"}, REGISTRY);
    EXPECT_THAT(runs, ElementsAre("disk", "partial", "disk"));
    std::vector<std::string> keys;
    for (const auto& item : results.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("disk", "partial"));
    EXPECT_EQ(results["disk"]["data"]["run"], 3);
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(CollectionRun, AFailureEscapingACollectorEndsTheRun) {
    // disk is logged before throwing runs. throwing logs nothing, and failing never runs.
    EXPECT_THROW(collect({"disk", "throwing", "failing"}, REGISTRY), std::runtime_error);
    EXPECT_THAT(runs, ElementsAre("disk", "throwing"));
    EXPECT_THAT(log_lines_without_durations(), ElementsAre("INFO disk collector ok (N.NNs)"));
}

TEST_F(CollectionRun, UnknownNameFails) {
    EXPECT_THROW(collect({"nosuch"}, REGISTRY), std::invalid_argument);
}

TEST_F(CollectionRun, OutOfScopeRunsNothing) {
    // Even when out of scope the report holds all five keys in order, with empty collectors_run
    // and empty results.
    json report = build_report("capital of France?", fixed_route({}, true), REGISTRY);
    // Serialising both sides as one array checks four values and their JSON types in a single
    // assertion.
    EXPECT_EQ(to_json_text(json::array({report["question"], report["collectors_run"], report["out_of_scope"], report["results"]})),
              to_json_text(json::parse(R"(["capital of France?", [], true, {}])")));
    std::vector<std::string> keys;
    for (const auto& item : report.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("question", "collected_at", "collectors_run", "out_of_scope", "results"));
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CollectionRun, BuildReportKeepsTheRoutedNamesAndTimesAfterCollecting) {
    // The question is kept as given, spaces and case included. collectors_run keeps the repeat
    // while results holds one key.
    json report = build_report("  Disk twice ", fixed_route({"disk", "disk"}, false), REGISTRY);
    EXPECT_EQ(report["question"], "  Disk twice ");
    EXPECT_EQ(report["collectors_run"], json::parse(R"(["disk", "disk"])"));
    EXPECT_EQ(report["out_of_scope"], false);
    EXPECT_EQ(report["results"].size(), 1u);
    ASSERT_EQ(start_times.size(), 2u);
    // build_report takes collected_at after collecting, so it sorts after the end time of the last
    // disk run.
    EXPECT_GT(report["collected_at"].get<std::string>(), start_times.back());
}

// collect_all takes its timestamp before running the collectors. question is null, collectors_run
// follows the registry order, and no unredacted password reaches the serialised report.
TEST_F(CollectionRun, CollectAllRunsTheRegistryInOrderAndTimesBefore) {
    const Registry two = {{"partial", &fake_partial}, {"disk", &fake_disk}};
    json report = collect_all(two);
    std::vector<std::string> keys;
    for (const auto& item : report.items()) keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("question", "collected_at", "collectors_run", "out_of_scope", "results"));
    EXPECT_TRUE(report["question"].is_null());
    EXPECT_EQ(report["collectors_run"], json::parse(R"(["partial", "disk"])"));
    EXPECT_EQ(report["out_of_scope"], false);
    EXPECT_EQ(report["results"].begin().key(), "partial");
    ASSERT_EQ(start_times.size(), 1u);
    // With a single disk run, collected_at can be no later than that run's end time.
    EXPECT_LE(report["collected_at"].get<std::string>(), start_times.front());
    EXPECT_THAT(to_json_text(report), Not(HasSubstr("hunter2")));
}

TEST(CollectorNames, AreTheCatalogueNamesInItsOrder) {
    // The collector names must equal the catalogue's names in the same order.
    EXPECT_EQ(COLLECTOR_NAMES, std::vector<std::string>(catalog::CATALOG_NAMES.begin(), catalog::CATALOG_NAMES.end()));
}

TEST(CollectedAt, WritesMicrosecondsOnlyWhenNotZero) {
    using namespace std::chrono;
    const system_clock::time_point second{seconds{1797462592}};  // 2026-12-16T23:09:52Z
    // A whole second prints without a fraction, with an explicit +00:00 offset.
    EXPECT_EQ(format_collected_at(second), "2026-12-16T23:09:52+00:00");
    // 123 microseconds prints as six zero-padded digits after the seconds.
    EXPECT_EQ(format_collected_at(second + microseconds{123}), "2026-12-16T23:09:52.000123+00:00");
    // 999 nanoseconds is less than one microsecond and is truncated, so no fraction is written.
    EXPECT_EQ(format_collected_at(second + nanoseconds{999}), "2026-12-16T23:09:52+00:00");
    // The fraction is optional in the pattern, since a real clock reading may fall on a whole
    // microsecond count of zero.
    EXPECT_THAT(format_collected_at(system_clock::now()),
                MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{6})?\+00:00)"));
}

}  // namespace
}  // namespace sagrin::orchestrator
