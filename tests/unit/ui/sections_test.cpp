/*
 * Tests how an answer is split into titled sections and drawn. A line that, stripped of
 * surrounding white space, is one bold span becomes a section title. split_sections cuts a text
 * into an untitled first section and one section per title, and render_markdown draws each titled
 * section with box, separated by blank lines. Text before the first title is stripped and rendered
 * flat as one block, while a text with no title is rendered flat and left unstripped. Control
 * characters are neutralised before parsing, so one blanked to a space can still separate a marker
 * from its text.
 */
#include "ui/sections.hpp"

#include "support/temp_dir.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace sagrin::ui;
using sagrin::testing::ScopedColour;
using sagrin::testing::sgr;

namespace {

using RenderMarkdownTest = sagrin::testing::PlainTerminalTest;

// The line is long enough that the box must wrap it; the expected drawing shows each continuation
// row two columns in, under the item text.
const std::string LONG_BULLET =
    "- This is a very long bullet line that goes on and on so that the box has to wrap it into "
    "several rows, checking that the continuation lines stand under the text of the first one and "
    "never pass the cap at all...";

const std::string SAMPLE_ANSWER =
    "**Disk:**\n"
    "- / (ext4): 13% used, 16.0 GB free\n"
    "- Root dir biggest: `/usr` 1.9G, `/var` 440M\n"
    "\n"
    "**Services:**\n"
    "- Total: 244, running: 61, **failed: 0**\n"
    "\n"
    "**Long line test:**\n" +
    LONG_BULLET + "\n";

// A title-only section draws at the 10-column inner floor, 14 columns wide with its borders.
const std::string EMPTY_A_BOX = "┌─ A ────────┐\n"
                                "└────────────┘";

}  // namespace

// The line is stripped of white space, including no-break, ideographic and carriage return. It
// must then start and end with "**" with at least one character between, so "****" fails and
// "*****" gives "*". One trailing colon is removed unless it is the whole title. "**" may also
// appear inside, unlike in the lazy bold spans.
TEST(SectionTitle, WholeStrippedLineBetweenTwoPairsOfAsterisks) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"**Disk:**", "Disk"},
        {"**Disk**", "Disk"},
        {"**Disk::**", "Disk:"},
        {"**:**", ":"},
        {"****", std::nullopt},
        {"*****", "*"},
        {"**Disk: **", "Disk: "},
        {"  **Disk:**\t", "Disk"},
        {"**Disk:**\r", "Disk"},
        {"\u00a0**Disk:**\u3000", "Disk"},
        {"** **", " "},
        {"**a** and **b**", "a** and **b"},
        {"**failed: 0** and more", std::nullopt},
        {"Disk:", std::nullopt},
        {"*Disk:*", std::nullopt},
        {"## **Disk:**", std::nullopt},
    };
    for (const auto& [line, title] : cases) EXPECT_EQ(section_title(line), title) << line;
}

// Title lines go into no section's lines, and blank lines are kept where they fall. A title
// followed directly by another title has no lines.
TEST(SplitSections, FirstSectionUntitledThenOnePerTitleLine) {
    auto sections = split_sections("intro\n**A:**\n- x\n\n**B**\n**C**");
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].title, std::nullopt);
    EXPECT_EQ(sections[0].lines, std::vector<std::string>{"intro"});
    EXPECT_EQ(sections[1].title, "A");
    EXPECT_EQ(sections[1].lines, (std::vector<std::string>{"- x", ""}));
    EXPECT_EQ(sections[2].title, "B");
    EXPECT_TRUE(sections[2].lines.empty());
    EXPECT_EQ(sections[3].title, "C");
    EXPECT_TRUE(sections[3].lines.empty());

    // Empty text still yields one untitled section holding one empty line.
    auto only = split_sections("");
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].lines, std::vector<std::string>{""});
    EXPECT_TRUE(split_sections("**A**")[0].lines.empty());
}

