// A full sweep through the real collectors, with fake system commands first on PATH.

#include "catalog/catalog.hpp"
#include "orchestrator/api.hpp"
#include "orchestrator/collection.hpp"
#include "vitalscan/api.hpp"

#include "log_capture.hpp"
#include "support/fake_commands.hpp"
#include "support/json_keys.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// The test reaches both components only through these C-linkage entry points, each of which
// returns a table of functions.
extern "C" const sagrin::orchestrator::OrchestratorApi* sagrin_orchestrator_api();
extern "C" const sagrin::vitalscan::VitalscanApi* sagrin_vitalscan_api();

namespace sagrin::orchestrator {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The fake ps prints a header and three rows: one whose command line carries a password option, so
// redaction can be checked, and one in state Z, which counts as a zombie.
const char* const FAKE_PS = R"(#!/bin/sh
cat <<'OUT'
  PID COMMAND         %CPU %MEM   RSS     TIME STAT COMMAND
    1 systemd          1.0  0.0 18624 00:00:05 Ss   /sbin/init
  812 mysqld           5.5  2.0 204800 00:01:02 Ssl  /usr/sbin/mysqld --user=mysql --password=hunter2 --port=3306
  900 defunct          0.0  0.0     0 00:00:00 Z    [worker] <defunct>
OUT
)";

// The fake df branches on its arguments: any call containing "itotal" gets the inode listing, and
// every other call gets byte usage, where the root filesystem at 95% used is what trips the disk
// rule in the health sweep.
const char* const FAKE_DF = R"(#!/bin/sh
case "$*" in
*itotal*) cat <<'OUT'
Filesystem              Type       Inodes  IUsed    IFree IUse% Mounted on
tmpfs                   tmpfs     3085260      1  3085259    1% /dev/shm
/dev/vda                ext4     16777216 410307 16366909    3% /
OUT
;;
*) cat <<'OUT'
Filesystem              Type        1B-blocks        Used       Avail Use% Mounted on
tmpfs                   tmpfs     25274449920           0 25274449920   0% /dev/shm
/dev/vda                ext4     270553174016 257025515315 13527658701  95% /
OUT
;;
esac
)";

// The fake du prints tab-separated size and path pairs, the shape du itself prints.
const char* const FAKE_DU = "#!/bin/sh\nprintf '3.6M\\t/etc\\n5.3G\\t/root\\n12G\\t/\\n'\n";

// The fake systemctl dispatches on its first argument; nginx.service is listed as failed, which
// the health sweep must report.
const char* const FAKE_SYSTEMCTL = R"(#!/bin/sh
case "$1" in
list-unit-files) cat <<'OUT'
cron.service                           enabled  enabled
nginx.service                          enabled  enabled
OUT
;;
list-units) cat <<'OUT'
cron.service                       loaded    active   running Regular background program processing daemon
nginx.service                      loaded    failed   failed  A high performance web server
OUT
;;
list-timers) cat <<'OUT'
Thu 2026-12-17 00:00:00 UTC 50min left      Wed 2026-12-16 00:00:04 UTC 23h ago      dpkg-db-backup.timer         dpkg-db-backup.service
OUT
;;
esac
)";

// A list-boots call gets one boot line, and any other journalctl call gets two JSON entries: the
// first at PRIORITY 3 with a bearer token in its message, the second at PRIORITY 4, so exactly one
// entry is error-or-worse.
const char* const FAKE_JOURNALCTL = R"(#!/bin/sh
case "$*" in
*list-boots*) cat <<'OUT'
  0 3c6b1e0d9f8a4b7c8d2e5f6a1b2c3d4e Tue 2023-11-14 22:12:30 UTC—Wed 2023-11-15 09:30:01 UTC
OUT
;;
*) cat <<'OUT'
{"__REALTIME_TIMESTAMP":"1700000000123456","PRIORITY":"3","_SYSTEMD_UNIT":"app.service","SYSLOG_IDENTIFIER":"app","MESSAGE":"request with Authorization: Bearer tok3nvalue failed"}
{"__REALTIME_TIMESTAMP":"1700000001123456","PRIORITY":"4","_SYSTEMD_UNIT":"app.service","SYSLOG_IDENTIFIER":"app","MESSAGE":"slow response"}
OUT
;;
esac
)";

// Arguments containing "route" get the routing table as JSON; every other ip call gets the
// interface list.
const char* const FAKE_IP = R"(#!/bin/sh
case "$*" in
*route*) echo '[{"dst":"default","gateway":"192.0.2.1","dev":"eth0","flags":[]}]' ;;
*) echo '[{"ifindex":1,"ifname":"lo","flags":["LOOPBACK","UP"],"mtu":65536,"operstate":"UNKNOWN","addr_info":[{"family":"inet","local":"127.0.0.1","prefixlen":8}]}]' ;;
esac
)";

const char* const FAKE_SS = R"(#!/bin/sh
cat <<'OUT'
Netid State  Recv-Q Send-Q      Local Address:Port   Peer Address:PortProcess
tcp   LISTEN 0      4096              0.0.0.0:22          0.0.0.0:*    users:(("sshd",pid=812,fd=3))
OUT
)";

// The crontab line carries a token option whose value must come out redacted.
const char* const FAKE_CRONTAB = "#!/bin/sh\necho '*/5 * * * * /opt/sync --token=abc123secret'\n";
const char* const FAKE_WHO = "#!/bin/sh\necho 'alice    pts/0        2026-12-16 21:04 (203.0.113.7)'\n";
// This script is also installed as lastb in SetUp.
const char* const FAKE_LAST = "#!/bin/sh\necho 'alice    pts/0        203.0.113.7      Wed Dec 16 21:04   still logged in'\n";
// One script stands in for ufw, nft and iptables, and prints the same status line whatever the
// arguments.
const char* const FAKE_QUIET = "#!/bin/sh\necho 'Status: inactive'\n";

