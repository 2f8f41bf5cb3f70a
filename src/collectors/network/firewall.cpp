/*
 * Reads the packet filter rules with whichever of ufw, nft or iptables is on the PATH, and the NAT
 * rules with iptables or nft. Each result is a {tool, ok, raw} or {tool, ok, error} object. A
 * non-zero exit becomes an error result, while a command that cannot start or times out throws.
 * guarded_tool_result turns such a throw into an error result with a null tool.
 */
#include "collectors/network/network.hpp"
#include "collectors/contract/contract.hpp"
#include "common/unicode.hpp"

#include <array>
#include <exception>
#include <vector>

namespace sagrin::collectors::network {
namespace {

constexpr const char* NEEDS_SUDO = "command failed - likely needs sudo";

struct Tool {
    const char* name;
    std::vector<std::string> argv;
};

json listing(const std::string& tool, const CommandResult& result) {
    return {{"tool", tool}, {"ok", true}, {"raw", strip_white_space(result.out)}};
}

json failure(const json& tool, const std::string& error) {
    return {{"tool", tool}, {"ok", false}, {"error", error}};
}

bool on_path(const char* name) { return find_executable(name).has_value(); }

}  // namespace

// Only the first tool present is asked, so its answer stands even when it is a refusal.
json get_firewall(int timeout) {
    const std::array<Tool, 3> candidates{{
        {"ufw", {"ufw", "status", "verbose"}},
        {"nft", {"nft", "list", "ruleset"}},
        {"iptables", {"iptables", "-L", "-n"}},
    }};
    for (const Tool& tool : candidates) {
        if (!on_path(tool.name)) continue;
        CommandResult result = run_command(tool.argv, timeout);
        if (result.returncode != 0) return failure(tool.name, command_failure_text(result, NEEDS_SUDO));
        return listing(tool.name, result);
    }
    // A null tool marks that no command was run.
    return failure(nullptr, "no firewall tool found (ufw/nft/iptables)");
}

// iptables first: on nftables hosts it is often the compatibility front end and lists the
// NAT rules Docker adds either way; nft is the fallback.
json get_nat_rules(int timeout) {
    std::optional<std::string> iptables_failure;
    if (on_path("iptables")) {
        CommandResult result = run_command({"iptables", "-t", "nat", "-L", "-n", "-v"}, timeout);
        if (result.returncode == 0) return listing("iptables", result);
        // The iptables failure is held back: a working nft replaces it, and it is reported only
        // when nft is not on the PATH.
        iptables_failure = command_failure_text(result, NEEDS_SUDO);
    }
    if (on_path("nft")) {
        CommandResult result = run_command({"nft", "list", "table", "ip", "nat"}, timeout);
        if (result.returncode == 0) return listing("nft", result);
        // Once nft has run, its answer stands, so a held iptables failure is dropped when nft
        // fails as well.
        return failure("nft", command_failure_text(result, "no nat table found or insufficient permission"));
    }
    if (iptables_failure) return failure("iptables", *iptables_failure);
    return failure(nullptr, "no iptables/nft available to inspect NAT rules");
}

json guarded_tool_result(const std::function<json()>& reader) {
    try {
        return reader();
    } catch (const std::exception& error) {
        return failure(nullptr, error.what());
    }
}

}  // namespace sagrin::collectors::network
