/*
 * Computes the keyed hash that every key index uses, and the process key it runs under. keyed_hash
 * feeds the bytes to SipState eight at a time as little-endian words, then absorbs one last word
 * holding the leftover bytes with the length's low byte on top, and finishes with four more
 * rounds. process_hash_key draws its key once, on the first call.
 */
#include "common/key_index.hpp"

#include "common/random_source.hpp"

namespace sagrin {

namespace {

// Callers here pass 13, 16, 17, 21 or 32 as bits, so neither shift reaches 64.
std::uint64_t rotate_left(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// Byte i lands at bit 8i, so the bytes 01 02 give 0x0201; with fewer than eight bytes the high
// bytes stay zero.
std::uint64_t little_endian_word(const unsigned char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return word;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1; v1 = rotate_left(v1, 13); v1 ^= v0; v0 = rotate_left(v0, 32);
        v2 += v3; v3 = rotate_left(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotate_left(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotate_left(v1, 17); v1 ^= v2; v2 = rotate_left(v2, 32);
    }

    void absorb(std::uint64_t word) {
        v3 ^= word;
        round();
        round();
        v0 ^= word;
    }
};

}  // namespace

std::uint64_t keyed_hash(std::string_view bytes, const HashKey& key) noexcept {
    SipState state{0x736f6d6570736575ULL ^ key.first, 0x646f72616e646f6dULL ^ key.second,
                   0x6c7967656e657261ULL ^ key.first, 0x7465646279746573ULL ^ key.second};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) state.absorb(little_endian_word(data + i, 8));
    // For 11 bytes, one whole word is absorbed first, then the last 3 bytes with 11 in the top
    // byte.
    state.absorb(little_endian_word(data + whole, bytes.size() - whole) |
                 static_cast<std::uint64_t>(bytes.size()) << 56);
    state.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

HashKey detail::draw_hash_key() noexcept {
    unsigned char bytes[16];
    random_bytes(bytes);
    return {little_endian_word(bytes, 8), little_endian_word(bytes + 8, 8)};
}

const HashKey& process_hash_key() noexcept {
    // A function-local static is initialised only once, even when first calls run concurrently, so
    // every caller gets the same key.
    static const HashKey key = detail::draw_hash_key();
    return key;
}

}  // namespace sagrin
