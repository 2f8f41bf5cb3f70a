#include "collectors/services/services.hpp"

#include "support/fixtures.hpp"
#include "support/growth.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sagrin::collectors::services {
namespace {

using testing::fixture;

json record(const std::string& name, const std::string& enabled, const std::string& load, const std::string& active,
            const std::string& sub, const std::string& description) {
    return json{{"name", name},     {"enabled", enabled}, {"load", load},
                {"active", active}, {"sub", sub},         {"description", description}};
}

TEST(ServicesOutputLines, StripsTheWholeOutputButNotEachLine) {
    struct Case {
        std::string out;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {" \n\t \n", {}},
        {"a.service enabled\n", {"a.service enabled"}},
        {"\n  a  \n\n  b  \n", {"a  ", "", "  b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(output_lines(c.out), c.lines) << c.out;
}

TEST(ServicesEnabledStates, TakesTheFirstTwoFieldsOfEachLine) {
    const json table = parse_enabled_states({
        "ssh.service enabled enabled",
        "lonely.service",  // one field: skipped
        "",
        "cron.service   disabled   enabled   extra",
        "ssh.service masked enabled",  // printed twice: the last line wins
    });
    EXPECT_EQ(table, (json{{"ssh.service", "masked"}, {"cron.service", "disabled"}}));
}

TEST(ServicesEnabledStates, ReadsARealUnitFileList) {
    const json table = parse_enabled_states(output_lines(fixture("systemctl/list-unit-files.txt")));
    EXPECT_EQ(table.size(), 107u);
    EXPECT_EQ(table["console-getty.service"], "disabled");
    EXPECT_EQ(table["cryptdisks.service"], "masked");
    EXPECT_EQ(table["autovt@.service"], "alias");
}

TEST(ServicesActiveStates, SplitsIntoFourFieldsAndADescription) {
    struct Case {
        std::string line;
        json entry;  // null: skipped
    };
    const std::vector<Case> cases = {
        {"  a.service loaded active running Some   spaced  text ",
         {{"load", "loaded"}, {"active", "active"}, {"sub", "running"}, {"description", "Some   spaced  text "}}},
        {"a.service loaded active running",
         {{"load", "loaded"}, {"active", "active"}, {"sub", "running"}, {"description", ""}}},
        {"a.service loaded active running   ",
         {{"load", "loaded"}, {"active", "active"}, {"sub", "running"}, {"description", ""}}},
        {"a.service loaded active", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const json table = parse_active_states({c.line});
        if (c.entry.is_null()) {
            EXPECT_TRUE(table.empty()) << c.line;
        } else {
            EXPECT_EQ(table, (json{{"a.service", c.entry}})) << c.line;
            EXPECT_EQ(table["a.service"].begin().key(), "load");
        }
    }
}

TEST(ServicesFailedQuery, OnlyANonZeroExitWithoutUnitsFails) {
    const std::vector<std::string> argv = {"systemctl", "list-units"};
    const std::string not_booted = fixture("systemctl/list-units-not-booted.stderr.txt");
    const json one_unit = {{"a.service", "enabled"}};
    struct Case {
        int returncode;
        std::string err;
        json table;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {0, "", json::object(), std::nullopt},
        {0, not_booted, json::object(), std::nullopt},
        {1, not_booted, one_unit, std::nullopt},
        {1, not_booted, json::object(),
         "systemctl list-units: exited with status 1: System has not been booted with systemd as init system "
         "(PID 1). Can't operate. Failed to connect to bus: Host is down"},
        {3, " \n", json::object(), "systemctl list-units: exited with status 3"},
        {-9, "", json::object(), "systemctl list-units: ended by signal 9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failed_query_message(argv, c.returncode, c.err, c.table), c.message) << c.returncode;
    }
}

TEST(ServicesData, JoinsBothTablesIntoRecordsSummaryAndNotableServices) {
    const json data = build_service_data(parse_enabled_states(output_lines(fixture("systemctl/unit-files.txt"))),
                                         parse_active_states(output_lines(fixture("systemctl/list-units.txt"))));
    const json nginx = record("nginx.service", "enabled", "loaded", "failed", "failed",
                              "A high performance web server and a reverse proxy server");
    const json expected = {
        // plymouth-quit is "not-found": counted nowhere although the unit-file list names it;
        // systemd-fsck-root is notable ("enabled-runtime") but not counted as enabled.
        {"summary", {{"total", 11}, {"running", 5}, {"failed", 1}, {"enabled", 6}}},
        {"failed_services", {nginx}},
        {"services",
         {
             record("apparmor.service", "enabled", "loaded", "active", "exited", "Load AppArmor profiles"),
             record("cron.service", "enabled", "loaded", "active", "running",
                    "Regular background program processing daemon"),
             record("getty@.service", "enabled", "not-loaded", "inactive", "dead", ""),
             record("getty@tty1.service", "unknown", "loaded", "active", "running", "Getty on tty1"),
             nginx,
             record("ssh.service", "enabled", "loaded", "active", "running", "OpenBSD Secure Shell server"),
             record("systemd-fsck-root.service", "enabled-runtime", "loaded", "inactive", "dead",
                    "File System Check on Root Device"),
             record("systemd-journald.service", "static", "loaded", "active", "running", "Journal Service"),
             record("ufw.service", "enabled", "loaded", "inactive", "dead", "Uncomplicated firewall"),
         }},
    };
    EXPECT_EQ(to_json_text(data), to_json_text(expected));
}

TEST(ServicesData, OnlyNotFoundUnitsGiveEmptyCounts) {
    const json data = build_service_data(json::object(), parse_active_states({"gone.service not-found inactive dead gone"}));
    EXPECT_EQ(to_json_text(data), to_json_text(json{{"summary", {{"total", 0}, {"running", 0}, {"failed", 0}, {"enabled", 0}}},
                                                     {"failed_services", json::array()},
                                                     {"services", json::array()}}));
}

TEST(ServicesData, SortsNamesByCodePoint) {
    const json data = build_service_data(
        json{{"b.service", "enabled"}, {"\xc3\xa9.service", "enabled"}, {"B.service", "enabled"}, {"a.service", "enabled"}},
        json::object());
    std::vector<std::string> names;
    for (const json& service : data["services"]) names.push_back(service["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"B.service", "a.service", "b.service", "\xc3\xa9.service"}));
}

// The two listings for `count` units, the second in the reverse order and listing the first
// unit again at its end, as failed.
struct UnitListings {
    std::vector<std::string> unit_files, units;
};
UnitListings unit_listings(int count) {
    UnitListings listings;
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        const std::string reversed = std::to_string(count - 1 - i);
        listings.unit_files.push_back("u" + number + ".service enabled enabled");
        listings.units.push_back("u" + reversed + ".service loaded active running Unit " + number);
    }
    listings.units.push_back("u0.service loaded failed failed Again");  // listed again: the last line wins
    return listings;
}

// A host with many units (generated per-instance services) lists tens of thousands; the two
// tables are read and joined without scanning one per unit of the other. Reading and joining
// are timed apart, on inputs made beforehand, so neither hides in the cost of the other.
TEST(ServiceData, ManyUnitsAreReadAndJoinedInLinearTime) {
    std::map<std::size_t, UnitListings> listings;
    std::map<std::size_t, std::pair<json, json>> tables;
    for (std::size_t count : {3000, 12000}) {
        listings[count] = unit_listings(static_cast<int>(count));
        tables[count] = {parse_enabled_states(listings[count].unit_files), parse_active_states(listings[count].units)};
    }
    sagrin::testing::expect_near_linear(
        [&](std::size_t count) {
            const json active = parse_active_states(listings.at(count).units);
            EXPECT_EQ(parse_enabled_states(listings.at(count).unit_files).size(), count);
            EXPECT_EQ(active.size(), count);
        },
        3000, "reading n units");
    sagrin::testing::expect_near_linear(
        [&](std::size_t count) {
            const int units = static_cast<int>(count);
            const json data = build_service_data(tables.at(count).first, tables.at(count).second);
            EXPECT_EQ(data["summary"],
                      json({{"total", units}, {"running", units - 1}, {"failed", 1}, {"enabled", units}}));
            EXPECT_EQ(data["failed_services"][0], record("u0.service", "enabled", "loaded", "failed", "failed", "Again"));
        },
        3000, "joining n units");
}

}  // namespace
}  // namespace sagrin::collectors::services
