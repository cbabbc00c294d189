#pragma once
// Small helpers shared by the sink tests: XML elements from text, an alarm
// record as a sink reads it, and the log lines a call leaves.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "alarms/alarm_var.h"
#include "base/compact_element.h"
#include "base/log.h"

inline std::unique_ptr<tinyxml2::XMLDocument> ParseXml(const std::string& xml) {
    auto document = std::make_unique<tinyxml2::XMLDocument>();
    EXPECT_EQ(document->Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    return document;
}

// An alarm labelled "Level low" on a variable labelled "Input level", with a
// state element in its own document.
struct TestAlarm {
    TestAlarm() : alarm([] {}) {
        var.label = "Input level";
        alarm.label = "Level low";
        alarm.var = &var;
        alarm.lastValue = "-42.5";
        state.SetAttribute("label", "Level low");
        alarm.stateElement = &state;
    }
    void AddHistory(const char* start, const char* end) {
        state.AppendChild("previous", {{"start_time", start}, {"end_time", end}});
    }

    CAlarmVar var;
    CAlarmConfig alarm;
    CCompactElement state{"alarm"};
};

// Every message logged while it lives, with its level.
class LogLines {
public:
    LogLines() : m_capture([this](int level, const std::string& text) { lines.emplace_back(level, text); }) {}
    bool Has(int level, const std::string& text) const {
        for (const auto& line : lines)
            if (line.first == level && line.second == text)
                return true;
        return false;
    }
    std::vector<std::pair<int, std::string>> lines;

private:
    CLogCapture m_capture;
};
