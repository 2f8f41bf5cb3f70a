/*
 * Tests for the colour gate and the styling helpers. colour_gate_open decides from a terminal
 * flag, NO_COLOR and TERM. decide_colour_gate reads those from the process and stores the answer
 * that colour_enabled returns. While the gate is open, each style wraps text in one SGR code and a
 * full reset; status writes one line to standard error and throws when the write fails.
 * visible_len counts code points with SGR sequences left out, and the Scoped helpers set the gate,
 * an environment variable or standard output for a single scope.
 */
#include "ui/styles.hpp"

#include "support/temp_dir.hpp"
#include "terminal.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <system_error>

using namespace sagrin::ui;
using sagrin::testing::ScopedColour;
using sagrin::testing::ScopedEnv;
using sagrin::testing::ScopedStdout;
using sagrin::testing::sgr;

// One table row: the three inputs colour_gate_open takes and the answer expected, where a null
// pointer stands for an unset variable.
struct GateCase {
    bool terminal;
    const char* no_color;
    const char* term;
    bool open;
};

TEST(ColourGate, OpenOnlyForATerminalWithoutNoColorAndNotDumb) {
    const GateCase cases[] = {
        {true, nullptr, "xterm-256color", true},
        {false, nullptr, "xterm", false},   // piped or redirected
        {true, "", "xterm", true},          // empty NO_COLOR keeps colour
        {true, "0", "xterm", false},        // any non-empty value closes
        {true, "false", "xterm", false},
        {true, nullptr, nullptr, true},     // TERM unset
        {true, nullptr, "", true},
        {true, nullptr, "dumb", false},
        {true, nullptr, "DUMB", true},      // exact, case-sensitive
        {true, nullptr, "dumb-term", true},
    };
    // The failure message prints every input, with "(unset)" for null, so a failing row can be
    // told apart from the others.
    for (const auto& c : cases)
        EXPECT_EQ(colour_gate_open(c.terminal, c.no_color, c.term), c.open)
            << c.terminal << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)")
            << " TERM=" << (c.term ? c.term : "(unset)");
}

TEST(ColourGate, DecidedFromStandardOutputAndTheEnvironmentOnce) {
    // decide_colour_gate changes process-wide state, so the gate is put back to its earlier value
    // when the test ends.
    ScopedColour keep(false);
    ScopedEnv term("TERM", "xterm");
    // nullopt unsets NO_COLOR so a value in the host environment cannot close the gate.
    ScopedEnv no_color("NO_COLOR", std::nullopt);
    {
        // A pseudo-terminal 80 columns wide makes standard output a terminal.
        ScopedStdout on_terminal(80);
        EXPECT_TRUE(decide_colour_gate());
    }
    // The pseudo-terminal is gone here, yet colour stays on: colour_enabled returns the stored
    // decision and does not look at standard output again.
    EXPECT_TRUE(colour_enabled());
    {
        ScopedEnv later("NO_COLOR", "1");  // after the decision: no effect
        EXPECT_TRUE(colour_enabled());
        // Styles read the stored gate too, so yellow is still written after NO_COLOR is set.
        EXPECT_EQ(warn("x"), sgr("33", "x"));
    }
    {
        // A negative width puts standard output on /dev/null, which is not a terminal, so the gate
        // closes.
        ScopedStdout to_file(-1);
        EXPECT_FALSE(decide_colour_gate());
    }
    {
        ScopedStdout on_terminal(80);
        // "0" is non-empty, so it closes the gate even though it reads as false.
        ScopedEnv set("NO_COLOR", "0");
        EXPECT_FALSE(decide_colour_gate());
    }
}

