#pragma once
// The one index for keys that come from outside (JSON members, unit names, container names,
// variable names): a hash table whose hash is keyed by a secret drawn once per process, so
// that no one can compute keys that share a bucket, as anyone can for std::hash.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sagrin {

struct HashKey {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};

// SipHash-2-4 of the bytes under `key`.
std::uint64_t keyed_hash(std::string_view bytes, const HashKey& key) noexcept;

// The process's key: drawn on first use from random_bytes, which always gives some, fixed
// afterwards.
const HashKey& process_hash_key() noexcept;

// The hash of every key index: keyed_hash under the process's key.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return keyed_hash(key, process_hash_key()); }
};

// Keys held by the index.
template <class Value>
using KeyIndex = std::unordered_map<std::string, Value, KeyHash, std::equal_to<>>;

// Keys that view text which outlives the index.
template <class Value>
using KeyViewIndex = std::unordered_map<std::string_view, Value, KeyHash, std::equal_to<>>;

namespace detail {
// A new key from random_bytes.
HashKey draw_hash_key() noexcept;
}  // namespace detail

}  // namespace sagrin
