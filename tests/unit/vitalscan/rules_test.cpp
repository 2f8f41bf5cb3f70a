/*
 * Tests vitalscan's rules over a sweep: JSON whose "results" map each collector name to an
 * envelope with collector, ok, data and error. evaluate_sweep runs check_disk, check_services,
 * check_load and check_logs on ok envelopes and gathers issues in collector order. It reports
 * failed collectors, and failed sections a rule reads, as collector_errors. ok holds only when
 * both lists are empty, and malformed input throws std::runtime_error. clean_sweep gives a
 * baseline that each test edits.
 */
#include "vitalscan/rules.hpp"

#include "support/case_names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace sagrin::vitalscan {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Thresholds every test starts from: disk at 90% used, load at 2.0 times the processor count, and
// 1 error-or-worse log entry.
config::Settings defaults() {
    config::Settings s;
    s.MODEL = "m";
    s.LOG_LEVEL = "INFO";
    s.MAX_QUESTION_LENGTH = 2000;
    s.MAX_HISTORY = 5;
    s.MAX_LLM_CALLS_PER_RUN = 40;
    s.CHECK_DISK_PERCENT = 90;
    s.CHECK_LOAD_MULTIPLIER = 2.0;
    s.CHECK_ERROR_THRESHOLD = 1;
    return s;
}

// Shape of a successful collector result: ok true, the data, and a null error.
json ok_envelope(const char* name, json data) {
    return json{{"collector", name}, {"ok", true}, {"data", std::move(data)}, {"error", nullptr}};
}

// Shape of a failed result: ok false, null data, and the error, which may itself be null.
json failed_envelope(const char* name, json error) {
    return json{{"collector", name}, {"ok", false}, {"data", nullptr}, {"error", std::move(error)}};
}

// A clean full sweep; tests change the parts they are about.
json clean_sweep() {
    json results = json::object();
    // A 1min load of 0.52 stays under 2.0 x 4 = 8.0.
    results["processes"] = ok_envelope("processes", json::parse(R"({"cpu_count": 4, "load_average": {"1min": 0.52, "5min": 0.4, "15min": 0.3}})"));
    results["disk"] = ok_envelope("disk", json::parse(R"({"filesystems": [{"mount": "/", "percent_used": 40}]})"));
    results["services"] = ok_envelope("services", json::parse(R"({"failed_services": []})"));
    // 0 errors is under the threshold of 1, so the logs rule stays quiet.
    results["logs"] = ok_envelope("logs", json::parse(R"({"summary": {"returned": 5, "errors_or_worse": 0, "warnings": 5}})"));
    // Collectors that no rule reads get empty data.
    for (const char* name : {"network", "cron", "permissions", "auth", "docker"}) results[name] = ok_envelope(name, json::object());
    return json{{"question", nullptr}, {"results", results}};
}

TEST(EvaluateSweep, CleanSweepIsOk) {
    CheckOutcome outcome = evaluate_sweep(clean_sweep(), defaults());
    EXPECT_TRUE(outcome.ok);
    EXPECT_THAT(outcome.issues, IsEmpty());
    EXPECT_THAT(outcome.collector_errors, IsEmpty());
}

