/*
 * Tests how settings come from SAGRIN_ environment variables. read_settings builds a fresh
 * config::Settings and uses defaults for unset or unparsable values. settings() hands back one
 * instance that is fixed after its first read. parse_int_text and parse_float_text decide which
 * texts count as numbers. The ConfigTest fixture unsets every listed variable before each test, so
 * defaults hold whatever the machine's environment is, and each test sets only what it needs
 * through ScopedEnv objects.
 */
#include "config/config.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace sagrin;
using sagrin::testing::ScopedEnv;

namespace {

// Both call-cap names are listed, so neither one, if set on the running machine, can sway
// OnlyTheShortCallCapVariableCounts.
const char* const VARIABLES[] = {
    "SAGRIN_MODEL", "SAGRIN_LOG_LEVEL", "SAGRIN_MAX_QUESTION_LENGTH", "SAGRIN_MAX_HISTORY",
    "SAGRIN_MAX_LLM_CALLS", "SAGRIN_MAX_LLM_CALLS_PER_RUN", "SAGRIN_CHECK_DISK_PERCENT",
    "SAGRIN_CHECK_LOAD_MULTIPLIER", "SAGRIN_CHECK_ERROR_THRESHOLD",
};

// Every setting variable unset for the test, whatever the machine running it has.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each ScopedEnv is kept in cleared_, so the variable stays unset for the whole test, not
        // just for this loop.
        for (const char* name : VARIABLES) cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

}  // namespace

TEST_F(ConfigTest, DefaultsWithNothingSet) {
    config::Settings s = config::read_settings();
    EXPECT_EQ(s.MODEL, "gpt-5.4-nano");
    EXPECT_EQ(s.LOG_LEVEL, "INFO");
    EXPECT_EQ(s.MAX_QUESTION_LENGTH, 2000);
    EXPECT_EQ(s.MAX_HISTORY, 5);
    EXPECT_EQ(s.MAX_LLM_CALLS_PER_RUN, 40);
    EXPECT_EQ(s.CHECK_DISK_PERCENT, 90);
    EXPECT_EQ(s.CHECK_LOAD_MULTIPLIER, 2.0);
    EXPECT_EQ(s.CHECK_ERROR_THRESHOLD, 1);
}

// Numbers pass through with no range check: a history of -3 and a call cap of 0 are both kept.
TEST_F(ConfigTest, EachVariableReachesItsSetting) {
    ScopedEnv model("SAGRIN_MODEL", " Some Model ");
    ScopedEnv level("SAGRIN_LOG_LEVEL", "debug");
    ScopedEnv length("SAGRIN_MAX_QUESTION_LENGTH", "300");
    ScopedEnv history("SAGRIN_MAX_HISTORY", "-3");
    ScopedEnv calls("SAGRIN_MAX_LLM_CALLS", "0");
    ScopedEnv disk("SAGRIN_CHECK_DISK_PERCENT", "75");
    ScopedEnv load("SAGRIN_CHECK_LOAD_MULTIPLIER", "1.5");
    ScopedEnv errors("SAGRIN_CHECK_ERROR_THRESHOLD", "12");
    config::Settings s = config::read_settings();
    EXPECT_EQ(s.MODEL, " Some Model ");  // text settings are taken as they are
    EXPECT_EQ(s.LOG_LEVEL, "debug");
    EXPECT_EQ(s.MAX_QUESTION_LENGTH, 300);
    EXPECT_EQ(s.MAX_HISTORY, -3);
    EXPECT_EQ(s.MAX_LLM_CALLS_PER_RUN, 0);
    EXPECT_EQ(s.CHECK_DISK_PERCENT, 75);
    EXPECT_EQ(s.CHECK_LOAD_MULTIPLIER, 1.5);
    EXPECT_EQ(s.CHECK_ERROR_THRESHOLD, 12);
}

// An empty text setting stays empty, but an empty numeric variable falls back to its default, 5
// and 2.0 here.
TEST_F(ConfigTest, EmptyValues) {
    ScopedEnv model("SAGRIN_MODEL", "");
    ScopedEnv history("SAGRIN_MAX_HISTORY", "");
    ScopedEnv load("SAGRIN_CHECK_LOAD_MULTIPLIER", "");
    config::Settings s = config::read_settings();
    EXPECT_EQ(s.MODEL, "");
    EXPECT_EQ(s.MAX_HISTORY, 5);
    EXPECT_EQ(s.CHECK_LOAD_MULTIPLIER, 2.0);
}

