#include "collectors/processes/processes.hpp"
#include "common/json_text.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace sagrin::collectors::processes {
namespace {

using testing::fixture;

const std::string HEADER = "  PID COMMAND         %CPU %MEM   RSS     TIME STAT COMMAND\n";

ProcessRecord record(std::string pid, double cpu, double mem, std::string state = "S") {
    ProcessRecord r;
    r.pid = std::move(pid);
    r.command = "cmd" + r.pid;
    r.cpu_percent = cpu;
    r.mem_percent = mem;
    r.state = std::move(state);
    return r;
}

std::vector<std::string> pids(const std::vector<ProcessRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.pid);
    return out;
}

TEST(ParsePsLine, BuildsTheRecordInItsOwnKeyOrder) {
    auto parsed = parse_ps_line(" 1234 bash  0.0  0.1   512 00:00:01 Ss   sleep 60");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(to_json_text(to_json(*parsed)),
              "{\n  \"pid\": \"1234\",\n  \"command\": \"bash\",\n  \"command_line\": \"sleep 60\",\n"
              "  \"cpu_percent\": 0.0,\n  \"mem_percent\": 0.1,\n  \"mem_mb\": 0.5,\n"
              "  \"cpu_time\": \"00:00:01\",\n  \"state\": \"Ss\"\n}");
}

TEST(ParsePsLine, SkipsLinesWithFewerThanEightFields) {
    EXPECT_FALSE(parse_ps_line(""));
    EXPECT_FALSE(parse_ps_line("   "));
    EXPECT_FALSE(parse_ps_line(" 1234 bash 0.0 0.1 512 00:00:01 Ss"));
}

TEST(ParsePsLine, ReadsCommandNamesThatHoldBlanks) {
    struct Case {
        const char* line;
        const char* command;
        const char* command_line;
        double cpu;
        const char* time;
    };
    const Case cases[] = {
        {" 9088 tmux: server     3.1  0.0  3196 00:00:00 S    tmux new -s main", "tmux: server", "tmux new -s main",
         3.1, "00:00:00"},
        {" 4410 Web Content     12.5  3.2 412000 01:02:03 Sl  /usr/lib/firefox/firefox -contentproc", "Web Content",
         "/usr/lib/firefox/firefox -contentproc", 12.5, "01:02:03"},
        // A numeric second word must not be taken for %cpu.
        {"  77 worker 1          0.0  0.0  1000 00:00:00 S    worker --id 1", "worker 1", "worker --id 1", 0.0,
         "00:00:00"},
        // Inner spacing of the name stays as ps printed it.
        {"  78 a  b              0.5  0.0  1000 2-03:04:05 S  a", "a  b", "a", 0.5, "2-03:04:05"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_ps_line(c.line);
        ASSERT_TRUE(parsed) << c.line;
        EXPECT_EQ(parsed->command, c.command);
        EXPECT_EQ(parsed->command_line, c.command_line);
        EXPECT_EQ(parsed->cpu_percent, c.cpu);
        EXPECT_EQ(parsed->cpu_time, c.time);
    }
}

TEST(ParsePsLine, ReadsWholeAndDecimalPercentages) {
    auto parsed = parse_ps_line(" 9091 ps               200  0.0  4540 00:00:00 R    ps -eo pid");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->cpu_percent, 200.0);
    EXPECT_EQ(parsed->mem_mb, 4.4);
}

TEST(ParsePsLine, FailsOnAColumnThatDoesNotConvert) {
    const char* cases[] = {
        " 1234 bash  n/a  0.1   512 00:00:01 Ss   sleep 60",
        " 1234 bash  0.0  0.1   5.5 00:00:01 Ss   sleep 60",
        " 1234 bash  0.0  lots  512 00:00:01 Ss   sleep 60",
    };
    for (const char* line : cases) EXPECT_THROW(parse_ps_line(line), std::runtime_error) << line;
}

TEST(ParsePsListing, CapturedListingWithATmuxServer) {
    auto records = parse_ps_listing(fixture("ps/debian12_with_tmux.txt"), "9085");
    // 124 process lines, less this program's own and ps itself.
    EXPECT_EQ(records.size(), 122u);
    auto tmux = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.pid == "9088"; });
    ASSERT_NE(tmux, records.end());
    EXPECT_EQ(tmux->command, "tmux: server");
    EXPECT_EQ(tmux->cpu_percent, 3.1);
    EXPECT_EQ(tmux->mem_mb, 3.1);
    EXPECT_EQ(tmux->state, "S");
    EXPECT_EQ(tmux->command_line, "bash -c printf \"tmux: server\" > /proc/$$/comm; sleep 20; true");
    for (const auto& r : records) {
        EXPECT_NE(r.pid, "9085");
        EXPECT_NE(r.command, "ps");
    }
    EXPECT_EQ(records.front().pid, "1");
    EXPECT_EQ(records.front().command_line, "/sbin/init");
}

