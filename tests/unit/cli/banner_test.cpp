/*
 * Checks that host facts reach the terminal banner and the report title with control bytes
 * removed: no ESC, no carriage return, valid UTF-8, and one line. The banner test swaps in odd
 * facts through replace_facts_for_testing and captures stderr while announce_platform runs. It
 * puts the saved facts back before any assertion, so a failing ASSERT cannot leave the replaced
 * facts in place for later tests.
 */
#include "cli/banner.hpp"
#include "cli/modes/modes.hpp"
#include "common/unicode.hpp"
#include "hostfacts/hostfacts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sagrin::cli {
namespace {

// A host name can be set to anything the kernel takes: escape sequences, line breaks, bytes
// that are no UTF-8.
const std::string ODD_HOST_NAME = "web\x1b]0;owned\x07\n\x1b[2Jhost\r\xff";

// Checks only ESC, carriage return and UTF-8 validity; callers check line feeds themselves.
void expect_shown_safely(const std::string& text, const std::string& where) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << where;
    EXPECT_EQ(text.find('\r'), std::string::npos) << where;
    EXPECT_TRUE(is_valid_utf8(text)) << where;
}

TEST(Banner, AnOddHostNameReachesTheTerminalOnOneLineWithoutControls) {
    const hostfacts::Facts saved = hostfacts::facts();
    hostfacts::Facts odd = saved;
    odd.HOSTNAME = ODD_HOST_NAME;
    // The user text carries its own ESC sequence and line break, so cleaning is required for every
    // fact shown, not just the host name.
    odd.USER = "root (sudo, originally \x1b[8mops\n)";
    hostfacts::replace_facts_for_testing(odd);
    ::testing::internal::CaptureStderr();
    detail::announce_platform();
    const std::string shown = ::testing::internal::GetCapturedStderr();
    hostfacts::replace_facts_for_testing(saved);

    expect_shown_safely(shown, "banner");
    ASSERT_FALSE(shown.empty());
    // The only line feed allowed is the banner's final one, so the breaks embedded in both the
    // host name and the user text must have been flattened.
    EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
    // In the expected form, ESC and BEL are dropped, the line feed and the carriage return each
    // become a space, and the 0xff byte becomes U+FFFD (EF BF BD).
    EXPECT_NE(shown.find("@web]0;owned [2Jhost \xef\xbf\xbd"), std::string::npos) << shown;
}

TEST(ReportTitle, HoldsTheHostNameOnOneLineWithoutControls) {
    EXPECT_EQ(detail::report_title("web-01", "2025-01-02T03:04:05+00:00"),
              "# sagrin report - web-01 - 2025-01-02T03:04:05+00:00");
    const std::string title = detail::report_title(ODD_HOST_NAME, "2025-01-02T03:04:05+00:00");
    expect_shown_safely(title, "title");
    EXPECT_EQ(title.find('\n'), std::string::npos) << title;
    EXPECT_EQ(title, "# sagrin report - web]0;owned [2Jhost \xef\xbf\xbd - 2025-01-02T03:04:05+00:00");
}

}  // namespace
}  // namespace sagrin::cli
