/*
 * Exercises a regex wrapper whose searches return RegexMatch values holding byte offsets into the
 * subject, so text is read back by handing the same subject to group(). find and
 * find_in_valid_utf8 take an optional start offset, find_all walks every match, and replace_all
 * rebuilds the subject through a callback. Flags given to the constructor choose JIT compilation,
 * Unicode character classes, and whether reaching the engine's match limit throws RegexLimitError
 * or counts as no match.
 */
#include "common/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sagrin;

namespace {

// Collects the whole-match text (group 0) of each match; subject must be the string the matches
// came from, since a match keeps only offsets.
std::vector<std::string> texts(const std::vector<RegexMatch>& matches, std::string_view subject) {
    std::vector<std::string> out;
    for (const RegexMatch& m : matches) out.emplace_back(m.group(subject, 0));
    return out;
}

TEST(Regex, ReportsAnEngineThatGivesUpApartFromNoMatch) {
    // Built by appending: GCC 12 misreads string + literal here as an out-of-bounds copy.
    std::string hopeless(64, 'a');
    // The trailing b means "$" can never follow the a's, so the nested quantifier backtracks
    // through every way of splitting 64 a's and runs into the engine's limit, instead of failing
    // at once as it does on "b".
    hopeless.push_back('b');
    Regex interpreted("(a+)+$");
    EXPECT_FALSE(interpreted.find("b").has_value());
    EXPECT_THROW(interpreted.find(hopeless), RegexLimitError);
    EXPECT_THROW(interpreted.find_all(hopeless), RegexLimitError);
    // The JIT build must report the same limit, through both search entry points.
    Regex compiled("(a+)+$", Regex::JIT);
    EXPECT_FALSE(compiled.find_in_valid_utf8("b").has_value());
    EXPECT_THROW(compiled.find(hopeless), RegexLimitError);
    EXPECT_THROW(compiled.find_in_valid_utf8(hopeless), RegexLimitError);
    // With NO_MATCH_ON_LIMIT the exhausted search reads as no match, so replace_all hands back the
    // subject untouched.
    Regex quiet("(a+)+$", Regex::NO_MATCH_ON_LIMIT);
    EXPECT_FALSE(quiet.find(hopeless).has_value());
    EXPECT_EQ(quiet.replace_all(hopeless, [](const RegexMatch&) { return "!"; }), hopeless);
}

TEST(Regex, FindsFromAnOffsetWithItsGroupsAsOffsets) {
    for (unsigned flags : {0u, unsigned{Regex::JIT}}) {
        Regex pattern("(x)(z)?y", flags);
        const std::string subject = "xy xy";
        // Both entry points must agree on a subject that is valid UTF-8; offsets count from the
        // start of the whole subject, not from the start offset, so searching from 1 finds the
        // second "xy" at 3..5.
        for (auto match : {pattern.find(subject, 1), pattern.find_in_valid_utf8(subject, 1)}) {
            ASSERT_TRUE(match.has_value()) << flags;
            EXPECT_EQ(match->begin, 3u);
            EXPECT_EQ(match->end, 5u);
            ASSERT_EQ(match->groups.size(), 3u);
            EXPECT_EQ(match->groups[1].begin, 3u);
            EXPECT_EQ(match->groups[1].end, 4u);
            EXPECT_EQ(match->group(subject, 1), "x");
            // An optional group that took no part has begin npos, and group() turns it, like an
            // index past the pattern's groups, into an empty view.
            EXPECT_EQ(match->groups[2].begin, std::string_view::npos) << "a group that took no part";
            EXPECT_EQ(match->group(subject, 2), "");
            EXPECT_EQ(match->group(subject, 7), "") << "a group the pattern does not have";
        }
        // From 4 only "y" remains; 6 lies past the 5-byte subject and still yields no match rather
        // than an error.
        EXPECT_FALSE(pattern.find(subject, 4).has_value());
        EXPECT_FALSE(pattern.find(subject, 6).has_value()) << "a start past the end";
    }
}

TEST(Regex, InvalidUtf8NeverMatchesUnlessTheCallerVouchesForIt) {
    Regex word("b+", Regex::JIT);
    const std::string broken = "a\xff" "bb";
    // Byte 0xff makes the whole subject invalid, so even the well-formed "bb" after it is not
    // found, find_all is empty and replace_all copies the input.
    EXPECT_FALSE(word.find(broken).has_value());
    EXPECT_TRUE(word.find_all(broken).empty());
    EXPECT_EQ(word.replace_all(broken, [](const RegexMatch&) { return "X"; }), broken);
    EXPECT_FALSE(word.find("\xc3" "bb").has_value()) << "a truncated sequence";
    // A complete two-byte sequence is accepted, and "bb" begins at byte 2 after it.
    EXPECT_EQ(word.find("\xc3\xa9" "bb")->begin, 2u);
}

TEST(Regex, UnicodeClassesOnlyWhenAsked) {
    struct Case {
        const char* pattern;
        std::string subject;
        const char* ascii;
        const char* unicode;
    };
    for (const Case& c : std::vector<Case>{
             {"\\w+", "caf\xc3\xa9!", "caf", "caf\xc3\xa9"},
             {"\\d+", "pid=\xd9\xa3\xd9\xa4", "", "\xd9\xa3\xd9\xa4"},  // Arabic-Indic 3 and 4
         }) {
        for (bool unicode : {false, true}) {
            Regex pattern(c.pattern, unicode ? Regex::UNICODE_CLASSES : Regex::NONE);
            auto match = pattern.find(c.subject);
            // No match reads as "", which the ASCII \d case expects because Arabic-Indic digits
            // are not \d there.
            std::string found = match ? std::string(match->group(c.subject, 0)) : "";
            EXPECT_EQ(found, unicode ? c.unicode : c.ascii) << c.pattern << " unicode=" << unicode;
        }
    }
    // "\b" sees the accented letter as part of a word only with Unicode classes.
    EXPECT_EQ(Regex("\\blog").find("\xc3\xa9log log")->begin, 2u);
    // In "\xc3\xa9log log" the accented letter is bytes 0-1; once it is a word character it joins
    // the first "log", so the first word boundary before "log" is at 6.
    EXPECT_EQ(Regex("\\blog", Regex::UNICODE_CLASSES).find("\xc3\xa9log log")->begin, 6u);
}

// "." crosses the carriage return and "$" still matches before the final line feed, so the one
// line spans "a\rb".
TEST(Regex, OnlyALineFeedEndsALine) {
    Regex whole_line("^(.*)$");
    const std::string subject = "a\rb\n";
    auto match = whole_line.find(subject);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->group(subject, 1), "a\rb");
}

