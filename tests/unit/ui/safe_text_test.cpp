/*
 * Checks drop_control_characters and one_line. The first keeps tab and line feed; it turns
 * carriage return, vertical tab, form feed, 0x1C to 0x1F and U+0085 into a space, and drops ESC,
 * BEL, backspace, DEL, NUL and the other C0 and C1 controls. Invalid UTF-8 bytes become U+FFFD.
 * Dropping only the ESC leaves an escape sequence's parameters as visible text. one_line also
 * turns tab and line feed into spaces, so "\r\n" becomes two spaces.
 */
#include "ui/safe_text.hpp"

#include <gtest/gtest.h>

using sagrin::ui::drop_control_characters;

TEST(DropControlCharacters, KeepsLineFeedAndTabAndBlanksTheOtherWhiteSpaceControls) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\tb\nc", "a\tb\nc"},
        {"\x1b[31mred\x1b[0m", "[31mred[0m"},              // colour
        {"\x1b[2J\x1b[H", "[2J[H"},                         // clear screen, cursor home
        {"\x1b]0;owned\x07title", "]0;ownedtitle"},         // window title
        {"line\r\n", "line \n"},                            // carriage return moves the cursor
        {"abc\b\b\bxyz", "abcxyz"},                         // backspace
        {"\x0b\x0c\x1c\x1f\x7f", "    "},                     // white-space controls, DEL
        {"#\x0bTitle", "# Title"},
        {"-\x0citem", "- item"},
        {"a\x01\x02\x1a\x1b\x1c\x1d\x1e\x1f\x7f" "b", "a    b"},
        {"\xc2\x9b" "31m", "31m"},                          // U+009B, the 8-bit CSI
        {"\xc2\x85next", " next"},                          // U+0085, next line
        {"\xc2\x84\xc2\x86\xc2\x9f", ""},                    // other C1 controls
        {"\x9b" "31m", "\xef\xbf\xbd" "31m"},               // a stray byte becomes U+FFFD
        {"caf\u00e9 \u4e2d \u2022 \u00a0", "caf\u00e9 \u4e2d \u2022 \u00a0"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(drop_control_characters(in), out);
    // The embedded NUL needs an explicit length, because the literal alone would end at it.
    EXPECT_EQ(drop_control_characters(std::string("a\0b", 3)), "ab");
}

TEST(OneLine, BlanksLineBreaksAndTabsTooAndDropsTheOtherControls) {
    const std::pair<std::string, std::string> cases[] = {
        {"web-01.example", "web-01.example"},
        {"a\tb\nc\r\nd", "a b c  d"},
        {"host\x1b]0;owned\x07", "host]0;owned"},
        {"\xc2\x9b" "31mhost\xc2\x85", "31mhost "},
        {"h\xffost", "h\xef\xbf\xbdost"},                  // invalid UTF-8 becomes U+FFFD
        {"caf\u00e9 \u2028", "caf\u00e9 \u2028"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sagrin::ui::one_line(in), out) << in;
}
