/*
 * Runs each entry of CATALOG as its own named case, in three checks. First, the collector loads
 * through load_collector and collects with no fake commands registered. Second, its standalone
 * binary, run with an empty PATH, prints one envelope in the exact JSON text form. Third, off
 * Linux any refusal that mentions Linux matches the shared Darwin refusal and runs nothing. Table
 * tests check that names are unique lowercase identifiers with keywords and a description, that
 * they match the build's collector list in order, and that keywords_of splits at single blanks.
 */
#include "catalog/catalog.hpp"
#include "collectors/contract/api.hpp"
#include "support/fake_commands.hpp"
#include "support/json_keys.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
using testing::keys_of;
using testing::ScopedHostSystem;

// Every command a collector may run.
const char* const COMMANDS[] = {"ps",  "df",      "du",  "systemctl", "journalctl", "ip",  "ss",    "iptables",
                                "nft", "ufw",     "firewall-cmd", "crontab", "who", "last", "lastb", "docker"};

// keys_of is compared as a vector, so the envelope must hold exactly these four keys, in this
// sequence, with no extras.
void expect_envelope_of(const json& envelope, std::string_view name) {
    EXPECT_EQ(keys_of(envelope), (std::vector<std::string>{"collector", "ok", "data", "error"}));
    EXPECT_EQ(envelope["collector"], name);
}

class Catalog : public ::testing::TestWithParam<CatalogEntry> {
protected:
    // Copies the entry's name into a std::string so it can be concatenated into the binary's file
    // name and compared with api.name.
    std::string name() const { return std::string(GetParam().name); }
};

// Test names come from the collector names, which NamesAreUniqueIdentifiersWithKeywords limits to
// lowercase letters, digits and underscores.
std::string entry_name(const ::testing::TestParamInfo<CatalogEntry>& info) { return std::string(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Collectors, Catalog, ::testing::ValuesIn(CATALOG), entry_name);

TEST_P(Catalog, OpensThroughTheLoaderAndCollectsUnderItsName) {
    FakeCommands no_commands;
    // With no fake commands registered, every collector must still produce a well-formed envelope
    // under its own name.
    const CollectorApi& api = load_collector(name());
    EXPECT_EQ(api.name, name());
    expect_envelope_of(api.collect(), name());
}

TEST_P(Catalog, RunByItselfPrintsOneEnvelopeInTheJsonTextForm) {
    testing::TempDir empty;
    testing::ProgramOptions options;
    // PATH points at an empty folder, so the binary finds no system commands, yet it must still
    // exit 0 with empty stderr.
    options.env["PATH"] = empty.path().string();
    auto run = testing::run_program({(testing::build_dir() / "bin" / ("sagrin-" + name())).string()}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const json envelope = parse_json_text(run.out);
    // Reprinting the parsed envelope must reproduce the output byte for byte plus one newline,
    // which pins both the text form and the single trailing line break.
    EXPECT_EQ(run.out, to_json_text(envelope) + "\n");
    expect_envelope_of(envelope, name());
}

// A collector that refuses off Linux as a whole does it through its Linux gate, at once,
// before any command.
TEST_P(Catalog, OffLinuxARefusalIsTheLinuxGateAndRunsNothing) {
    FakeCommands fakes;
    // Every command is registered with empty output, so any command a collector starts shows up in
    // calls().
    for (const char* command : COMMANDS) fakes.add(command, "");
    ScopedHostSystem on_darwin("Darwin");
    const json envelope = load_collector(name()).collect();
    expect_envelope_of(envelope, name());
    // Collectors that succeed off Linux, or that fail for a reason not naming Linux, are only held
    // to the envelope shape.
    if (envelope["ok"] != false || !envelope["error"].is_string()) return;
    const std::string error = envelope["error"];
    if (error.find("Linux") == std::string::npos) return;
    // The reason is the collector's own (its tests name it); the rest is the gate's.
    const std::size_t open = error.find('('), close = error.rfind(')');
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close) << error;
    EXPECT_EQ(to_json_text(envelope), testing::darwin_refusal(name(), error.substr(open + 1, close - open - 1)));
    EXPECT_EQ(fakes.calls(), "");
}

TEST(CatalogTable, NamesAreUniqueIdentifiersWithKeywords) {
    std::vector<std::string_view> seen;
    for (const CatalogEntry& entry : CATALOG) {
        // Each name is counted among those already seen before it is added, so a duplicate shows
        // as a count of one.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), entry.name), 0) << entry.name;
        seen.push_back(entry.name);
        EXPECT_FALSE(entry.name.empty());
        EXPECT_EQ(entry.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string_view::npos);
        EXPECT_FALSE(keywords_of(entry).empty()) << entry.name;
        for (const std::string& keyword : keywords_of(entry)) EXPECT_FALSE(keyword.empty()) << entry.name;
        EXPECT_FALSE(entry.description.empty()) << entry.name;
    }
}

TEST(CatalogTable, TheBuildReadEveryEntryInOrder) {
    std::string names;
    for (const CatalogEntry& entry : CATALOG) {
        if (!names.empty()) names += ' ';
        names += entry.name;
    }
    // The build's list is the names joined by single spaces, so entries "a" then "b" must give "a
    // b".
    EXPECT_EQ(names, SAGRIN_BUILT_COLLECTORS);
}

// Entries are built as name, keyword string, description; an empty keyword string yields no
// keywords rather than one empty keyword.
TEST(CatalogTable, KeywordsSplitAtSingleBlanks) {
    EXPECT_EQ(keywords_of({"x", "cron schedule timer job", ""}),
              (std::vector<std::string>{"cron", "schedule", "timer", "job"}));
    EXPECT_EQ(keywords_of({"x", "docker", ""}), (std::vector<std::string>{"docker"}));
    EXPECT_TRUE(keywords_of({"x", "", ""}).empty());
}

}  // namespace
}  // namespace sagrin::collectors
