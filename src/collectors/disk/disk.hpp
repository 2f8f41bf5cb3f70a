#pragma once
// The disk collector: space and inode usage of the real filesystems from df, and the
// largest first-level directories under "/" from du.

#include "common/json_text.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sagrin::collectors::disk {

json collect();

// Pseudo and in-memory filesystem types left out of both listings (compared exactly).
bool is_ignored_fstype(std::string_view fstype);

// The lines of a df listing after its column header (dropped whatever it holds).
std::vector<std::string> listing_lines(std::string_view df_output);

// The 7 fields of a listing line, the last one (the mount point) the rest of the line; a
// source with blanks is found by the counts after its type. nullopt for a line with fewer
// fields or of an ignored type.
std::optional<std::vector<std::string>> listing_fields(std::string_view line);

// Mount point to the space part of a usage record, in first-seen order, the last line of
// a mount point winning. Throws std::runtime_error on a field that is not an integer.
json parse_space_listing(const std::vector<std::string>& lines);

// Mount point to the inode part of a usage record, same rules. A filesystem without inode
// counts ("-" in a column) has no entry.
json parse_inode_listing(const std::vector<std::string>& lines);

// The filesystem usage records: each space entry with the inode keys of its mount point.
json merge_usage(const json& space, const json& inodes);

// Bytes of a du -h size text ("1.5G", "900M", "512"); 0.0 for anything else.
double size_to_bytes(std::string_view size);

// The normal form of a directory breakdown from du's output.
json parse_du_listing(std::string_view output, std::string_view path, std::size_t n, int exit_status);

// The breakdown when du ran out of time.
json du_timeout_breakdown(std::string_view path, double timeout);

// Runs df with `args` and returns its listing lines.
std::vector<std::string> run_df(const std::vector<std::string>& args, double timeout = 5);
json get_space_usage();
json get_inode_usage();
json get_top_directories(const std::string& path = "/", std::size_t n = 8, double timeout = 15);

}  // namespace sagrin::collectors::disk
