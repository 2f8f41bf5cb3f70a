/*
 * Tests the docker collector. parse_containers and parse_stats read the JSON-lines output of
 * `docker ps` and `docker stats`, and build_docker_data joins the two by container name and counts
 * the running containers. collect runs both commands through a fake `docker` script and wraps the
 * result or error in an envelope with collector, ok, data and error keys. The fake records each
 * call, so the tests also check the order of the commands: ps first, then stats, and stats is not
 * run when ps fails.
 */
#include "collectors/docker/docker.hpp"
#include "common/command.hpp"
#include "support/fake_commands.hpp"
#include "support/fixtures.hpp"
#include "support/growth.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace sagrin;
using namespace sagrin::collectors::docker;
using namespace sagrin::testing;
using ::testing::HasSubstr;

namespace {

// The common head of every listing-failure message. The tail is the trimmed stderr, else the
// trimmed stdout, else "docker ps failed".
const std::string PS_FAILED = "docker ps failed - insufficient permission or daemon unreachable: ";

}  // namespace

TEST(DockerParse, CapturedContainers) {
    // ps fields Names, Image, Status, State and Ports map to the lower-case keys. The exited
    // container keeps an empty ports text rather than null.
    json containers = parse_containers(fixture("ps.jsonl"));
    ASSERT_EQ(containers.size(), 3u);
    EXPECT_EQ(containers[0], json::parse(R"({"name": "web", "image": "nginx:1.27", "status": "Up 6 days",
                                             "state": "running", "ports": "0.0.0.0:8080->80/tcp"})"));
    EXPECT_EQ(containers[2]["state"], "exited");
    EXPECT_EQ(containers[2]["ports"], "");
}

TEST(DockerParse, CapturedStats) {
    // Samples are keyed by container name, and CPUPerc, MemUsage and MemPerc are kept as the texts
    // docker printed.
    EXPECT_EQ(parse_stats(fixture("stats.jsonl")), json::parse(R"({
        "web": {"cpu_percent": "0.02%", "mem_usage": "11.9MiB / 7.65GiB", "mem_percent": "0.15%"},
        "db": {"cpu_percent": "3.41%", "mem_usage": "219.4MiB / 7.65GiB", "mem_percent": "2.80%"}})"));
}

TEST(DockerParse, JsonLineRules) {
    // Blank and non-JSON lines are skipped; fields are copied as they are, missing ones null.
    EXPECT_EQ(parse_containers("\n  \nWARNING: something\n{\"Names\": 5, \"State\": \" running\"}\n{oops\n"),
              json::parse(R"([{"name": 5, "image": null, "status": null, "state": " running", "ports": null}])"));
    // A line that parses as JSON but is not an object throws, while a line that is not JSON at all
    // is skipped.
    EXPECT_THROW(parse_containers("{\"Names\": \"a\"}\n[1, 2]\n"), std::runtime_error);
    EXPECT_THROW(parse_stats("\"web\"\n"), std::runtime_error);

    // Only a non-empty text names a sample: containers are matched by their name text.
    json stats = parse_stats(R"({"Name": "", "CPUPerc": "1%"}
{"CPUPerc": "2%"}
{"Name": null}
{"Name": false}
{"Name": 0}
{"Name": 7, "CPUPerc": "5%"}
{"Name": true}
{"Name": ["web"]}
{"Name": "web", "CPUPerc": "3%"}
{"Name": "web", "CPUPerc": "4%", "MemPerc": 1.5}
)");
    // Only the "web" lines count, and a later sample for the same name replaces the earlier one
    // (4% over 3%). The number 1.5 is copied unchanged, and the missing MemUsage becomes null.
    EXPECT_EQ(stats, json::parse(R"({"web": {"cpu_percent": "4%", "mem_usage": null, "mem_percent": 1.5}})"));
}

