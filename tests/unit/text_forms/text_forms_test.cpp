/*
 * Checks the quoting helpers against exact expected strings. quoted_form wraps text in single
 * quotes, and switches to double quotes only when the text has a single quote but no double quote.
 * When both appear, it keeps single quotes and escapes the single quote with a backslash.
 * list_form and mapping_form quote every item, key and value this way, join them with ", ", and
 * wrap them in brackets or braces.
 */
#include "common/text_forms.hpp"

#include <gtest/gtest.h>

using namespace sagrin;

TEST(QuotedForm, Table) {
    struct Case { std::string text, quoted; };
    for (const Case& c : std::vector<Case>{
             {"", "''"},
             {"plain text", "'plain text'"},
             {"it's", "\"it's\""},
             {"say \"hi\"", "'say \"hi\"'"},
             {"both ' and \"", "'both \\' and \"'"},
             {"back\\slash", "'back\\\\slash'"},
             {"\t\n\r", "'\\t\\n\\r'"},
             {std::string("\x00\x01\x1b\x1f", 4), "'\\x00\\x01\\x1b\\x1f'"},
             {"\x7f", "'\\x7f'"},
             {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80'"},  // printable stays
             {"\xc2\x85", "'\\x85'"},                 // C1 control
             {"\xc2\xa0", "'\\xa0'"},                 // no-break space (Zs)
             {"\xc2\xad", "'\\xad'"},                 // soft hyphen (Cf)
             {"\xe2\x80\x8b", "'\\u200b'"},           // zero-width space (Cf)
             {"\xe2\x80\xa8\xe2\x80\xa9", "'\\u2028\\u2029'"},  // Zl, Zp
             {"\xe3\x80\x80", "'\\u3000'"},           // ideographic space (Zs)
             {"\xef\xbb\xbf", "'\\ufeff'"},
             {"\xee\x80\x80", "'\\ue000'"},           // private use
             {"\xf3\xa0\x80\x81", "'\\U000e0001'"},   // language tag (Cf)
             {"\xf4\x8f\xbf\xbf", "'\\U0010ffff'"},   // unassigned
         })
        EXPECT_EQ(quoted_form(c.text), c.quoted) << c.quoted;
}

TEST(ListForm, QuotesEachItem) {
    EXPECT_EQ(list_form({}), "[]");
    EXPECT_EQ(list_form({"disk"}), "['disk']");
    EXPECT_EQ(list_form({"disk", "it's", ""}), "['disk', \"it's\", '']");
}

TEST(MappingForm, KeepsOrderAndQuotesKeysAndValues) {
    EXPECT_EQ(mapping_form({}), "{}");
    // zeta comes out before alpha, so the mapping is written in the order given rather than
    // sorted.
    EXPECT_EQ(mapping_form({{"zeta", "1"}, {"alpha", "a\nb"}}), "{'zeta': '1', 'alpha': 'a\\nb'}");
}
