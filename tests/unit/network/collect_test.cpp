/*
 * Tests the network collector against fake ip, ss, ufw, nft and iptables commands. Routes,
 * addresses and listening ports are read first, and a failure there fails the whole envelope
 * before any firewall tool runs. The firewall and NAT sections report their own failures inside
 * their result objects. get_firewall tries ufw, then nft, then iptables and uses the first one
 * installed, while get_nat_rules tries iptables and falls back to nft. guarded_tool_result turns a
 * thrown error into a failed tool result.
 */
#include "collectors/network/network.hpp"
#include "support/deadline.hpp"
#include "support/fake_commands.hpp"
#include "support/fixtures.hpp"
#include "support/json_keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

using namespace sagrin;
using namespace sagrin::collectors::network;
using namespace sagrin::testing;
using ::testing::HasSubstr;

namespace {

class FakeTools : public ::testing::Test {
protected:
    // Snippets in these tests reach host commands only by full path, as /bin/sleep below.
    FakeCommands fakes;
};

// The shape of a failed tool result. tool is null when no tool was found or when the failure came
// through the guard.
json tool_result(const json& tool, const std::string& error) {
    return {{"tool", tool}, {"ok", false}, {"error", error}};
}

}  // namespace

using NetworkCollect = FakeTools;

TEST_F(NetworkCollect, ReadsTheHostInOrderAndReportsEveryPart) {
    // The host is pinned to Linux so the platform check passes on any test machine.
    ScopedHostSystem on_linux("Linux");
    // The ip fake branches on its second argument, since the collector calls "ip -j route show"
    // and "ip -j addr show".
    fakes.add("ip", "case \"$2\" in route) " + sh_print(fixture("ip/route.json")) + ";; addr) " +
                   sh_print(fixture("ip/addr.json")) + ";; esac\n");
    fakes.add("ss", sh_print(fixture("ss/tulpn.txt")));
    fakes.add("ufw", "echo 'Status: active'\n");
    // nft is installed but failing; it is never run because ufw answers the firewall query and
    // iptables answers the NAT query.
    fakes.add("nft", "exit 1\n");
    fakes.add("iptables", "printf '\\nChain PREROUTING (policy ACCEPT)\\n\\n'\n");

    json envelope = collect();
    EXPECT_EQ(envelope["collector"], "network");
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    EXPECT_EQ(envelope["error"], nullptr);
    const json& data = envelope["data"];
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"interfaces", "routes", "default_gateway", "dns",
                                                       "listening_ports", "firewall", "nat_rules"}));
    EXPECT_EQ(data["interfaces"].size(), 4u);
    EXPECT_EQ(data["default_gateway"], "192.0.2.1");
    EXPECT_EQ(data["listening_ports"].size(), 7u);
    EXPECT_TRUE(data["dns"].contains("nameservers"));
    EXPECT_EQ(data["firewall"], json::parse(R"({"tool": "ufw", "ok": true, "raw": "Status: active"})"));
    // The blank lines around the iptables output are trimmed from raw.
    EXPECT_EQ(data["nat_rules"],
              json({{"tool", "iptables"}, {"ok", true}, {"raw", "Chain PREROUTING (policy ACCEPT)"}}));
    // Exact commands in order. The firewall query uses "ufw status verbose", while the NAT query
    // asks iptables for the nat table with counters.
    EXPECT_EQ(fakes.calls(),
              "ip -j route show\nip -j addr show\nss -tulpn\nufw status verbose\niptables -t nat -L -n -v\n");
}

TEST_F(NetworkCollect, WithoutFirewallToolsTheCollectorStaysOk) {
    ScopedHostSystem on_linux("Linux");
    // Empty output from ip and ss gives empty lists and a null gateway. With no firewall tool, the
    // two tool sections carry failures, yet ok stays true and no partial_errors key appears.
    fakes.add("ip", "");
    fakes.add("ss", "");
    json envelope = collect();
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    EXPECT_EQ(envelope["data"]["interfaces"], json::array());
    EXPECT_EQ(envelope["data"]["routes"], json::array());
    EXPECT_EQ(envelope["data"]["default_gateway"], nullptr);
    EXPECT_EQ(envelope["data"]["listening_ports"], json::array());
    EXPECT_EQ(envelope["data"]["firewall"], tool_result(nullptr, "no firewall tool found (ufw/nft/iptables)"));
    EXPECT_EQ(envelope["data"]["nat_rules"], tool_result(nullptr, "no iptables/nft available to inspect NAT rules"));
    EXPECT_FALSE(envelope["data"].contains("partial_errors"));
}

