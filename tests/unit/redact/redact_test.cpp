#include "redact/redact.hpp"

#include "support/case_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sagrin::redact {
namespace {

struct Case {
    const char* what;
    std::string input;
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class RedactText : public ::testing::TestWithParam<Case> {};

TEST_P(RedactText, ReplacesExactlyTheSecret) {
    EXPECT_EQ(redact_text(GetParam().input), GetParam().expected);
}

const std::string SK = "sk-abcDEF123_-xyz789";
const std::string GHP = "ghp_" + std::string(36, 'a');
const std::string GHO = "gho_" + std::string(20, 'Z');
const std::string AKIA = "AKIAIOSFODNN7EXAMPLE";

INSTANTIATE_TEST_SUITE_P(Options, RedactText, ::testing::Values(
    Case{"no secret", "just a normal process command with no secrets in it",
         "just a normal process command with no secrets in it"},
    Case{"database command line", "mysqld --user=mysql --password=s3cr3t! --port=3306",
         "mysqld --user=mysql --password=[REDACTED] --port=3306"},
    Case{"capitals", "--PASSWORD=abc", "--PASSWORD=[REDACTED]"},
    Case{"single hyphen", "-password=abc", "-password=[REDACTED]"},
    Case{"colon", "--password:abc", "--password:[REDACTED]"},
    Case{"blank", "--password abc", "--password [REDACTED]"},
    Case{"blanks around equals", "--password = abc", "--password = [REDACTED]"},
    Case{"passwd", "--passwd=a", "--passwd=[REDACTED]"},
    Case{"pwd", "--pwd=a", "--pwd=[REDACTED]"},
    Case{"secret", "--secret=a", "--secret=[REDACTED]"},
    Case{"token", "--token=a", "--token=[REDACTED]"},
    Case{"api_key with an underscore", "--api_key=a", "--api_key=[REDACTED]"},
    Case{"api-key with a hyphen", "--api-key=a", "--api-key=[REDACTED]"},
    Case{"apikey", "--apikey=a", "--apikey=[REDACTED]"},
    Case{"access-key with a hyphen", "--access-key=a", "--access-key=[REDACTED]"},
    Case{"access_key with an underscore", "--access_key=a", "--access_key=[REDACTED]"},
    Case{"accesskey", "--accesskey=a", "--accesskey=[REDACTED]"},
    Case{"tab alone is no separator", "--password\tabc", "--password\tabc"},
    Case{"blank before a tab", "--password \tabc", "--password \t[REDACTED]"},
    Case{"blank after a tab", "--password\t abc", "--password\t [REDACTED]"},
    Case{"only blanks after the name", "--password   ", "--password   "},
    Case{"name at the end", "run --password", "run --password"},
    Case{"separator at the end", "run --password=", "run --password="},
    Case{"word continues with a letter", "--tokens=abc", "--tokens=abc"},
    Case{"word continues with a digit", "--password2=abc", "--password2=abc"},
    Case{"word continues with an underscore", "--token_file=abc", "--token_file=abc"},
    Case{"word continues with a non-ASCII letter", "--passwordé=abc", "--passwordé=abc"},
    Case{"hyphen and more words", "--secret-key=abc", "--secret-key=abc"},
    Case{"environment assignment", "DB_PASSWORD=abc", "DB_PASSWORD=abc"},
    Case{"prefixed option", "mysql --db-password=abc", "mysql --db-password=[REDACTED]"},
    Case{"header ending in -Token", "X-Auth-Token: abc", "X-Auth-Token: [REDACTED]"},
    Case{"header ending in -Api-Key", "X-Api-Key: abc", "X-Api-Key: [REDACTED]"},
    Case{"quoted value with a blank", "--password=\"my secret\" next", "--password=[REDACTED] secret\" next"},
    Case{"several options", "--password=a --token=b -secret c", "--password=[REDACTED] --token=[REDACTED] -secret [REDACTED]"},
    Case{"value ends at a line break", "--password=abc\nnext line", "--password=[REDACTED]\nnext line"},
    Case{"value on the next line", "--password=\nabc", "--password=\n[REDACTED]"},
    Case{"no-break space before the separator", "--password\u00a0=abc", "--password\u00a0=[REDACTED]"},
    Case{"ideographic space after the separator", "--password=\u3000abc", "--password=\u3000[REDACTED]"},
    Case{"value ends at a no-break space", "--password=abc\u00a0def", "--password=[REDACTED]\u00a0def"},
    Case{"Kelvin sign matches k without case", "--to\u212aen=abc", "--to\u212aen=[REDACTED]"},
    Case{"dotless i matches i without case", "--ap\u0131_key=abc", "--ap\u0131_key=[REDACTED]"},
    Case{"dotted capital I matches i without case", "--AP\u0130KEY=abc", "--AP\u0130KEY=[REDACTED]"},
    Case{"option whose value is a known key", "--token=" + SK, "--token=[REDACTED]"},
    Case{"long blank run to the end", "--password" + std::string(20000, ' '), "--password" + std::string(20000, ' ')}),
    ::sagrin::testing::NameFromWhat{});

INSTANTIATE_TEST_SUITE_P(AuthorizationHeaders, RedactText, ::testing::Values(
    Case{"bearer in a quoted header option", "curl -H 'Authorization: Bearer abc.def' https://api.example.com",
         "curl -H 'Authorization: Bearer [REDACTED] https://api.example.com"},
    Case{"basic", "authorization: basic dXNlcjpwYXNz", "authorization: basic [REDACTED]"},
    Case{"no blank after the colon", "Authorization:Bearer abc", "Authorization:Bearer [REDACTED]"},
    Case{"line break after the scheme", "Authorization: Bearer\nabc", "Authorization: Bearer\n[REDACTED]"},
    Case{"dotted and dotless i without case", "AUTHOR\u0130ZATION: BAS\u0131C abc", "AUTHOR\u0130ZATION: BAS\u0131C [REDACTED]"},
    Case{"dotted i twice", "AUTHOR\u0130ZAT\u0130ON: Bearer abc", "AUTHOR\u0130ZAT\u0130ON: Bearer [REDACTED]"},
    Case{"dotless second i", "authorizat\u0131on: Bearer abc", "authorizat\u0131on: Bearer [REDACTED]"},
    Case{"another scheme", "Authorization: Token abc", "Authorization: Token abc"},
    Case{"blank before the colon", "Authorization : Bearer abc", "Authorization : Bearer abc"},
    Case{"scheme without a credential", "Authorization: Bearer ", "Authorization: Bearer "}),
    ::sagrin::testing::NameFromWhat{});

INSTANTIATE_TEST_SUITE_P(KnownKeys, RedactText, ::testing::Values(
    Case{"OpenAI key in an export", "export OPENAI_API_KEY=" + SK, "export OPENAI_API_KEY=[REDACTED]"},
    Case{"GitHub personal token", "token " + GHP + " used", "token [REDACTED] used"},
    Case{"GitHub OAuth token", GHO, "[REDACTED]"},
    Case{"AWS key ID", "id=" + AKIA + ".", "id=[REDACTED]."},
    Case{"two keys in one text", SK + " and " + AKIA, "[REDACTED] and [REDACTED]"},
    Case{"key after a letter", "x" + SK, "x" + SK},
    Case{"key after an underscore", "_" + GHP, "_" + GHP},
    Case{"key in another letter case", "SK-abcdefghijklmnop", "SK-abcdefghijklmnop"},
    Case{"AWS key ID followed by a letter", AKIA + "X", AKIA + "X"},
    Case{"AWS key ID followed by an underscore", AKIA + "_", AKIA + "_"},
    Case{"GitHub token too short", "ghp_" + std::string(19, 'a'), "ghp_" + std::string(19, 'a')},
    Case{"OpenAI key too short", "sk-abcdefghi", "sk-abcdefghi"},
    Case{"trailing hyphens are given back", "sk-abcdefghij--- rest", "[REDACTED]--- rest"},
    Case{"the replacement text itself", "[REDACTED]", "[REDACTED]"}),
    ::sagrin::testing::NameFromWhat{});

INSTANTIATE_TEST_SUITE_P(InvalidUtf8, RedactText, ::testing::Values(
    Case{"invalid byte inside a value", "--password=ab\xff" "cd rest", "--password=[REDACTED] rest"},
    Case{"invalid byte before the option", "\xc3--token=x y", "\xc3--token=[REDACTED] y"},
    Case{"invalid bytes and no secret", "caf\xe9 \xff\xfe", "caf\xe9 \xff\xfe"},
    Case{"truncated sequence then a key", "\xe2\x82 " + AKIA, "\xe2\x82 [REDACTED]"},
    Case{"invalid byte glued to a key", "\xff" + AKIA, "\xff[REDACTED]"},
    Case{"encoded surrogate inside a value", "--password=a\xed\xa0\x80" "b x", "--password=[REDACTED] x"},
    Case{"overlong form before an option", "\xc0\xaf--token=x", "\xc0\xaf--token=[REDACTED]"}),
    ::sagrin::testing::NameFromWhat{});

TEST(RedactValue, RedactsEveryTextAndKeepsTheRest) {
    const json input = json::parse(R"({
        "--password=key": "--password=v",
        "n": 3, "f": 0.5, "b": true, "z": null,
        "list": ["plain", ["--token=t", {"deep": "Authorization: Bearer x"}]],
        "empty_object": {}, "empty_list": []
    })");
    const json expected = json::parse(R"({
        "--password=key": "--password=[REDACTED]",
        "n": 3, "f": 0.5, "b": true, "z": null,
        "list": ["plain", ["--token=[REDACTED]", {"deep": "Authorization: Bearer [REDACTED]"}]],
        "empty_object": {}, "empty_list": []
    })");
    const json before = input;
    json output = redact_value(input);
    EXPECT_EQ(output, expected);
    EXPECT_EQ(to_json_text(output), to_json_text(expected)) << "key order must be kept";
    EXPECT_EQ(input, before) << "the input must not change";
}

TEST(RedactValue, ScalarsPassThrough) {
    EXPECT_EQ(redact_value(json(42)), json(42));
    EXPECT_EQ(redact_value(json(nullptr)), json(nullptr));
    EXPECT_EQ(redact_value(json("--pwd x")), json("--pwd [REDACTED]"));
}

}  // namespace
}  // namespace sagrin::redact
