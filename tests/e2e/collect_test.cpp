// --collect NAME: one collector's envelope as it returned it, in the JSON text form.

#include "common/json_text.hpp"
#include "e2e/sandbox.hpp"
#include "support/json_keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <csignal>

namespace sagrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct CollectCase {
    std::string name;
    std::string from_fakes;  // a piece of the fake commands' output the envelope must carry
};
// A case prints as its name rather than a dump of its bytes.
void PrintTo(const CollectCase& c, std::ostream* out) { *out << c.name; }

class CollectEach : public ::testing::TestWithParam<CollectCase> {};

TEST_P(CollectEach, PrintsTheEnvelopeInTheJsonTextForm) {
    const CollectCase& c = GetParam();
    Sandbox box;
    ProgramRun run = box.run({"--collect", c.name});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, banner_line() + "\n");
    EXPECT_THAT(box.log(), ElementsAre(banner_log_line()));

    ASSERT_FALSE(run.out.empty());
    ASSERT_EQ(run.out.back(), '\n');
    json envelope = json::parse(run.out);
    // The printed text is exactly the text form of what it holds, plus one line break.
    EXPECT_EQ(run.out, to_json_text(envelope) + "\n");
    EXPECT_THAT(keys_of(envelope), ElementsAre("collector", "ok", "data", "error"));
    EXPECT_EQ(envelope["collector"], c.name);
    EXPECT_EQ(envelope["ok"], true) << envelope["error"];
    EXPECT_THAT(run.out, HasSubstr(c.from_fakes));
}

INSTANTIATE_TEST_SUITE_P(
    E2e, CollectEach,
    ::testing::Values(CollectCase{"processes", "\"cpu_count\": "},
                      CollectCase{"disk", "\"source\": \"/dev/vda\""},
                      CollectCase{"services", "\"name\": \"nginx.service\""},
                      CollectCase{"logs", "bind() to 0.0.0.0:80 failed (98: Address already in use)"},
                      CollectCase{"network", "\"error\": \"no firewall tool found (ufw/nft/iptables)\""},
                      CollectCase{"cron", "\"command\": \"/usr/local/bin/heartbeat --quiet\""},
                      CollectCase{"permissions", "\"path\": \"/etc/passwd\""},
                      CollectCase{"auth", "(203.0.113.7)"},
                      CollectCase{"docker", "\"name\": \"nightly-batch\""}),
    [](const auto& info) { return info.param.name; });

TEST(Collect, FailedEnvelopeStillEndsWithStatus0) {
    Sandbox box;
    TempDir empty_bin;
    box.set("PATH", empty_bin.path().string());
    ProgramRun run = box.run({"--collect", "docker"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "{\n"
              "  \"collector\": \"docker\",\n"
              "  \"ok\": false,\n"
              "  \"data\": null,\n"
              "  \"error\": \"docker not installed on this host\"\n"
              "}\n");
    EXPECT_EQ(run.err, banner_line() + "\n");
}

// The operator asked for this one collector's raw result: nothing is redacted.
TEST(Collect, PrintsTheEnvelopeUnredacted) {
    Sandbox box;
    TempDir bin;
    bin.write_script("docker",
                     "#!/bin/sh\n"
                     "case \"$1\" in\n"
                     "  ps) printf '%s\\n' '{\"Names\":\"api --password=hunter2\",\"Image\":\"acme/api\","
                     "\"Status\":\"Up sk-live-0123456789abcdefghij\",\"State\":\"running\",\"Ports\":\"\"}' ;;\n"
                     "  stats) exit 0 ;;\n"
                     "esac\n");
    box.set("PATH", bin.path().string());
    ProgramRun run = box.run({"--collect", "docker"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("hunter2"));
    EXPECT_THAT(run.out, HasSubstr("sk-live-0123456789abcdefghij"));
}

// The program survives a closed standard output; the commands it runs must not inherit
// that: a command writing into a pipe nobody reads any more should end as usual.
TEST(Collect, CommandsStartWithTheDefaultBrokenPipeBehaviour) {
    Sandbox box;
    TempDir bin;
    bin.write_script("who",
                     "#!/bin/sh\n"
                     "while read -r name value; do\n"
                     "  [ \"$name\" = SigIgn: ] && printf 'probe pts/9 %s\\n' \"$value\"\n"
                     "done < /proc/$$/status\n");
    box.set("PATH", bin.path().string());
    ProgramRun run = box.run({"--collect", "auth"});
    ASSERT_EQ(run.status, 0);
    json envelope = json::parse(run.out);
    ASSERT_EQ(envelope["ok"], true) << run.out;
    const std::string mask = envelope["data"]["current_sessions"][0]["detail"].get<std::string>();
    const unsigned long long ignored = std::stoull(mask, nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE ignored in the command: " << mask;
}

}  // namespace
}  // namespace sagrin::testing
