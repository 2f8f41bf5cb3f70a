/*
 * Tests the JSON text writer and reader and the object index: exact output for floats, integers,
 * escapes and indentation, round trips of what the writer emits, refusal of malformed or deeply
 * nested text, repeated keys, and the JSON-lines splitter. Two timing tests use expect_near_linear
 * to check that reading large objects, and reading and looking up keys made to share one libstdc++
 * std::hash value, grow near linearly. keys_of_one_std_hash and object_text build the inputs for
 * the second of these.
 */
#include "common/json_objects.hpp"
#include "common/json_text.hpp"
#include "support/json_keys.hpp"
#include "support/growth.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using namespace sagrin;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

}  // namespace

// Floats keep the shortest digits that read back exactly; whole values up to 1e15 print in fixed
// form with ".0", while 1e16 and above and values below 0.0001 use an exponent of at least two
// digits, as in 1e-05 and 1e+16. Negative zero keeps its sign, and NaN and the infinities are
// written as bare words.
TEST(JsonTextWriter, Decimals) {
    struct Case { double value; const char* text; };
    for (const Case& c : std::vector<Case>{
             {2.0, "2.0"},
             {0.52, "0.52"},
             {1e-05, "1e-05"},
             {0.0001, "0.0001"},
             {1e15, "1000000000000000.0"},
             {1e16, "1e+16"},
             {1.5e16, "1.5e+16"},
             {485.05274, "485.05274"},
             {0.1 + 0.2, "0.30000000000000004"},
             {123456789.0, "123456789.0"},
             {1.7976931348623157e308, "1.7976931348623157e+308"},
             {5e-324, "5e-324"},
             {1.25e-7, "1.25e-07"},
             {0.0, "0.0"},
             {-0.0, "-0.0"},
             {-3.5, "-3.5"},
             {NaN, "NaN"},
             {Inf, "Infinity"},
             {-Inf, "-Infinity"},
         })
        EXPECT_EQ(to_json_text(json(c.value)), c.text) << c.text;
}

