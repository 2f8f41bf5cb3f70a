/*
 * Tests the network collector's pure parsers on captured and hand-written tool output.
 * parse_routes and parse_interfaces turn ip's JSON into objects with renamed keys, and
 * default_gateway picks a gateway from the parsed routes. parse_resolv_conf reads nameserver and
 * search lines, and get_dns reads the resolver file. parse_listening_ports splits ss columns into
 * address, port, process and pid. Several tests pin which odd shapes become empty lists and which
 * throw.
 */
#include "collectors/network/network.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

using namespace sagrin;
using namespace sagrin::collectors::network;
using namespace sagrin::testing;

TEST(NetworkRoutes, CapturedListing) {
    json routes = parse_routes(fixture("ip/route.json"));
    EXPECT_EQ(routes, json::parse(R"([
        {"destination": "default", "gateway": "192.0.2.1", "device": "eth0", "source": null},
        {"destination": "192.0.2.0/24", "gateway": null, "device": "eth0", "source": "192.0.2.2"}])"));
    // The first key is destination, not device as alphabetical order would give, so route objects
    // keep insertion order.
    EXPECT_EQ(routes[0].begin().key(), "destination");
    EXPECT_EQ(default_gateway(routes), "192.0.2.1");
}

TEST(NetworkInterfaces, CapturedListing) {
    json interfaces = parse_interfaces(fixture("ip/addr.json"));
    ASSERT_EQ(interfaces.size(), 4u);
    // name comes from ifname and state from operstate, and each addr_info element gives family,
    // address and prefixlen.
    EXPECT_EQ(interfaces[0], json::parse(R"({"name": "lo", "state": "UNKNOWN", "addresses": [
        {"family": "inet", "address": "127.0.0.1", "prefixlen": 8},
        {"family": "inet6", "address": "::1", "prefixlen": 128}]})"));
    EXPECT_EQ(interfaces[1]["addresses"], json::array());
    EXPECT_EQ(interfaces[3]["name"], "eth0");
    EXPECT_EQ(interfaces[3]["addresses"][0]["address"], "192.0.2.2");
}

TEST(NetworkInterfaces, MissingMembersAreNullAndValuesAreCopiedAsParsed) {
    // An ifname of 7 and an operstate array are copied without type checks. Missing members,
    // including those of an address, become null.
    json interfaces = parse_interfaces(R"([{"ifname": "eth0"}, {"ifname": 7, "operstate": ["x"],
        "addr_info": [{"family": "inet"}]}])");
    EXPECT_EQ(interfaces, json::parse(R"([
        {"name": "eth0", "state": null, "addresses": []},
        {"name": 7, "state": ["x"], "addresses": [{"family": "inet", "address": null, "prefixlen": null}]}])"));
}

TEST(NetworkIpListing, EmptyStandInsAndUnreadableShapes) {
    struct Case {
        std::string output;
        bool fails;
    };
    // Empty output, text that is not JSON, "[]", "{}" and an empty string all give an empty list.
    // null, a number, a non-empty string, a non-empty object, or an array holding a non-object
    // throw.
    for (const Case& c : std::vector<Case>{
             {"", false},
             {"Option \"-j\" is unknown, try \"ip -help\".", false},
             {"[]", false},
             {"{}", false},
             {"\"\"", false},
             {"null", true},
             {"5", true},
             {"\"eth0\"", true},
             {R"({"dst": "default"})", true},
             {R"([{"dst": "default"}, 1])", true},
         }) {
        SCOPED_TRACE(c.output);
        if (c.fails) {
            EXPECT_THROW(parse_routes(c.output), std::runtime_error);
            EXPECT_THROW(parse_interfaces(c.output), std::runtime_error);
        } else {
            EXPECT_EQ(parse_routes(c.output), json::array());
            EXPECT_EQ(parse_interfaces(c.output), json::array());
        }
    }
}

