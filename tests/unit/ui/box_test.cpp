/*
 * Checks box, which frames a title and text lines in box-drawing borders sized to the content and
 * capped by the terminal width, and terminal_columns, which finds that width. BoxTest derives from
 * PlainTerminalTest, and its draw helper fixes COLUMNS for a single box call, so each case
 * controls the cap. The expected drawings show bullets turned into "•", bold and code markers
 * removed, control characters dropped or blanked, and rows padded by visible width counted in code
 * points. line_widths turns a drawing back into per-line code-point counts so widths can be
 * asserted directly.
 */
#include "ui/box.hpp"

#include "common/unicode.hpp"
#include "support/temp_dir.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace sagrin::ui;
using sagrin::testing::ScopedColour;
using sagrin::testing::ScopedEnv;
using sagrin::testing::ScopedStdout;
using sagrin::testing::sgr;

namespace {

class BoxTest : public sagrin::testing::PlainTerminalTest {
protected:
    // ScopedEnv sets COLUMNS for the scope of this one call. box reads it each time it draws,
    // which lets one test compare widths of 80, 40 and 30.
    static std::string draw(const std::string& title, const std::vector<std::string>& lines,
                            const char* columns) {
        ScopedEnv width("COLUMNS", columns);
        return box(title, lines);
    }
};

// The trailing empty string must give no row: each expected drawing below holds only the rows of
// the two items.
const std::vector<std::string> DISK_LINES = {
    "- / (ext4): 13% used, 16.0 GB free", "- Root dir biggest: `/usr` 1.9G, `/var` 440M", ""};

// Counts code points rather than bytes, so each three-byte box-drawing character counts as one
// column. When find returns npos, substr takes the rest of the string, and the loop returns after
// that last line.
std::vector<std::size_t> line_widths(const std::string& drawing) {
    std::vector<std::size_t> widths;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = drawing.find('\n', start);
        widths.push_back(sagrin::code_point_count(drawing.substr(start, end - start)));
        if (end == std::string::npos) return widths;
        start = end + 1;
    }
}

}  // namespace

// Both borders are 14 columns wide: the 10-column floor of inner width plus "│ " and " │". Lines
// that are empty or only white space, including the no-break and ideographic spaces, give no row.
TEST_F(BoxTest, NoRowsGiveTheTwoBordersAtTheFloorWidth) {
    const std::string empty = "┌─ Disk ─────┐\n"
                              "└────────────┘";
    EXPECT_EQ(box("Disk", {}), empty);
    EXPECT_EQ(box("Disk", {"", "   ", "\t", "\u00a0\u3000"}), empty);
}

// Inner width follows the widest source line with its markers counted. "- Root dir biggest: `/usr`
// 1.9G, `/var` 440M" is 44 characters, so at 80 columns the box is 44 + 4 = 48 wide and the
// 40-column visible row gets 4 spaces of padding. At 40 and 30 columns the inner width is capped
// at columns - 6, for totals of 38 and 28, and wrapped text continues two columns in, under the
// item text.
TEST_F(BoxTest, SampleDiskSectionAtEightyFortyAndThirtyColumns) {
    EXPECT_EQ(draw("Disk", DISK_LINES, "80"),
              "┌─ Disk ───────────────────────────────────────┐\n"
              "│ • / (ext4): 13% used, 16.0 GB free           │\n"
              "│ • Root dir biggest: /usr 1.9G, /var 440M     │\n"
              "└──────────────────────────────────────────────┘");
    EXPECT_EQ(draw("Disk", DISK_LINES, "40"),
              "┌─ Disk ─────────────────────────────┐\n"
              "│ • / (ext4): 13% used, 16.0 GB free │\n"
              "│ • Root dir biggest: /usr 1.9G,     │\n"
              "│   /var 440M                        │\n"
              "└────────────────────────────────────┘");
    EXPECT_EQ(draw("Disk", DISK_LINES, "30"),
              "┌─ Disk ───────────────────┐\n"
              "│ • / (ext4): 13% used,    │\n"
              "│   16.0 GB free           │\n"
              "│ • Root dir biggest:      │\n"
              "│   /usr 1.9G, /var        │\n"
              "│   440M                   │\n"
              "└──────────────────────────┘");
    // Checks every row, not only the borders, against those totals.
    for (const char* columns : {"80", "40", "30"})
        for (std::size_t width : line_widths(draw("Disk", DISK_LINES, columns)))
            EXPECT_EQ(width, std::string(columns) == "80" ? 48u : std::string(columns) == "40" ? 38u : 28u);
}

