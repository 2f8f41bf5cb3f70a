/*
 * Tests the per-line Markdown helpers. header_text and bullet_parts recognise headers and bullets,
 * style_spans styles or strips code and bold spans, style_line turns a bullet marker into the sign
 * and styles the spans, and render_flat applies this to each line of a text. ScopedColour sets the
 * colour gate for its scope, so span cases run once with it on and once off. Expected strings are
 * built with sgr, which wraps text in the given SGR code and a reset, as the raw case for "`a
 * **b** c`" spells out.
 */
#include "ui/inline.hpp"

#include "terminal.hpp"
#include "ui/styles.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace sagrin::ui;
using sagrin::testing::ScopedColour;
using sagrin::testing::sgr;

// The cyan "•" that replaces a "-" or "*" marker when colour is on.
const std::string BULLET = sgr("36", "\u2022");

// A header is one to six "#" at column 0 followed by white space. The whole run of white space
// after the hashes is skipped, and everything after it is the text, so "# " gives an empty text
// and having no white space means no header.
TEST(HeaderPattern, OneToSixHashesInTheFirstColumnThenWhiteSpace) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"## Disk", "Disk"},
        {"# x", "x"},
        {"###### six", "six"},
        {"####### seven", std::nullopt},
        {"#", std::nullopt},
        {"#word", std::nullopt},
        {" # indented", std::nullopt},
        {"  ## Disk", std::nullopt},
        {"# ", ""},                           // empty header text
        {"#  Disk  ", "Disk  "},              // trailing white space stays
        {"# **Disk:**", "**Disk:**"},
        {"#\tTab", "Tab"},
        {"#\u00a0no-break", "no-break"},      // the system's white space, not ASCII \s
        {"#\u3000ideographic", "ideographic"},
        {"#\u2028x", "x"},
        {"#\u200bzero-width", std::nullopt},  // U+200B is not white space
        {"# x\r", "x\r"},                     // "." takes a carriage return
    };
    for (const auto& [line, text] : cases) EXPECT_EQ(header_text(line), text) << line;
}

// A bullet is an optional run of white space, then "-" or "*", then at least one white-space
// character. All the white space after the marker is consumed, so "-   " gives an empty item. A
// "•" already in the text is not a marker.
TEST(BulletPattern, MarkerAfterOptionalIndentationThenWhiteSpace) {
    struct Case {
        std::string line;
        bool bullet;
        std::string indent;
        std::string item;
    };
    const Case cases[] = {
        {"- / (ext4): 13% used, 16.0 GB free", true, "", "/ (ext4): 13% used, 16.0 GB free"},
        {"  *   word", true, "  ", "word"},
        {"- ", true, "", ""},
        {"-   ", true, "", ""},
        {"- - word", true, "", "- word"},     // only the first marker
        {"- item  ", true, "", "item  "},
        {"\t- tabbed", true, "\t", "tabbed"},
        {"\u00a0* nbsp", true, "\u00a0", "nbsp"},
        {"-\u00a0x", true, "", "x"},
        {"-word", false, "", ""},
        {"-", false, "", ""},
        {"**bold**", false, "", ""},
        {"*emphasis*", false, "", ""},
        {"1. numbered", false, "", ""},
        {"-\u200bx", false, "", ""},
        {"\u2022 already", false, "", ""},
    };
    for (const auto& c : cases) {
        auto parts = bullet_parts(c.line);
        ASSERT_EQ(parts.has_value(), c.bullet) << c.line;
        if (!parts) continue;
        EXPECT_EQ(parts->indent, c.indent) << c.line;
        EXPECT_EQ(parts->item, c.item) << c.line;
    }
}

struct SpanCase {
    std::string line;
    std::string open;    // gate open
    std::string closed;  // gate closed
};