TEST(Styles, GateOpenWrapsInTheSgrCodeAndAFullReset) {
    ScopedColour on(true);
    // Each style is paired with the SGR parameter it must write, so one loop checks all six.
    const std::pair<std::function<std::string(std::string_view)>, const char*> styles[] = {
        {bold, "1"}, {dim, "2"}, {err, "31"}, {ok, "32"}, {warn, "33"}, {info, "36"}};
    for (const auto& [style, code] : styles) {
        EXPECT_EQ(style("disk"), sgr(code, "disk")) << code;
        // A leading line feed goes inside the codes, not before them.
        EXPECT_EQ(style("\nbye"), sgr(code, "\nbye")) << code;  // styled whole, leading line feed included
    }
    EXPECT_EQ(warn("x"), "\x1b[33mx\x1b[0m");
    // Both escape sequences are left out of the count, so one visible code point remains.
    EXPECT_EQ(visible_len(warn("x")), 1u);
    // Empty text still gets its code and reset while the gate is open, and its visible length
    // stays 0.
    EXPECT_EQ(bold(""), "\x1b[1m\x1b[0m");
    EXPECT_EQ(visible_len(bold("")), 0u);
}

TEST(Styles, GateClosedReturnsTheTextUnchanged) {
    ScopedColour off(false);
    for (auto style : {bold, dim, ok, warn, err, info}) {
        // Non-ASCII text and markdown-like asterisks pass through unchanged with the gate closed.
        EXPECT_EQ(style("disk \u2022 **x**"), "disk \u2022 **x**");
        EXPECT_EQ(style(""), "");
    }
}

TEST(Styles, DoNotNestTheInnerResetEndsTheOuterStyle) {
    ScopedColour on(true);
    // Styles do not reopen the outer code, so the reset after "b" also ends bold and " c" shows
    // plain even though the outer reset comes later.
    EXPECT_EQ(bold("a " + info("b") + " c"), "\x1b[1ma \x1b[36mb\x1b[0m c\x1b[0m");
}

TEST(Status, WritesOneDimmedLineToStandardError) {
    {
        ScopedColour on(true);
        ::testing::internal::CaptureStderr();
        status("collecting system data...");
        // An empty status still writes the dim code, the reset and a line feed.
        status("");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "\x1b[2mcollecting system data...\x1b[0m\n\x1b[2m\x1b[0m\n");
    }
    ScopedColour off(false);
    ::testing::internal::CaptureStderr();
    status("collected: disk");
    status("");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "collected: disk\n\n");
}

TEST(Status, AFailedWriteReachesTheCaller) {
    ScopedColour off(false);
    // Buffered output is flushed first so that it reaches the real standard error before the
    // descriptor is swapped.
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    // A descriptor opened read-only makes every write to descriptor 2 fail.
    int read_only = open("/dev/null", O_RDONLY);
    ASSERT_GE(read_only, 0);
    dup2(read_only, STDERR_FILENO);
    bool thrown = false;
    try {
        status("lost");
    } catch (const std::system_error& e) {
        thrown = true;
        EXPECT_NE(std::string(e.what()).find("cannot write to standard error"), std::string::npos) << e.what();
    }
    // Standard error is restored before the check so that gtest output is visible.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(read_only);
    // The failed write left the stream's error flag set; clearing it lets later writes through.
    std::clearerr(stderr);
    EXPECT_TRUE(thrown);
}

TEST(VisibleLen, CountsCodePointsWithoutSgrSequences) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"plain", 5},
        {"\x1b[1;36mab\x1b[0m", 2},
        {"\x1b[mab", 2},                     // empty parameter list is still SGR
        {"\x1b[Kab", 5},                     // erase sequence is not SGR: ESC [ K count
        {"\u250c\u2500\u2022", 3},           // box drawing and bullet: one each
        {"\u4e2d\u6587", 2},                 // wide characters count one
        {"e\u0301", 2},                      // a combining mark counts one
        {"\x1b[33mx\x1b[0m\x1b[1m\x1b[0m", 1},
    };
    for (const auto& [text, length] : cases) EXPECT_EQ(visible_len(text), length) << text;
}