// The visible row is 36 columns against a cap of 34, so the wrap comes before "failed" and keeps
// the bold span whole on the next row.
TEST_F(BoxTest, WrapFallsBeforeAWholeBoldSpanWhichLosesItsAsterisks) {
    EXPECT_EQ(draw("Services", {"- Total: 244, running: 61, **failed: 0**"}, "40"),
              "┌─ Services ─────────────────────────┐\n"
              "│ • Total: 244, running: 61,         │\n"
              "│   failed: 0                        │\n"
              "└────────────────────────────────────┘");
}

// With a cap of 20, the span's closing "**" lands on a later row than its opener, so neither
// becomes bold. The first row is "**alpha beta gamma" plus two spaces of padding.
TEST_F(BoxTest, ASpanCutByWrappingKeepsItsMarkersUnstyled) {
    ScopedColour on(true);
    std::string drawing = draw("T", {"**alpha beta gamma delta**"}, "26");
    EXPECT_NE(drawing.find("**alpha beta gamma  "), std::string::npos) << drawing;
    EXPECT_NE(drawing.find("delta**"), std::string::npos) << drawing;
    EXPECT_EQ(drawing.find("\x1b[1ma"), std::string::npos) << drawing;
}

// The top border is "┌─ " + title + " " + dashes + "┐", so the inner width is at least the title
// plus one. This 27-character title sets it to 28, which leaves no dashes.
TEST_F(BoxTest, TitleAsWideAsTheRowsSetsTheWidthWithNoDashes) {
    EXPECT_EQ(box("Health check - issues found", {"- disk / at 95% used", "- service nginx failed"}),
              "┌─ Health check - issues found ┐\n"
              "│ • disk / at 95% used         │\n"
              "│ • service nginx failed       │\n"
              "└──────────────────────────────┘");
}

// The title row is 30 + 5 = 35 wide, while the other rows stay at the 24-column cap plus 4, so the
// top border overhangs.
TEST_F(BoxTest, TitleWiderThanTheCapIsNeitherCutNorWrapped) {
    std::string drawing = draw("A title thirty characters long", {"x"}, "30");
    EXPECT_EQ(drawing,
              "┌─ A title thirty characters long ┐\n"
              "│ x                        │\n"
              "└──────────────────────────┘");
    EXPECT_EQ(line_widths(drawing), (std::vector<std::size_t>{35, 28, 28}));
}

// COLUMNS=10 alone would give a cap of 4. The inner width stays at 20, so "abcdefghij abcdefgh"
// (19 columns) fits on one row.
TEST_F(BoxTest, CapNeverBelowTwentyOnANarrowTerminal) {
    EXPECT_EQ(draw("N", {"abcdefghij abcdefghij abcdefgh"}, "10"),
              "┌─ N ──────────────────┐\n"
              "│ abcdefghij           │\n"
              "│ abcdefghij abcdefgh  │\n"
              "└──────────────────────┘");
}

// After 30 spaces and the bullet, only 2 of the 34 inner columns remain. The item still wraps at
// 10 columns ("alpha beta" is exactly 10), so these rows push their right border past the others.
TEST_F(BoxTest, DeepBulletWrapsAtTenAndRunsPastTheBorder) {
    const std::string pad(30, ' ');
    std::string drawing = draw("Deep", {pad + "- alpha beta gamma delta"}, "40");
    EXPECT_EQ(drawing,
              "┌─ Deep ─────────────────────────────┐\n"
              "│ " + pad + "• alpha beta │\n"
              "│ " + pad + "  gamma │\n"
              "│ " + pad + "  delta │\n"
              "└────────────────────────────────────┘");
}

// Only one to six hashes followed by white space make a header. "# " is a header with empty text,
// so it gives a blank row rather than none. Inside a box a header loses its code markers, and
// "**bold**" loses its asterisks.
TEST_F(BoxTest, RowKindsHeaderBulletAndPlain) {
    EXPECT_EQ(box("Rows", {"  ## x", "#", "####### x", "# ", "-   ", "-word", "**bold**", "## Head `c`"}),
              "┌─ Rows ─────┐\n"
              "│   ## x     │\n"
              "│ #          │\n"
              "│ ####### x  │\n"
              "│            │\n"
              "│ •          │\n"
              "│ -word      │\n"
              "│ bold       │\n"
              "│ Head c     │\n"
              "└────────────┘");
}