TEST(EvaluateSweep, IssuesFollowTheCollectorOrderAndFailedCollectorsSkipTheirRule) {
    json sweep = clean_sweep();
    json& r = sweep["results"];
    // 9.12 exceeds 2.0 x 4 = 8.0.
    r["processes"]["data"]["load_average"]["1min"] = 9.12;
    r["disk"]["data"]["filesystems"] = json::parse(R"([{"mount": "/", "percent_used": 95}, {"mount": "/var", "percent_used": 91}])");
    r["services"] = failed_envelope("services", "requires Linux (uses systemd/systemctl) - not available on Darwin.");
    r["logs"]["data"]["summary"]["errors_or_worse"] = 3;
    r["docker"] = failed_envelope("docker", "docker not installed on this host");
    // A null error is written as "None" in the message.
    r["auth"] = failed_envelope("auth", nullptr);
    CheckOutcome outcome = evaluate_sweep(sweep, defaults());
    EXPECT_FALSE(outcome.ok);
    EXPECT_THAT(outcome.issues, ElementsAre("1min load average 9.12 exceeds 8.0 (2.0x 4 cores)",
                                            "disk / at 95% used (threshold 90%)",
                                            "disk /var at 91% used (threshold 90%)",
                                            "3 error-or-worse log entries in the recent sample (threshold 1)"));
    // These lines come in collector order (services before auth before docker), not in the order
    // the test set them.
    EXPECT_THAT(outcome.collector_errors,
                ElementsAre("services collector failed: requires Linux (uses systemd/systemctl) - not available on Darwin.",
                            "auth collector failed: None", "docker collector failed: docker not installed on this host"));
}

TEST(EvaluateSweep, AFailedCollectorAloneMakesItNotOk) {
    json sweep = clean_sweep();
    sweep["results"]["disk"] = failed_envelope("disk", "df failed");
    // The data on a failed envelope is never read: 99% would pass the 90% threshold, yet no disk
    // issue appears.
    sweep["results"]["disk"]["data"] = json::parse(R"({"filesystems": [{"mount": "/", "percent_used": 99}]})");
    CheckOutcome outcome = evaluate_sweep(sweep, defaults());
    EXPECT_FALSE(outcome.ok);
    EXPECT_THAT(outcome.issues, IsEmpty());
    EXPECT_THAT(outcome.collector_errors, ElementsAre("disk collector failed: df failed"));
}

// A failed section that a rule reads is reported as a failed collector is, and its rule does
// not run; a failed section no rule reads stays out.
struct SectionCase {
    // Case label, also used as the test name.
    const char* what;
    const char* collector;
    // The data JSON placed in an ok envelope for the collector.
    const char* data;
    std::vector<std::string> issues;
    std::vector<std::string> collector_errors;
};

// Prints only the label, so a failing parameter shows as its readable name.
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.what; }

class FailedSection : public ::testing::TestWithParam<SectionCase> {};

TEST_P(FailedSection, IsReportedWhenARuleReadsIt) {
    const SectionCase& c = GetParam();
    json sweep = clean_sweep();
    // The case's data replaces the clean data, keeping the envelope ok.
    sweep["results"][c.collector] = ok_envelope(c.collector, json::parse(c.data));
    CheckOutcome outcome = evaluate_sweep(sweep, defaults());
    EXPECT_EQ(outcome.issues, c.issues);
    EXPECT_EQ(outcome.collector_errors, c.collector_errors);
    // ok must follow from the two lists: true only when both are empty.
    EXPECT_EQ(outcome.ok, c.issues.empty() && c.collector_errors.empty());
}

