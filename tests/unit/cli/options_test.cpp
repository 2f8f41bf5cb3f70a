/*
 * Tests parse_options, which yields Options, HelpRequested or a UsageError, along with help_text
 * and sudo_usage_error. It covers values given as the next argument or after '=', the optional
 * value of --report, unambiguous long-option prefixes, and the exact wording of usage errors. It
 * also covers help contents, the recording of modes, and the rule of one mode a run under sudo.
 * The two helpers turn an unexpected variant into a test failure with a usable fallback, so the
 * remaining checks in a test still run.
 */
#include "cli/options.hpp"
#include "support/catalog_names.hpp"

#include <gtest/gtest.h>

using namespace sagrin::cli;

namespace {

// A help request or usage error adds a failure and returns default Options, so the caller's
// comparison still runs and fails visibly.
Options parsed(const std::vector<std::string>& args) {
    ParseResult result = parse_options(args);
    if (const auto* error = std::get_if<UsageError>(&result)) ADD_FAILURE() << "usage error: " << error->message;
    if (std::holds_alternative<HelpRequested>(result)) ADD_FAILURE() << "help requested";
    return std::holds_alternative<Options>(result) ? std::get<Options>(result) : Options{};
}

// A result that is not an error returns "" after the failure, so the message comparison fails as
// well.
std::string usage_error(const std::vector<std::string>& args) {
    ParseResult result = parse_options(args);
    if (const auto* error = std::get_if<UsageError>(&result)) return error->message;
    ADD_FAILURE() << "no usage error";
    return "";
}

}  // namespace

TEST(Options, ValuesAsNextArgumentOrAfterEquals) {
    EXPECT_EQ(parsed({"--ask", "how much disk?"}).ask, "how much disk?");
    // After '=', a value starting with a hyphen is accepted; given as the next argument, it is
    // rejected (see "-leading hyphen" below).
    EXPECT_EQ(parsed({"--ask=-why is load high"}).ask, "-why is load high");
    EXPECT_EQ(parsed({"--ask", ""}).ask, "");
    EXPECT_EQ(parsed({"--collect=disk"}).collect, "disk");
    // A repeated option keeps its last value.
    EXPECT_EQ(parsed({"--ask", "first", "--ask", "second"}).ask, "second");
}

TEST(Options, ReportTakesAnOptionalValue) {
    // A bare --report takes the default path. An explicit empty value stays empty and differs from
    // --report being absent, which leaves the optional unset.
    EXPECT_EQ(parsed({"--report"}).report, "reports/sagrin_report.md");
    EXPECT_EQ(parsed({"--report", "out.md"}).report, "out.md");
    EXPECT_EQ(parsed({"--report", ""}).report, "");
    EXPECT_EQ(parsed({"--report="}).report, "");
    // A following option is not consumed as the path, so --report stays bare and gets the default.
    EXPECT_EQ(parsed({"--report", "--list"}).report, "reports/sagrin_report.md");
    EXPECT_FALSE(parsed({"--list"}).report);
}

TEST(Options, UnambiguousPrefixesAndFlags) {
    // Each prefix is just long enough to be unique; "--c" alone is ambiguous among --collect,
    // --chat and --check.
    Options o = parsed({"--li", "--cha", "--che", "--di"});
    EXPECT_TRUE(o.list);
    EXPECT_TRUE(o.chat);
    EXPECT_TRUE(o.check);
    EXPECT_TRUE(o.diff);
    EXPECT_EQ(parsed({"--as", "q"}).ask, "q");
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse_options({"--he"})));
    // -h yields HelpRequested even when an unknown option comes after it.
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse_options({"--list", "-h", "--bogus"})));
}

