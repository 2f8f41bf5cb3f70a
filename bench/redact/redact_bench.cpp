// Redaction of a full sweep's worth of text: about 10 MB of journal messages and process
// command lines in one value tree, a few of them holding secrets.

#include "redact/redact.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

namespace {

using sagrin::json;

const char* const JOURNAL_MESSAGES[] = {
    "Started Session 4711 of User root.",
    "pam_unix(sshd:session): session opened for user deploy(uid=1001) by (uid=0)",
    "Failed password for invalid user admin from 203.0.113.7 port 52144 ssh2",
    "kernel: [UFW BLOCK] IN=eth0 OUT= MAC=52:54:00:12:34:56 SRC=198.51.100.23 DST=192.0.2.10 LEN=60 PROTO=TCP SPT=44321 DPT=23",
    "nginx.service: Main process exited, code=exited, status=1/FAILURE",
    "worker-3 connecting with --password=Sup3rS3cret! to db01 -- retry 2/5",
    "Out of memory: Killed process 2231 (java) total-vm:8123456kB, anon-rss:4012345kB",
    "curl -H 'Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig' https://api.example.com/v1",
    "systemd-journald[312]: Journal started \u2014 runtime journal is using 8.0M (max allowed 78.4M)",
};

const char* const COMMANDS[] = {
    "/usr/sbin/mysqld --basedir=/usr --datadir=/var/lib/mysql --plugin-dir=/usr/lib/mysql/plugin --user=mysql --port=3306",
    "/usr/bin/python3 /opt/app/worker.py --queue default --concurrency 4 --log-level info",
    "/usr/lib/jvm/java-17/bin/java -Xms2g -Xmx4g -jar /opt/service/service.jar --spring.profiles.active=prod",
    "postgres: 15/main: checkpointer",
    "/usr/bin/backup --target s3://bucket/path --access-key AKIAIOSFODNN7EXAMPLE --verbose",
    "sshd: deploy@pts/0",
    "node /srv/web/server.js --token=ghp_abcdefghijklmnopqrstuvwxyz0123456789 --port 8080",
};

std::size_t text_size(const json& value) {
    if (value.is_string()) return value.get_ref<const json::string_t&>().size();
    std::size_t total = 0;
    if (value.is_structured()) {
        for (const json& child : value) total += text_size(child);
    }
    return total;
}

json make_tree(std::size_t target_bytes, std::size_t& text_bytes) {
    json journal = json::array();
    json processes = json::array();
    text_bytes = 0;
    for (std::size_t i = 0; text_bytes < target_bytes; ++i) {
        std::string message = JOURNAL_MESSAGES[i % std::size(JOURNAL_MESSAGES)];
        journal.push_back({{"timestamp", "2026-12-16T23:09:52.123456+00:00"},
                           {"priority", i % 7 == 0 ? "err" : "info"},
                           {"unit", "unit-" + std::to_string(i % 40) + ".service"},
                           {"message", message}});
        std::string command = COMMANDS[i % std::size(COMMANDS)];
        processes.push_back({{"pid", 1000 + i}, {"user", "root"}, {"cpu_percent", 0.5}, {"command", command}});
        text_bytes += 32 + 4 + 18 + message.size() + 4 + command.size();
    }
    json tree{{"logs", {{"collector", "logs"}, {"ok", true}, {"data", {{"entries", journal}}}, {"error", nullptr}}},
                {"processes", {{"collector", "processes"}, {"ok", true}, {"data", {{"top", processes}}}, {"error", nullptr}}}};
    text_bytes = text_size(tree);
    return tree;
}

void BM_RedactValueTree(benchmark::State& state) {
    std::size_t text_bytes = 0;
    const json tree = make_tree(10 * 1000 * 1000, text_bytes);
    for (auto _ : state) {
        // The orchestration hands its results over; the copy stands for that and is not timed.
        state.PauseTiming();
        json results = tree;
        state.ResumeTiming();
        json redacted = sagrin::redact::redact_value(std::move(results));
        benchmark::DoNotOptimize(redacted);
        state.PauseTiming();
        redacted = nullptr;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text_bytes));
}
BENCHMARK(BM_RedactValueTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A caller that keeps its own tree pays for the deep copy as well.
void BM_RedactValueTreeKeepingTheInput(benchmark::State& state) {
    std::size_t text_bytes = 0;
    const json tree = make_tree(10 * 1000 * 1000, text_bytes);
    for (auto _ : state) {
        json redacted = sagrin::redact::redact_value(tree);
        benchmark::DoNotOptimize(redacted);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text_bytes));
}
BENCHMARK(BM_RedactValueTreeKeepingTheInput)->Unit(benchmark::kMillisecond);

void BM_RedactPlainLine(benchmark::State& state) {
    const std::string line = JOURNAL_MESSAGES[3];
    for (auto _ : state) benchmark::DoNotOptimize(sagrin::redact::redact_text(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_RedactPlainLine);

}  // namespace


BENCHMARK_MAIN();