TEST_F(NetworkCollect, AFailedMainReadingFailsTheWholeCollectorBeforeTheFirewall) {
    ScopedHostSystem on_linux("Linux");
    // "[]" answers both ip queries. With ss missing, the error is its not-found message and the
    // call log ends after ip, so ufw is never asked.
    fakes.add("ip", "printf '[]'\n");
    fakes.add("ufw", "echo 'Status: active'\n");
    json envelope = collect();
    EXPECT_EQ(envelope, json::parse(R"({"collector": "network", "ok": false, "data": null,
                                        "error": "ss: command not found"})"));
    EXPECT_EQ(fakes.calls(), "ip -j route show\nip -j addr show\n");
}

TEST_F(NetworkCollect, OffLinuxRefusesBeforeRunningAnyTool) {
    for (const char* tool : {"ip", "ss", "ufw"}) fakes.add(tool, "");
    ScopedHostSystem on_darwin("Darwin");
    EXPECT_EQ(to_json_text(collect()), darwin_refusal("network", "uses iproute2's `ip`/`ss`"));
    EXPECT_EQ(fakes.calls(), "");
}

TEST_F(NetworkCollect, OutputItCannotReadFailsTheCollector) {
    ScopedHostSystem on_linux("Linux");
    struct Case {
        const char* ip_body;
        const char* message_part;
    };
    // The first case has a byte that is not valid UTF-8, and the second answers the route query
    // with null. The third gives the route query no output, which is an empty list, and the
    // address query a null addr_info. Each message names its cause.
    for (const Case& c : std::vector<Case>{
             {"printf '[{\"ifname\": \"caf\\351\"}]'", "UTF-8"},
             {"printf 'null'", "ip route"},
             {"case \"$2\" in addr) printf '[{\"addr_info\": null}]';; esac", "addr_info"},
         }) {
        SCOPED_TRACE(c.ip_body);
        fakes.add("ip", c.ip_body);
        // ss is installed with empty output so that any failure comes from ip.
        fakes.add("ss", "");
        json envelope = collect();
        EXPECT_EQ(envelope["ok"], false);
        EXPECT_EQ(envelope["data"], nullptr);
        EXPECT_THAT(envelope["error"].get<std::string>(), HasSubstr(c.message_part));
    }
}

using Firewall = FakeTools;

TEST_F(Firewall, TheFirstToolFoundDecides) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> tools;
        json expected;
        std::string calls;
    };
    // Used when a tool exits non-zero without a usable message.
    const std::string needs_sudo = "command failed - likely needs sudo";
    // Cases: ufw's trimmed stderr becomes the error and nft is never run. An empty success is ok
    // with empty raw. When stderr is non-empty but blank, stdout is ignored and the generic
    // message is used; stdout is used only when stderr is empty. The firewall iptables command
    // lists the filter table without -t nat or -v.
    for (const Case& c : std::vector<Case>{
             {"none", {}, tool_result(nullptr, "no firewall tool found (ufw/nft/iptables)"), ""},
             {"ufw refuses, nft never asked",
              {{"ufw", "echo '  ERROR: You need to be root to run this script ' >&2\nexit 1\n"}, {"nft", ""}},
              tool_result("ufw", "ERROR: You need to be root to run this script"),
              "ufw status verbose\n"},
             {"empty success", {{"nft", ""}, {"iptables", ""}}, {{"tool", "nft"}, {"ok", true}, {"raw", ""}},
              "nft list ruleset\n"},
             {"silent failure", {{"iptables", "exit 4\n"}}, tool_result("iptables", needs_sudo), "iptables -L -n\n"},
             {"blank stderr wins over stdout", {{"ufw", "echo 'Status: inactive'\necho '  ' >&2\nexit 1\n"}},
              tool_result("ufw", needs_sudo), "ufw status verbose\n"},
             {"stdout when stderr is empty", {{"nft", "echo ' Operation not permitted '\nexit 1\n"}},
              tool_result("nft", "Operation not permitted"), "nft list ruleset\n"},
             {"iptables listing", {{"iptables", "printf '\\n Chain INPUT (policy ACCEPT)\\n \\n'\n"}},
              {{"tool", "iptables"}, {"ok", true}, {"raw", "Chain INPUT (policy ACCEPT)"}},
              "iptables -L -n\n"},
         }) {
        SCOPED_TRACE(c.name);
        // Clearing between cases leaves only this case's tools and an empty call log.
        fakes.clear();
        for (const auto& [name, body] : c.tools) fakes.add(name, body);
        EXPECT_EQ(get_firewall(), c.expected);
        EXPECT_EQ(fakes.calls(), c.calls);
    }
}

