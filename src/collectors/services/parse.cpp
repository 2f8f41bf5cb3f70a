/*
 * Turns systemctl output lines into tables keyed by unit name, and merges the two tables into the
 * services summary. Each parser keeps only lines with enough white-space fields.
 * build_service_data joins both tables over the sorted union of names, filling gaps with defaults.
 * failed_query_message decides from the exit code and the parsed table whether a query counts as
 * failed, and words the error.
 */
#include "collectors/services/services.hpp"

#include "common/json_objects.hpp"
#include "common/unicode.hpp"

#include <set>

namespace sagrin::collectors::services {

json parse_enabled_states(const std::vector<std::string>& lines) {
    ObjectBuilder table;
    for (const std::string& line : lines) {
        const std::vector<std::string_view> fields = split_white_space_views(line, 2);
        // Blank lines and lines holding only a name are skipped.
        if (fields.size() < 2) continue;
        table.set(std::string(fields[0]), std::string(fields[1]));
    }
    return table.take();
}

json parse_active_states(const std::vector<std::string>& lines) {
    ObjectBuilder table;
    for (const std::string& line : lines) {
        const std::vector<std::string_view> fields = split_white_space_views(line, 4);
        if (fields.size() < 4) continue;
        // A line without a fifth field gets an empty description.
        table.set(std::string(fields[0]), json{{"load", fields[1]},
                                               {"active", fields[2]},
                                               {"sub", fields[3]},
                                               {"description", fields.size() > 4 ? fields[4] : std::string_view()}});
    }
    return table.take();
}

std::optional<std::string> failed_query_message(const std::vector<std::string>& argv, int returncode,
                                                std::string_view err, const json& table) {
    // A non-zero exit is forgiven when the table still lists a unit, and a zero exit never fails,
    // even with an empty table.
    if (returncode == 0 || !table.empty()) return std::nullopt;
    std::string message;
    for (const std::string& arg : argv) message += (message.empty() ? "" : " ") + arg;
    // A negative code stands for a signal, so -9 gives "ended by signal 9", while 1 gives "exited
    // with status 1".
    message += returncode > 0 ? ": exited with status " + std::to_string(returncode)
                              : ": ended by signal " + std::to_string(-returncode);
    // systemctl explains itself over several lines ("System has not been booted with
    // systemd ...", "Failed to connect to bus ..."); one line keeps the message readable.
    const std::vector<std::string> words = split_white_space(err);
    // With empty stderr no colon is added, so the message ends at the status text.
    if (!words.empty()) {
        message += ":";
        for (const std::string& word : words) message += " " + word;
    }
    return message;
}

namespace {

std::string text_or(const json& entry, const char* key, const char* fallback) {
    const auto it = entry.find(key);
    // A missing key gives the fallback; a present key must hold a string, since get<std::string>
    // is used on it.
    return it == entry.end() ? fallback : it->get<std::string>();
}

// rfind at position 0 is a prefix test, so "enabled-runtime" also passes.
bool starts_with_enabled(const std::string& state) { return state.rfind("enabled", 0) == 0; }

}  // namespace

json build_service_data(const json& enabled_states, const json& active_states) {
    // The set merges the two name lists, so each unit appears once and the output follows sorted
    // name order.
    std::set<std::string> names;  // byte order of UTF-8 is code point order
    for (const auto& item : enabled_states.items()) names.insert(item.key());
    for (const auto& item : active_states.items()) names.insert(item.key());

    const ObjectIndex enabled_by_name(enabled_states);
    const ObjectIndex active_by_name(active_states);
    // Units known only from the unit-file list look up this empty object and so take every default
    // below.
    const json no_entry = json::object();
    json failed = json::array();
    json notable = json::array();
    int total = 0;
    int running = 0;
    int enabled_count = 0;
    int failed_count = 0;
    for (const std::string& name : names) {
        const json* found = active_by_name.find(name);
        const json& entry = found ? *found : no_entry;
        // Only units the loaded-unit list marks "not-found" are dropped, and they are left out of
        // every count; units absent from that list stay.
        if (text_or(entry, "load", "") == "not-found") continue;

        const json* enabled_state = enabled_by_name.find(name);
        json record{{"name", name},
                    {"enabled", enabled_state ? enabled_state->get<std::string>() : std::string("unknown")},
                    {"load", text_or(entry, "load", "not-loaded")},
                    {"active", text_or(entry, "active", "inactive")},
                    {"sub", text_or(entry, "sub", "dead")},
                    {"description", text_or(entry, "description", "")}};
        const std::string active = record["active"];
        const std::string enabled = record["enabled"];

        ++total;
        if (active == "active") ++running;
        // The enabled count needs the exact word, but the notable filter below uses the prefix: an
        // "enabled-runtime" unit is listed in services yet not counted as enabled.
        if (enabled == "enabled") ++enabled_count;
        if (active == "failed") {
            ++failed_count;
            failed.push_back(record);
        }
        // A failed unit is copied into failed_services before the move, so it appears in both
        // lists.
        if (active == "active" || active == "failed" || starts_with_enabled(enabled)) notable.push_back(std::move(record));
    }

    json data = json::object();
    data["summary"] = json{{"total", total}, {"running", running}, {"failed", failed_count}, {"enabled", enabled_count}};
    data["failed_services"] = std::move(failed);
    data["services"] = std::move(notable);
    return data;
}

}  // namespace sagrin::collectors::services
