/*
 * Tests how df output becomes filesystem entries. Output is split into lines with its first line
 * dropped, and each line into seven fields with the mount point kept whole. The fields then become
 * space and inode tables keyed by mount, and the two tables are joined into one list in space
 * order. A field that is not an integer throws with the mount and field named. A mount listed
 * twice keeps its first place and takes its last values. Timing checks show that reading and
 * joining grow linearly with the mount count.
 */
#include "collectors/disk/disk.hpp"
#include "support/fixtures.hpp"
#include "support/growth.hpp"
#include "support/json_keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <utility>

namespace sagrin::collectors::disk {
namespace {

using ::testing::ThrowsMessage;
using testing::fixture;
using testing::keys_of;
using Lines = std::vector<std::string>;

TEST(ListingLines, DropsTheFirstLineWhateverItHolds) {
    // Output is trimmed before splitting, so empty or blank output has no lines. The first
    // remaining line is dropped even when it holds data.
    EXPECT_EQ(listing_lines(""), Lines{});
    EXPECT_EQ(listing_lines(" \n \t\n"), Lines{});
    EXPECT_EQ(listing_lines("Filesystem Type 1B-blocks Used Avail Use% Mounted on\n"), Lines{});
    EXPECT_EQ(listing_lines("/dev/sda1 ext4 1 1 0 100% /\n/dev/sdb1 ext4 1 1 0 100% /srv\n"),
              Lines{"/dev/sdb1 ext4 1 1 0 100% /srv"});
    // The output is trimmed as a whole, its lines are not.
    EXPECT_EQ(listing_lines("\n  header\n  a b  \n c \n\n"), (Lines{"  a b  ", " c"}));
}

TEST(ListingFields, KeepsTheMountPointWholeAndSkipsShortOrIgnoredLines) {
    // Leading blanks are skipped, six words are split off, and the rest, inner blanks and all, is
    // the mount. Fewer than seven fields, or an ignored type such as tmpfs or efivarfs, give
    // nullopt. Type matching is case-sensitive.
    EXPECT_EQ(listing_fields("  /dev/sdc1 ext4 1 2 3 4% /media/usb  stick two"),
              (Lines{"/dev/sdc1", "ext4", "1", "2", "3", "4%", "/media/usb  stick two"}));
    EXPECT_FALSE(listing_fields("/dev/sdc1 ext4 1 2 3 4%"));
    EXPECT_FALSE(listing_fields("tmpfs tmpfs 1 2 3 4% /run"));
    EXPECT_FALSE(listing_fields("none efivarfs 1 2 3 4% /sys/firmware/efi/efivars"));
    EXPECT_TRUE(listing_fields("tmpfs TMPFS 1 2 3 4% /run"));
}

TEST(IgnoredFstypes, AreComparedExactly) {
    // Only exact matches count: case, a trailing blank and the empty string all miss.
    for (const char* type : {"tmpfs", "overlay", "efivarfs"}) EXPECT_TRUE(is_ignored_fstype(type)) << type;
    for (const char* type : {"ext4", "xfs", "btrfs", "vfat", "nfs4", "fuse.sshfs", "Tmpfs", "tmpfs ", ""})
        EXPECT_FALSE(is_ignored_fstype(type)) << type;
}

TEST(ParseSpaceListing, CapturedListingKeepsOnlyTheRealFilesystem) {
    // Of the captured listing only / survives. Sizes are in GiB to two places, and percent_used is
    // an integer.
    json table = parse_space_listing(listing_lines(fixture("df/debian12_space.txt")));
    EXPECT_EQ(keys_of(table), Lines{"/"});
    EXPECT_EQ(to_json_text(table["/"]),
              "{\n  \"mount\": \"/\",\n  \"source\": \"/dev/vda\",\n  \"fstype\": \"ext4\",\n  \"size_gb\": 251.97,\n"
              "  \"used_gb\": 15.84,\n  \"avail_gb\": 79.85,\n  \"percent_used\": 17\n}");
}

TEST(ParseSpaceListing, GigabytesAreDecimalsRoundedToTwoPlaces) {
    // Bytes are divided by 2^30, so 1610612736 is 1.5 GiB. The second line's doubled % still reads
    // as 100.
    json table = parse_space_listing({"/dev/a ext4 1073741824 0 1610612736 0% /a", "/dev/b ext4 5368710 5368709 2 100%% /b"});
    EXPECT_EQ(to_json_text(table["/a"]["size_gb"]), "1.0");
    EXPECT_EQ(to_json_text(table["/a"]["used_gb"]), "0.0");
    EXPECT_EQ(to_json_text(table["/a"]["avail_gb"]), "1.5");
    // Just above and just below 0.005 GiB.
    EXPECT_EQ(table["/b"]["size_gb"], 0.01);
    // 5368709 / 1073741824 is about 0.0049999999, which rounds to 0.0. 5368710 gives about
    // 0.0050000008, which rounds to 0.01.
    EXPECT_EQ(table["/b"]["used_gb"], 0.0);
    EXPECT_EQ(table["/b"]["percent_used"], 100);
}

TEST(ParseSpaceListing, AMountListedAgainKeepsItsPlaceAndTakesTheLastValues) {
    // The third line replaces the first line's values for /, but / keeps first place in the key
    // order.
    json table = parse_space_listing({"/dev/a ext4 0 0 0 10% /", "/dev/b ext4 0 0 0 20% /srv",
                                      "/dev/c xfs 0 0 0 30% /"});
    EXPECT_EQ(keys_of(table), (Lines{"/", "/srv"}));
    EXPECT_EQ(table["/"]["source"], "/dev/c");
    EXPECT_EQ(table["/"]["percent_used"], 30);
}

// Sources with blanks: the type is the word before three counts and a percentage.
TEST(ListingFields, FindsTheTypeAfterASourceWithBlanks) {
    struct Case {
        const char* line;
        std::optional<Lines> fields;
    };
    // A line whose plain seven-field split already fits is kept as split. Otherwise the type is
    // the word followed by three count-like words, dashes included, and a percentage, and the
    // words before it join into the source with their blanks. An ignored type found this way still
    // drops the line. A line with no such word keeps the plain split.
    const Case cases[] = {
        {"my src tmpfs 1048576 0 1048576 0% /mnt/x", std::nullopt},
        {"me@host:/srv/my  share fuse.sshfs 100 40 60 40% /mnt/my share",
         Lines{"me@host:/srv/my  share", "fuse.sshfs", "100", "40", "60", "40%", "/mnt/my share"}},
        {"a b c ext4 - - - - /m", Lines{"a b c", "ext4", "-", "-", "-", "-", "/m"}},
        // The usual line wins, even where the mount point reads like counts too.
        {"/dev/a ext4 1 1 0 100% /x ext4 1 1 0 100% y", Lines{"/dev/a", "ext4", "1", "1", "0", "100%", "/x ext4 1 1 0 100% y"}},
        // No word reads as a type before counts: the line stands as it is and fails later.
        {"my src ext4 1 x 1 1% /m", Lines{"my", "src", "ext4", "1", "x", "1", "1% /m"}},
    };
    for (const auto& c : cases) EXPECT_EQ(listing_fields(c.line), c.fields) << c.line;
}

TEST(ParseInodeListing, FilesystemsWithoutInodeCountsGetNoEntry) {
    // A mount whose inode counts are all dashes, as for nfs4, is left out without error, unlike a
    // dash in the space listing.
    json table = parse_inode_listing(listing_lines(fixture("df/server_inodes.txt")));
    EXPECT_EQ(keys_of(table), (Lines{"/", "/media/usb  stick"}));
    EXPECT_EQ(to_json_text(table["/"]),
              "{\n  \"inodes_total\": 6553600,\n  \"inodes_used\": 512345,\n  \"inodes_avail\": 6041255,\n"
              "  \"inodes_percent_used\": 8\n}");
    json unknown = parse_inode_listing({"host:/export nfs4 - - - - /mnt/export"});
    EXPECT_TRUE(unknown.empty());
}

// One line that cannot be read fails the whole listing, whatever the other lines hold.
TEST(ParseListings, AFieldThatIsNotAnIntegerFailsTheWholeListing) {
    using Parser = json (*)(const std::vector<std::string>&);
    struct Case {
        const char* name;
        Parser parse;
        const char* line;
        const char* failure;
    };
    // For source_with_blanks, dashes count as counts when finding the type, so x y becomes the
    // source and the dash then fails as the size.
    const Case cases[] = {
        {"size_dash", &parse_space_listing, "/dev/a ext4 - 0 0 0% /a", "df listing of '/a': size is not an integer: '-'"},
        {"used_decimal", &parse_space_listing, "/dev/a ext4 0 1.5 0 0% /a",
         "df listing of '/a': used is not an integer: '1.5'"},
        {"percent_dash", &parse_space_listing, "/dev/vdb1 ext4 1073741824 1063741824 10000000 - /data",
         "df listing of '/data': use% is not an integer: '-'"},
        {"percent_alone", &parse_space_listing, "/dev/a ext4 0 0 0 % /a", "df listing of '/a': use% is not an integer: '%'"},
        {"percent_trailing_text", &parse_space_listing, "/dev/a ext4 0 0 0 5%x /a",
         "df listing of '/a': use% is not an integer: '5%x'"},
        {"source_with_blanks", &parse_space_listing, "x y z - 1 2 3% /c", "df listing of '/c': size is not an integer: '-'"},
        {"inodes_word", &parse_inode_listing, "/dev/a ext4 many 0 0 1% /", "df listing of '/': inodes is not an integer: 'many'"},
        {"inode_percent_word", &parse_inode_listing, "/dev/a ext4 1 0 1 n/a /a",
         "df listing of '/a': inode use% is not an integer: 'n/a'"},
        {"inodes_human_readable", &parse_inode_listing, "/dev/b ext4 16M 1 1 1% /b",
         "df listing of '/b': inodes is not an integer: '16M'"},
    };
    for (const auto& c : cases)
        EXPECT_THAT([&] { c.parse({"/dev/z xfs 1 1 0 100% /srv", c.line, "/dev/y xfs 1 1 0 100% /var"}); },
                    ThrowsMessage<std::runtime_error>(c.failure))
            << c.name;
}

TEST(MergeUsage, AddsInodeKeysWhereTheMountHasThemAndDropsInodeOnlyMounts) {
    json space = parse_space_listing(listing_lines(fixture("df/server_space.txt")));
    json inodes = parse_inode_listing(listing_lines(fixture("df/server_inodes.txt")));
    // An inode entry with no matching space entry is added, to show that it gets dropped.
    inodes["/only-inodes"] = inodes["/"];
    // Entries follow space order. Mounts with inode data get the four inode keys after the seven
    // space keys, and the others keep seven keys.
    json filesystems = merge_usage(space, inodes);
    ASSERT_EQ(filesystems.size(), 4u);
    EXPECT_EQ(keys_of(filesystems[0]),
              (Lines{"mount", "source", "fstype", "size_gb", "used_gb", "avail_gb", "percent_used", "inodes_total",
                     "inodes_used", "inodes_avail", "inodes_percent_used"}));
    EXPECT_EQ(filesystems[1]["mount"], "/boot/efi");
    EXPECT_EQ(keys_of(filesystems[1]).size(), 7u);
    EXPECT_EQ(filesystems[2]["fstype"], "btrfs");
    EXPECT_EQ(keys_of(filesystems[2]).size(), 7u);
    EXPECT_EQ(filesystems[3]["inodes_used"], 11);
}

// The space and inode listings for `count` mounts, the second in the reverse order; the
// first mount is listed again at the end of the first, with other values.
std::pair<Lines, Lines> mount_listings(int count) {
    // Reversing the inode order makes a join by position fail, so merge_usage must match entries
    // by mount.
    Lines space, inodes;
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        const std::string reversed = std::to_string(count - 1 - i);
        space.push_back("/dev/d" + number + " ext4 1073741824 0 1073741824 0% /m/" + number);
        inodes.push_back("/dev/d" + number + " ext4 10 1 9 10% /m/" + reversed);
    }
    space.push_back("/dev/again ext4 0 0 0 7% /m/0");  // listed again: last values, first place
    return {space, inodes};
}

// Hosts with container or snap mounts list tens of thousands of lines; reading and joining
// them must not scan the table once per line. Reading and joining are timed apart, on inputs
// made beforehand, so neither hides in the cost of the other.
TEST(MergeUsage, ManyMountsAreReadAndJoinedInLinearTime) {
    std::map<std::size_t, std::pair<Lines, Lines>> listings;
    std::map<std::size_t, std::pair<json, json>> tables;
    // at() throws for any count not prepared here, so only these counts can be timed.
    for (std::size_t count : {3000, 12000}) {
        listings[count] = mount_listings(static_cast<int>(count));
        tables[count] = {parse_space_listing(listings[count].first), parse_inode_listing(listings[count].second)};
    }
    sagrin::testing::expect_near_linear(
        [&](std::size_t count) {
            EXPECT_EQ(parse_space_listing(listings.at(count).first).size(), count);
            EXPECT_EQ(parse_inode_listing(listings.at(count).second).size(), count);
        },
        3000, "reading n mounts");
    sagrin::testing::expect_near_linear(
        [&](std::size_t count) {
            const json filesystems = merge_usage(tables.at(count).first, tables.at(count).second);
            ASSERT_EQ(filesystems.size(), count);
            // The repeated /m/0 line gives the first entry its source and 7%. The last mount's
            // inodes_total of 10 comes from the reversed inode list.
            EXPECT_EQ(filesystems[0]["source"], "/dev/again");
            EXPECT_EQ(filesystems[0]["percent_used"], 7);
            EXPECT_EQ(filesystems[count - 1]["mount"], "/m/" + std::to_string(count - 1));
            EXPECT_EQ(filesystems[count - 1]["inodes_total"], 10);
        },
        3000, "joining n mounts");
}

}  // namespace
}  // namespace sagrin::collectors::disk
