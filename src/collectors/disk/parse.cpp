// Pure parsers of the df and du listings.

#include "collectors/disk/disk.hpp"
#include "common/json_objects.hpp"
#include "common/numbers.hpp"
#include "common/text_forms.hpp"
#include "common/text_lines.hpp"
#include "common/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>

namespace sagrin::collectors::disk {

namespace {

// Compared by exact text, so a type such as "fuse.sshfs" is not matched by any entry here and
// stays in the listings.
constexpr std::array<std::string_view, 21> IGNORED_FSTYPES = {
    "tmpfs",  "devtmpfs", "squashfs", "overlay",   "proc",    "sysfs",     "cgroup",
    "cgroup2", "devpts",  "mqueue",   "debugfs",   "tracefs", "securityfs", "pstore",
    "bpf",    "autofs",   "hugetlbfs", "fusectl",  "configfs", "ramfs",    "efivarfs"};

// 2^30, so the "_gb" values are counts of 1073741824 bytes.
constexpr double GIB = 1024.0 * 1024.0 * 1024.0;

// The message names the mount point and column, so a bad line can be found. Being noreturn lets
// integer_field and percent_field end without a return.
[[noreturn]] void throw_not_integer(std::string_view text, std::string_view mount, std::string_view column) {
    throw std::runtime_error("df listing of " + quoted_form(mount) + ": " + std::string(column) +
                             " is not an integer: " + quoted_form(text));
}

std::int64_t integer_field(std::string_view text, std::string_view mount, std::string_view column) {
    if (auto value = parse_integer(text)) return *value;
    throw_not_integer(text, mount, column);
}

// A percentage column with every trailing '%' removed.
std::optional<std::int64_t> percent_value(std::string_view text) {
    while (text.ends_with('%')) text.remove_suffix(1);
    // Any number of trailing '%' signs are removed and a bare number is also accepted here: "45%",
    // "45%%" and "45" all give 45.
    return parse_integer(text);
}

std::int64_t percent_field(std::string_view text, std::string_view mount, std::string_view column) {
    if (auto value = percent_value(text)) return *value;
    throw_not_integer(text, mount, column);
}

double gigabytes(std::string_view bytes, std::string_view mount, std::string_view column) {
    // For example, "1610612736" bytes in the size column gives 1.5, passed through round_half_even
    // with 2 places. A non-integer field throws and does not give 0.
    return round_half_even(static_cast<double>(integer_field(bytes, mount, column)) / GIB, 2);
}

// du's size texts, where a '+' may stand before the number.
std::optional<double> size_number(std::string_view text) {
    // Removes only one leading '+', so "+2" reads as 2 and "++2" goes to parse_decimal with one
    // '+' still on it.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_decimal(text);
}

// Only uppercase K, M, G and T are units, each a power of 1024. A return of 0.0 means no unit
// letter, and size_to_bytes then reads the whole text as a plain number.
double unit_factor(char suffix) {
    switch (suffix) {
        case 'K': return 1024.0;
        case 'M': return 1024.0 * 1024.0;
        case 'G': return GIB;
        case 'T': return GIB * 1024.0;
        default: return 0.0;
    }
}

// A count column: an integer, or "-" where the filesystem keeps no such count.
bool is_count(std::string_view field) { return field == "-" || parse_integer(field).has_value(); }

bool is_percentage(std::string_view field) {
    // Unlike percent_value, a '%' sign is required here, so a bare "45" does not mark where the
    // counts end.
    return field == "-" || (field.ends_with('%') && percent_value(field).has_value());
}

// Mount point to the part `part_of` makes of each kept line (nullopt: none); a mount point
// listed again takes the new part in its first position.
json table_by_mount(const std::vector<std::string>& lines,
                    const std::function<std::optional<json>(const std::vector<std::string>&)>& part_of) {
    // Lines with too few fields or an ignored type are passed over, and fields[6] is the mount
    // point used as the key.
    ObjectBuilder table;
    for (const auto& line : lines) {
        auto fields = listing_fields(line);
        if (!fields) continue;
        if (auto part = part_of(*fields)) table.set((*fields)[6], std::move(*part));
    }
    return table.take();
}

std::string decimal_form(double value) {
    char buffer[64];
    // to_chars gives the shortest form that reads back the same value, so 15.0 prints as "15" and
    // 2.5 as "2.5". std::to_string is used only if the buffer is refused.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

}  // namespace

bool is_ignored_fstype(std::string_view fstype) {
    return std::find(IGNORED_FSTYPES.begin(), IGNORED_FSTYPES.end(), fstype) != IGNORED_FSTYPES.end();
}

std::vector<std::string> listing_lines(std::string_view df_output) {
    // Blank output still yields one (empty) header line to drop.
    std::vector<std::string_view> lines = line_feed_pieces(strip_white_space_view(df_output));
    // Stripping first means a trailing newline adds no empty last line. The first piece is dropped
    // whatever it holds.
    return std::vector<std::string>(lines.begin() + 1, lines.end());
}

std::optional<std::vector<std::string>> listing_fields(std::string_view line) {
    const std::vector<std::string_view> words = split_white_space_views(line);
    if (words.size() < 7) return std::nullopt;
    // A source may hold blanks ("my src", sshfs paths): the type is the word before the three
    // counts and the percentage. Where no later word reads so, the line is taken as it stands.
    std::size_t type = 1;
    // Reads up to words[at + 4], which the size check and loop bound keep within range.
    auto counts_follow = [&words](std::size_t at) {
        return is_count(words[at + 1]) && is_count(words[at + 2]) && is_count(words[at + 3]) &&
               is_percentage(words[at + 4]);
    };
    // The loop stops while at least one word is left after the percentage for the mount point. For
    // example, "my src fuse.sshfs 100 50 50 50% /mnt/a b" fails at 1 and matches at 2, so the type
    // is "fuse.sshfs".
    if (!counts_follow(1))
        for (std::size_t at = 2; at + 5 < words.size(); ++at)
            if (counts_follow(at)) {
                type = at;
                break;
            }
    // The ignore test uses the type word found above, not always the second word.
    if (is_ignored_fstype(words[type])) return std::nullopt;
    const char* start = words[0].data();
    // The source runs in the original line from the first word to the end of the word before the
    // type, keeping its inner blanks: "my src" in the example.
    const std::string_view source(start, static_cast<std::size_t>(words[type - 1].data() + words[type - 1].size() - start));
    // The mount point is the rest of the line from the word after the percentage, so "/mnt/a b"
    // keeps its blank.
    const std::string_view mount = line.substr(static_cast<std::size_t>(words[type + 5].data() - line.data()));
    return std::vector<std::string>{std::string(source),         std::string(words[type]),     std::string(words[type + 1]),
                                    std::string(words[type + 2]), std::string(words[type + 3]), std::string(words[type + 4]),
                                    std::string(mount)};
}

// Columns follow the --output order that get_space_usage asks for. A "-" in a size column throws
// through integer_field.
json parse_space_listing(const std::vector<std::string>& lines) {
    return table_by_mount(lines, [](const std::vector<std::string>& fields) -> std::optional<json> {
        const std::string& mount = fields[6];
        json part = json::object();
        part["mount"] = mount;
        part["source"] = fields[0];
        part["fstype"] = fields[1];
        part["size_gb"] = gigabytes(fields[2], mount, "size");
        part["used_gb"] = gigabytes(fields[3], mount, "used");
        part["avail_gb"] = gigabytes(fields[4], mount, "available");
        part["percent_used"] = percent_field(fields[5], mount, "use%");
        return part;
    });
}

// A filesystem with any "-" gets no inode entry, and merge_usage then leaves its record with the
// space keys only.
json parse_inode_listing(const std::vector<std::string>& lines) {
    return table_by_mount(lines, [](const std::vector<std::string>& fields) -> std::optional<json> {
        // vfat, btrfs and other filesystems keep no inode table; df shows "-" for them.
        if (std::any_of(fields.begin() + 2, fields.begin() + 6, [](const std::string& f) { return f == "-"; }))
            return std::nullopt;
        const std::string& mount = fields[6];
        json part = json::object();
        part["inodes_total"] = integer_field(fields[2], mount, "inodes");
        part["inodes_used"] = integer_field(fields[3], mount, "used inodes");
        part["inodes_avail"] = integer_field(fields[4], mount, "free inodes");
        part["inodes_percent_used"] = percent_field(fields[5], mount, "inode use%");
        return part;
    });
}

// The order and set of records come from the space table. Inode entries for mount points with no
// space entry are dropped, and inode keys are written over any key of the same name.
json merge_usage(const json& space, const json& inodes) {
    const ObjectIndex inodes_by_mount(inodes);
    json filesystems = json::array();
    for (auto it = space.begin(); it != space.end(); ++it) {
        json record = it.value();
        if (const json* found = inodes_by_mount.find(it.key()))
            for (const auto& [key, value] : found->items()) record[key] = value;
        filesystems.push_back(std::move(record));
    }
    return filesystems;
}

// "1.5G" gives 1.5 × 2^30 = 1610612736, "+2M" gives 2097152, "512" has no unit and gives 512, and
// "" gives 0.
double size_to_bytes(std::string_view size) {
    std::string text = strip_white_space(size);
    if (text.empty()) return 0.0;
    if (double factor = unit_factor(text.back()); factor != 0.0) {
        auto number = size_number(strip_white_space(std::string_view(text).substr(0, text.size() - 1)));
        return number ? *number * factor : 0.0;
    }
    return size_number(text).value_or(0.0);
}

json parse_du_listing(std::string_view output, std::string_view path, std::size_t n, int exit_status) {
    struct Entry {
        std::string path, size;
        double bytes;
    };
    std::vector<Entry> entries;
    for (std::string_view line : line_feed_pieces(strip_white_space_view(output))) {
        // A single split keeps a directory name with blanks whole. The line whose path equals
        // `path` itself is du's total and is skipped.
        auto fields = split_white_space_views(line, 1);
        if (fields.size() < 2 || fields[1] == path) continue;
        double bytes = size_to_bytes(fields[0]);
        entries.push_back({std::string(fields[1]), std::string(fields[0]), bytes});
    }
    // Sorted by bytes, largest first. Being stable, equal sizes keep du's order, and sizes that
    // read as 0 sink to the end.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.bytes > b.bytes; });
    // n of 0 leaves an empty list. The size text is kept as du printed it, and the bytes serve
    // only for ordering.
    if (entries.size() > n) entries.resize(n);

    json top = json::array();
    for (const auto& entry : entries) top.push_back({{"path", entry.path}, {"size", entry.size}});
    json breakdown = json::object();
    breakdown["ok"] = true;
    breakdown["top_directories"] = std::move(top);
    // A non-zero exit status still gives ok true; it only adds the note.
    if (exit_status != 0)
        breakdown["note"] = "some subdirectories may be missing - permission denied on parts of the tree du couldn't read";
    return breakdown;
}

json du_timeout_breakdown(std::string_view path, double timeout) {
    json breakdown = json::object();
    breakdown["ok"] = false;
    // With path "/" and timeout 15 the message reads "du on / timed out after 15s, skipped".
    breakdown["error"] = "du on " + std::string(path) + " timed out after " + decimal_form(timeout) + "s, skipped";
    return breakdown;
}

}  // namespace sagrin::collectors::disk