// Only sections a rule reads count: services' active_states, logs' recent_issues and processes'
// load_average do; enabled_states, boot_history, memory, processes and anything under cron do not.
INSTANTIATE_TEST_SUITE_P(Cases, FailedSection, ::testing::Values(
    SectionCase{"unit listing", "services",
                R"({"failed_services": [], "partial_errors": {"active_states": "systemd is not running"}})",
                {}, {"services collector section active_states failed: systemd is not running"}},
    SectionCase{"unit file listing", "services",
                R"({"failed_services": [{"name": "a.service"}], "partial_errors": {"enabled_states": "timed out"}})",
                {"service a.service is failed"}, {}},
    SectionCase{"recent journal entries", "logs",
                R"({"boot_history": [], "partial_errors": {"recent_issues": "output over 16 MiB"}})",
                {}, {"logs collector section recent_issues failed: output over 16 MiB"}},
    SectionCase{"boot history", "logs",
                R"({"summary": {"errors_or_worse": 2}, "entries": [], "partial_errors": {"boot_history": "timed out"}})",
                {"2 error-or-worse log entries in the recent sample (threshold 1)"}, {}},
    SectionCase{"load average", "processes",
                R"({"cpu_count": 4, "partial_errors": {"load_average": "cannot read /proc/loadavg"}})",
                {}, {"processes collector section load_average failed: cannot read /proc/loadavg"}},
    SectionCase{"process table and memory", "processes",
                R"({"cpu_count": 4, "load_average": {"1min": 9.12}, "partial_errors": {"memory": "m", "processes": "p"}})",
                {"1min load average 9.12 exceeds 8.0 (2.0x 4 cores)"}, {}},
    SectionCase{"timers of a collector without a rule", "cron",
                R"({"user_crontab": null, "partial_errors": {"systemd_timers": "systemctl not found"}})", {}, {}},
    SectionCase{"empty partial errors", "services", R"({"failed_services": [], "partial_errors": {}})", {}, {}},
    // No rule reads a section of disk, so what its partial_errors holds does not count.
    SectionCase{"disk list partial errors", "disk",
                R"({"filesystems": [{"mount": "/", "percent_used": 95}], "partial_errors": ["du"]})",
                {"disk / at 95% used (threshold 90%)"}, {}},
    SectionCase{"disk text partial errors", "disk",
                R"({"filesystems": [{"mount": "/", "percent_used": 40}], "partial_errors": "du timed out"})", {}, {}}),
    ::sagrin::testing::NameFromWhat{});

// A rule whose section failed does not run, so a threshold of 0 reports no count it never read;
// the section's line stands in the collector order among the failed collectors.
TEST(FailedSection, SkipsItsRuleAndKeepsTheCollectorOrder) {
    config::Settings s = defaults();
    // With threshold 0 even a missing count would report (see ZeroThresholdAlwaysReports), so an
    // empty issue list shows that the rule was skipped.
    s.CHECK_ERROR_THRESHOLD = 0;
    json sweep = clean_sweep();
    // No summary at all, only the failed recent_issues section.
    sweep["results"]["logs"] = ok_envelope("logs", json::parse(R"({"partial_errors": {"recent_issues": "gone"}})"));
    sweep["results"]["docker"] = failed_envelope("docker", "docker not installed on this host");
    sweep["results"]["disk"] = failed_envelope("disk", "df failed");
    CheckOutcome outcome = evaluate_sweep(sweep, s);
    EXPECT_FALSE(outcome.ok);
    EXPECT_THAT(outcome.issues, IsEmpty());
    // The section line sits between disk and docker, following the collector order.
    EXPECT_THAT(outcome.collector_errors,
                ElementsAre("disk collector failed: df failed", "logs collector section recent_issues failed: gone",
                            "docker collector failed: docker not installed on this host"));
}

struct RuleCase {
    const char* what;
    const char* data;
    std::vector<std::string> expected;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.what; }

