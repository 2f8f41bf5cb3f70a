#include "catalog/catalog.hpp"
#include "collectors/contract/api.hpp"
#include "support/fake_commands.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace sagrin::catalog {

// A case shows as its collector's name.
void PrintTo(const CatalogEntry& entry, std::ostream* out) { *out << entry.name; }

}  // namespace sagrin::catalog

namespace sagrin::collectors {
namespace {

using catalog::CATALOG;
using catalog::CatalogEntry;
using catalog::keywords_of;

using testing::FakeCommands;
using testing::ScopedHostSystem;

// Every command a collector may run.
const char* const COMMANDS[] = {"ps",  "df",      "du",  "systemctl", "journalctl", "ip",  "ss",    "iptables",
                                "nft", "ufw",     "firewall-cmd", "crontab", "who", "last", "lastb", "docker"};

// What each collector that refuses to run off Linux names as its reason.
const std::map<std::string, std::string> LINUX_GATE_REASONS = {
    {"processes", "reads /proc"},
    {"disk", "uses GNU coreutils' `df --output`"},
    {"services", "uses systemd/systemctl"},
    {"logs", "uses systemd/journalctl"},
    {"network", "uses iproute2's `ip`/`ss`"},
};

std::vector<std::string> keys_of(const json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

void expect_envelope_of(const json& envelope, std::string_view name) {
    EXPECT_EQ(keys_of(envelope), (std::vector<std::string>{"collector", "ok", "data", "error"}));
    EXPECT_EQ(envelope["collector"], name);
}

class Catalog : public ::testing::TestWithParam<CatalogEntry> {
protected:
    std::string name() const { return std::string(GetParam().name); }
};

std::string entry_name(const ::testing::TestParamInfo<CatalogEntry>& info) { return std::string(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Collectors, Catalog, ::testing::ValuesIn(CATALOG), entry_name);

TEST_P(Catalog, OpensThroughTheLoaderAndCollectsUnderItsName) {
    FakeCommands no_commands;
    const CollectorApi& api = load_collector(name());
    EXPECT_EQ(api.name, name());
    expect_envelope_of(api.collect(), name());
}

TEST_P(Catalog, RunByItselfPrintsOneEnvelopeInTheJsonTextForm) {
    testing::TempDir empty;
    testing::ProgramOptions options;
    options.env["PATH"] = empty.path().string();
    auto run = testing::run_program({(testing::build_dir() / "bin" / ("sagrin-" + name())).string()}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const json envelope = parse_json_text(run.out);
    EXPECT_EQ(run.out, to_json_text(envelope) + "\n");
    expect_envelope_of(envelope, name());
}

// A collector with a Linux gate refuses at once, before any command; the others never
// refuse as a whole for the system alone.
TEST_P(Catalog, OffLinuxOnlyTheGatedCollectorsRefuseAndTheyRunNothing) {
    FakeCommands fakes;
    for (const char* command : COMMANDS) fakes.add(command, "");
    ScopedHostSystem on_darwin("Darwin");
    const json envelope = load_collector(name()).collect();
    expect_envelope_of(envelope, name());

    auto gate = LINUX_GATE_REASONS.find(name());
    if (gate == LINUX_GATE_REASONS.end()) {
        if (envelope["error"].is_string()) {
            EXPECT_FALSE(envelope["error"].get<std::string>().starts_with("requires Linux (")) << envelope["error"];
        }
        return;
    }
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["data"], nullptr);
    EXPECT_EQ(envelope["error"], "requires Linux (" + gate->second +
                                     ") - not available on Darwin. Support planned for a future iteration.");
    EXPECT_EQ(fakes.calls(), "");
}

TEST(CatalogTable, NamesAreUniqueIdentifiersWithKeywords) {
    std::vector<std::string_view> seen;
    for (const CatalogEntry& entry : CATALOG) {
        EXPECT_EQ(std::count(seen.begin(), seen.end(), entry.name), 0) << entry.name;
        seen.push_back(entry.name);
        EXPECT_FALSE(entry.name.empty());
        EXPECT_EQ(entry.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string_view::npos);
        EXPECT_FALSE(keywords_of(entry).empty()) << entry.name;
        for (const std::string& keyword : keywords_of(entry)) EXPECT_FALSE(keyword.empty()) << entry.name;
        EXPECT_FALSE(entry.description.empty()) << entry.name;
    }
    for (const auto& [gated, reason] : LINUX_GATE_REASONS)
        EXPECT_EQ(std::count(seen.begin(), seen.end(), gated), 1) << gated;
}

TEST(CatalogTable, TheBuildReadEveryEntryInOrder) {
    std::string names;
    for (const CatalogEntry& entry : CATALOG) {
        if (!names.empty()) names += ' ';
        names += entry.name;
    }
    EXPECT_EQ(names, SAGRIN_BUILT_COLLECTORS);
}

TEST(CatalogTable, KeywordsSplitAtSingleBlanks) {
    EXPECT_EQ(keywords_of({"x", "cron schedule timer job", ""}),
              (std::vector<std::string>{"cron", "schedule", "timer", "job"}));
    EXPECT_EQ(keywords_of({"x", "docker", ""}), (std::vector<std::string>{"docker"}));
    EXPECT_TRUE(keywords_of({"x", "", ""}).empty());
}

}  // namespace
}  // namespace sagrin::collectors
