/*
 * Parses captured output of `ip -j route`, `ip -j addr` and `ss -tulpn`, and resolv.conf text,
 * into plain JSON arrays and objects. The two ip parsers share ip_records. It treats text that is
 * not JSON as an empty list but throws on JSON of the wrong shape, and maps each object to a fixed
 * set of keys. default_gateway reads the records that parse_routes builds, so it depends on their
 * "destination" and "gateway" keys.
 */
#include "collectors/network/network.hpp"
#include "common/json_objects.hpp"
#include "common/regex.hpp"
#include "common/text_lines.hpp"
#include "common/unicode.hpp"

#include <optional>
#include <stdexcept>
#include <utility>

namespace sagrin::collectors::network {
namespace {

// `ip -j` lists objects in an array; an empty object or empty string stands for an empty
// listing. Anything else is output this collector cannot read.
std::vector<json> ip_objects(const json& listing, const char* what) {
    bool empty_stand_in = (listing.is_object() && listing.empty()) ||
                          (listing.is_string() && listing.get_ref<const std::string&>().empty());
    if (empty_stand_in) return {};
    if (!listing.is_array()) {
        throw std::runtime_error(std::string(what) + ": expected a JSON array, got " + listing.type_name());
    }
    // Every element is checked before any is copied, so one bad element fails the whole listing.
    for (const json& element : listing) {
        if (!element.is_object()) {
            throw std::runtime_error(std::string(what) + ": expected JSON objects, got " + element.type_name());
        }
    }
    return {listing.begin(), listing.end()};
}

// Output that is not JSON at all (an `ip` without -j support, no output) is an empty listing.
std::optional<json> parse_ip_json(std::string_view output) {
    try {
        // Only JsonTextError becomes nullopt; any other exception propagates to the caller.
        return parse_json_text(output);
    } catch (const JsonTextError&) {
        return std::nullopt;
    }
}

template <typename MakeRecord>
json ip_records(std::string_view output, const char* what, MakeRecord make_record) {
    json records = json::array();
    std::optional<json> listing = parse_ip_json(output);
    if (!listing) return records;
    for (const json& element : ip_objects(*listing, what)) records.push_back(make_record(element));
    return records;
}

json address_entries(const json& interface) {
    json addresses = json::array();
    // An interface without addr_info gets an empty address list. A present addr_info must still
    // pass ip_objects, so a non-array value throws and fails the whole ip addr parse.
    auto found = interface.find("addr_info");
    if (found == interface.end()) return addresses;
    for (const json& info : ip_objects(*found, "addr_info")) {
        addresses.push_back({{"family", member_or_null(info, "family")},
                             {"address", member_or_null(info, "local")},
                             {"prefixlen", member_or_null(info, "prefixlen")}});
    }
    return addresses;
}

// The owner as `ss -p` prints it: users:(("sshd",pid=812,fd=3)). \d follows Unicode digits.
const Regex SS_PROCESS_RE(R"re(\(\("(?<name>[^"]+)",pid=(?<pid>\d+))re",
                          Regex::UNICODE_CLASSES | Regex::NO_MATCH_ON_LIMIT);

// Example: users:(("sshd",pid=812,fd=3)) yields ("sshd", "812"). Only the first match in the field
// is read, and a field without the pattern gives nullopt.
std::optional<std::pair<std::string, std::string>> find_process(std::string_view field) {
    std::optional<RegexMatch> match = SS_PROCESS_RE.find(field);
    if (!match) return std::nullopt;
    auto group = [&](std::string_view name) {
        return std::string(match->group(field, SS_PROCESS_RE.group_number(name)));
    };
    return std::make_pair(group("name"), group("pid"));
}

}  // namespace

json parse_routes(std::string_view ip_route_json) {
    return ip_records(ip_route_json, "ip route", [](const json& route) {
        return json{{"destination", member_or_null(route, "dst")},
                    {"gateway", member_or_null(route, "gateway")},
                    {"device", member_or_null(route, "dev")},
                    {"source", member_or_null(route, "prefsrc")}};
    });
}

json parse_interfaces(std::string_view ip_addr_json) {
    return ip_records(ip_addr_json, "ip addr", [](const json& interface) {
        return json{{"name", member_or_null(interface, "ifname")},
                    {"state", member_or_null(interface, "operstate")},
                    {"addresses", address_entries(interface)}};
    });
}

// Only the first default route counts, even when it names no gateway.
json default_gateway(const json& routes) {
    for (const json& route : routes) {
        if (member_or_null(route, "destination") == "default") return member_or_null(route, "gateway");
    }
    return nullptr;
}

json parse_resolv_conf(std::string_view text) {
    json nameservers = json::array();
    json search_domains = json::array();
    for (std::string_view raw : file_lines(text, LineEnds::newline)) {
        std::string line = strip_white_space(raw);
        std::vector<std::string> fields = split_white_space(line);
        // Lines are matched by prefix after trimming, so commented-out lines starting with # or ;
        // fall through both branches and are ignored.
        if (line.starts_with("nameserver")) {
            // A bare "nameserver" names nothing; dropping it keeps the rest of the file.
            if (fields.size() >= 2) nameservers.push_back(fields[1]);
        } else if (line.starts_with("search")) {
            // Every word after "search" is a domain, and a later search line adds to the earlier
            // ones rather than replacing them.
            for (std::size_t i = 1; i < fields.size(); ++i) search_domains.push_back(fields[i]);
        }
    }
    return {{"nameservers", nameservers}, {"search_domains", search_domains}};
}

json parse_listening_ports(std::string_view ss_output) {
    json ports = json::array();
    const std::vector<std::string_view> lines = output_line_views(ss_output);
    for (std::size_t i = 1; i < lines.size(); ++i) {  // line 0 is the column header
        std::string_view line = lines[i];
        // At most six splits keep everything from the seventh column on, including the owner field
        // with its blanks, in one string. Fewer than five fields means there is no local address
        // column, so the line is skipped.
        std::vector<std::string> fields = split_white_space(line, 6);
        if (fields.size() < 5) continue;
        const std::string& local = fields[4];
        // Splitting at the last colon keeps IPv6 addresses whole: "[::]:22" gives "[::]" and "22",
        // and "*:53" gives "*" and "53". With no colon, the whole field is the port and the
        // address is empty.
        std::size_t colon = local.rfind(':');
        std::string address = colon == std::string::npos ? "" : local.substr(0, colon);
        std::string port = colon == std::string::npos ? local : local.substr(colon + 1);
        // Only a seventh field carries the owner. Without it the empty text finds no match, so
        // process and pid are null.
        auto process = find_process(fields.size() == 7 ? fields[6] : "");
        ports.push_back({{"protocol", fields[0]},
                         {"state", fields[1]},
                         {"local_address", address},
                         {"local_port", port},
                         {"process", process ? json(process->first) : json(nullptr)},
                         {"pid", process ? json(process->second) : json(nullptr)}});
    }
    return ports;
}

}  // namespace sagrin::collectors::network
