#pragma once
// Network configuration of a Linux host: interfaces, routes, resolvers and listening sockets
// from iproute2's `ip -j` and `ss`, plus the packet filter's rule and NAT listings.

#include "common/command.hpp"
#include "common/json_text.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace sagrin::collectors::network {

json collect();

// Readers of the main block; each throws when its command cannot run or its output is not
// the expected shape.
json get_routes(int timeout = 5);
json get_interfaces(int timeout = 5);
json get_dns(const std::string& resolv_conf_path = "/etc/resolv.conf");
json get_listening_ports(int timeout = 5);

// Firewall tool results {tool, ok, raw} or {tool, ok, error}. A command that cannot run
// or times out is thrown, not turned into a result.
json get_firewall(int timeout = 5);
json get_nat_rules(int timeout = 5);

// A firewall tool result from `reader`, or {tool: null, ok: false, error} when it throws.
json guarded_tool_result(const std::function<json()>& reader);

// Pure parsers of captured output.
json parse_routes(std::string_view ip_route_json);
json parse_interfaces(std::string_view ip_addr_json);
json default_gateway(const json& routes);
json parse_resolv_conf(std::string_view text);
json parse_listening_ports(std::string_view ss_output);

}  // namespace sagrin::collectors::network