TEST(DockerData, JoinsStatsAndCountsRunningContainers) {
    json containers = json::parse(R"([
        {"name": "web", "image": "i", "status": "s", "state": "running", "ports": ""},
        {"name": "db", "image": "i", "status": "s", "state": "Running", "ports": ""},
        {"name": null, "image": "i", "status": "s", "state": "running", "ports": ""},
        {"name": "batch", "image": "i", "status": "s", "state": "exited", "ports": ""}])");
    json stats = json::parse(R"({"web": {"cpu_percent": "1%", "mem_usage": "1MiB", "mem_percent": "0.1%"},
                                 "db": {"cpu_percent": "2%", "mem_usage": "2MiB", "mem_percent": "0.2%"}})");
    // Stats attach by exact name, so the null-named container gets null stats despite its
    // "running" state. The exited "batch" has no sample and gets null too.
    json data = build_docker_data(containers, stats);
    EXPECT_EQ(data["summary"], json::parse(R"({"total": 4, "running": 2})"));
    EXPECT_EQ(data["containers"][0]["stats"], stats["web"]);
    EXPECT_EQ(data["containers"][1]["stats"], stats["db"]);
    EXPECT_EQ(data["containers"][2]["stats"], nullptr);
    EXPECT_EQ(data["containers"][3]["stats"], nullptr);
    // Key order is part of the output: stats is each container's last key, and summary comes first
    // in data.
    EXPECT_EQ(std::prev(data["containers"][0].end()).key(), "stats");
    EXPECT_EQ(data.begin().key(), "summary");
}

// Reading both outputs and joining them grows with the number of containers, not its square.
TEST(DockerData, ManyContainersAreReadAndJoinedInLinearTime) {
    // Line i carries Names "c<i>" but Name "c<count-1-i>", so ps and stats list the containers in
    // opposite orders. A join that scans for each container would walk nearly the whole list every
    // time.
    auto lines = [](std::size_t count, const char* fields) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += "{\"Names\": \"c" + std::to_string(i) + "\", \"Name\": \"c" + std::to_string(count - 1 - i) + "\", " +
                    fields + "}\n";
        return text;
    };
    const std::size_t n = 2500;
    // The texts are built before timing, so only parsing and joining are measured. The larger case
    // is 4n = 10000 containers.
    const std::string ps[] = {lines(n, R"("State": "running")"), lines(4 * n, R"("State": "running")")};
    const std::string stats[] = {lines(n, R"("CPUPerc": "1%")"), lines(4 * n, R"("CPUPerc": "1%")")};
    expect_near_linear([&](std::size_t count) {
        // expect_near_linear passes either n or the larger count, and the count picks the matching
        // prebuilt text.
        const int which = count == n ? 0 : 1;
        json data = build_docker_data(parse_containers(ps[which]), parse_stats(stats[which]));
        // The last container, "c<count-1>", is matched to the first stats line, which proves the
        // join found it.
        EXPECT_EQ(data["containers"][count - 1]["stats"]["cpu_percent"], "1%");
    }, n, "containers");
}

class DockerCollect : public ::testing::Test {
protected:
    FakeCommands fakes;

    // A fake client: `ps_body` answers `docker ps`, `stats_body` answers `docker stats`.
    void fake_docker(const std::string& ps_body, const std::string& stats_body) {
        // A shell `case` on the first argument: "ps" runs ps_body and "stats" runs stats_body. Any
        // other argument does nothing and exits 0.
        fakes.add("docker", "case \"$1\" in\nps)\n" + ps_body + "\n;;\nstats)\n" + stats_body + "\n;;\nesac");
    }
};

TEST_F(DockerCollect, ContainersWithTheirUsage) {
    fake_docker(sh_print(fixture("ps.jsonl")), sh_print(fixture("stats.jsonl")));
    json envelope = collect();
    EXPECT_EQ(envelope["collector"], "docker");
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    EXPECT_EQ(envelope["error"], nullptr);
    EXPECT_EQ(envelope["data"]["summary"], json::parse(R"({"total": 3, "running": 2})"));
    EXPECT_EQ(envelope["data"]["containers"][1]["stats"]["cpu_percent"], "3.41%");
    EXPECT_EQ(envelope["data"]["containers"][2]["stats"], nullptr);
    // Both commands are called once, with these exact arguments, ps before stats.
    EXPECT_EQ(fakes.calls(),
              "docker ps -a --format {{json .}}\n"
              "docker stats --no-stream --format {{json .}}\n");
}