TEST(NetworkInterfaces, AddrInfoFollowsTheSameShapeRules) {
    // An empty object counts as no addresses, while null or an array holding a non-object throws.
    EXPECT_EQ(parse_interfaces(R"([{"ifname": "a", "addr_info": {}}])")[0]["addresses"], json::array());
    EXPECT_THROW(parse_interfaces(R"([{"ifname": "a", "addr_info": null}])"), std::runtime_error);
    EXPECT_THROW(parse_interfaces(R"([{"ifname": "a", "addr_info": ["inet"]}])"), std::runtime_error);
}

TEST(NetworkDefaultGateway, FirstDefaultRouteDecides) {
    struct Case {
        const char* routes;
        json gateway;
    };
    // Only the first route whose destination is default is consulted. If it has no gateway the
    // result is null, even when a later default route has one.
    for (const Case& c : std::vector<Case>{
             {"[]", nullptr},
             {R"([{"dst": "10.0.0.0/8", "gateway": "10.0.0.1"}])", nullptr},
             {R"([{"dst": "default", "dev": "wg0"}, {"dst": "default", "gateway": "192.0.2.1"}])", nullptr},
             {R"([{"dst": "10.0.0.0/8", "gateway": "10.0.0.1"}, {"dst": "default", "gateway": "192.0.2.1"},
                  {"dst": "default", "gateway": "192.0.2.9"}])",
              "192.0.2.1"},
         }) {
        SCOPED_TRACE(c.routes);
        EXPECT_EQ(default_gateway(parse_routes(c.routes)), c.gateway);
    }
}

TEST(NetworkDns, CapturedResolvConf) {
    EXPECT_EQ(parse_resolv_conf(fixture("resolv/resolv.conf")), json::parse(R"({
        "nameservers": ["10.0.0.2", "2001:db8::53"],
        "search_domains": ["example.com", "corp.example.com", "lab.example.com"]})"));
}

TEST(NetworkDns, LineRules) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Lines starting with # or ; are skipped. After the keyword only the first word is kept, so a
    // trailing "# primary" is dropped. \r\n and a lone \r both end a line.
    for (const Case& c : std::vector<Case>{
             {"", R"({"nameservers": [], "search_domains": []})"},
             {"# nameserver 1.1.1.1\n; search x\n", R"({"nameservers": [], "search_domains": []})"},
             {"\tnameserver 1.1.1.1 # primary\n", R"({"nameservers": ["1.1.1.1"], "search_domains": []})"},
             // A bare keyword names nothing: the line is skipped, the rest of the file still counts.
             {"nameserver\nnameserver 9.9.9.9\n", R"({"nameservers": ["9.9.9.9"], "search_domains": []})"},
             {"search\nsearch a.example\n", R"({"nameservers": [], "search_domains": ["a.example"]})"},
             // Plain prefix tests, as the resolver files are read here.
             {"nameservers 8.8.8.8\nsearching b.example\n",
              R"({"nameservers": ["8.8.8.8"], "search_domains": ["b.example"]})"},
             {"nameserver 1.1.1.1\r\nsearch c.example\rnameserver 8.8.4.4",
              R"({"nameservers": ["1.1.1.1", "8.8.4.4"], "search_domains": ["c.example"]})"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_resolv_conf(c.text), json::parse(c.expected));
    }
}

TEST(NetworkDns, ReadsTheFileAndTreatsOnlyAbsenceAsEmpty) {
    TempDir dir;
    // A missing file gives the same empty result as empty text.
    EXPECT_EQ(get_dns((dir / "missing").string()), json::parse(R"({"nameservers": [], "search_domains": []})"));
    EXPECT_EQ(get_dns(dir.write("resolv.conf", "nameserver\nnameserver 10.1.1.1\n").string())["nameservers"],
              json::array({"10.1.1.1"}));
    // A byte that is not valid UTF-8 makes the read throw instead of being skipped.
    EXPECT_THROW(get_dns(dir.write("latin1.conf", "search caf\xe9\n").string()), std::runtime_error);
    // A directory is not a regular file, so reading it throws.
    EXPECT_THROW(get_dns(dir.path().string()), std::runtime_error);
}

