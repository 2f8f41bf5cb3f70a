#pragma once
// The permissions collector: ownership and mode of security-relevant paths and the running
// user's home and .ssh folders, with plain-language warnings for the risky ones.

#include "common/json_text.hpp"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sagrin::collectors::permissions {

json collect();

// The fixed paths, then the home folder and its .ssh, duplicates dropped.
std::vector<std::string> build_key_paths();

// One record per path, then how many of them carry warnings.
json check_paths(const std::vector<std::string>& paths);

json check_path(const std::string& path);

// The user or group name, or the id in decimal when the database does not know it.
std::string resolve_owner(uid_t uid);
std::string resolve_group(gid_t gid);

// Pure pieces, fed by the functions above.

// Where "~" leads: HOME when set, else the account's home, trailing slashes removed ("/"
// when nothing is left); "~" itself when neither is known.
std::string expand_home(const std::optional<std::string>& home_variable,
                        const std::optional<std::string>& account_home);

std::vector<std::string> key_paths_for_home(const std::string& home);

// The record of a path whose metadata was read, without `warnings`.
json metadata_record(const std::string& path, mode_t mode, const std::string& owner, const std::string& group);

// The warnings of one path from its metadata record.
json evaluate_warnings(const std::string& path, const json& info);

// S_IMODE in octal, at least three digits.
std::string permissions_octal(mode_t mode);

}  // namespace sagrin::collectors::permissions
