/*
 * Tests how du output is read. size_to_bytes turns a du size text into a byte count.
 * parse_du_listing turns tab-separated "size, path" lines into a JSON breakdown: largest first,
 * cut to a given count, without the measured path's own line, and with a note when du exited
 * non-zero. du_timeout_breakdown builds the error object for a du run that timed out.
 */
#include "collectors/disk/disk.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

namespace sagrin::collectors::disk {
namespace {

using testing::fixture;

// Collects the "path" of each top_directories entry in list order, so a test can check both
// membership and ordering with one vector comparison.
std::vector<std::string> paths(const json& breakdown) {
    std::vector<std::string> out;
    for (const auto& entry : breakdown["top_directories"]) out.push_back(entry["path"]);
    return out;
}

TEST(SizeToBytes, ReadsDuSuffixesAndPlainByteCounts) {
    // Suffixes are powers of 1024, so "4.0K" is 4.0 * 1024 = 4096. Spaces around the number and
    // the suffix are allowed (" 2 K " gives 2048). Every text that cannot be read gives 0, not an
    // error.
    const std::pair<const char*, double> cases[] = {
        {"1.5G", 1.5 * 1024 * 1024 * 1024},
        {"900M", 900.0 * 1024 * 1024},
        {"4.0K", 4096},
        {"2T", 2.0 * 1024 * 1024 * 1024 * 1024},
        {"512", 512},
        {" 2 K ", 2048},
        {"0", 0},
        // Not sizes: a lower-case or unknown suffix, a lone suffix, nothing at all.
        {"1.5g", 0},
        {"3P", 0},
        {"G", 0},
        {"", 0},
        {"   ", 0},
        {"1,5G", 0},
        {"nanG", 0},
    };
    // The text is printed between quotes so a failing case with blank or padded input is visible.
    for (const auto& [text, bytes] : cases) EXPECT_EQ(size_to_bytes(text), bytes) << '"' << text << '"';
}

TEST(ParseDuListing, CapturedListingLargestFirstWithoutTheRootLine) {
    // Each size is kept as du printed it ("8.6G"), not as bytes. Exit status 0 adds no note.
    json breakdown = parse_du_listing(fixture("du/debian12_root.txt"), "/", 8, 0);
    EXPECT_EQ(paths(breakdown),
              (std::vector<std::string>{"/usr", "/root", "/var", "/opt", "/work", "/etc", "/tmp", "/farm"}));
    EXPECT_EQ(breakdown["top_directories"][0]["size"], "8.6G");
    EXPECT_FALSE(breakdown.contains("note"));
}

TEST(ParseDuListing, OrdersBySizeStablyWithUnreadableSizesLast) {
    const char* output =
        "900M\t/opt\n"
        "junk\t/weird\n"
        "1.5G\t/home\n"
        "1024K\t/a\n"
        "1M\t/b\n"
        "1048576\t/c\n"
        "lonely\n"
        "\n"
        "12k\t/lower\n";
    json breakdown = parse_du_listing(output, "/", 8, 0);
    // "1024K", "1M" and "1048576" are all 1 MiB and keep their input order (/a, /b, /c), so the
    // sort is stable. "junk" and the lower-case "12k" read as 0 and land last, in input order. The
    // line without a tab and the blank line are dropped.
    EXPECT_EQ(paths(breakdown), (std::vector<std::string>{"/home", "/opt", "/a", "/b", "/c", "/weird", "/lower"}));
    EXPECT_EQ(breakdown["top_directories"][5]["size"], "junk");
}

TEST(ParseDuListing, KeepsAtMostNEntriesAndNotesANonZeroExit) {
    // A cap of 3 keeps the three largest. The exit status 1 adds the note after the list, and
    // to_json_text keeps the key order ok, top_directories, note.
    json breakdown = parse_du_listing(fixture("du/server_root.txt"), "/", 3, 1);
    EXPECT_EQ(to_json_text(breakdown),
              "{\n  \"ok\": true,\n  \"top_directories\": [\n"
              "    {\n      \"path\": \"/var\",\n      \"size\": \"7.9G\"\n    },\n"
              "    {\n      \"path\": \"/usr\",\n      \"size\": \"3.6G\"\n    },\n"
              "    {\n      \"path\": \"/home\",\n      \"size\": \"1.5G\"\n    }\n  ],\n"
              "  \"note\": \"some subdirectories may be missing - permission denied on parts of the tree du couldn't "
              "read\"\n}");
}

TEST(ParseDuListing, NoUsableLineGivesAnEmptyList) {
    EXPECT_EQ(to_json_text(parse_du_listing("", "/", 8, 0)), "{\n  \"ok\": true,\n  \"top_directories\": []\n}");
    // A listing holding only the measured path's own line yields an empty list, not a failure.
    EXPECT_EQ(parse_du_listing("14G\t/\n", "/", 8, 0)["top_directories"], json::array());
    // Only the measured path's own line is left out.
    EXPECT_EQ(paths(parse_du_listing("1K\t/srv\n2K\t/srv/www\n", "/srv", 8, 0)), std::vector<std::string>{"/srv/www"});
}

TEST(DuTimeoutBreakdown, NamesThePathAndTheTimeout) {
    // The seconds are printed without trailing zeros: 15 gives "15s" and 0.5 gives "0.5s".
    EXPECT_EQ(to_json_text(du_timeout_breakdown("/", 15)),
              "{\n  \"ok\": false,\n  \"error\": \"du on / timed out after 15s, skipped\"\n}");
    EXPECT_EQ(du_timeout_breakdown("/srv", 0.5)["error"], "du on /srv timed out after 0.5s, skipped");
}

}  // namespace
}  // namespace sagrin::collectors::disk