TEST(NetworkListeningPorts, CapturedListing) {
    // The local column is split at its last colon, so brackets and %zone suffixes stay in the
    // address. Process and pid come from the first quoted owner, whose name may hold spaces, and a
    // line with no owner gets nulls for both.
    json ports = parse_listening_ports(fixture("ss/tulpn.txt"));
    EXPECT_EQ(ports, json::parse(R"([
      {"protocol": "udp", "state": "UNCONN", "local_address": "127.0.0.53%lo", "local_port": "53",
       "process": "systemd-resolve", "pid": "601"},
      {"protocol": "udp", "state": "UNCONN", "local_address": "0.0.0.0", "local_port": "68",
       "process": "dhclient", "pid": "512"},
      {"protocol": "tcp", "state": "LISTEN", "local_address": "0.0.0.0", "local_port": "22",
       "process": "sshd", "pid": "812"},
      {"protocol": "tcp", "state": "LISTEN", "local_address": "[::]", "local_port": "80",
       "process": "nginx", "pid": "1201"},
      {"protocol": "tcp", "state": "LISTEN", "local_address": "0.0.0.0", "local_port": "2024",
       "process": null, "pid": null},
      {"protocol": "tcp", "state": "LISTEN", "local_address": "*", "local_port": "9100",
       "process": "node_exporter", "pid": "700"},
      {"protocol": "tcp", "state": "LISTEN", "local_address": "[fe80::1]%eth0", "local_port": "8080",
       "process": "my app", "pid": "4242"}])"));
}

TEST(NetworkListeningPorts, LineRules) {
    // The first line is always dropped as the header, whatever it holds.
    const std::string header = "Netid State Recv-Q Send-Q Local Peer Process\n";
    struct Case {
        std::string lines;
        const char* expected;
    };
    // A line with fewer than five columns is skipped. A local column with no colon gives an empty
    // address and the whole column as port, and ":22" also leaves the address empty. An empty pid=
    // nulls both process and pid. With several owners only the first is kept, and words before
    // "users:" are ignored.
    for (const Case& c : std::vector<Case>{
             {"", "[]"},
             {"\n  \n", "[]"},
             {"tcp LISTEN 0 128", "[]"},
             {"tcp LISTEN 0 128 9000",
              R"([{"protocol": "tcp", "state": "LISTEN", "local_address": "", "local_port": "9000",
                   "process": null, "pid": null}])"},
             {"tcp LISTEN 0 128 0.0.0.0:22 0.0.0.0:*",
              R"([{"protocol": "tcp", "state": "LISTEN", "local_address": "0.0.0.0", "local_port": "22",
                   "process": null, "pid": null}])"},
             {"tcp LISTEN 0 128 :22 *:* users:((\"a\",pid=,fd=3))",
              R"([{"protocol": "tcp", "state": "LISTEN", "local_address": "", "local_port": "22",
                   "process": null, "pid": null}])"},
             {"tcp LISTEN 0 128 1.2.3.4:22 *:* junk users:((\"b\",pid=9,fd=3)),((\"c\",pid=8,fd=4))",
              R"([{"protocol": "tcp", "state": "LISTEN", "local_address": "1.2.3.4", "local_port": "22",
                   "process": "b", "pid": "9"}])"},
             // Digits of any script count, as the owner pattern matches Unicode text.
             {"udp UNCONN 0 0 [::1]:53 [::]:* users:((\"d\",pid=\u0663\u0664,fd=1))",
              R"([{"protocol": "udp", "state": "UNCONN", "local_address": "[::1]", "local_port": "53",
                   "process": "d", "pid": "\u0663\u0664"}])"},
         }) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(parse_listening_ports(header + c.lines), json::parse(c.expected));
    }
    // Whatever the first line holds, it is the header.
    EXPECT_EQ(parse_listening_ports("tcp LISTEN 0 128 0.0.0.0:22 0.0.0.0:*"), json::array());
}
