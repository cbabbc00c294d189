/*
 * Checks XmlProblem on well-formed, malformed, empty, rootless and plain texts, comparing the
 * whole wording.
 */
#include "base/xml_problem.h"

#include <gtest/gtest.h>

TEST(XmlProblemTest, NamesTheFaultAndItsLine) {
    struct Case {
        const char* text;
        const char* problem;
    };
    const Case cases[] = {
        {"<a><b/></a>", ""},
        {"<?xml version=\"1.0\"?>\n<a>\n<b></a>", "mismatched element (XMLElement name=b) at line 3"},
        {"<a x='1>", "error parsing attribute (XMLElement name=a) at line 1"},
        {"", "empty document"},
        {"<?xml version='1.0'?><!-- only a comment -->", "no root element"},
        {"plain text", "error parsing text at line 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(XmlProblem(c.text), c.problem) << c.text;
}
