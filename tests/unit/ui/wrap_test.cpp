#include "ui/wrap.hpp"

#include "support/growth.hpp"

#include <gtest/gtest.h>

using namespace sagrin::ui;
using Lines = std::vector<std::string>;

struct WrapCase {
    std::string text;
    std::size_t width;
    Lines lines;
};

TEST(WrapText, GreedyFillWithHyphenBreaksAndLongWordsCut) {
    const WrapCase cases[] = {
        {"", 10, {}},
        {"   \t  ", 10, {}},
        {"hello world", 11, {"hello world"}},
        {"hello world", 10, {"hello", "world"}},
        {"aaaa    bbbb", 5, {"aaaa", "bbbb"}},                   // blanks at a break vanish
        {"   indented first line", 12, {"   indented", "first line"}},
        {"full-width text", 6, {"full-", "width", "text"}},     // compound word breaks after its hyphen
        {"x-1234567890", 12, {"x-1234567890"}},
        {"ab cdefghijkl", 5, {"ab cd", "efghi", "jkl"}},         // a long word fills the room left
        {"abcdefghijklmnop", 5, {"abcde", "fghij", "klmno", "p"}},
        {"x-1234567890", 6, {"x-", "123456", "7890"}},           // cut after the last hyphen in the room
        {"--------", 3, {"---", "---", "--"}},                   // hyphens only: cut at the room's end
        {"well--known", 5, {"well", "--", "known"}},             // a dash is a chunk of its own
        {"a\tb", 20, {"a       b"}},                             // tab to the next multiple of 8
        {"ab\tc\td", 20, {"ab      c       d"}},
        {"a\nb\x0b" "c\x0c" "d\re", 20, {"a b c d e"}},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9 \u00e9\u00e9\u00e9\u00e9\u00e9", 5,
         {"\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9"}},  // code points, not bytes
        {"a\u00a0b c", 3, {"a\u00a0b", "c"}},                   // a no-break space binds
        {"123456789 abcdefghijklmnopq", 10, {"123456789", "abcdefghij", "klmnopq"}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap_text(c.text, c.width), c.lines) << c.text << " @" << c.width;
}

TEST(WrapRow, ContinuationPiecesStandUnderTheText) {
    using Pieces = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(wrap_row("\u2022 ", "Root dir biggest: `/usr` 1.9G, `/var` 440M", 34),
              (Pieces{{"\u2022 ", "Root dir biggest: `/usr` 1.9G,"}, {"  ", "`/var` 440M"}}));
    EXPECT_EQ(wrap_row("\u2022 ", "", 40), (Pieces{{"\u2022 ", ""}}));
    EXPECT_EQ(wrap_row("", "   ", 40), (Pieces{{"", ""}}));
    // never narrower than 10, however deep the prefix
    EXPECT_EQ(wrap_row("        \u2022 ", "alpha beta gamma", 12),
              (Pieces{{"        \u2022 ", "alpha beta"}, {"          ", "gamma"}}));
}

// A 2 MiB hyphen run, and every other kind of long run, wraps in time proportional to its
// length, whatever its place in the line.
TEST(WrapText, LongRunsWrapInLinearTime) {
    struct Case { const char* name; std::size_t n; std::string (*text)(std::size_t n); };
    const Case cases[] = {
        {"hyphen_run", 512u << 10, [](std::size_t n) { return std::string(n, '-'); }},
        {"word_then_hyphens", 128u << 10, [](std::size_t n) { return std::string("word").append(n, '-'); }},
        {"hyphens_then_word", 128u << 10, [](std::size_t n) { return std::string(n, '-') + "word"; }},
        {"dash_between_words", 512u << 10, [](std::size_t n) { return std::string("a").append(n, '-').append("b"); }},
        {"letters", 128u << 10, [](std::size_t n) { return std::string(n, 'x'); }},
        {"compound_word", 64u << 10, [](std::size_t n) {
             std::string text;
             while (text.size() < n) text += "ab-";
             return text;
         }},
        {"blanks_and_hyphens", 64u << 10, [](std::size_t n) {
             std::string text;
             while (text.size() < n) text += "- ";
             return text;
         }},
    };
    for (const Case& c : cases)
        sagrin::testing::expect_near_linear([&](std::size_t n) { wrap_text(c.text(n), 40); }, c.n, c.name);
}