class DiskRule : public ::testing::TestWithParam<RuleCase> {};
// check_disk takes the envelope itself and returns that rule's issue lines.
TEST_P(DiskRule, Reports) { EXPECT_EQ(check_disk(ok_envelope("disk", json::parse(GetParam().data)), defaults()), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Cases, DiskRule, ::testing::Values(
    RuleCase{"exactly at the threshold", R"({"filesystems": [{"mount": "/", "percent_used": 90}]})", {"disk / at 90% used (threshold 90%)"}},
    RuleCase{"a point below", R"({"filesystems": [{"mount": "/", "percent_used": 89}]})", {}},
    RuleCase{"null percentage passed over", R"({"filesystems": [{"mount": "/a", "percent_used": null}, {"mount": "/b", "percent_used": 100}]})",
             {"disk /b at 100% used (threshold 90%)"}},
    RuleCase{"missing mount", R"({"filesystems": [{"percent_used": 97}]})", {"disk None at 97% used (threshold 90%)"}},
    RuleCase{"no list", R"({})", {}}),
    ::sagrin::testing::NameFromWhat{});

// At threshold 0, a 0% filesystem reports because reaching the threshold counts, while a null
// percentage is still passed over.
TEST(DiskRule, ZeroThresholdReportsEveryPercentage) {
    config::Settings s = defaults();
    s.CHECK_DISK_PERCENT = 0;
    json data = json::parse(R"({"filesystems": [{"mount": "/", "percent_used": 0}, {"mount": "/x", "percent_used": null}]})");
    EXPECT_THAT(check_disk(ok_envelope("disk", data), s), ElementsAre("disk / at 0% used (threshold 0%)"));
}

class ServicesRule : public ::testing::TestWithParam<RuleCase> {};
TEST_P(ServicesRule, Reports) { EXPECT_EQ(check_services(ok_envelope("services", json::parse(GetParam().data)), defaults()), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Cases, ServicesRule, ::testing::Values(
    RuleCase{"two failed", R"({"failed_services": [{"name": "b.service"}, {"name": "a.service"}]})",
             {"service b.service is failed", "service a.service is failed"}},
    RuleCase{"none failed", R"({"failed_services": []})", {}},
    RuleCase{"no list", R"({})", {}}),
    ::sagrin::testing::NameFromWhat{});

class LoadRule : public ::testing::TestWithParam<RuleCase> {};
TEST_P(LoadRule, Reports) { EXPECT_EQ(check_load(ok_envelope("processes", json::parse(GetParam().data)), defaults()), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Cases, LoadRule, ::testing::Values(
    RuleCase{"above", R"({"cpu_count": 4, "load_average": {"1min": 9.12}})", {"1min load average 9.12 exceeds 8.0 (2.0x 4 cores)"}},
    RuleCase{"exactly at", R"({"cpu_count": 6, "load_average": {"1min": 12.0}})", {"1min load average 12.0 exceeds 12.0 (2.0x 6 cores)"}},
    RuleCase{"below", R"({"cpu_count": 4, "load_average": {"1min": 7.99}})", {}},
    RuleCase{"null processor count", R"({"cpu_count": null, "load_average": {"1min": 99.0}})", {}},
    RuleCase{"zero processors", R"({"cpu_count": 0, "load_average": {"1min": 99.0}})", {}},
    RuleCase{"no load average", R"({"cpu_count": 1})", {}},
    RuleCase{"empty load average", R"({"cpu_count": 1, "load_average": {}})", {}},
    RuleCase{"empty list load average", R"({"cpu_count": 1, "load_average": []})", {}},
    RuleCase{"empty text load average", R"({"cpu_count": 1, "load_average": ""})", {}},
    RuleCase{"no 1min value", R"({"cpu_count": 1, "load_average": {"5min": 99.0}})", {}}),
    ::sagrin::testing::NameFromWhat{});

// The threshold is printed to one decimal, rounding half to even: 1.25 x 1 = 1.25 becomes 1.2, and
// 0.25 x 3 = 0.75 becomes 0.8.
TEST(LoadRule, ThresholdHasOneDecimalRoundedHalfToEven) {
    config::Settings s = defaults();
    s.CHECK_LOAD_MULTIPLIER = 1.25;
    EXPECT_THAT(check_load(ok_envelope("processes", json::parse(R"({"cpu_count": 1, "load_average": {"1min": 1.3}})")), s),
                ElementsAre("1min load average 1.3 exceeds 1.2 (1.25x 1 cores)"));
    s.CHECK_LOAD_MULTIPLIER = 0.25;
    EXPECT_THAT(check_load(ok_envelope("processes", json::parse(R"({"cpu_count": 3, "load_average": {"1min": 1}})")), s),
                ElementsAre("1min load average 1 exceeds 0.8 (0.25x 3 cores)"));
}

// Every comparison with NaN is false, so even a load of 1e9 reports nothing.
TEST(LoadRule, NotANumberMultiplierNeverReports) {
    config::Settings s = defaults();
    s.CHECK_LOAD_MULTIPLIER = std::nan("");
    EXPECT_THAT(check_load(ok_envelope("processes", json::parse(R"({"cpu_count": 1, "load_average": {"1min": 1e9}})")), s), IsEmpty());
}

class LogsRule : public ::testing::TestWithParam<RuleCase> {};
TEST_P(LogsRule, Reports) { EXPECT_EQ(check_logs(ok_envelope("logs", json::parse(GetParam().data)), defaults()), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Cases, LogsRule, ::testing::Values(
    RuleCase{"three", R"({"summary": {"errors_or_worse": 3}})", {"3 error-or-worse log entries in the recent sample (threshold 1)"}},
    RuleCase{"at the threshold", R"({"summary": {"errors_or_worse": 1}})", {"1 error-or-worse log entries in the recent sample (threshold 1)"}},
    RuleCase{"none", R"({"summary": {"errors_or_worse": 0}})", {}},
    RuleCase{"no summary", R"({})", {}},
    RuleCase{"empty list summary", R"({"summary": []})", {}},
    RuleCase{"empty text summary", R"({"summary": ""})", {}},
    RuleCase{"summary without the count", R"({"summary": {"warnings": 4}})", {}}),
    ::sagrin::testing::NameFromWhat{});

// A missing count is taken as 0, and 0 reaches a threshold of 0, so one issue is reported.
TEST(LogsRule, ZeroThresholdAlwaysReports) {
    config::Settings s = defaults();
    s.CHECK_ERROR_THRESHOLD = 0;
    EXPECT_THAT(check_logs(ok_envelope("logs", json::object()), s),
                ElementsAre("0 error-or-worse log entries in the recent sample (threshold 0)"));
}

struct BrokenCase {
    const char* what;
    // Collector whose envelope the case replaces.
    const char* collector;
    // Raw envelope JSON, used as is without an ok or failed wrapper.
    const char* envelope;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.what; }

class BrokenSweep : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenSweep, Fails) {
    json sweep = clean_sweep();
    // The broken envelope replaces the clean one directly.
    sweep["results"][GetParam().collector] = json::parse(GetParam().envelope);
    EXPECT_THROW(evaluate_sweep(sweep, defaults()), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenSweep, ::testing::Values(
    BrokenCase{"envelope without ok", "network", R"({"collector": "network", "data": {}})"},
    BrokenCase{"ok envelope without data", "disk", R"({"collector": "disk", "ok": true})"},
    BrokenCase{"failed service without name", "services", R"({"ok": true, "data": {"failed_services": [{"unit": "x"}]}})"},
    BrokenCase{"text percentage", "disk", R"({"ok": true, "data": {"filesystems": [{"mount": "/", "percent_used": "95"}]}})"},
    BrokenCase{"null error count", "logs", R"({"ok": true, "data": {"summary": {"errors_or_worse": null}}})"},
    BrokenCase{"text load", "processes", R"({"ok": true, "data": {"cpu_count": 2, "load_average": {"1min": "high"}}})"},
    BrokenCase{"list load average", "processes", R"({"ok": true, "data": {"cpu_count": 2, "load_average": [9.0, 1.0, 1.0]}})"},
    BrokenCase{"text summary", "logs", R"({"ok": true, "data": {"summary": "3 errors"}})"},
    BrokenCase{"list partial errors", "services", R"({"ok": true, "data": {"failed_services": [], "partial_errors": ["x"]}})"}),
    ::sagrin::testing::NameFromWhat{});

TEST(BrokenSweep, MissingResultsFails) {
    // A sweep without "results" cannot be evaluated and throws.
    EXPECT_THROW(evaluate_sweep(json{{"question", nullptr}}, defaults()), std::runtime_error);
}

}  // namespace
}  // namespace sagrin::vitalscan