// In "a\tb" the tab expands so that "b" starts at column 8. The tab before a bullet stays as the
// bullet's indentation and counts as one column when padding.
TEST_F(BoxTest, TabsExpandInTextButStayInABulletsIndentation) {
    EXPECT_EQ(box("Tabs", {"a\tb", "\t- x"}),
              "┌─ Tabs ─────┐\n"
              "│ a       b  │\n"
              "│ \t• x       │\n"
              "└────────────┘");
}

// Each CJK character counts as one column, so the row is 3 wide and the floor of 10 sets the box.
TEST_F(BoxTest, WideCharactersCountOneColumn) {
    EXPECT_EQ(box("\u4e2d", {"\u4e2d\u6587\u5b57"}),
              "┌─ \u4e2d ────────┐\n"
              "│ \u4e2d\u6587\u5b57        │\n"
              "└────────────┘");
}

// The source width of "- `x` **y**" is 11, so the title gets 11 - 4 - 1 = 6 dashes and the
// 5-column visible row "• x y" gets 6 spaces; escape sequences add no width. A header turns bold,
// with its code span coloured inside the bold.
TEST_F(BoxTest, ColourOnStylesBordersTitleBulletAndSpansButPadsByVisibleWidth) {
    ScopedColour on(true);
    const std::string b = sgr("36", "\u2022");
    EXPECT_EQ(box("Disk", {"- `x` **y**", "## Head `c`"}),
              sgr("36", "┌─ ") + sgr("1", "Disk") + sgr("36", " ──────┐") + "\n" +
              sgr("36", "│ ") + b + " " + sgr("36", "x") + " " + sgr("1", "y") + "      " + sgr("36", " │") + "\n" +
              sgr("36", "│ ") + sgr("1", "Head " + sgr("36", "c")) + "     " + sgr("36", " │") + "\n" +
              sgr("36", "└─────────────┘"));
}

// ESC, BEL, backspace and DEL are dropped and the carriage return becomes a space, so the title
// reads "a]0;xb". In the second box, vertical tab and form feed become spaces, so the header and
// bullet still parse. The trailing return adds a blank column that widens the box to 11.
TEST_F(BoxTest, ControlCharactersInTitleAndLinesAreDroppedOrBlanked) {
    EXPECT_EQ(box("a\x1b]0;x\x07" "b", {"\x1b[2J\x08li\rne\x7f"}),
              "┌─ a]0;xb ───┐\n"
              "│ [2Jli ne   │\n"
              "└────────────┘");
    EXPECT_EQ(box("T", {"#\x0bHead", "-\x0citem", "0123456789\r"}),
              "┌─ T ─────────┐\n"
              "│ Head        │\n"
              "│ • item      │\n"
              "│ 0123456789  │\n"
              "└─────────────┘");
}

// The 60 x's exceed the 34-column cap at 40 columns but fit at 80, giving 60 + 4 = 64.
TEST_F(BoxTest, WidthIsReadAfreshForEveryBox) {
    std::vector<std::string> line = {std::string(60, 'x')};
    EXPECT_EQ(line_widths(draw("W", line, "40"))[0], 38u);
    EXPECT_EQ(line_widths(draw("W", line, "80"))[0], 64u);
}

// COLUMNS wins when it parses as a positive whole number, with surrounding spaces or a leading "+"
// allowed. "0", "-5", "12.5", letters and the empty string fall through to the width of stdout's
// terminal. A reported width of 0, or stdout being a file, gives 80.
TEST(TerminalColumns, ColumnsWhenAPositiveWholeNumberElseTheTerminalElseEighty) {
    struct Case {
        std::optional<std::string> columns;
        int terminal;  // stdout: a terminal that wide, or a file when < 0
        std::size_t width;
    };
    const Case cases[] = {
        {"40", -1, 40},
        {" 120 ", -1, 120},
        {"+50", -1, 50},
        {"40", 57, 40},
        {std::nullopt, 57, 57},
        {"0", 57, 57},
        {"-5", 57, 57},
        {"abc", 57, 57},
        {"12.5", 57, 57},
        {"", 57, 57},
        {std::nullopt, 0, 80},   // a terminal that reports no width
        {std::nullopt, -1, 80},
        {"0", -1, 80},
    };
    for (const auto& c : cases) {
        ScopedEnv columns("COLUMNS", c.columns);
        ScopedStdout out(c.terminal);
        std::size_t width = terminal_columns();
        EXPECT_EQ(width, c.width) << c.columns.value_or("(unset)") << " on " << c.terminal;
    }
}