TEST(Options, UsageErrorsNameTheOffendingArgument) {
    // Each collector name is wrapped in single quotes and joined by ", ", the form in which the
    // invalid-choice message lists them.
    const std::string CHOICES = sagrin::testing::collector_names_joined(", ", "'");
    struct Case { std::vector<std::string> args; std::string message; };
    for (const Case& c : std::vector<Case>{
             {{"--c"}, "ambiguous option: --c could match --collect, --chat, --check"},
             {{"--bogus"}, "unrecognized arguments: --bogus"},
             {{"-x"}, "unrecognized arguments: -x"},
             {{"--list", "stray", "words"}, "unrecognized arguments: stray words"},
             {{"--ask"}, "argument --ask: expected one argument"},
             {{"--ask", "--list"}, "argument --ask: expected one argument"},
             {{"--ask", "-leading hyphen"}, "argument --ask: expected one argument"},
             {{"--collect", "nope"}, "argument --collect: invalid choice: 'nope' (choose from " + CHOICES + ")"},
             {{"--list=yes"}, "argument --list=yes: ignored explicit argument 'yes'"},
             // Named as typed: no single letter of a cluster, no expanded prefix.
             {{"-list"}, "unrecognized arguments: -list"},
             {{"--list", "-list"}, "unrecognized arguments: -list"},
             {{"-ask", "x"}, "unrecognized arguments: -ask"},
             {{"--help=x"}, "argument --help=x: ignored explicit argument 'x'"},
             {{"--he="}, "argument --he=: ignored explicit argument ''"},
             {{"--li=yes"}, "argument --li=yes: ignored explicit argument 'yes'"},
             {{"--as"}, "argument --as: expected one argument"},
             {{"--coll", "nope"}, "argument --coll: invalid choice: 'nope' (choose from " + CHOICES + ")"},
         })
        EXPECT_EQ(usage_error(c.args), c.message);
}

TEST(Options, HelpListsEveryOptionWithItsText) {
    std::string help = help_text();
    // rfind with position 0 finds only a match at the start, so the help text must begin with the
    // usage line.
    EXPECT_EQ(help.rfind(usage_line(), 0), 0u);
    const std::vector<std::string> pieces = {
        "Ask plain questions about this server using its real system data.",
        "--ask QUESTION",
        "Ask a question about this server",
        "--collect NAME",
        "One of: " + sagrin::testing::collector_names_joined(", ") + "\n",
        "--report [PATH]",
        "(default: reports/sagrin_report.md)",
        "Non-interactive health sweep (no LLM call) - exit 0 if clean, 1 if something's flagged",
    };
    for (const std::string& piece : pieces)
        EXPECT_NE(help.find(piece), std::string::npos) << piece;
}

// Modes are recorded by full option name in the order given, with repeats kept, even when typed as
// a prefix or with '='.
TEST(Options, ModesGivenAreRecordedInOrderByFullName) {
    struct Case { const char* what; std::vector<std::string> args; std::vector<std::string> modes; };
    for (const Case& c : std::vector<Case>{
             {"none", {}, {}},
             {"one", {"--ask=q"}, {"--ask"}},
             {"prefixes", {"--rep", "r.md", "--as", "q"}, {"--report", "--ask"}},
             {"repeat_kept", {"--ask", "a", "--list", "--ask", "b"}, {"--ask", "--list", "--ask"}},
             {"bare_report_twice", {"--report", "--report=r.md"}, {"--report", "--report"}},
             {"every_flag", {"--di", "--che", "--cha", "--li", "--coll", "auth"},
              {"--diff", "--check", "--chat", "--list", "--collect"}},
         }) {
        // Labels any failure with the case's name.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parsed(c.args).modes, c.modes);
    }
}

// sudo_usage_error gives nullopt for zero or one mode. Otherwise it lists every recorded mode,
// joined by ", " and including repeats, so "--li --list" reads "--list, --list".
TEST(Options, UnderSudoMoreThanOneModeIsAUsageError) {
    struct Case { const char* what; std::vector<std::string> args; std::optional<std::string> error; };
    const std::string ONE_MODE = "under sudo, one mode a run: given ";
    for (const Case& c : std::vector<Case>{
             {"no_mode", {}, std::nullopt},
             {"ask_alone", {"--ask", "q"}, std::nullopt},
             {"report_alone", {"--rep"}, std::nullopt},
             {"ask_report", {"--ask", "q", "--report", "/etc/shadow"}, ONE_MODE + "--ask, --report"},
             {"ask_rep", {"--ask", "q", "--rep", "/etc/shadow"}, ONE_MODE + "--ask, --report"},
             {"ask_collect", {"--ask", "q", "--collect", "auth"}, ONE_MODE + "--ask, --collect"},
             {"ask_list", {"--ask", "q", "--list"}, ONE_MODE + "--ask, --list"},
             {"ask_chat", {"--ask", "q", "--chat"}, ONE_MODE + "--ask, --chat"},
             {"check_diff", {"--check", "--diff"}, ONE_MODE + "--check, --diff"},
             {"ask_twice", {"--ask", "q", "--ask", "r"}, ONE_MODE + "--ask, --ask"},
             {"list_twice", {"--li", "--list"}, ONE_MODE + "--list, --list"},
             {"three", {"--diff", "--ask=q", "--diff"}, ONE_MODE + "--diff, --ask, --diff"},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sudo_usage_error(parsed(c.args)), c.error);
    }
}