// Integers print exactly at both 64-bit limits, signed and unsigned, with no ".0".
TEST(JsonTextWriter, ScalarsAndIntegers) {
    EXPECT_EQ(to_json_text(json(0)), "0");
    EXPECT_EQ(to_json_text(json(-42)), "-42");
    EXPECT_EQ(to_json_text(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(to_json_text(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(to_json_text(json(true)), "true");
    EXPECT_EQ(to_json_text(json(false)), "false");
    EXPECT_EQ(to_json_text(json(nullptr)), "null");
}

TEST(JsonTextWriter, TextEscapes) {
    struct Case { std::string value, text; };
    for (const Case& c : std::vector<Case>{
             {"plain", "\"plain\""},
             {"", "\"\""},
             {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
             {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
             {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
             {"\x7f", "\"\\u007f\""},
             {"caf\xc3\xa9", "\"caf\\u00e9\""},
             {"\xe2\x82\xac", "\"\\u20ac\""},
             {"\xef\xbb\xbf", "\"\\ufeff\""},
             {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},          // emoji: surrogate pair
             {"a\xffz", "\"a\\ufffdz\""},                         // invalid byte written as U+FFFD
         })
        EXPECT_EQ(to_json_text(json(c.value)), c.text) << c.text;
}

// Members keep insertion order, not key order; each level indents two spaces, and an empty object
// or array stays on one line as {} or [].
TEST(JsonTextWriter, IndentationOrderAndEmptyContainers) {
    json value = json::object();
    value["zeta"] = 1;
    value["alpha"] = json::array({1, "two", json::object(), json::array()});
    value["empty"] = json::object();
    value["nested"] = {{"inner", json::array({json::array()})}};
    EXPECT_EQ(to_json_text(value),
              "{\n"
              "  \"zeta\": 1,\n"
              "  \"alpha\": [\n"
              "    1,\n"
              "    \"two\",\n"
              "    {},\n"
              "    []\n"
              "  ],\n"
              "  \"empty\": {},\n"
              "  \"nested\": {\n"
              "    \"inner\": [\n"
              "      []\n"
              "    ]\n"
              "  }\n"
              "}");
    EXPECT_EQ(to_json_text(json::object()), "{}");
    EXPECT_EQ(to_json_text(json::array()), "[]");
}

TEST(JsonTextWriter, KeysAreEscapedLikeTexts) {
    json value = json::object();
    value["\xc3\xa9t\xc3\xa9\n"] = "v";
    EXPECT_EQ(to_json_text(value), "{\n  \"\\u00e9t\\u00e9\\n\": \"v\"\n}");
}

// Writing then reading must give an equal value and the same text again: 2.0 comes back as a float
// and 7 as an integer, the infinities, the NUL byte and the largest unsigned value survive.
TEST(JsonTextReader, ReadsWhatTheWriterWrites) {
    json value = json::object();
    value["question"] = nullptr;
    value["numbers"] = json::array({2.0, 0.52, 1e-05, 1e15, 1e16, 485.05274, 7, -1, Inf, -Inf});
    value["text"] = "tab\t emoji \xf0\x9f\x98\x80 del \x7f nul " + std::string(1, '\0') + " \xe2\x82\xac \\ \" /";
    value["flags"] = {{"ok", true}, {"bad", false}};
    value["empty"] = {{"o", json::object()}, {"a", json::array()}};
    value["big"] = std::numeric_limits<std::uint64_t>::max();

    const std::string text = to_json_text(value);
    const json back = parse_json_text(text);
    EXPECT_EQ(back, value);
    EXPECT_EQ(to_json_text(back), text);
    EXPECT_TRUE(back["numbers"][0].is_number_float());
    EXPECT_TRUE(back["numbers"][6].is_number_integer());
    EXPECT_EQ(back.begin().key(), "question");  // insertion order survives
}

// NaN gets its own test because NaN never compares equal, so the equality in the round-trip test
// cannot cover it.
TEST(JsonTextReader, NotANumberRoundTrips) {
    json back = parse_json_text(to_json_text(json::array({NaN})));
    ASSERT_TRUE(back[0].is_number_float());
    EXPECT_TRUE(std::isnan(back[0].get<double>()));
}

// -0 without a point reads as an integer, an exponent makes a float, an overflowing exponent gives
// infinity and an underflowing one zero, and an integer beyond 64 bits falls back to a float.
TEST(JsonTextReader, AcceptsOrdinaryJson) {
    json value = parse_json_text(" {\"a\":[1,2.5e3,-0,\"\\u00E9\\/\"],\"b\":{}}\n");
    EXPECT_EQ(value["a"][1].get<double>(), 2500.0);
    EXPECT_TRUE(value["a"][1].is_number_float());
    EXPECT_TRUE(value["a"][2].is_number_integer());
    EXPECT_EQ(value["a"][3].get<std::string>(), "\xc3\xa9/");
    EXPECT_EQ(parse_json_text("\"\xc3\xa9\"").get<std::string>(), "\xc3\xa9");  // raw UTF-8 too
    EXPECT_EQ(parse_json_text("1e400").get<double>(), Inf);
    EXPECT_EQ(parse_json_text("-1e-400").get<double>(), 0.0);
    EXPECT_TRUE(parse_json_text("123456789012345678901234567890").is_number_float());
}

// Lowercase or signed spellings of NaN and Infinity, leading zeros, bare points, trailing commas,
// lone or mismatched surrogates, raw control characters, invalid bytes and trailing content all
// throw JsonTextError.
TEST(JsonTextReader, RefusesMalformedText) {
    for (const char* text : {
             "", "   ", "{", "[1, 2", "{\"a\": 1", "{\"a\" 1}", "{\"a\": }", "[1,]", "{\"a\":1,}", "{1: 2}",
             "\"open", "\"bad \\x escape\"", "\"\\u12\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"",
             "\"raw \n line\"", "\"\xff\"", "01", "1.", ".5", "-", "1e", "+1", "nan", "inf", "-Inf", "NaNa",
             "tru", "nul", "{} x", "[] []", "1 2", "'single'",
         })
        EXPECT_THROW(parse_json_text(text), JsonTextError) << text;
}

// EXPECT_THROW passes only if the reader returns by throwing, so 100,000 open brackets must not
// run it off its stack; 100 closed levels read fine.
TEST(JsonTextReader, RefusesHostileNesting) {
    EXPECT_THROW(parse_json_text(std::string(100000, '[')), JsonTextError);
    EXPECT_NO_THROW(parse_json_text(std::string(100, '[') + std::string(100, ']')));
}

TEST(JsonTextReader, ErrorSaysWhere) {
    try {
        parse_json_text("[1, 2");
        FAIL();
    } catch (const JsonTextError& e) {
        EXPECT_NE(std::string(e.what()).find("end of text"), std::string::npos) << e.what();
    }
}

TEST(JsonTextReader, RepeatedKeyKeepsItsPlaceAndTakesTheLastValue) {
    // Small objects and objects large enough to be read through an index alike.
    for (int extra : {0, 40}) {
        // With extra 0 the text is {"b":1,"a":2,"b":3,"k0":"again","z":4,"a":5}, so k0 is new and
        // the order is b, a, k0, z; with extra 40, k0 already stands third and keeps that place,
        // so only z is appended.
        std::string text = "{\"b\": 1, \"a\": 2";
        std::vector<std::string> order = {"b", "a"};
        for (int i = 0; i < extra; ++i) {
            text += ", \"k" + std::to_string(i) + "\": " + std::to_string(i);
            order.push_back("k" + std::to_string(i));
        }
        text += ", \"b\": 3, \"k0\": \"again\", \"z\": 4, \"a\": 5}";
        if (extra > 0) order.push_back("z");
        else order.insert(order.end(), {"k0", "z"});
        json value = parse_json_text(text);

        EXPECT_EQ(sagrin::testing::keys_of(value), order) << extra;
        EXPECT_EQ(value["b"], 3);
        EXPECT_EQ(value["a"], 5);
        EXPECT_EQ(value["k0"], "again");
        EXPECT_EQ(value["z"], 4);
    }
}

// A key search per member made 200,000 keys (2.2 MB) take tens of seconds. Small objects
// read many times keep the work in the processor's caches, which larger ones outgrow
// unevenly from one size to the next.
TEST(JsonTextReader, LargeObjectIsReadInLinearTime) {
    sagrin::testing::expect_near_linear(
        [](std::size_t members) {
            std::string text = "{";
            for (std::size_t i = 0; i < members; ++i) {
                if (i > 0) text += ',';
                text += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 10);
            }
            // The trailing repeat of k7 checks that a late repeated key takes the last value
            // without moving to the end, so the last key stays k(members-1).
            text += ",\"k7\":\"last\"}";
            json value;
            for (int round = 0; round < 100; ++round) value = parse_json_text(text);
            EXPECT_EQ(value.size(), members);
            EXPECT_EQ(value["k7"], "last");
            EXPECT_EQ(std::prev(value.end()).key(), "k" + std::to_string(members - 1));
        },
        1000, "an object of n members");
}

namespace {

// libstdc++ hashes a text with a fixed seed, 8 bytes at a time, and each step can be undone:
// for any first word, the second word that brings the state of a 16-byte key to one chosen
// value can be computed. Both words are kept to ASCII, so that every key can be written in JSON.
std::vector<std::string> keys_of_one_std_hash(std::size_t count) {
    // MUL and SEED must match libstdc++'s string hash for the keys to collide; the ASSERT in the
    // test checks this where libstdc++ is in use.
    constexpr std::uint64_t MUL = 0xc6a4a7935bd1e995ULL;
    constexpr std::uint64_t SEED = 0xc70f6907ULL;
    std::uint64_t inverse = MUL;  // MUL^-1 modulo 2^64, by Newton's iteration
    // An odd number is its own inverse modulo 8, so MUL starts right to 3 bits; each Newton step
    // doubles that, 3, 6, 12, 24, 48, 96, so five steps cover all 64.
    for (int i = 0; i < 5; ++i) inverse *= 2 - MUL * inverse;
    // Since 47 is more than half of 64, applying it twice cancels: the bits shifted in a second
    // time fall off the end.
    auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); };  // its own inverse
    auto word_image = [&](std::uint64_t word) { return shift_mix(word * MUL) * MUL; };
    // Undoes word_image step by step: the inverse multiply, shift_mix again, then the inverse
    // multiply once more.
    auto word_from_image = [&](std::uint64_t image) { return shift_mix(image * inverse) * inverse; };
    // True when no byte of the word has its high bit set.
    auto ascii = [](std::uint64_t word) { return (word & 0x8080808080808080ULL) == 0; };

    // The hash state for a 16-byte text before any word is mixed in.
    const std::uint64_t start = SEED ^ (16 * MUL);
    const std::uint64_t target = 0x5a6b7c8d9e0f1a2bULL;
    std::vector<std::string> keys;
    for (std::uint64_t first = 0x3030303030303030ULL; keys.size() < count; ++first) {
        if (!ascii(first)) continue;
        // Chooses second so that its image, XORed into the state left by first, yields exactly
        // target; every key then reaches the same state with no tail left to mix, so all share one
        // hash.
        const std::uint64_t second = word_from_image(((start ^ word_image(first)) * MUL) ^ target);
        if (!ascii(second)) continue;
        char key[16];
        // Each word is stored lowest byte first, first word in the first eight bytes and second in
        // the last eight.
        for (int i = 0; i < 8; ++i) {
            key[i] = static_cast<char>(first >> (8 * i));
            key[8 + i] = static_cast<char>(second >> (8 * i));
        }
        keys.emplace_back(key, sizeof key);
    }
    return keys;
}

std::string object_text(const std::vector<std::string>& keys, std::size_t count) {
    json object = json::object();
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        // Each value is the key's position, which the lookup test compares against; dump() escapes
        // any control byte the key holds.
        text += json(keys[i]).dump() + ":" + std::to_string(i);
    }
    return text + "}";
}

}  // namespace

// Keys chosen to share one std::hash value cost no more than any others, both to read and to
// look up. Objects small enough to stay in the caches, read many times over, so that only
// the growth of the work shows.
TEST(JsonObjects, KeysOfOneStdHashValueStayNearLinear) {
    // The lambdas below handle only n and 4n members, matching the small and the large text.
    const std::size_t n = 3000, times = 20;
    const std::vector<std::string> keys = keys_of_one_std_hash(4 * n);
#ifdef __GLIBCXX__
    ASSERT_EQ(std::hash<std::string>{}(keys[0]), std::hash<std::string>{}(keys.back()));
#endif
    const std::string small = object_text(keys, n), large = object_text(keys, 4 * n);
    const json small_object = parse_json_text(small), large_object = parse_json_text(large);

    sagrin::testing::expect_near_linear([&](std::size_t count) {
        for (std::size_t i = 0; i < times; ++i) EXPECT_EQ(parse_json_text(count == n ? small : large).size(), count);
    }, n, "reading");
    sagrin::testing::expect_near_linear([&](std::size_t count) {
        for (std::size_t i = 0; i < times; ++i) {
            // The index is rebuilt from the parsed object every round, so its construction is
            // timed along with the lookups.
            const ObjectIndex index(count == n ? small_object : large_object);
            for (std::size_t k = 0; k < count; ++k) ASSERT_EQ(*index.find(keys[k]), k);
        }
    }, n, "looking up");
}

// Blank lines, a non-JSON line and the unfinished last object are skipped, each kept line holds
// its value and text, and input of only whitespace gives no lines.
TEST(JsonLines, KeepsEachParsedLineWithItsTextAndPassesOverTheRest) {
    const std::vector<JsonLine> lines = read_json_lines("\n  {\"a\": 1}\nWARNING: not JSON\n\n [2] \n\"x\"\n{\"b\":\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "{\"a\": 1}");
    EXPECT_EQ(lines[0].value, (json{{"a", 1}}));
    EXPECT_EQ(lines[1].text, " [2] ");
    EXPECT_EQ(lines[1].value, json::array({2}));
    EXPECT_EQ(lines[2].value, "x");
    EXPECT_TRUE(read_json_lines(" \n\t").empty());
}