TEST_F(DockerCollect, NoContainersStillTakesTheSample) {
    fake_docker("", "");
    EXPECT_EQ(collect(), json::parse(R"({"collector": "docker", "ok": true,
        "data": {"summary": {"total": 0, "running": 0}, "containers": []}, "error": null})"));
    EXPECT_THAT(fakes.calls(), HasSubstr("docker stats"));
}

TEST_F(DockerCollect, ARefusedOrSlowSampleLeavesContainersWithoutUsage) {
    // stats exits 1 after printing, and its output is discarded: the envelope stays ok, with every
    // stats entry null.
    fake_docker(sh_print(fixture("ps.jsonl")), sh_print(fixture("stats.jsonl")) + "\nexit 1");
    json envelope = collect();
    ASSERT_EQ(envelope["ok"], true);
    for (const json& container : envelope["data"]["containers"]) EXPECT_EQ(container["stats"], nullptr);

    fake_docker("", "exec /bin/sleep 5");
    // A stats command that outlives its 1-second timeout yields an empty object instead of
    // throwing.
    EXPECT_EQ(get_stats(1), json::object());
}

TEST_F(DockerCollect, FailuresOfTheListing) {
    struct Case {
        const char* name;
        std::string ps_body;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"stderr", "echo ' Cannot connect to the Docker daemon. ' >&2\necho out\nexit 1",
              PS_FAILED + "Cannot connect to the Docker daemon."},
             {"stdout when stderr is empty", "echo ' permission denied '\nexit 1", PS_FAILED + "permission denied"},
             {"silent", "exit 125", PS_FAILED + "docker ps failed"},
             {"blank stderr chosen over stdout", "echo '   ' >&2\necho 'some text'\nexit 1", PS_FAILED + "docker ps failed"},
         }) {
        SCOPED_TRACE(c.name);
        // Calls are cleared per case so the check below sees only this case's single ps call,
        // which shows stats never runs after a failed listing.
        fakes.clear();
        fake_docker(c.ps_body, "");
        EXPECT_EQ(collect(), json({{"collector", "docker"}, {"ok", false}, {"data", nullptr}, {"error", c.error}}));
        EXPECT_EQ(fakes.calls(), "docker ps -a --format {{json .}}\n");
    }
}

TEST_F(DockerCollect, OtherFailuresCarryTheirOwnMessage) {
    // A non-object line makes collect fail with the parser's own message instead of the PS_FAILED
    // text.
    fake_docker("echo '[\"web\"]'", "");
    json envelope = collect();
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["data"], nullptr);
    EXPECT_THAT(envelope["error"].get<std::string>(), HasSubstr("JSON object"));

    // The octal byte \351 is not valid UTF-8, so reading the line fails.
    fake_docker("printf '{\"Names\": \"caf\\351\"}'", "");
    EXPECT_THAT(collect()["error"].get<std::string>(), HasSubstr("UTF-8"));

    fake_docker("exec /bin/sleep 5", "");
    // Unlike a slow stats sample, a listing that times out throws CommandError.
    EXPECT_THROW(get_containers(1), CommandError);
}

TEST_F(DockerCollect, WithoutADockerClientNothingRuns) {
    // No fake is added, so no docker is found and neither command runs.
    EXPECT_FALSE(docker_available());
    EXPECT_EQ(collect(), json::parse(R"({"collector": "docker", "ok": false, "data": null,
                                         "error": "docker not installed on this host"})"));
}

TEST_F(DockerCollect, AStatsClientThatCannotStartIsAFailure) {
    // Present for the lookup and for `ps`, gone by the time the sample is taken.
    fake_docker("/bin/rm -f \"$0\"", "");
    json envelope = collect();
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_THAT(envelope["error"].get<std::string>(), HasSubstr("docker"));
}