TEST(Regex, FindAllStepsOverEmptyMatchesByWholeCharacters) {
    const std::string subject = "a\xc3\xa9" "bb";
    Regex maybe_b("b*");
    std::vector<std::size_t> begins;
    for (const RegexMatch& m : maybe_b.find_all(subject)) begins.push_back(m.begin);
    // Subject bytes are a, é (1-2), b, b: after the empty match at 1 the scan steps over the whole
    // two-byte é to 3, never starting inside it, and the last empty match sits at the end, 5.
    EXPECT_EQ(begins, (std::vector<std::size_t>{0, 1, 3, 5}));
    EXPECT_EQ(texts(maybe_b.find_all(subject), subject), (std::vector<std::string>{"", "", "bb", ""}));
    EXPECT_EQ(texts(Regex("a|b").find_all("abxb"), "abxb"), (std::vector<std::string>{"a", "b", "b"}));
}

TEST(Regex, ReplaceAllHandsEachMatchToTheCallback) {
    const std::string subject = "x `a` y `bc`";
    Regex code("`([^`]+)`");
    std::string out = code.replace_all(subject, [&](const RegexMatch& m) {
        return "<" + std::string(m.group(subject, 1)) + ">";
    });
    EXPECT_EQ(out, "x <a> y <bc>");
    // Text between matches is copied as it is; a subject without matches comes back unchanged.
    EXPECT_EQ(code.replace_all("none", [](const RegexMatch&) { return "!"; }), "none");
}

TEST(Regex, GroupsByName) {
    // The doubled "\(" are literal parentheses, so named groups are numbered by the order of their
    // own opening parentheses: name is 1, pid is 2.
    Regex owner(R"re(\(\("(?<name>[^"]+)",pid=(?<pid>\d+))re");
    EXPECT_EQ(owner.group_number("name"), 1u);
    EXPECT_EQ(owner.group_number("pid"), 2u);
    EXPECT_THROW(owner.group_number("fd"), std::invalid_argument);
}

TEST(Regex, APatternThatDoesNotCompileIsAnInvalidArgument) {
    try {
        Regex broken("(unclosed");
        FAIL() << "compiled";
    } catch (const std::invalid_argument& error) {
        // The compile error's message must quote the pattern that failed.
        EXPECT_NE(std::string(error.what()).find("(unclosed"), std::string::npos) << error.what();
    }
}

TEST(Regex, MovesKeepTheCompiledPattern) {
    std::vector<Regex> patterns;
    // Growing the vector may move earlier elements, and the test then moves by construction and by
    // assignment; each time the compiled pattern, its JIT build and its group names must go with
    // the object.
    patterns.emplace_back("a", Regex::JIT);
    patterns.emplace_back("(?<x>b)");
    patterns.emplace_back("c");
    Regex moved = std::move(patterns[1]);
    EXPECT_EQ(moved.find("ab")->begin, 1u);
    EXPECT_EQ(moved.group_number("x"), 1u);
    moved = std::move(patterns[0]);
    EXPECT_EQ(moved.find("ba")->begin, 1u);
}

}  // namespace
