/*
 * Checks three ways of cutting text into lines: split_at_line_feeds keeps every piece between line
 * feeds, file_lines returns views into the text under a chosen LineEnds rule and drops the empty
 * piece after a final break, and output_lines also trims blank space from both ends of the whole
 * text before splitting. Each case compares whole vectors, so piece counts and empty lines both
 * count.
 */
#include "common/text_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(SplitAtLineFeeds, NLineFeedsGiveNPlusOnePieces) {
    EXPECT_EQ(sagrin::split_at_line_feeds(""), Lines{""});
    EXPECT_EQ(sagrin::split_at_line_feeds("a\n\nb\n"), (Lines{"a", "", "b", ""}));
    // The "\r" stays in its piece because only the line feed cuts.
    EXPECT_EQ(sagrin::split_at_line_feeds("a\r\nb"), (Lines{"a\r", "b"}));
}

// The three readings agree inside a text and differ only at its ends.
TEST(TextLines, EachReadingKeepsItsOwnEnds) {
    struct Case {
        std::string text;
        Lines at_line_feeds, of_file, of_output;
    };
    // For "\n  a  \n\n  b  \n", output_lines trims the leading line feed and spaces and the
    // trailing spaces and line feed, leaving "a  \n\n  b" and so three lines; text of blanks alone
    // gives none.
    const std::vector<Case> cases = {
        {"", {""}, {}, {}},
        {"\n", {"", ""}, {""}, {}},
        {" \n\t \n", {" ", "\t ", ""}, {" ", "\t "}, {}},
        {"a", {"a"}, {"a"}, {"a"}},
        {"a\n", {"a", ""}, {"a"}, {"a"}},
        {"a\n\nb", {"a", "", "b"}, {"a", "", "b"}, {"a", "", "b"}},
        {"\n  a  \n\n  b  \n", {"", "  a  ", "", "  b  ", ""}, {"", "  a  ", "", "  b  "}, {"a  ", "", "  b"}},
        {"a\r\nb\r\n", {"a\r", "b\r", ""}, {"a\r", "b\r"}, {"a\r", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sagrin::split_at_line_feeds(c.text), c.at_line_feeds) << c.text;
        // The views point into c.text, which outlives them here, and are copied into strings to
        // compare.
        const std::vector<std::string_view> views = sagrin::file_lines(c.text);
        EXPECT_EQ(Lines(views.begin(), views.end()), c.of_file) << c.text;
        EXPECT_EQ(sagrin::output_lines(c.text), c.of_output) << c.text;
    }
}

// Which characters end a line; the ends of the text read as with line feeds alone.
TEST(TextLines, FileLinesEndWhereTheirRuleSays) {
    struct Case {
        std::string text;
        Lines of_line_feeds, of_newlines, of_any_break;
    };
    const std::vector<Case> cases = {
        {"", {}, {}, {}},
        {"a\r\nb\r\n", {"a\r", "b\r"}, {"a", "b"}, {"a", "b"}},
        {"a\rb\r", {"a\rb\r"}, {"a", "b"}, {"a", "b"}},
        {"a\r\rb", {"a\r\rb"}, {"a", "", "b"}, {"a", "", "b"}},
        {"a\n\r\nb", {"a", "\r", "b"}, {"a", "", "b"}, {"a", "", "b"}},
        {"a\vb\fc\x1c" "d\x1d" "e\x1e" "f\x1fg", {"a\vb\fc\x1c" "d\x1d" "e\x1e" "f\x1fg"},
         {"a\vb\fc\x1c" "d\x1d" "e\x1e" "f\x1fg"}, {"a", "b", "c", "d", "e", "f\x1fg"}},
        // NEL, LS and PS end a line; NBSP (C2 A0) and another three-byte character do not.
        {"a\u0085" "b\u2028" "c\u2029" "d\u00a0" "e\u2027", {"a\u0085" "b\u2028" "c\u2029" "d\u00a0" "e\u2027"},
         {"a\u0085" "b\u2028" "c\u2029" "d\u00a0" "e\u2027"}, {"a", "b", "c", "d\u00a0" "e\u2027"}},
        {"a\u2028", {"a\u2028"}, {"a\u2028"}, {"a"}},
    };
    for (const Case& c : cases) {
        for (auto [ends, expected] : {std::pair{sagrin::LineEnds::line_feed, &c.of_line_feeds},
                                      std::pair{sagrin::LineEnds::newline, &c.of_newlines},
                                      std::pair{sagrin::LineEnds::any_break, &c.of_any_break}}) {
            const std::vector<std::string_view> views = sagrin::file_lines(c.text, ends);
            // The cast lets the enum print in the failure message.
            EXPECT_EQ(Lines(views.begin(), views.end()), *expected) << static_cast<int>(ends) << " " << c.text;
        }
    }
}

}  // namespace
