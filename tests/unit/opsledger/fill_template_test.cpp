/*
 * Tests fill_template, which fills a printf-style template with LogArg values and returns the
 * filled text. A table of cases checks how each kind of argument is rendered under %s, %d, %.Nf
 * and %r, and that %% stands for a single percent sign. With an empty argument list the template
 * comes back as it is, while any mismatch between placeholders and arguments throws
 * std::runtime_error.
 */
#include "opsledger/opsledger.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace sagrin::opsledger;

TEST(FillTemplate, Placeholders) {
    // NaN and the infinities show that non-finite values print as nan, inf and -inf under both %s
    // and %.Nf.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* tmpl; std::vector<LogArg> args; std::string filled; };
    // Under %d a double is cut toward zero: -2.9 gives -2, and -0.2 gives 0 with no minus sign.
    // 1e20 prints in full as 21 digits.
    for (const Case& c : std::vector<Case>{
             {"question: %s", {"how much disk?"}, "question: how much disk?"},
             {"routed to %s", {std::vector<std::string>{"disk", "logs"}}, "routed to ['disk', 'logs']"},
             {"routed to %s", {std::vector<std::string>{}}, "routed to []"},
             {"env %s", {LogArg::Mapping{{"a", "1"}, {"b", "it's"}}}, "env {'a': '1', 'b': \"it's\"}"},
             {"error: %s", {nullptr}, "error: None"},
             {"%s|%s|%s", {7, 2.0, 1e-05}, "7|2.0|1e-05"},
             {"%s %s %s", {nan, inf, -inf}, "nan inf -inf"},
             {"%d calls", {40}, "40 calls"},
             {"%d", {-7L}, "-7"},
             {"%d", {2.9}, "2"},
             {"%d", {-2.9}, "-2"},
             {"%d", {-0.2}, "0"},
             {"%d", {1e20}, "100000000000000000000"},
             {"took %.2fs", {1.005}, "took 1.00s"},   // the stored value is just below 1.005
             {"took %.2fs", {0.125}, "took 0.12s"},   // an exact tie goes to the even digit
             {"took %.2fs", {3}, "took 3.00s"},
             {"cost $%.5f", {0.0001234}, "cost $0.00012"},
             {"%.5f %.2f", {nan, -inf}, "nan -inf"},
             {"asked %r", {"it's \"x\"\n"}, "asked 'it\\'s \"x\"\\n'"},
             {"asked %r", {""}, "asked ''"},
             {"%r %r", {nullptr, std::vector<std::string>{"a"}}, "None ['a']"},
             {"100%% of %s", {"disk"}, "100% of disk"},
             {"line one\nline two %s", {"x"}, "line one\nline two x"},
         })
        EXPECT_EQ(fill_template(c.tmpl, c.args), c.filled) << c.tmpl;
}

// With no arguments nothing is scanned, so even a trailing lone % does not throw.
TEST(FillTemplate, WithoutArgumentsTheTemplateStandsAsItIs) {
    EXPECT_EQ(fill_template("100% done, %s %d %", {}), "100% done, %s %d %");
}

TEST(FillTemplate, MismatchesAreErrors) {
    struct Case { const char* tmpl; std::vector<LogArg> args; };
    // The cases cover too few arguments, too many, conversions outside the supported set, a wrong
    // kind of argument for %d or %.2f, NaN under %d, and a dangling %.
    for (const Case& c : std::vector<Case>{
             {"%s and %s", {"one"}},
             {"%s", {"one", "two"}},
             {"no placeholder", {"one"}},
             {"%x", {1}},
             {"%.3g", {1.0}},
             {"%d", {"text"}},
             {"%d", {nullptr}},
             {"%d", {std::numeric_limits<double>::quiet_NaN()}},
             {"%.2f", {"1.5"}},
             {"%s %", {"a"}},
         })
        EXPECT_THROW(fill_template(c.tmpl, c.args), std::runtime_error) << c.tmpl;
}
