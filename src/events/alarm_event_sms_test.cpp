/*
 * Checks that the SMS sink loads only its label through the base Load, keeps that label in a
 * clone, fires without sending or logging anything, and saves only its label.
 */
#include "events/alarm_event_sms.h"

#include <gtest/gtest.h>

#include "events/events_test_support.h"

namespace {

TEST(SmsEventTest, LoadsTheLabelOnly) {
    CAlarmEvent_SMS sms;
    ASSERT_TRUE(sms.Load(*ParseXml("<sms label=\"Pager\" number=\"+41 00\" provider=\"x\"/>")->RootElement()));
    EXPECT_EQ(sms.label, "Pager");
    EXPECT_EQ(sms.TypeName(), "sms");

    CAlarmEvent_SMS unnamed;
    // Without "label" the base Load fails, even when other attributes are present.
    EXPECT_FALSE(unnamed.Load(*ParseXml("<sms number=\"+41 00\"/>")->RootElement()));
}

TEST(SmsEventTest, FiresNothing) {
    CAlarmEvent_SMS sms;
    sms.label = "Pager";
    AlarmEventPtr clone = MakeAlarmEventPtr(sms.Clone());
    EXPECT_EQ(clone->label, "Pager");
    EXPECT_EQ(clone->TypeName(), "sms");

    TestAlarm test;
    LogLines log;
    EXPECT_FALSE(clone->Fire("Studio A", "12345", "t", test.alarm, ""));
    // Fire returns false and nothing is logged.
    EXPECT_TRUE(log.lines.empty());

    auto document = ParseXml("<sms label=\"Old\" number=\"1\"/>");
    // Save overwrites "label" with the sink's own label and leaves the element's "number"
    // attribute as it was.
    EXPECT_TRUE(clone->Save(*document->RootElement()));
    EXPECT_STREQ(document->RootElement()->Attribute("label"), "Pager");
    EXPECT_STREQ(document->RootElement()->Attribute("number"), "1");
}

}  // namespace