TEST_F(Firewall, NatAsksIptablesThenNft) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> tools;
        json expected;
        std::string calls;
    };
    const std::string iptables_nat = "iptables -t nat -L -n -v\n";
    const std::string nft_nat = "nft list table ip nat\n";
    // iptables is tried first and stops the search when it succeeds; after a refusal nft is run.
    // When both refuse, nft's result wins, with its own generic text when it is silent. When nft
    // is absent, iptables' refusal stands with the needs-sudo text. nft's NAT command asks for the
    // ip nat table only.
    for (const Case& c : std::vector<Case>{
             {"iptables answers", {{"iptables", "echo 'Chain DOCKER'\n"}, {"nft", "echo nft"}},
              {{"tool", "iptables"}, {"ok", true}, {"raw", "Chain DOCKER"}}, iptables_nat},
             {"nft after a refusal", {{"iptables", "echo denied >&2\nexit 1\n"}, {"nft", "echo 'table ip nat {'\n"}},
              {{"tool", "nft"}, {"ok", true}, {"raw", "table ip nat {"}}, iptables_nat + nft_nat},
             {"both refuse", {{"iptables", "echo denied >&2\nexit 1\n"}, {"nft", "echo 'no such table' >&2\nexit 1\n"}},
              tool_result("nft", "no such table"), iptables_nat + nft_nat},
             {"both refuse silently", {{"iptables", "exit 1\n"}, {"nft", "exit 1\n"}},
              tool_result("nft", "no nat table found or insufficient permission"), iptables_nat + nft_nat},
             {"iptables refuses, no nft", {{"iptables", "exit 1\n"}},
              tool_result("iptables", "command failed - likely needs sudo"), iptables_nat},
             {"no iptables, nft refuses", {{"nft", "exit 1\n"}},
              tool_result("nft", "no nat table found or insufficient permission"), nft_nat},
             {"neither", {{"ufw", ""}}, tool_result(nullptr, "no iptables/nft available to inspect NAT rules"), ""},
         }) {
        SCOPED_TRACE(c.name);
        fakes.clear();
        for (const auto& [name, body] : c.tools) fakes.add(name, body);
        EXPECT_EQ(get_nat_rules(), c.expected);
        EXPECT_EQ(fakes.calls(), c.calls);
    }
}

TEST_F(Firewall, AToolThatCannotFinishIsThrownAndGuardedByTheCollector) {
    fakes.add("ufw", "exec /bin/sleep 5\n");
    // With a one-second timeout against sleep 5, get_firewall throws CommandError instead of
    // returning a failed result. The guard catches it and builds a null-tool failure whose message
    // says it timed out.
    EXPECT_THROW(get_firewall(1), CommandError);
    json guarded = guarded_tool_result([] { return get_firewall(1); });
    EXPECT_EQ(guarded["tool"], nullptr);
    EXPECT_EQ(guarded["ok"], false);
    EXPECT_THAT(guarded["error"].get<std::string>(), HasSubstr("timed out"));

    // A NAT listing whose iptables cannot finish ends there; nft is not tried.
    fakes.clear();
    fakes.add("iptables", "exec /bin/sleep 5\n");
    fakes.add("nft", "echo 'table ip nat {'\n");
    // A timeout is thrown, not treated as a refusal, so the NAT listing never falls back to nft.
    EXPECT_THROW(get_nat_rules(1), CommandError);
    EXPECT_EQ(fakes.calls(), "iptables -t nat -L -n -v\n");
}

TEST_F(Firewall, NonUtf8OutputIsAFailureOfTheListing) {
    // Invalid UTF-8 in nft's output is also thrown rather than reported as an nft result, which is
    // why the guarded tool is null.
    fakes.add("nft", "printf 'table caf\\351'\n");
    json guarded = guarded_tool_result([] { return get_firewall(); });
    EXPECT_EQ(guarded["tool"], nullptr);
    EXPECT_THAT(guarded["error"].get<std::string>(), HasSubstr("UTF-8"));
}

// A resolver file that tools rewrite may vanish under the reading: absent counts as empty;
// one that is not a regular file fails the collector at once instead of blocking it.
TEST(NetworkDns, VanishedFileIsEmptyAndAFifoFailsWithoutBlocking) {
    TempDir dir;
    // A path that does not exist gives empty nameserver and search lists.
    EXPECT_EQ(get_dns((dir / "resolv.conf").string()), json::parse(R"({"nameservers": [], "search_domains": []})"));
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Deadline deadline;
    try {
        get_dns(fifo);
        ADD_FAILURE() << "a FIFO was read as resolv.conf";
    } catch (const std::runtime_error& e) {
        // The message is exactly the path followed by " is not a regular file".
        EXPECT_EQ(e.what(), fifo + " is not a regular file");
    }
}
