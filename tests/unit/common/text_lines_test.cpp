#include "common/text_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(SplitAtLineFeeds, NLineFeedsGiveNPlusOnePieces) {
    EXPECT_EQ(sagrin::split_at_line_feeds(""), Lines{""});
    EXPECT_EQ(sagrin::split_at_line_feeds("a\n\nb\n"), (Lines{"a", "", "b", ""}));
    EXPECT_EQ(sagrin::split_at_line_feeds("a\r\nb"), (Lines{"a\r", "b"}));
}

// The three readings agree inside a text and differ only at its ends.
TEST(TextLines, EachReadingKeepsItsOwnEnds) {
    struct Case {
        std::string text;
        Lines at_line_feeds, of_file, of_output;
    };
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
        const std::vector<std::string_view> views = sagrin::file_lines(c.text);
        EXPECT_EQ(Lines(views.begin(), views.end()), c.of_file) << c.text;
        EXPECT_EQ(sagrin::output_lines(c.text), c.of_output) << c.text;
    }
}

}  // namespace
