/*
 * Checks the text helpers against tables of inputs and expected results; the Split table sets out
 * the tokenizer's rules for leading, inner and trailing empty tokens.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <climits>

TEST(TextTest, SplitFollowsTheTokenizer) {
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    };
    // "||" yields one empty token because the second is trailing, and a text of blanks holds no
    // delimiter, so it comes back whole as its only token.
    const Case cases[] = {
        {"a|b", {"a", "b"}},
        {"a||b", {"a", "", "b"}},
        {"a|", {"a"}},
        {"|a", {"", "a"}},
        {"|", {""}},
        {"||", {""}},
        {"", {}},
        {"   ", {"   "}},
        {"a b|c", {"a b", "c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.text, '|'), c.tokens) << "text '" << c.text << "'";
}

TEST(TextTest, SplitTakesAnyDelimiterOfTheSet) {
    EXPECT_EQ(Split("a,b;c", ",;"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(TextTest, TrimRemovesBlanksAndTabsOnly) {
    EXPECT_EQ(TrimLeft(" \t a b \t"), "a b \t");
    EXPECT_EQ(TrimRight(" \t a b \t"), " \t a b");
    // The newline survives because trimming removes only spaces and tabs.
    EXPECT_EQ(Trim("\t\n x \t"), "\n x");
    EXPECT_EQ(Trim("   "), "");
}

TEST(TextTest, ReplaceAllGoesOnAfterEachReplacement) {
    struct Case {
        std::string text, from, to, expected;
    };
    // With "%%" to "%", each pair collapses once; "aaa" shows the search going on after each
    // inserted "aa" instead of within it.
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"abcabc", "bc", "", "aa"},
        {"abc", "", "x", "abc"},
        {"%%s%%", "%%", "%", "%s%"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.expected);
}

TEST(TextTest, ComparisonsAndPrefixes) {
    EXPECT_TRUE(EqualsText("Level", "LEVEL"));
    EXPECT_FALSE(EqualsText("Level", "LEVEL", true));
    EXPECT_TRUE(EqualsText("Level", "Level", true));
    std::string rest;
    EXPECT_TRUE(StartsWith("SN1234", "SN", &rest));
    EXPECT_EQ(rest, "1234");
    EXPECT_FALSE(StartsWith("S", "SN", &rest));
    EXPECT_EQ(ToUpper("abc-1"), "ABC-1");
}

TEST(TextTest, AtoIReadsLikeAtoiAndSaturates) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // "1e5" stops at the 'e'; the eleven-digit texts saturate at the 32-bit limits.
    const Case cases[] = {
        {"42", 42},      {"  -7x", -7}, {"+3", 3},           {"abc", 0},
        {"", 0},         {"1e5", 1},    {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
        {"-2147483648", INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(AtoI(c.text), c.expected) << c.text;
    EXPECT_EQ(AtoI(nullptr), 0);
}
