#include "collectors/network/network.hpp"
#include "collectors/contract/api.hpp"
#include "collectors/contract/contract.hpp"
#include "common/files.hpp"


namespace sagrin::collectors::network {
namespace {

constexpr const char* NAME = "network";
constexpr const char* GATE_REASON = "uses iproute2's `ip`/`ss`";

}  // namespace

json get_routes(int timeout) { return parse_routes(run_command({"ip", "-j", "route", "show"}, timeout).out); }

json get_interfaces(int timeout) {
    return parse_interfaces(run_command({"ip", "-j", "addr", "show"}, timeout).out);
}

// A host without the file simply has no resolver settings; any other reading trouble fails.
json get_dns(const std::string& resolv_conf_path) {
    return parse_resolv_conf(read_text_file_if_present(resolv_conf_path).value_or(""));
}

json get_listening_ports(int timeout) { return parse_listening_ports(run_command({"ss", "-tulpn"}, timeout).out); }

json collect() {
    if (auto refused = linux_gate(NAME, GATE_REASON)) return *refused;
    json envelope = guarded_block(NAME, [] {
        json routes = get_routes();
        json gateway = default_gateway(routes);
        json interfaces = get_interfaces();
        json dns = get_dns();
        json ports = get_listening_ports();
        return json{{"interfaces", interfaces},
                    {"routes", routes},
                    {"default_gateway", gateway},
                    {"dns", dns},
                    {"listening_ports", ports}};
    });
    if (!envelope["ok"].get<bool>()) return envelope;
    // The packet filter usually needs root; its refusal is reported beside the data, never
    // in place of it.
    envelope["data"]["firewall"] = guarded_tool_result([] { return get_firewall(); });
    envelope["data"]["nat_rules"] = guarded_tool_result([] { return get_nat_rules(); });
    return envelope;
}

}  // namespace sagrin::collectors::network

SAGRIN_EXPORT_COLLECTOR(network, sagrin::collectors::network::collect)