// Each box is sized by its own widest source line, the boxes are joined by one blank line, and the
// answer's final newline adds nothing after the last border. The Services box is 44 wide, its
// 40-character source row plus 4, even though the visible row is only 36.
TEST_F(RenderMarkdownTest, SampleAnswerBecomesThreeBoxes) {
    EXPECT_EQ(render_markdown(SAMPLE_ANSWER),
              "┌─ Disk ───────────────────────────────────────┐\n"
              "│ • / (ext4): 13% used, 16.0 GB free           │\n"
              "│ • Root dir biggest: /usr 1.9G, /var 440M     │\n"
              "└──────────────────────────────────────────────┘\n"
              "\n"
              "┌─ Services ───────────────────────────────┐\n"
              "│ • Total: 244, running: 61, failed: 0     │\n"
              "└──────────────────────────────────────────┘\n"
              "\n"
              "┌─ Long line test ───────────────────────────────────────────────────────────┐\n"
              "│ • This is a very long bullet line that goes on and on so that the box has  │\n"
              "│   to wrap it into several rows, checking that the continuation lines stand │\n"
              "│   under the text of the first one and never pass the cap at all...         │\n"
              "└────────────────────────────────────────────────────────────────────────────┘");
}

// With no title line the output is render_flat's: leading and trailing blank lines stay.
TEST_F(RenderMarkdownTest, NoTitleRendersFlatAndUnstripped) {
    EXPECT_EQ(render_markdown(""), "");
    EXPECT_EQ(render_markdown("\n\nAll good.\n- `nginx` is **up**\n\n"),
              "\n\nAll good.\n\u2022 nginx is up\n\n");
    // An indented "##" is not a header, and a bold span that is not the whole line is not a title,
    // so both stay flat.
    EXPECT_EQ(render_markdown("  ## Not a header\n**failed: 0** of 244"),
              "  ## Not a header\nfailed: 0 of 244");
}

// The block before the first title is stripped of white space at both ends but still rendered
// flat, so "# Note" becomes "Note". One blank line separates the block from the box.
TEST_F(RenderMarkdownTest, TextBeforeTheFirstTitleIsOneStrippedPlainBlock) {
    EXPECT_EQ(render_markdown("\n   Two things:\n\n# Note\n\n**A:**\n- x"),
              "Two things:\n\nNote\n\n"
              "┌─ A ────────┐\n"
              "│ • x        │\n"
              "└────────────┘");
}

// When only white space precedes the first title, there is no plain block and no separating blank
// line.
TEST_F(RenderMarkdownTest, NoPlainBlockWhenTheTextOpensWithATitleOrOnlyBlanksPrecedeIt) {
    const std::string boxed = "┌─ A ────────┐\n"
                              "│ x          │\n"
                              "└────────────┘";
    EXPECT_EQ(render_markdown("**A:**\nx"), boxed);
    EXPECT_EQ(render_markdown("\n  \n\t\n**A:**\nx\n"), boxed);
}

// An empty section gives borders only, and white-space-only lines at the end of a section add no
// row.
TEST_F(RenderMarkdownTest, EmptySectionsGiveBordersOnly) {
    EXPECT_EQ(render_markdown("**A:**\n**B:**\nb"),
              EMPTY_A_BOX + "\n\n"
              "┌─ B ────────┐\n"
              "│ b          │\n"
              "└────────────┘");
    EXPECT_EQ(render_markdown("intro\n**A:**"), "intro\n\n" + EMPTY_A_BOX);
    EXPECT_EQ(render_markdown("**A:**\n\n  \n"), EMPTY_A_BOX);
}

// "**failed: 0** services" is 22 source characters, so the inner width is 22 and the title gets 22
// - 1 - 1 = 20 dashes.
TEST_F(RenderMarkdownTest, BoldLabelWithMoreTextStaysInItsSection) {
    EXPECT_EQ(render_markdown("**A:**\n**failed: 0** services"),
              "┌─ A ────────────────────┐\n"
              "│ failed: 0 services     │\n"
              "└────────────────────────┘");
}

// Carriage returns are blanked before titles are looked for, and title stripping removes the
// resulting space. Plain lines keep it as a trailing blank.
TEST_F(RenderMarkdownTest, CarriageReturnsBecomeBlanksAndTitlesStillFound) {
    EXPECT_EQ(render_markdown("Intro\r\n**A:**\r\n- x\r\n"),
              "Intro\n\n"
              "┌─ A ────────┐\n"
              "│ • x        │\n"
              "└────────────┘");
    EXPECT_EQ(render_markdown("a\r\nb\r\n"), "a \nb \n");
}