// Each docker subcommand prints one JSON object per line, here for a single container.
const char* const FAKE_DOCKER = R"(#!/bin/sh
case "$1" in
ps) echo '{"ID":"3f2a1b9c8d7e","Image":"nginx:1.27","Names":"web","State":"running","Status":"Up 6 days","Ports":"","CreatedAt":"2026-12-10 09:12:44 +0000 UTC","RunningFor":"6 days ago"}' ;;
stats) echo '{"CPUPerc":"0.02%","ID":"3f2a1b9c8d7e","MemPerc":"0.15%","MemUsage":"11.9MiB / 7.65GiB","Name":"web","NetIO":"1.2MB / 3.4MB","BlockIO":"1MB / 1MB","PIDs":"5"}' ;;
esac
)";

class FullSweep : public ::testing::Test {
protected:
    void SetUp() override {
        // Each script is written under the command name the collectors run.
        for (const auto& [name, script] : std::vector<std::pair<const char*, const char*>>{
                 {"ps", FAKE_PS}, {"df", FAKE_DF}, {"du", FAKE_DU}, {"systemctl", FAKE_SYSTEMCTL},
                 {"journalctl", FAKE_JOURNALCTL}, {"ip", FAKE_IP}, {"ss", FAKE_SS}, {"crontab", FAKE_CRONTAB},
                 {"who", FAKE_WHO}, {"last", FAKE_LAST}, {"lastb", FAKE_LAST}, {"ufw", FAKE_QUIET},
                 {"nft", FAKE_QUIET}, {"iptables", FAKE_QUIET}, {"docker", FAKE_DOCKER}}) {
            fakes.write_script(name, script);
        }
    }

    // With after_the_fakes, these scripts are found before any host command of the same name.
    testing::FakeCommands fakes{testing::HostCommands::after_the_fakes};
};

TEST_F(FullSweep, CollectsEveryCollectorInOrderAndRedactsEverySecret) {
    // Capture starts before the sweep so that every per-collector log line is recorded; the count
    // and order are checked at the end.
    testing::LogCapture log;
    json sweep = sagrin_orchestrator_api()->collect_all();

    std::vector<std::string> names;
    // The keys of results must come out in collector order, so this loop depends on results
    // keeping insertion order.
    for (const auto& [name, envelope] : sweep["results"].items()) {
        names.push_back(name);
        // Every envelope has exactly these four keys, in this order.
        EXPECT_THAT(testing::keys_of(envelope), ElementsAre("collector", "ok", "data", "error")) << name;
        EXPECT_EQ(envelope["collector"], name);
    }
    EXPECT_EQ(names, COLLECTOR_NAMES);
    EXPECT_EQ(sweep["collectors_run"], json(COLLECTOR_NAMES));
    // collect_all is called with no question, so the field stays null.
    EXPECT_TRUE(sweep["question"].is_null());

    // Searching the serialized text catches a secret left anywhere in any collector's output.
    const std::string text = to_json_text(sweep);
    for (const char* secret : {"hunter2", "abc123secret", "tok3nvalue"}) EXPECT_THAT(text, Not(HasSubstr(secret)));
    // Only the option's value is replaced; the option that follows it must survive intact.
    EXPECT_THAT(text, HasSubstr("--password=[REDACTED] --port=3306"));
    EXPECT_THAT(text, HasSubstr("--token=[REDACTED]"));
    EXPECT_THAT(text, HasSubstr("Authorization: Bearer [REDACTED] failed"));
    // These four collectors must succeed on the fake outputs alone.
    for (const char* ok : {"disk", "services", "logs", "docker"}) EXPECT_EQ(sweep["results"][ok]["ok"], true) << ok;

    std::vector<std::string> lines = log.lines();
    // ASSERT stops the test before the indexed loop could run past the end; there is one log line
    // per catalog entry, and line i must name collector i.
    ASSERT_EQ(lines.size(), catalog::CATALOG.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr(" " + COLLECTOR_NAMES[i] + " collector ")) << lines[i];
}

TEST_F(FullSweep, HealthSweepReportsTheRulesWithoutLoadingTheModelLibrary) {
    // The rules are evaluated over the same faked command outputs the fixture installed.
    vitalscan::CheckOutcome outcome = sagrin_vitalscan_api()->run_checks();
    // ok is false because at least one rule produced an issue.
    EXPECT_FALSE(outcome.ok);
    // Root at 95% is over the 90% threshold; the tmpfs at 0% raises nothing.
    EXPECT_THAT(outcome.issues, Contains("disk / at 95% used (threshold 90%)"));
    EXPECT_THAT(outcome.issues, Contains("service nginx.service is failed"));
    // Only the PRIORITY 3 entry counts, since PRIORITY 4 is milder, which gives 1 against a
    // threshold of 1.
    EXPECT_THAT(outcome.issues, Contains("1 error-or-worse log entries in the recent sample (threshold 1)"));
    // No library whose name contains libsagrin_llm may be mapped into this process after the
    // checks have run.
    EXPECT_THAT(testing::read_file("/proc/self/maps"), Not(HasSubstr("libsagrin_llm")));
}

}  // namespace
}  // namespace sagrin::orchestrator
