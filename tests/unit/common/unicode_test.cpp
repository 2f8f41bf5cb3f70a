/*
 * Tests the Unicode helpers: the white-space predicate, checked against every code point,
 * stripping and splitting UTF-8 text on that white space, and UTF-8 validation, code-point
 * counting, prefixing and the round trip through UTF-32.
 */
#include "common/unicode.hpp"

#include <gtest/gtest.h>

using namespace sagrin;

TEST(WhiteSpace, HoldsExactlyTheTwentyNineCharacters) {
    int count = 0;
    // The loop covers all 0x110000 code points, surrogates included, so the count pins the exact
    // set rather than just the samples below.
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        if (is_white_space(c)) ++count;
    EXPECT_EQ(count, 29);
    for (char32_t c : {U'\t', U'\x1c', U'\x85', U'\xa0', U'\u1680', U'\u200a', U'\u2028', U'\u202f', U'\u3000'})
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'\u200b', U'\ufeff', U'\x1b', U'a', U'\u180e'})
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
}

TEST(WhiteSpace, Strip) {
    struct Case { std::string in, out; };
    for (const Case& c : std::vector<Case>{
             {"  abc  ", "abc"},
             {"\xc2\xa0\xe3\x80\x80x y\xe2\x80\xa8\n", "x y"},
             {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero-width space is not white space
             {" \t\r\n ", ""},
             {"", ""},
         })
        EXPECT_EQ(strip_white_space(c.in), c.out) << c.in;
}

TEST(WhiteSpace, SplitLikeStrSplit) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_white_space("  a \t b\xc2\xa0" "c  "), (V{"a", "b", "c"}));
    EXPECT_EQ(split_white_space(""), V{});
    // With a limit of 1, only the first run of white space splits, and the rest keeps its inner
    // and trailing white space as "b  c ".
    EXPECT_EQ(split_white_space("a  b  c ", 1), (V{"a", "b  c "}));
    // A limit of 0 still drops the leading white space but makes no split.
    EXPECT_EQ(split_white_space("  a b", 0), (V{"a b"}));
    EXPECT_EQ(split_white_space("root 1 0.0 tmux: server", 3), (V{"root", "1", "0.0", "tmux: server"}));
}

// The bad inputs are a lone 0xFF byte, a cut-off two-byte lead, an overlong form, an encoded
// surrogate and a value above U+10FFFF.
TEST(Utf8, ValidityRejectsMalformedSequences) {
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xf0\x9f\x98\x80"));
    for (std::string bad : {std::string("\xff"), std::string("\xc3"), std::string("\xc0\xaf"),
                            std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80")})
        EXPECT_FALSE(is_valid_utf8(bad));
}

TEST(Utf8, CountsAndPrefixesCodePoints) {
    // Four code points take 1 + 2 + 4 + 1 = 8 bytes, so a prefix of 3 code points is the first 7
    // bytes.
    std::string text = "a\xc3\xa9\xf0\x9f\x98\x80z";
    EXPECT_EQ(code_point_count(text), 4u);
    EXPECT_EQ(utf8_prefix(text, 3), "a\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(utf8_prefix(text, 10), text);
    EXPECT_EQ(u32_to_utf8(utf8_to_u32(text)), text);
    // Decoding puts U+FFFD in place of an invalid byte instead of failing.
    EXPECT_EQ(utf8_to_u32("a\xffz"), std::u32string(U"a\uFFFDz"));
}