// The inner scope ends the long-named variable before the short one is set, showing that only
// SAGRIN_MAX_LLM_CALLS reaches MAX_LLM_CALLS_PER_RUN.
TEST_F(ConfigTest, OnlyTheShortCallCapVariableCounts) {
    {
        ScopedEnv full_name("SAGRIN_MAX_LLM_CALLS_PER_RUN", "7");
        EXPECT_EQ(config::read_settings().MAX_LLM_CALLS_PER_RUN, 40);
    }
    ScopedEnv short_name("SAGRIN_MAX_LLM_CALLS", "7");
    EXPECT_EQ(config::read_settings().MAX_LLM_CALLS_PER_RUN, 7);
}

// This is not a ConfigTest, since settings() may already have been read by an earlier test. It
// only checks that a later value, history + 11, goes unseen and that the same object comes back.
TEST(ConfigSettings, ReadOnceAndFixedAfterwards) {
    const config::Settings& first = config::settings();
    const long long history = first.MAX_HISTORY;
    ScopedEnv later("SAGRIN_MAX_HISTORY", std::to_string(history + 11));
    EXPECT_EQ(&config::settings(), &first);
    EXPECT_EQ(config::settings().MAX_HISTORY, history);
}

// Integers allow surrounding white space (non-ASCII too), one sign, leading zeros and single
// underscores between digits. They reject decimals, hex, exponents, misplaced or doubled
// underscores, inner spaces and values past the long long maximum.
TEST(ConfigIntReader, Table) {
    struct Case { const char* text; std::optional<long long> value; };
    for (const Case& c : std::vector<Case>{
             {"300", 300}, {"  300\t\n", 300}, {"\xc2\xa0" "42\xe3\x80\x80", 42}, {"+7", 7}, {"-3", -3},
             {"0", 0}, {"007", 7}, {"-0", 0}, {"1_000", 1000}, {"1_2_3", 123},
             {"9223372036854775807", 9223372036854775807LL},
             {"", std::nullopt}, {"   ", std::nullopt}, {"2.5", std::nullopt}, {"abc", std::nullopt},
             {"0x10", std::nullopt}, {"12abc", std::nullopt}, {"1e3", std::nullopt}, {"_1", std::nullopt},
             {"1_", std::nullopt}, {"1__0", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt},
             {"- 1", std::nullopt}, {"1 2", std::nullopt}, {"99999999999999999999", std::nullopt},
         })
        EXPECT_EQ(config::parse_int_text(c.text), c.value) << "'" << c.text << "'";
}

// Floats also take exponents, a bare leading or trailing dot, and underscores between digits, even
// in the exponent. inf and infinity are accepted in any case. 1e999 overflows to infinity and
// 1e-999 becomes 0. Hex floats, partial words and a comma are refused.
TEST(ConfigFloatReader, Table) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* text; std::optional<double> value; };
    for (const Case& c : std::vector<Case>{
             {"1e3", 1000.0}, {"3", 3.0}, {" 2.5 ", 2.5}, {"-0.5", -0.5}, {"+.5", 0.5}, {"5.", 5.0},
             {"1_000.000_1", 1000.0001}, {"1E-2", 0.01}, {"1e+2", 100.0}, {"1e1_0", 1e10},
             {"inf", inf}, {"-Infinity", -inf}, {"+INF", inf}, {"iNfInItY", inf},
             {"1e999", inf}, {"1e-999", 0.0},
             {"two", std::nullopt}, {"", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt},
             {"1e", std::nullopt}, {"1e+", std::nullopt}, {"1._5", std::nullopt}, {"1_.5", std::nullopt},
             {"_1", std::nullopt}, {"1.5.2", std::nullopt}, {"0x1p3", std::nullopt}, {"infin", std::nullopt},
             {"nana", std::nullopt}, {"1,5", std::nullopt}, {"- 1", std::nullopt},
         })
        EXPECT_EQ(config::parse_float_text(c.text), c.value) << "'" << c.text << "'";
    // NaN is checked apart because NaN never equals itself, so EXPECT_EQ on the optional would
    // fail even for a right result.
    for (const char* text : {"nan", "NaN", "-nan", "+NAN"}) {
        auto value = config::parse_float_text(text);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_TRUE(std::isnan(*value)) << text;
    }
}

// Unparsable and unset variables both give the default quietly, with no error.
TEST_F(ConfigTest, ReadersFallBackSilently) {
    ScopedEnv bad("SAGRIN_TEST_VALUE", "12abc");
    EXPECT_EQ(config::detail::read_int("SAGRIN_TEST_VALUE", 2000), 2000);
    EXPECT_EQ(config::detail::read_float("SAGRIN_TEST_VALUE", 2.0), 2.0);
    EXPECT_EQ(config::detail::read_int("SAGRIN_TEST_UNSET_VALUE", -1), -1);
}
