/*
 * Checks CCompactElement through Shown, which renders an element with only its public readers;
 * comparing whole strings checks at once the order of attributes, the order of children and which
 * attributes belong to the element and which to a child.
 */
#include "base/compact_element.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// The element as "name a=v b=w [child x=y] [child]": what a reader sees.
std::string Shown(const CCompactElement& element) {
    std::string text = element.Name();
    // An attribute with an empty value shows as "name=", which is how the tests tell it from an
    // absent one.
    element.Attributes().ForEach([&](const char* name, const char* value) {
        text += std::string(" ") + name + "=" + value;
    });
    element.ForEachChild([&](const char* name, const CCompactAttributes& attributes) {
        text += std::string(" [") + name;
        attributes.ForEach([&](const char* attribute, const char* value) {
            text += std::string(" ") + attribute + "=" + value;
        });
        text += "]";
    });
    return text;
}

TEST(CompactElementTest, AttributesKeepTheirOrderAndChangeInPlace) {
    CCompactElement element("alarm");
    element.SetAttribute("label", "Level low");
    element.SetAttribute("state", "true");
    element.SetAttribute("time", "");
    element.AppendChild("previous", {{"start_time", "a"}, {"end_time", "b"}});
    element.SetAttribute("state", "false");
    // end_time is set on the element while a child also has end_time: it goes among the element's
    // own attributes, before the child.
    element.SetAttribute("end_time", "2026/12/13 10:00:00");
    EXPECT_EQ(Shown(element), "alarm label=Level low state=false time= end_time=2026/12/13 10:00:00 "
                              "[previous start_time=a end_time=b]");
    ASSERT_NE(element.Attribute("time"), nullptr);
    EXPECT_STREQ(element.Attribute("time"), "");
    EXPECT_EQ(element.Attribute("start_time"), nullptr);  // a child's attribute is not the element's
    element.DeleteAttribute("state");
    element.DeleteAttribute("missing");
    EXPECT_EQ(Shown(element), "alarm label=Level low time= end_time=2026/12/13 10:00:00 "
                              "[previous start_time=a end_time=b]");
}

TEST(CompactElementTest, ChildrenNewestFirstAndCut) {
    CCompactElement element("alarm");
    element.SetAttribute("label", "x");
    // Each insert goes first, so the children read n=4 down to n=0.
    for (int i = 0; i < 5; ++i) element.InsertFirstChild("previous", {{"n", std::to_string(i)}});
    EXPECT_EQ(element.ChildCount(), 5u);
    element.KeepChildren(3);
    EXPECT_EQ(Shown(element), "alarm label=x [previous n=4] [previous n=3] [previous n=2]");
    // Asking to keep more children than exist changes nothing.
    element.KeepChildren(7);
    EXPECT_EQ(element.ChildCount(), 3u);
    element.KeepChildren(0);
    EXPECT_EQ(Shown(element), "alarm label=x");
    // AddToLastChild right after an accepted AppendChild adds to that child; the next AppendChild
    // then starts a new one.
    element.AppendChild("previous", {});
    element.AddToLastChild("start_time", "s");
    element.AppendChild("other", {});
    EXPECT_EQ(Shown(element), "alarm label=x [previous start_time=s] [other]");
}

// Texts from a file or a device cannot break the layout: a '\0' cuts a text,
// a name that is empty or starts with '\1' is refused, any other byte is
// kept as it is.
TEST(CompactElementTest, HostileTextsStayInTheirPlace) {
    CCompactElement element("alarm");
    // The value is cut at its '\0', leaving "a".
    element.SetAttribute("label", std::string("a\0b", 3));
    element.SetAttribute("", "empty name");
    element.SetAttribute("\1x", "marked name");
    element.SetAttribute("odd", "\1\2 <&>\"");
    // A child named "\1" is refused, so only the child on the next line is counted.
    element.InsertFirstChild("\1", {{"k", "v"}});
    // This child is kept, but its "\1k" attribute is dropped and its k value is cut to "v".
    element.InsertFirstChild("previous", {{"\1k", "v"}, {"k", std::string("v\0w", 3)}});
    EXPECT_FALSE(element.AppendChild("", {{"k", "v"}}));
    EXPECT_STREQ(element.Attribute("label"), "a");
    EXPECT_STREQ(element.Attribute("odd"), "\1\2 <&>\"");
    EXPECT_EQ(element.Attribute(""), nullptr);
    EXPECT_EQ(element.ChildCount(), 1u);
    EXPECT_EQ(Shown(element), "alarm label=a odd=\1\2 <&>\" [previous k=v]");
}

}  // namespace
