#include "collectors/processes/processes.hpp"
#include "common/json_text.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sagrin::collectors::processes {
namespace {

using testing::fixture;

TEST(FormatDuration, DropsLeftoverSecondsAndEmptyParts) {
    const std::pair<double, const char*> cases[] = {
        {0, "0m"},          {59.9, "0m"},       {60, "1m"},
        {3660, "1h 1m"},    {86400, "1d"},      {86400 + 3600, "1d 1h"},
        {86400 + 3600 + 61, "1d 1h 1m"},        {2 * 86400 + 59, "2d"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_duration(seconds), text) << seconds;
}

TEST(ParseUptime, TruncatesSecondsAndNamesTheDuration) {
    EXPECT_EQ(to_json_text(parse_uptime("754.99 1500.25\n")),
              "{\n  \"uptime_seconds\": 754,\n  \"uptime_human\": \"12m\"\n}");
    json captured = parse_uptime(fixture("proc/uptime"));
    EXPECT_EQ(captured["uptime_seconds"], 538);
    EXPECT_EQ(captured["uptime_human"], "8m");
}

TEST(ParseUptime, FailsOnEmptyOrNonNumericText) {
    EXPECT_THROW(parse_uptime(""), std::runtime_error);
    EXPECT_THROW(parse_uptime(" \n"), std::runtime_error);
    EXPECT_THROW(parse_uptime("soon 12.0\n"), std::runtime_error);
    // Too large for a whole number of seconds: refused rather than converted.
    EXPECT_THROW(parse_uptime("1e300 12.0\n"), std::runtime_error);
    EXPECT_THROW(parse_uptime("-1e19 12.0\n"), std::runtime_error);
}

TEST(ParseLoadAverage, KeepsTheFirstThreeFieldsAsDecimals) {
    EXPECT_EQ(to_json_text(parse_load_average("0.50 1.25 2.00 1/123 456\n")),
              "{\n  \"1min\": 0.5,\n  \"5min\": 1.25,\n  \"15min\": 2.0\n}");
    json captured = parse_load_average(fixture("proc/loadavg"));
    EXPECT_EQ(captured["1min"], 0.67);
    EXPECT_TRUE(captured["15min"].is_number_float());
}

TEST(ParseLoadAverage, FailsOnTooFewOrNonNumericFields) {
    EXPECT_THROW(parse_load_average("0.50 1.25\n"), std::runtime_error);
    EXPECT_THROW(parse_load_average("0.50 high 2.00 1/123 456\n"), std::runtime_error);
}

TEST(ParseCpuTimes, SumsIdleAndIowaitAgainstAllTicks) {
    const std::string stat = fixture("proc/stat");
    CpuTimes times = parse_cpu_times(stat.substr(0, stat.find('\n')));
    EXPECT_EQ(times.idle, 412633 + 402);
    EXPECT_EQ(times.total, 430552);
    CpuTimes five = parse_cpu_times("cpu 1 2 3 4 5");
    EXPECT_EQ(five.idle, 9);
    EXPECT_EQ(five.total, 15);
}

TEST(ParseCpuTimes, FailsOnFewerThanFiveNumbersOrANonInteger) {
    EXPECT_THROW(parse_cpu_times("cpu 1 2 3 4"), std::runtime_error);
    EXPECT_THROW(parse_cpu_times(""), std::runtime_error);
    EXPECT_THROW(parse_cpu_times("cpu 1 2 x 4 5"), std::runtime_error);
}

TEST(CpuPercentBetween, IsTheNonIdleShareRoundedToOneDecimal) {
    EXPECT_EQ(cpu_percent_between({100, 1000}, {150, 1300}), 83.3);
    EXPECT_EQ(cpu_percent_between({0, 0}, {1, 3}), 66.7);
    // No tick passed: whatever the idle counters did.
    EXPECT_EQ(cpu_percent_between({100, 1000}, {180, 1000}), 0.0);
    // Idle the whole time.
    EXPECT_EQ(cpu_percent_between({100, 1000}, {400, 1300}), 0.0);
}

TEST(ParseMemory, ConvertsKilobytesToMegabytesAsDecimals) {
    EXPECT_EQ(to_json_text(parse_memory("MemTotal:  1024 kB\nMemAvailable:  512 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n")),
              "{\n  \"total_mb\": 1.0,\n  \"used_mb\": 0.5,\n  \"available_mb\": 0.5,\n  \"percent_used\": 50.0,\n"
              "  \"swap_total_mb\": 0.0,\n  \"swap_used_mb\": 0.0,\n  \"swap_percent_used\": 0.0\n}");
    json captured = parse_memory(fixture("proc/meminfo"));
    EXPECT_EQ(captured["total_mb"], 24103.6);
    EXPECT_EQ(captured["used_mb"], 449.1);
    EXPECT_EQ(captured["available_mb"], 23654.5);
    EXPECT_EQ(captured["percent_used"], 1.9);
    EXPECT_EQ(captured["swap_percent_used"], 0.0);
}

TEST(ParseMemory, CountsSwapUseAndAbsentKeysAsZero) {
    json swapping = parse_memory("MemTotal: 2048000 kB\nSwapTotal: 1024 kB\nSwapFree: 256 kB\n");
    EXPECT_EQ(swapping["available_mb"], 0.0);
    EXPECT_EQ(swapping["used_mb"], swapping["total_mb"]);
    EXPECT_EQ(swapping["percent_used"], 100.0);
    EXPECT_EQ(swapping["swap_used_mb"], 0.8);  // 768 kB: 0.75 rounds half to even
    EXPECT_EQ(swapping["swap_percent_used"], 75.0);
    json empty = parse_memory("");
    EXPECT_EQ(empty["percent_used"], 0.0);
    EXPECT_TRUE(empty["total_mb"].is_number_float());
}

TEST(ParseMemory, OneMalformedLineFailsTheWholeReading) {
    const char* cases[] = {
        "MemTotal: 1024 kB\nHugePages_Total 0\n",        // no colon, on a key not used
        "MemTotal: 1024 kB\nDirectMap4k:\n",              // nothing after the colon
        "MemTotal: 1024 kB\nDirectMap4k: lots kB\n",      // value not an integer
        "MemTotal: 1024 kB\n\nMemAvailable: 512 kB\n",    // a blank line
    };
    for (const char* text : cases) EXPECT_THROW(parse_memory(text), std::runtime_error) << text;
}

TEST(ParseMemory, ARepeatedKeyKeepsItsLastValue) {
    json record = parse_memory("MemTotal: 1 kB\nMemTotal: 2048 kB\nMemAvailable: 1024 kB\n");
    EXPECT_EQ(record["total_mb"], 2.0);
}

}  // namespace
}  // namespace sagrin::collectors::processes