TEST(ParsePsListing, LeavesOutOwnProcessAndEveryPsButNotPsql) {
    std::string output = HEADER +
                         "  10 psql  0.0 0.1 512 00:00:00 S psql -d app\n"
                         "  11 ps    0.0 0.1 512 00:00:00 R ps -eo pid\n"
                         "  12 ps    0.0 0.1 512 00:00:00 S ps\n"
                         "  13 bash  0.0 0.1 512 00:00:00 S bash\n"
                         "  14 PS    0.0 0.1 512 00:00:00 S PS\n";
    EXPECT_EQ(pids(parse_ps_listing(output, "13")), (std::vector<std::string>{"10", "14"}));
}

TEST(ParsePsListing, DropsTheFirstLineWhateverItHoldsAndSkipsShortLines) {
    EXPECT_TRUE(parse_ps_listing("", "1").empty());
    EXPECT_TRUE(parse_ps_listing(HEADER, "1").empty());
    EXPECT_TRUE(parse_ps_listing("  10 bash 0.0 0.1 512 00:00:00 S bash\n", "1").empty());
    std::string output = "\n\n" + HEADER + "\n  10 bash 0.0 0.1 512 00:00:00 S bash\n  11 short line\n\n";
    EXPECT_EQ(pids(parse_ps_listing(output, "1")), (std::vector<std::string>{"10"}));
}

TEST(ZombieCount, CountsStatesThatBeginWithZ) {
    std::vector<ProcessRecord> table = {record("1", 0, 0, "Z"), record("2", 0, 0, "Z+"), record("3", 0, 0, "SZ"),
                                        record("4", 0, 0, "R"), record("5", 0, 0, "z")};
    EXPECT_EQ(get_zombie_count(table), 2);
    EXPECT_EQ(get_zombie_count({}), 0);
}

TEST(TopProcesses, StableHighestFirstAndCutToN) {
    std::vector<ProcessRecord> table = {record("1", 5.0, 0.1), record("2", 9.0, 0.2), record("3", 5.0, 7.0),
                                        record("4", 0.0, 7.0), record("5", 1.0, 0.3), record("6", 5.0, 0.0)};
    auto [by_cpu, by_memory] = get_top_processes(table, 5);
    EXPECT_EQ(pids(by_cpu), (std::vector<std::string>{"2", "1", "3", "6", "5"}));
    EXPECT_EQ(pids(by_memory), (std::vector<std::string>{"3", "4", "5", "2", "1"}));
    auto [few_cpu, few_memory] = get_top_processes({record("1", 1, 1)}, 5);
    EXPECT_EQ(few_cpu.size(), 1u);
    EXPECT_EQ(few_memory.size(), 1u);
}

TEST(TopProcesses, MemoryListFollowsPercentNotMegabytes) {
    auto small = record("1", 0, 2.0);
    small.mem_mb = 10;
    auto large = record("2", 0, 1.0);
    large.mem_mb = 900;
    EXPECT_EQ(pids(get_top_processes({large, small}, 5).second), (std::vector<std::string>{"1", "2"}));
}

// Peak resident memory of this process since `reset_peak_memory`, in bytes.
long long peak_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A huge listing (a runaway fork, a container host) is read where it lies: the parse holds
// the text and the records, not copy after copy of the text.
TEST(ParsePsListing, AHugeListingIsReadWithoutCopiesOfTheText) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer keeps freed blocks resident, so peak memory tells nothing here";
#endif
    std::string listing = HEADER;
    for (int pid = 2; listing.size() < 16u * 1024 * 1024; ++pid)
        listing += "  " + std::to_string(pid) +
                   " python3          0.1  0.2 20480 00:00:01 S    /usr/bin/python3 -m worker --queue=jobs "
                   "--concurrency=4 --log-level=info --config=/etc/worker/worker.conf --name=worker-" +
                   std::to_string(pid) + "\n";
    reset_peak_memory();
    const long long before = peak_memory();
    std::vector<ProcessRecord> table = parse_ps_listing(listing, "1");
    auto [by_cpu, by_memory] = get_top_processes(table, 5);
    const long long grown = peak_memory() - before;
    EXPECT_EQ(by_cpu.size(), 5u);
    EXPECT_EQ(table.back().command_line.substr(0, 15), "/usr/bin/python");
    EXPECT_LT(grown, static_cast<long long>(listing.size()) * 3) << grown / (1024 * 1024) << " MiB";
}

}  // namespace
}  // namespace sagrin::collectors::processes
