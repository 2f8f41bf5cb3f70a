#include "llm/dotenv.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace sagrin::llm {
namespace {

using sagrin::testing::ScopedEnv;
using sagrin::testing::TempDir;
using Assignments = std::vector<std::pair<std::string, std::string>>;

TEST(ParseDotenv, ReadsAssignmentsAndSkipsTheRest) {
    struct Case {
        const char* text;
        Assignments expected;
    };
    const Case cases[] = {
        {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        {"# comment\n\n   \nA=1\n  # indented comment\n", {{"A", "1"}}},
        {"export A=1\nexport\tB=2\nexported=3\n", {{"A", "1"}, {"B", "2"}, {"exported", "3"}}},
        {"A = spaced \n", {{"A", "spaced"}}},
        {"A='single # not a comment'\nB=\"double \\\"q\\\" \\n end\"\n",
         {{"A", "single # not a comment"}, {"B", "double \"q\" \n end"}}},
        {"A='lit\\n'\n", {{"A", "lit\\n"}}},
        {"A=value # comment\nB=val#ue\nC=\"x\" # comment\n", {{"A", "value"}, {"B", "val#ue"}, {"C", "x"}}},
        {"A=\nB=''\n", {{"A", ""}, {"B", ""}}},
        {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"\xEF\xBB\xBF" "A=1", {{"A", "1"}}},
        {"A=a=b\n", {{"A", "a=b"}}},
        // Malformed lines: skipped, the rest still read.
        {"no equals sign\n1BAD=x\nBAD-NAME=x\n=x\nA='open\nB=\"open\nC=\"x\" trailing\nD=ok\n", {{"D", "ok"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_dotenv(c.text), c.expected) << c.text;
}

TEST(LoadDotenv, FillsOnlyVariablesNotAlreadySet) {
    TempDir folder;
    auto path = folder.write(".env",
                             "SAGRIN_DOTENV_KEEP=from-file\n"
                             "SAGRIN_DOTENV_EMPTY_KEEP=from-file\n"
                             "SAGRIN_DOTENV_NEW=first\n"
                             "SAGRIN_DOTENV_NEW=last\n");
    ScopedEnv keep("SAGRIN_DOTENV_KEEP", "from-environment");
    ScopedEnv empty_keep("SAGRIN_DOTENV_EMPTY_KEEP", "");
    ScopedEnv fresh("SAGRIN_DOTENV_NEW", std::nullopt);

    load_dotenv(path.string());
    EXPECT_STREQ(std::getenv("SAGRIN_DOTENV_KEEP"), "from-environment");
    EXPECT_STREQ(std::getenv("SAGRIN_DOTENV_EMPTY_KEEP"), "");
    EXPECT_STREQ(std::getenv("SAGRIN_DOTENV_NEW"), "last");
}

TEST(LoadDotenv, MissingFileIsNoErrorAndUnreadableOneIs) {
    TempDir folder;
    EXPECT_NO_THROW(load_dotenv((folder / ".env").string()));
    auto path = folder.write(".env", "A=\xff\xfe\n");
    EXPECT_THROW(load_dotenv(path.string()), FileError);
}

}  // namespace
}  // namespace sagrin::llm
