#pragma once
// Replaces the common shapes of secrets (password and token options, Authorization
// headers, well-known vendor keys) with "[REDACTED]". A safety net, not a guarantee.

#include "common/json_text.hpp"

#include <string>
#include <string_view>

namespace sagrin::redact {

inline constexpr std::string_view REDACTED = "[REDACTED]";

// The text with every secret shape replaced. Never fails: bytes that are not valid UTF-8
// count as ordinary non-blank characters, so a secret holding them is still replaced.
std::string redact_text(std::string_view text);

// `value` with every text redacted at any depth; object keys, numbers, booleans and null
// are kept as they are. Taken by value: a caller that still needs its tree keeps it, one
// that is done with it moves it in and saves a deep copy.
json redact_value(json value);

}  // namespace sagrin::redact