// Code spans are handled first, then bold spans. A bold closer needs at least one character after
// the opener, so "****" stays literal and "*****" gives a bold "*". Lone or empty backtick runs
// and single asterisks stay as written. With the gate closed the same markers are removed, but no
// escapes are added.
TEST(SpanStyling, CodeSpansThenLazyBoldSpansMarkersRemoved) {
    const SpanCase cases[] = {
        {"`/usr` 1.9G, `/var`", sgr("36", "/usr") + " 1.9G, " + sgr("36", "/var"), "/usr 1.9G, /var"},
        {"running: 61, **failed: 0**", "running: 61, " + sgr("1", "failed: 0"), "running: 61, failed: 0"},
        {"**a** and **b**", sgr("1", "a") + " and " + sgr("1", "b"), "a and b"},
        {"***x***", sgr("1", "*x") + "*", "*x*"},        // the closer is the first "**" after one character
        {"**", "**", "**"},
        {"****", "****", "****"},
        {"*****", sgr("1", "*"), "*"},
        {"`", "`", "`"},
        {"``", "``", "``"},
        {"a ` b", "a ` b", "a ` b"},
        {"```", "```", "```"},
        {"```bash", "```bash", "```bash"},
        {"*single* emphasis", "*single* emphasis", "*single* emphasis"},
        // bold inside code: styled too, and its reset ends the code colour
        {"`a **b** c`", "\x1b[36ma \x1b[1mb\x1b[0m c\x1b[0m", "a b c"},
        {"**`x`**", sgr("1", sgr("36", "x")), "x"},
    };
    // Each case runs twice; the inner block ends the colour-on scope before the closed-gate check.
    for (const auto& c : cases) {
        {
            ScopedColour on(true);
            EXPECT_EQ(style_spans(c.line), c.open) << c.line;
        }
        ScopedColour off(false);
        EXPECT_EQ(style_spans(c.line), c.closed) << c.line;
    }
}

// style_line swaps the marker for the cyan sign, keeps the indentation and reduces the white space
// after the marker to one space. Header lines are left to render_flat, so "# ..." comes back
// unchanged here, and trailing spaces are kept.
TEST(StyleLine, BulletSignThenSpans) {
    ScopedColour on(true);
    const std::pair<std::string, std::string> cases[] = {
        {"- / (ext4): 13% used, 16.0 GB free", BULLET + " / (ext4): 13% used, 16.0 GB free"},
        {"- Root dir biggest: `/usr` 1.9G, `/var` 440M",
         BULLET + " Root dir biggest: " + sgr("36", "/usr") + " 1.9G, " + sgr("36", "/var") + " 440M"},
        {"- Total: 244, running: 61, **failed: 0**",
         BULLET + " Total: 244, running: 61, " + sgr("1", "failed: 0")},
        {"  *   word", "  " + BULLET + " word"},
        {"- ", BULLET + " "},
        {"- - word", BULLET + " - word"},
        {"-word", "-word"},
        {"1. first", "1. first"},
        {"# not a header here", "# not a header here"},
        {"  indented plain  ", "  indented plain  "},
    };
    for (const auto& [line, styled] : cases) EXPECT_EQ(style_line(line), styled) << line;
}

// render_flat splits on "\n" and keeps empty lines, including the one after a final newline.
TEST(RenderFlat, KeepsEveryLineAndStylesEachOne) {
    {
        ScopedColour on(true);
        EXPECT_EQ(render_flat("a\n\n- x\n"), "a\n\n" + BULLET + " x\n");
        // headers get bold only: their spans and markers stay as written
        EXPECT_EQ(render_flat("## **Disk:** `x`"), sgr("1", "**Disk:** `x`"));
        // An empty header still gets the bold start and the reset with colour on, but becomes an
        // empty string with colour off.
        EXPECT_EQ(render_flat("# "), "\x1b[1m\x1b[0m");
        EXPECT_EQ(render_flat("#  Disk  "), sgr("1", "Disk  "));
    }
    ScopedColour off(false);
    EXPECT_EQ(render_flat(""), "");
    EXPECT_EQ(render_flat("\n"), "\n");
    // Fence lines and the code between them get no special handling: they pass through as plain
    // lines.
    EXPECT_EQ(render_flat("## Disk\n- a `b`\n**Disk:**\n```\ncode\n```"), "Disk\n\u2022 a b\nDisk:\n```\ncode\n```");
    EXPECT_EQ(render_flat("# "), "");
    // A carriage return before "\n" stays on its line, both in header text and in a bullet item.
    EXPECT_EQ(render_flat("# H\r\n- x\r\n"), "H\r\n\u2022 x\r\n");
}