TEST_F(RenderMarkdownTest, CarriageReturnCountsOneColumnOfTheBoxWidth) {
    // The widest row is 2 + 42 characters and its carriage return one more: 45, not 44.
    EXPECT_EQ(render_markdown("**Disk:**\r\n- / (ext4): 13% used, 16.0 GB free\r\n"
                              "- Root dir biggest: `/usr` 1.9G, `/var` 440M\r\n\r\n"),
              "┌─ Disk ────────────────────────────────────────┐\n"
              "│ • / (ext4): 13% used, 16.0 GB free            │\n"
              "│ • Root dir biggest: /usr 1.9G, /var 440M      │\n"
              "└───────────────────────────────────────────────┘");
}

// Controls become spaces before headers and bullets are parsed, so "#\x0bTitle" is a header. The
// leading 0x1F becomes a one-space indentation in front of the bullet.
TEST_F(RenderMarkdownTest, WhiteSpaceControlsKeepHowALineParses) {
    const std::pair<std::string, std::string> cases[] = {
        {"#\x0bTitle", "Title"},
        {"##\x1c" "Two", "Two"},
        {"-\x0citem", "\u2022 item"},
        {"\x1f*\xc2\x85item", " \u2022 item"},
        {"-\ritem", "\u2022 item"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(render_markdown(in), out) << in;
    EXPECT_EQ(render_markdown("**A:**\n#\x0bTitle\n-\x0citem"),
              "┌─ A ────────┐\n"
              "│ Title      │\n"
              "│ • item     │\n"
              "└────────────┘");
}

// With colour on, the spans in the plain block are styled as well as the box.
TEST_F(RenderMarkdownTest, ColourOnStylesThePlainBlockAndTheBoxes) {
    ScopedColour on(true);
    EXPECT_EQ(render_markdown("Hi **there**\n**A:**\n- `x`"),
              "Hi " + sgr("1", "there") + "\n\n" +
              sgr("36", "┌─ ") + sgr("1", "A") + sgr("36", " ────────┐") + "\n" +
              sgr("36", "│ ") + sgr("36", "\u2022") + " " + sgr("36", "x") + "       " + sgr("36", " │") + "\n" +
              sgr("36", "└────────────┘"));
}

TEST_F(RenderMarkdownTest, NothingInAnAnswerCanDriveTheTerminal) {
    const std::string hostile =
        "\x1b[2J\x1b[H\x1b]0;pwned\x07" "Cleared?\n"
        "**Logs:**\n"
        "- sshd: \x1b[8mhidden\x1b[28m \x1b[1A\x1b[Kmoved\x08\x08 \xc2\x9b" "31mcsi \x1b" "c\n";
    {
        ScopedColour on(true);
        std::string rendered = render_markdown(hostile);
        // Only the renderer's own SGR sequences remain.
        for (const char* own : {"\x1b[0m", "\x1b[1m", "\x1b[36m"})
            for (std::size_t at; (at = rendered.find(own)) != std::string::npos;)
                rendered.erase(at, std::string(own).size());
        EXPECT_EQ(rendered.find('\x1b'), std::string::npos) << rendered;
    }
    // With colour off, each escape sequence loses only its ESC and the 8-bit CSI is dropped, so
    // parameters such as "[2J" and "[8m" show as text. The backspaces vanish, and ESC followed by
    // "c" leaves just "c".
    EXPECT_EQ(render_markdown(hostile),
              "[2J[H]0;pwnedCleared?\n\n"
              "┌─ Logs ────────────────────────────────────┐\n"
              "│ • sshd: [8mhidden[28m [1A[Kmoved 31mcsi c │\n"
              "└───────────────────────────────────────────┘");
    // The BEL is dropped and the trailing reset shows only as the text "[0m".
    EXPECT_EQ(render_markdown("plain \x1b[31mred\x1b[0m\x07"), "plain [31mred[0m");
}
